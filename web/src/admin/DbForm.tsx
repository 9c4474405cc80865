import { useEffect, useState } from 'preact/hooks';

import { get, messageOf, post, put, type Page } from '../api';
import { Status } from '../common/Status';
import { t } from '../i18n';
import { machineName, type MachineRow } from '../machines/types';
import { Field } from './Field';
import { useAction } from './useAction';

interface DbRecord {
    id: number;
    name: string;
    type: string;
    host: string;
    port: number;
    network: string;
    username: string;
    database: string;
    sshMachineId: number | null;
}

// Adds a registered database (id absent) or changes one, read first from the server (the
// list has no user name); an empty password keeps the stored one. A database inside a private
// network is reached through a machine there: its host and port are then as that machine sees
// them.
export function DbForm(props: { id?: number; onSaved(): void; onCancel(): void }) {
    const [name, setName] = useState('');
    const [host, setHost] = useState('');
    const [port, setPort] = useState('3306');
    const [username, setUsername] = useState('');
    const [password, setPassword] = useState('');
    const [database, setDatabase] = useState('');
    const [sshMachineId, setSshMachineId] = useState<number | null>(null);
    const [machines, setMachines] = useState<MachineRow[]>([]);
    const [loadError, setLoadError] = useState('');
    const [loaded, setLoaded] = useState(props.id === undefined);
    const save = useAction();

    useEffect(() => {
        get<Page<MachineRow>>('/api/machines', { pageNum: 1, pageSize: 1000 })
            .then((page) => setMachines(page.list ?? []))
            .catch(() => setMachines([]));
    }, []);

    useEffect(() => {
        if (props.id === undefined) {
            return;
        }
        let live = true;
        get<DbRecord>(`/api/admin/dbs/${props.id}`)
            .then((d) => {
                if (!live) {
                    return;
                }
                setName(d.name);
                setHost(d.host);
                setPort(String(d.port));
                setUsername(d.username);
                setDatabase(d.database);
                setSshMachineId(d.sshMachineId ?? null);
                setLoaded(true);
            })
            .catch((err) => live && setLoadError(messageOf(err)));
        return () => {
            live = false;
        };
    }, [props.id]);

    function submit(e: Event) {
        e.preventDefault();
        save.run(async () => {
            const body = {
                name,
                type: 'mysql',
                host,
                port: Number(port),
                network: 'tcp',
                username,
                password,
                database,
                sshMachineId,
            };
            if (props.id !== undefined) {
                await put(`/api/admin/dbs/${props.id}`, body);
            } else {
                await post('/api/admin/dbs', body);
            }
            props.onSaved();
        });
    }

    const title = props.id !== undefined ? t.editDatabaseTitle(name) : t.addDatabase;
    return (
        <form class="card stack" onSubmit={submit} aria-label={title}>
            <h2>{title}</h2>
            <Status loading={!loaded && !loadError} error={loadError || save.error} />
            <div class="form-grid">
                <Field label={t.name} value={name} onInput={setName} required />
                <Field label={t.host} value={host} onInput={setHost} required />
                <Field label={t.port} value={port} onInput={setPort} type="number" required />
                <Field label={t.username} value={username} onInput={setUsername} />
                <Field
                    label={t.password}
                    value={password}
                    onInput={setPassword}
                    type="password"
                    autocomplete="new-password"
                    placeholder={props.id !== undefined ? t.passwordKeep : ''}
                />
                <Field label={t.database} value={database} onInput={setDatabase} required />
                <label>
                    {t.throughMachine}
                    <select
                        value={sshMachineId === null ? '' : String(sshMachineId)}
                        onChange={(e) => setSshMachineId(e.currentTarget.value ? Number(e.currentTarget.value) : null)}
                    >
                        <option value="">{t.directly}</option>
                        {machines.map((m) => (
                            <option key={m.id} value={String(m.id)}>
                                {machineName(m)}
                            </option>
                        ))}
                        {sshMachineId !== null && !machines.some((m) => m.id === sshMachineId) && (
                            <option value={String(sshMachineId)}>{t.machineNumber(sshMachineId)}</option>
                        )}
                    </select>
                </label>
            </div>
            <div class="row">
                <button type="submit" class="primary" disabled={save.busy || !loaded}>
                    {t.save}
                </button>
                <button type="button" onClick={props.onCancel}>
                    {t.cancel}
                </button>
            </div>
        </form>
    );
}
