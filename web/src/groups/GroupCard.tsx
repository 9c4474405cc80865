import { useState } from 'preact/hooks';

import { del, put } from '../api';
import { formatTime } from '../common/format';
import { Status } from '../common/Status';
import { RemoveButton } from '../admin/RemoveButton';
import { useAction } from '../admin/useAction';
import { GrantForm, type AccountChoice } from './GrantForm';
import { g } from './labels';
import { MemberPicker, type Choice } from './MemberPicker';
import type { AssetGrant, AssetGroup } from './types';

// One group: its machines and databases (edited by picking from searchable lists) and the
// grants on it (added and removed here).
export function GroupCard(props: {
    group: AssetGroup;
    grants: AssetGrant[];
    machines: Choice[];
    dbs: Choice[];
    accounts: AccountChoice[];
    onChanged(): void;
}) {
    const { group } = props;
    const [editing, setEditing] = useState(false);
    const [adding, setAdding] = useState(false);
    const [machines, setMachines] = useState(new Set(group.machines));
    const [dbs, setDbs] = useState(new Set(group.dbs));
    const save = useAction();
    const removeGrant = useAction();
    const nameOf = (list: Choice[], id: number) => list.find((c) => c.id === id)?.label ?? `#${id}`;
    const accountName = (id: number) => props.accounts.find((a) => a.id === id)?.username ?? `#${id}`;
    return (
        <section class="card stack" aria-label={group.name}>
            <div class="page-head">
                <h2>{group.name}</h2>
                {group.description && <span class="muted">{group.description}</span>}
                <span class="grow" />
                <RemoveButton
                    path={`/api/admin/asset-groups/${group.id}`}
                    name={group.name}
                    onRemoved={props.onChanged}
                />
            </div>
            <Status error={save.error || removeGrant.error} />
            {!editing ? (
                <div class="stack" aria-label={g.membersOf(group.name)} role="group">
                    <div>
                        <strong>{g.machines}:</strong>{' '}
                        {group.machines.map((id) => nameOf(props.machines, id)).join(', ') || '—'}
                    </div>
                    <div>
                        <strong>{g.databases}:</strong> {group.dbs.map((id) => nameOf(props.dbs, id)).join(', ') || '—'}
                    </div>
                    <div class="row">
                        <button type="button" aria-label={g.editMembersOf(group.name)} onClick={() => setEditing(true)}>
                            {g.members}
                        </button>
                    </div>
                </div>
            ) : (
                <form
                    class="stack"
                    aria-label={g.editMembersOf(group.name)}
                    onSubmit={(e) => {
                        e.preventDefault();
                        save.run(async () => {
                            await put(`/api/admin/asset-groups/${group.id}/members`, {
                                machines: [...machines],
                                dbs: [...dbs],
                            });
                            setEditing(false);
                            props.onChanged();
                        });
                    }}
                >
                    <div class="form-grid">
                        <MemberPicker
                            title={g.machines}
                            searchLabel={g.searchMachines}
                            choices={props.machines}
                            chosen={machines}
                            onChange={setMachines}
                        />
                        <MemberPicker
                            title={g.databases}
                            searchLabel={g.searchDatabases}
                            choices={props.dbs}
                            chosen={dbs}
                            onChange={setDbs}
                        />
                    </div>
                    <div class="row">
                        <button type="submit" class="primary" disabled={save.busy}>
                            {g.save}
                        </button>
                        <button type="button" onClick={() => setEditing(false)}>
                            {g.cancel}
                        </button>
                    </div>
                </form>
            )}
            <table class="list" aria-label={g.grantsOf(group.name)}>
                <thead>
                    <tr>
                        <th scope="col">{g.grantee}</th>
                        <th scope="col">{g.actions}</th>
                        <th scope="col">{g.expires}</th>
                        <th scope="col" class="actions">
                            {g.actions}
                        </th>
                    </tr>
                </thead>
                <tbody>
                    {props.grants.map((grant) => (
                        <tr key={grant.id}>
                            <td>
                                {grant.role !== null
                                    ? `${g.role}: ${grant.role}`
                                    : `${g.account}: ${accountName(grant.accountId ?? 0)}`}
                            </td>
                            <td>{grant.actions.map((a) => g.action[a] ?? a).join(', ')}</td>
                            <td>{grant.expiresAt ? formatTime(grant.expiresAt) : g.never}</td>
                            <td class="actions">
                                <button
                                    type="button"
                                    aria-label={g.removeGrant(grant.id)}
                                    disabled={removeGrant.busy}
                                    onClick={() =>
                                        removeGrant.run(async () => {
                                            await del(`/api/admin/asset-grants/${grant.id}`);
                                            props.onChanged();
                                        })
                                    }
                                >
                                    {g.remove}
                                </button>
                            </td>
                        </tr>
                    ))}
                    {props.grants.length === 0 && (
                        <tr>
                            <td colSpan={4} class="muted">
                                {g.noGrants}
                            </td>
                        </tr>
                    )}
                </tbody>
            </table>
            {adding ? (
                <GrantForm
                    groupId={group.id}
                    groupName={group.name}
                    accounts={props.accounts}
                    onSaved={() => {
                        setAdding(false);
                        props.onChanged();
                    }}
                />
            ) : (
                <div class="row">
                    <button type="button" onClick={() => setAdding(true)} aria-label={g.addGrantTo(group.name)}>
                        {g.addGrant}
                    </button>
                </div>
            )}
        </section>
    );
}
