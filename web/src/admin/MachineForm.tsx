import { useEffect, useState } from 'preact/hooks';

import { get, post, put, type Page } from '../api';
import { Status } from '../common/Status';
import { t } from '../i18n';
import { machineName, type MachineRow } from '../machines/types';
import { Field } from './Field';
import { useAction } from './useAction';

interface CredentialChoice {
    id: number;
    name: string;
    kind: 'password' | 'key';
    username: string;
}

// Adds a machine (row absent) or changes one. It logs in with its own user name and password
// (an empty password keeps the stored one) or with a shared credential, and is reached directly
// or through another machine (a jump host). Gives the machine's id and name to onSaved.
export function MachineForm(props: { row?: MachineRow; onSaved(id: number, name: string): void; onCancel(): void }) {
    const row = props.row;
    const [name, setName] = useState(row?.name ?? '');
    const [ip, setIp] = useState(row?.ip ?? '');
    const [port, setPort] = useState(String(row?.port ?? 22));
    const [username, setUsername] = useState(row?.username ?? '');
    const [password, setPassword] = useState('');
    const [credentialId, setCredentialId] = useState<number | null>(null);
    const [credentials, setCredentials] = useState<CredentialChoice[]>([]);
    const [jumpMachineId, setJumpMachineId] = useState<number | null>(null);
    const [machines, setMachines] = useState<MachineRow[]>([]);
    // A changed machine's choices are only offered once its own are known, so that they never
    // overwrite what the operator picked meanwhile.
    const [choicesKnown, setChoicesKnown] = useState(!row);
    const save = useAction();

    useEffect(() => {
        get<Page<CredentialChoice>>('/api/admin/credentials', { pageSize: 1000 })
            .then((page) => setCredentials(page.list ?? []))
            .catch(() => setCredentials([]));
        get<Page<MachineRow>>('/api/machines', { pageSize: 1000 })
            .then((page) => setMachines((page.list ?? []).filter((m) => m.id !== row?.id)))
            .catch(() => setMachines([]));
        if (row) {
            get<{ credentialId: number | null; jumpMachineId: number | null }>(`/api/admin/machines/${row.id}`)
                .then((m) => {
                    setCredentialId(m.credentialId);
                    setJumpMachineId(m.jumpMachineId);
                })
                .catch(() => {})
                .finally(() => setChoicesKnown(true));
        }
    }, [row?.id]);

    function submit(e: Event) {
        e.preventDefault();
        save.run(async () => {
            const login = credentialId ? { username: '', password: '', credentialId } : { username, password };
            const body = { name, ip, port: Number(port), ...login, jumpMachineId };
            if (row) {
                await put(`/api/admin/machines/${row.id}`, body);
                props.onSaved(row.id, name);
            } else {
                const created = await post<{ id: number }>('/api/admin/machines', body);
                props.onSaved(created.id, name);
            }
        });
    }

    const title = row ? t.editMachineTitle(row.name ?? '') : t.addMachine;
    return (
        <form class="card stack" onSubmit={submit} aria-label={title}>
            <h2>{title}</h2>
            <Status error={save.error} />
            <div class="form-grid">
                <Field label={t.name} value={name} onInput={setName} required />
                <Field label={t.address} value={ip} onInput={setIp} required />
                <Field label={t.port} value={port} onInput={setPort} type="number" required />
                <div class="choices">
                    <label>
                        {t.reachedThrough}
                        <select
                            disabled={!choicesKnown}
                            value={jumpMachineId === null ? '' : String(jumpMachineId)}
                            onChange={(e) =>
                                setJumpMachineId(e.currentTarget.value ? Number(e.currentTarget.value) : null)
                            }
                        >
                            <option value="">{t.directly}</option>
                            {machines.map((m) => (
                                <option key={m.id} value={String(m.id)}>
                                    {t.jumpChoice(machineName(m), m.ip ?? '')}
                                </option>
                            ))}
                        </select>
                    </label>
                    <label>
                        {t.loginWith}
                        <select
                            disabled={!choicesKnown}
                            value={credentialId === null ? '' : String(credentialId)}
                            onChange={(e) =>
                                setCredentialId(e.currentTarget.value ? Number(e.currentTarget.value) : null)
                            }
                        >
                            <option value="">{t.ownPassword}</option>
                            {credentials.map((c) => (
                                <option key={c.id} value={String(c.id)}>
                                    {t.credentialChoice(c.name, c.username)}
                                </option>
                            ))}
                        </select>
                    </label>
                </div>
                {credentialId === null && (
                    <>
                        <Field label={t.username} value={username} onInput={setUsername} required />
                        <Field
                            label={t.password}
                            value={password}
                            onInput={setPassword}
                            type="password"
                            autocomplete="new-password"
                            placeholder={row ? t.passwordKeep : ''}
                            required={!row}
                        />
                    </>
                )}
            </div>
            <div class="row">
                <button type="submit" class="primary" disabled={save.busy}>
                    {t.save}
                </button>
                <button type="button" onClick={props.onCancel}>
                    {t.cancel}
                </button>
            </div>
        </form>
    );
}
