import { useState } from 'preact/hooks';

import { post } from '../api';
import { Status } from '../common/Status';
import { useAction } from '../admin/useAction';
import { g } from './labels';
import { kAllActions, type AssetAction } from './types';

export interface AccountChoice {
    id: number;
    username: string;
    roles: string[];
}

// A new grant on a group: to a role or to one account, its actions, an optional expiry.
export function GrantForm(props: { groupId: number; groupName: string; accounts: AccountChoice[]; onSaved(): void }) {
    const roles = [...new Set(props.accounts.flatMap((a) => a.roles))].sort();
    const [to, setTo] = useState<'role' | 'account'>('role');
    const [role, setRole] = useState(roles[0] ?? '');
    const [accountId, setAccountId] = useState(props.accounts[0]?.id ?? 0);
    const [actions, setActions] = useState<Set<AssetAction>>(new Set(['view']));
    const [expires, setExpires] = useState('');
    const save = useAction();
    function submit(e: Event) {
        e.preventDefault();
        save.run(async () => {
            await post('/api/admin/asset-grants', {
                groupId: props.groupId,
                role: to === 'role' ? role : null,
                accountId: to === 'account' ? accountId : null,
                actions: kAllActions.filter((a) => actions.has(a)),
                // datetime-local is the browser's wall clock; the server takes RFC 3339.
                expiresAt: expires ? new Date(expires).toISOString() : null,
            });
            setExpires('');
            props.onSaved();
        });
    }
    return (
        <form class="card stack" onSubmit={submit} aria-label={g.addGrantTo(props.groupName)}>
            <Status error={save.error} />
            <fieldset class="row">
                <legend>{g.grantee}</legend>
                <label>
                    <input
                        type="radio"
                        name={`to-${props.groupId}`}
                        checked={to === 'role'}
                        onChange={() => setTo('role')}
                    />{' '}
                    {g.toRole}
                </label>
                <label>
                    <input
                        type="radio"
                        name={`to-${props.groupId}`}
                        checked={to === 'account'}
                        onChange={() => setTo('account')}
                    />{' '}
                    {g.toAccount}
                </label>
            </fieldset>
            {to === 'role' ? (
                <label>
                    {g.role}
                    <select aria-label={g.role} value={role} onChange={(e) => setRole(e.currentTarget.value)}>
                        {roles.map((r) => (
                            <option key={r} value={r}>
                                {r}
                            </option>
                        ))}
                    </select>
                </label>
            ) : (
                <label>
                    {g.account}
                    <select
                        aria-label={g.account}
                        value={String(accountId)}
                        onChange={(e) => setAccountId(Number(e.currentTarget.value))}
                    >
                        {props.accounts.map((a) => (
                            <option key={a.id} value={String(a.id)}>
                                {a.username}
                            </option>
                        ))}
                    </select>
                </label>
            )}
            <fieldset class="row">
                <legend>{g.actions}</legend>
                {kAllActions.map((a) => (
                    <label key={a}>
                        <input
                            type="checkbox"
                            checked={actions.has(a)}
                            onChange={(e) => {
                                const next = new Set(actions);
                                if (e.currentTarget.checked) {
                                    next.add(a);
                                } else {
                                    next.delete(a);
                                }
                                setActions(next);
                            }}
                        />{' '}
                        {g.action[a]}
                    </label>
                ))}
            </fieldset>
            <label>
                {g.expiresOptional}
                <input
                    type="datetime-local"
                    aria-label={g.expiresOptional}
                    value={expires}
                    onInput={(e) => setExpires(e.currentTarget.value)}
                />
            </label>
            <div class="row">
                <button type="submit" class="primary" disabled={save.busy}>
                    {g.addGrant}
                </button>
            </div>
        </form>
    );
}
