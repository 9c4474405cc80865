import { useState } from 'preact/hooks';

import { Pager } from '../common/Pager';
import { usePaged } from '../common/usePaged';
import type { AssetGroup } from '../groups/types';
import { useList } from '../groups/useList';
import { useIsAdmin } from '../admin/useIsAdmin';
import { t } from '../i18n';
import { machineAddress, machineName, type MachineRow } from '../machines/types';

// The machines of a job: a searchable list with a box per machine and one for the whole page.
export function MachinePicker({ chosen, onChange }: { chosen: Set<number>; onChange: (ids: Set<number>) => void }) {
    const paged = usePaged<MachineRow>('/api/machines', 50);
    const admin = useIsAdmin();
    const [filter, setFilter] = useState('');
    const needle = filter.trim().toLowerCase();
    const shown = paged.rows.filter(
        (m) => !needle || machineName(m).toLowerCase().includes(needle) || machineAddress(m).includes(needle),
    );
    const allShown = shown.length > 0 && shown.every((m) => chosen.has(m.id));
    const toggle = (ids: number[], on: boolean) => {
        const next = new Set(chosen);
        for (const id of ids) {
            if (on) next.add(id);
            else next.delete(id);
        }
        onChange(next);
    };
    return (
        <fieldset class="stack">
            <legend>{t.jobMachines(chosen.size)}</legend>
            {admin && <GroupButtons onChoose={(ids) => toggle(ids, true)} />}
            <label class="inline">
                {t.search}
                <input type="search" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
            </label>
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">
                            <input
                                type="checkbox"
                                aria-label={t.selectAllOnPage}
                                checked={allShown}
                                onChange={(e) =>
                                    toggle(
                                        shown.map((m) => m.id),
                                        e.currentTarget.checked,
                                    )
                                }
                            />
                        </th>
                        <th scope="col">{t.name}</th>
                        <th scope="col">{t.address}</th>
                    </tr>
                </thead>
                <tbody>
                    {shown.map((m) => (
                        <tr key={m.id}>
                            <td>
                                <input
                                    type="checkbox"
                                    aria-label={t.chooseMachine(machineName(m))}
                                    checked={chosen.has(m.id)}
                                    onChange={(e) => toggle([m.id], e.currentTarget.checked)}
                                />
                            </td>
                            <td>{machineName(m)}</td>
                            <td class="mono">{machineAddress(m)}</td>
                        </tr>
                    ))}
                </tbody>
            </table>
            <Pager paged={paged} />
        </fieldset>
    );
}

// The asset groups, each a button that adds its machines (the groups are an admin's to read).
function GroupButtons({ onChoose }: { onChoose: (ids: number[]) => void }) {
    const groups = useList<AssetGroup>('/api/admin/asset-groups');
    const withMachines = groups.rows.filter((grp) => grp.machines.length > 0);
    if (withMachines.length === 0) {
        return null;
    }
    return (
        <div class="row wrap" role="group" aria-label={t.chooseByGroup}>
            {withMachines.map((grp) => (
                <button key={grp.id} type="button" onClick={() => onChoose(grp.machines)}>
                    {t.addGroup(grp.name, grp.machines.length)}
                </button>
            ))}
        </div>
    );
}
