import { useListedRow } from '../common/useListedRow';
import { useMayOn } from '../groups/useMyAccess';
import { t } from '../i18n';
import { useShell } from '../layout/context';
import { href } from '../layout/route';
import { CommandView } from './CommandView';
import { ProcessView } from './ProcessView';
import { SysinfoView } from './SysinfoView';
import { TopView } from './TopView';
import { knownMachines, machineAddress, machineName } from './types';

const kViews = [
    { id: 'run', title: () => t.tabCommand },
    { id: 'status', title: () => t.tabStatus },
    { id: 'sysinfo', title: () => t.tabSysinfo },
    { id: 'processes', title: () => t.tabProcesses },
];

// One machine: its views as tabs, each with its own address (#/machines/3/status).
export function MachineView({ id, view }: { id: number; view: string | undefined }) {
    const shell = useShell();
    const mayOn = useMayOn();
    const row = useListedRow(knownMachines, '/api/machines', id);
    const name = row ? machineName(row) : t.machine(id);
    // Running commands is offered only where the account may run them.
    const views = kViews.filter((v) => v.id !== 'run' || mayOn('machine', id, 'run'));
    const current = views.find((v) => v.id === view) ?? views[0]!;
    return (
        <section aria-labelledby="machine-title">
            <div class="page-head">
                <a href={href('machines')} class="back">
                    ← {t.back}
                </a>
                <h1 id="machine-title">{name}</h1>
                {row && <span class="mono muted">{machineAddress(row)}</span>}
                <span class="grow" />
                {mayOn('machine', id, 'terminal') && (
                    <button
                        type="button"
                        aria-label={t.openTerminalFor(name)}
                        onClick={() => shell.openTerminal({ id, name })}
                    >
                        {t.openTerminal}
                    </button>
                )}
            </div>
            <div role="tablist" aria-label={t.machineViews} class="tabs">
                {views.map((v) => (
                    <a key={v.id} role="tab" aria-selected={v === current} href={href('machines', id, v.id)}>
                        {v.title()}
                    </a>
                ))}
            </div>
            <div role="tabpanel" aria-label={current.title()} class="tabpanel">
                {current.id === 'run' && <CommandView machineId={id} />}
                {current.id === 'status' && <TopView machineId={id} />}
                {current.id === 'sysinfo' && <SysinfoView machineId={id} />}
                {current.id === 'processes' && <ProcessView machineId={id} />}
            </div>
        </section>
    );
}
