import { useState } from 'preact/hooks';

import { formatTime } from '../common/format';
import { Pager } from '../common/Pager';
import { EmptyRow } from '../common/EmptyRow';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { useMayOn } from '../groups/useMyAccess';
import { t } from '../i18n';
import { useShell } from '../layout/context';
import { href } from '../layout/route';
import type { PageProps } from '../pages';
import { MachineState } from './MachineState';
import { MachineView } from './MachineView';
import { knownMachines, machineAddress, machineName, type MachineRow } from './types';
import { useMachineStatus } from './useMachineStatus';

export function MachinesPage({ path }: PageProps) {
    const id = Number(path[0]);
    if (path.length > 0 && Number.isInteger(id) && id > 0) {
        return <MachineView id={id} view={path[1]} />;
    }
    return <MachineList />;
}

function MachineList() {
    const paged = usePaged<MachineRow>('/api/machines');
    const shell = useShell();
    const mayOn = useMayOn();
    const [asked, setAsked] = useState(0);
    const states = useMachineStatus(
        paged.rows.map((m) => m.id),
        asked,
    );
    for (const m of paged.rows) {
        knownMachines.set(m.id, m);
    }
    return (
        <section aria-labelledby="machines-title">
            <div class="page-head">
                <h1 id="machines-title">{t.navMachines}</h1>
                <button
                    type="button"
                    onClick={() => {
                        paged.reload();
                        setAsked((n) => n + 1);
                    }}
                >
                    {t.refresh}
                </button>
            </div>
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.name}</th>
                        <th scope="col">{t.address}</th>
                        {states.size > 0 && <th scope="col">{t.connection}</th>}
                        <th scope="col">{t.created}</th>
                        <th scope="col">{t.creator}</th>
                        <th scope="col" class="actions">
                            {t.actions}
                        </th>
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((m) => (
                        <tr key={m.id}>
                            <td>
                                <a href={href('machines', m.id)} aria-label={t.openMachine(machineName(m))}>
                                    {machineName(m)}
                                </a>
                            </td>
                            <td class="mono">{machineAddress(m)}</td>
                            {states.size > 0 && (
                                <td>
                                    <MachineState status={states.get(m.id)} />
                                </td>
                            )}
                            <td>{formatTime(m.createTime)}</td>
                            <td>{m.creator ?? ''}</td>
                            <td class="actions">
                                {mayOn('machine', m.id, 'terminal') && (
                                    <button
                                        type="button"
                                        aria-label={t.openTerminalFor(machineName(m))}
                                        onClick={() => shell.openTerminal({ id: m.id, name: machineName(m) })}
                                    >
                                        {t.openTerminal}
                                    </button>
                                )}
                            </td>
                        </tr>
                    ))}
                    <EmptyRow paged={paged} columns={states.size > 0 ? 6 : 5} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </section>
    );
}
