import { useState } from 'preact/hooks';

import { Pager } from '../common/Pager';
import { EmptyRow } from '../common/EmptyRow';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';
import { machineAddress, machineName, type MachineRow } from '../machines/types';
import { HostKeyStep } from './HostKeyStep';
import { MachineForm } from './MachineForm';
import { RemoveButton } from './RemoveButton';
import { TestButton } from './TestButton';

type Panel =
    | { kind: 'none' }
    | { kind: 'add' }
    | { kind: 'edit'; row: MachineRow }
    | { kind: 'hostKey'; id: number; name: string };

// The machines with their management controls: add (then the host-key step), edit, host key,
// test and remove.
export function MachineAdmin() {
    const paged = usePaged<MachineRow>('/api/machines');
    const [panel, setPanel] = useState<Panel>({ kind: 'none' });
    const close = () => setPanel({ kind: 'none' });
    return (
        <div class="stack">
            <div class="row">
                <button type="button" class="primary" onClick={() => setPanel({ kind: 'add' })}>
                    {t.addMachine}
                </button>
                <button type="button" onClick={paged.reload}>
                    {t.refresh}
                </button>
            </div>
            {(panel.kind === 'add' || panel.kind === 'edit') && (
                <MachineForm
                    key={panel.kind === 'edit' ? panel.row.id : 0}
                    row={panel.kind === 'edit' ? panel.row : undefined}
                    onCancel={close}
                    onSaved={(id, name) => {
                        paged.reload();
                        // A new machine goes on to its host key: nothing is trusted on first use.
                        setPanel(panel.kind === 'add' ? { kind: 'hostKey', id, name } : { kind: 'none' });
                    }}
                />
            )}
            {panel.kind === 'hostKey' && <HostKeyStep key={panel.id} id={panel.id} name={panel.name} onDone={close} />}
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.name}</th>
                        <th scope="col">{t.address}</th>
                        <th scope="col" class="actions">
                            {t.actions}
                        </th>
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((m) => (
                        <tr key={m.id}>
                            <td>{machineName(m)}</td>
                            <td class="mono">{machineAddress(m)}</td>
                            <td class="actions">
                                <span class="row">
                                    <button
                                        type="button"
                                        aria-label={t.editOf(machineName(m))}
                                        onClick={() => setPanel({ kind: 'edit', row: m })}
                                    >
                                        {t.edit}
                                    </button>
                                    <button
                                        type="button"
                                        aria-label={t.hostKeyOf(machineName(m))}
                                        onClick={() => setPanel({ kind: 'hostKey', id: m.id, name: machineName(m) })}
                                    >
                                        {t.hostKey}
                                    </button>
                                    <TestButton path={`/api/admin/machines/${m.id}/test`} name={machineName(m)} />
                                    <RemoveButton
                                        path={`/api/admin/machines/${m.id}`}
                                        name={machineName(m)}
                                        onRemoved={paged.reload}
                                    />
                                </span>
                            </td>
                        </tr>
                    ))}
                    <EmptyRow paged={paged} columns={3} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </div>
    );
}
