import { useState } from 'preact/hooks';

import { get, messageOf } from '../api';
import { t } from '../i18n';
import { OutputBox } from './OutputBox';

export function CommandView({ machineId }: { machineId: number }) {
    const [cmd, setCmd] = useState('');
    const [busy, setBusy] = useState(false);
    const [output, setOutput] = useState<string | null>(null);
    const [error, setError] = useState('');
    const [took, setTook] = useState(0);

    async function run(e: Event) {
        e.preventDefault();
        setBusy(true);
        setError('');
        const started = performance.now();
        try {
            setOutput(await get<string>(`/api/machines/${machineId}/run`, { cmd }));
        } catch (err) {
            setOutput(null);
            setError(messageOf(err));
        } finally {
            setTook(Math.round(performance.now() - started));
            setBusy(false);
        }
    }

    return (
        <div class="stack">
            <form class="row" onSubmit={run}>
                <label class="inline grow">
                    {t.command}
                    <input
                        class="mono grow"
                        value={cmd}
                        onInput={(e) => setCmd(e.currentTarget.value)}
                        placeholder="uptime"
                        required
                        autofocus
                    />
                </label>
                <button type="submit" class="primary" disabled={busy}>
                    {busy ? t.running : t.run}
                </button>
            </form>
            <OutputBox output={output} error={error} note={output !== null ? t.finishedIn(took) : ''} />
        </div>
    );
}
