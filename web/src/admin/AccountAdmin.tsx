import { useCallback, useEffect, useState } from 'preact/hooks';

import { get, messageOf, post, put } from '../api';
import { Status } from '../common/Status';
import { g } from '../groups/labels';
import { t } from '../i18n';
import { href } from '../layout/route';
import { useShell } from '../layout/context';
import { Field } from './Field';
import { RemoveButton } from './RemoveButton';
import { useAction } from './useAction';

interface AccountRow {
    id: number;
    username: string;
    status: number | null;
    roles: string[];
}

// The accounts with create, reset password, enable or disable, roles and remove. The
// server refuses changes that would take the caller's own access; the page does not offer
// them either.
export function AccountAdmin() {
    const [rows, setRows] = useState<AccountRow[]>([]);
    const [loading, setLoading] = useState(true);
    const [error, setError] = useState('');
    const [generation, setGeneration] = useState(0);
    const reload = useCallback(() => setGeneration((g) => g + 1), []);
    const shell = useShell();

    useEffect(() => {
        let live = true;
        setLoading(true);
        get<AccountRow[]>('/api/admin/accounts')
            .then((list) => {
                if (live) {
                    setRows(list);
                    setError('');
                }
            })
            .catch((err) => live && setError(messageOf(err)))
            .finally(() => live && setLoading(false));
        return () => {
            live = false;
        };
    }, [generation]);

    return (
        <div class="stack">
            <CreateAccount onCreated={reload} />
            <Status loading={loading && rows.length === 0} error={error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.id}</th>
                        <th scope="col">{t.username}</th>
                        <th scope="col">{t.status}</th>
                        <th scope="col">{t.roles}</th>
                        <th scope="col" class="actions">
                            {t.actions}
                        </th>
                    </tr>
                </thead>
                <tbody>
                    {rows.map((a) => (
                        <AccountLine key={a.id} row={a} self={a.username === shell.username} onChanged={reload} />
                    ))}
                </tbody>
            </table>
        </div>
    );
}

function CreateAccount({ onCreated }: { onCreated(): void }) {
    const [username, setUsername] = useState('');
    const [password, setPassword] = useState('');
    const create = useAction();
    function submit(e: Event) {
        e.preventDefault();
        create.run(async () => {
            await post('/api/admin/accounts', { username, password });
            setUsername('');
            setPassword('');
            onCreated();
        });
    }
    return (
        <form class="card stack" onSubmit={submit} aria-label={t.createAccount}>
            <h2>{t.createAccount}</h2>
            <Status error={create.error} />
            <div class="form-grid">
                <Field label={t.username} value={username} onInput={setUsername} required />
                <Field
                    label={t.password}
                    value={password}
                    onInput={setPassword}
                    type="password"
                    autocomplete="new-password"
                    required
                />
            </div>
            <div class="row">
                <button type="submit" class="primary" disabled={create.busy}>
                    {t.create}
                </button>
            </div>
        </form>
    );
}

function AccountLine({ row, self, onChanged }: { row: AccountRow; self: boolean; onChanged(): void }) {
    const [editing, setEditing] = useState<'password' | 'roles' | null>(null);
    const [password, setPassword] = useState('');
    const [roles, setRoles] = useState(row.roles.join(', '));
    const action = useAction();
    const disabled = row.status === 0;
    const change = (body: unknown, path = `/api/admin/accounts/${row.id}`) =>
        action.run(async () => {
            await put(path, body);
            setEditing(null);
            setPassword('');
            onChanged();
        });
    return (
        <tr>
            <td class="mono">{row.id}</td>
            <td>{row.username}</td>
            <td>{disabled ? t.disabled : t.enabled}</td>
            <td>{row.roles.join(', ')}</td>
            <td class="actions">
                <span class="row">
                    <a href={href('admin', 'groups', 'access', row.id)} aria-label={g.accessOf(row.username)}>
                        {g.access}
                    </a>
                    {editing === 'password' && (
                        <form
                            class="row"
                            onSubmit={(e) => {
                                e.preventDefault();
                                change({ password });
                            }}
                        >
                            <input
                                type="password"
                                aria-label={t.newPasswordOf(row.username)}
                                autocomplete="new-password"
                                value={password}
                                onInput={(e) => setPassword(e.currentTarget.value)}
                                required
                            />
                            <button type="submit" class="primary" disabled={action.busy}>
                                {t.save}
                            </button>
                            <button type="button" onClick={() => setEditing(null)}>
                                {t.cancel}
                            </button>
                        </form>
                    )}
                    {editing === 'roles' && (
                        <form
                            class="row"
                            onSubmit={(e) => {
                                e.preventDefault();
                                const list = roles
                                    .split(',')
                                    .map((r) => r.trim())
                                    .filter((r) => r !== '');
                                change({ roles: list }, `/api/admin/accounts/${row.id}/roles`);
                            }}
                        >
                            <input
                                aria-label={t.rolesOf(row.username)}
                                placeholder={t.rolesHint}
                                value={roles}
                                onInput={(e) => setRoles(e.currentTarget.value)}
                            />
                            <button type="submit" class="primary" disabled={action.busy}>
                                {t.save}
                            </button>
                            <button type="button" onClick={() => setEditing(null)}>
                                {t.cancel}
                            </button>
                        </form>
                    )}
                    {editing === null && (
                        <>
                            <button
                                type="button"
                                aria-label={t.resetPasswordOf(row.username)}
                                onClick={() => setEditing('password')}
                            >
                                {t.resetPassword}
                            </button>
                            <button
                                type="button"
                                aria-label={t.rolesOf(row.username)}
                                onClick={() => setEditing('roles')}
                            >
                                {t.roles}
                            </button>
                            {!self && (
                                <button
                                    type="button"
                                    aria-label={(disabled ? t.enableOf : t.disableOf)(row.username)}
                                    disabled={action.busy}
                                    onClick={() => change({ status: disabled ? 1 : 0 })}
                                >
                                    {disabled ? t.enable : t.disable}
                                </button>
                            )}
                            {!self && (
                                <RemoveButton
                                    path={`/api/admin/accounts/${row.id}`}
                                    name={row.username}
                                    onRemoved={onChanged}
                                />
                            )}
                        </>
                    )}
                    {action.error && (
                        <span class="error-text" role="alert">
                            {action.error}
                        </span>
                    )}
                </span>
            </td>
        </tr>
    );
}
