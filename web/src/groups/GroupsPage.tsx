import { useState } from 'preact/hooks';

import { post } from '../api';
import { Status } from '../common/Status';
import { t } from '../i18n';
import { Field } from '../admin/Field';
import { useAction } from '../admin/useAction';
import { href } from '../layout/route';
import { machineName, type MachineRow } from '../machines/types';
import type { DbRow } from '../sql/types';
import { AccountAccessView } from './AccountAccessView';
import type { AccountChoice } from './GrantForm';
import { GroupCard } from './GroupCard';
import { g } from './labels';
import type { Choice } from './MemberPicker';
import type { AssetGrant, AssetGroup } from './types';
import { useList } from './useList';

// Access by asset, a section of the management page (so only admins reach it): groups of
// machines and databases, the grants on them, and what each account reaches
// (#/admin/groups, #/admin/groups/access/<account id>).
export function AssetGroupsAdmin({ path }: { path: string[] }) {
    return <Groups path={path} />;
}

function Groups({ path }: { path: string[] }) {
    const groups = useList<AssetGroup>('/api/admin/asset-groups');
    const grants = useList<AssetGrant>('/api/admin/asset-grants');
    const machineRows = useList<MachineRow>('/api/machines');
    const dbRows = useList<DbRow>('/api/dbs');
    const accounts = useList<AccountChoice>('/api/admin/accounts');
    const machines: Choice[] = machineRows.rows.map((m) => ({ id: m.id, label: machineName(m) }));
    const dbs: Choice[] = dbRows.rows.map((d) => ({ id: d.id, label: d.name ?? `#${d.id}` }));
    const reload = () => {
        groups.reload();
        grants.reload();
    };
    const showAccess = path[0] === 'access';
    const accountId = Number(path[1]);
    const chosen = accounts.rows.find((a) => a.id === accountId);
    return (
        <section aria-label={g.groupsTitle} class="stack">
            <div role="tablist" aria-label={g.sections} class="tabs">
                <a role="tab" aria-selected={!showAccess} href={href('admin', 'groups')}>
                    {g.groupsTitle}
                </a>
                <a role="tab" aria-selected={showAccess} href={href('admin', 'groups', 'access')}>
                    {g.accessByAccount}
                </a>
            </div>
            <Status error={groups.error || grants.error || accounts.error} />
            {!showAccess && (
                <div class="stack" role="tabpanel" aria-label={g.groupsTitle}>
                    <CreateGroup onCreated={reload} />
                    {groups.rows.map((group) => (
                        <GroupCard
                            key={`${group.id}:${group.machines.join()}:${group.dbs.join()}`}
                            group={group}
                            grants={grants.rows.filter((x) => x.groupId === group.id)}
                            machines={machines}
                            dbs={dbs}
                            accounts={accounts.rows}
                            onChanged={reload}
                        />
                    ))}
                </div>
            )}
            {showAccess && (
                <div class="stack" role="tabpanel" aria-label={g.accessByAccount}>
                    <label>
                        {g.chooseAccount}
                        <select
                            aria-label={g.chooseAccount}
                            value={chosen ? String(chosen.id) : ''}
                            onChange={(e) => (location.hash = href('admin', 'groups', 'access', e.currentTarget.value))}
                        >
                            <option value="">—</option>
                            {accounts.rows.map((a) => (
                                <option key={a.id} value={String(a.id)}>
                                    {a.username}
                                </option>
                            ))}
                        </select>
                    </label>
                    {chosen && (
                        <AccountAccessView accountId={chosen.id} name={chosen.username} machines={machines} dbs={dbs} />
                    )}
                </div>
            )}
        </section>
    );
}

function CreateGroup({ onCreated }: { onCreated(): void }) {
    const [name, setName] = useState('');
    const [description, setDescription] = useState('');
    const create = useAction();
    return (
        <form
            class="card stack"
            aria-label={g.createGroup}
            onSubmit={(e) => {
                e.preventDefault();
                create.run(async () => {
                    await post('/api/admin/asset-groups', { name, description });
                    setName('');
                    setDescription('');
                    onCreated();
                });
            }}
        >
            <h2>{g.createGroup}</h2>
            <Status error={create.error} />
            <div class="form-grid">
                <Field label={t.name} value={name} onInput={setName} required />
                <Field label={g.description} value={description} onInput={setDescription} />
            </div>
            <div class="row">
                <button type="submit" class="primary" disabled={create.busy}>
                    {g.create}
                </button>
            </div>
        </form>
    );
}
