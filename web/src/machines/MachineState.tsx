import { formatTime } from '../common/format';
import { t } from '../i18n';
import { serverText } from '../serverText';
import type { MachineStatus } from './useMachineStatus';

// A machine's connection state in the list: a word, the cause of a failure, and when the
// server last tried.
export function MachineState({ status }: { status: MachineStatus | undefined }) {
    if (!status) {
        return null;
    }
    const word = t.machineState[status.state] ?? status.state;
    const tone = status.state === 'reachable' ? 'ok' : status.state === 'unknown' ? 'muted' : 'error-text';
    return (
        <div class="machine-state">
            <span class={tone}>{word}</span>
            {status.cause && <div class="muted small">{serverText(status.cause)}</div>}
            {status.checkedAt && (
                <div class="muted small">
                    {t.checkedAt} {formatTime(status.checkedAt)}
                </div>
            )}
        </div>
    );
}
