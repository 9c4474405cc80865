import { useState } from 'preact/hooks';

import { get, messageOf, post } from '../api';
import { t } from '../i18n';
import { followJobEvents } from '../jobs/jobEvents';
import type { JobResult, JobWithResults } from '../jobs/types';
import { serverText } from '../serverText';
import { OutputBox } from './OutputBox';

// A command run as a job of one machine, so that a failing command shows its exit status and
// both of its streams.
export function CommandView({ machineId }: { machineId: number }) {
    const [cmd, setCmd] = useState('');
    const [busy, setBusy] = useState(false);
    const [result, setResult] = useState<JobResult | null>(null);
    const [error, setError] = useState('');
    const [took, setTook] = useState(0);

    async function run(e: Event) {
        e.preventDefault();
        setBusy(true);
        setError('');
        setResult(null);
        const started = performance.now();
        try {
            const { id } = await post<{ id: number }>('/api/jobs', { machines: [machineId], command: cmd });
            const abort = new AbortController();
            await followJobEvents(id, (ev) => ev.kind === 'end' && abort.abort(), abort.signal).catch(() => {});
            const job = await get<JobWithResults>(`/api/jobs/${id}`);
            setResult(job.results.list?.[0] ?? null);
        } catch (err) {
            setError(messageOf(err));
        } finally {
            setTook(Math.round(performance.now() - started));
            setBusy(false);
        }
    }

    const failed = result !== null && result.state !== 'ok';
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
            {result && (
                <p class={failed ? 'error' : 'muted'} role={failed ? 'alert' : 'status'}>
                    {t.resultState[result.state] ?? result.state} · {t.exitStatus} {result.exitStatus ?? '—'}
                    {result.cause ? ` · ${serverText(result.cause)}` : ''}
                </p>
            )}
            <OutputBox output={result ? result.stdout : null} error={error} note={result ? t.finishedIn(took) : ''} />
            {result && result.stderr !== '' && (
                <figure class="output">
                    <figcaption class="muted">{t.stderr}</figcaption>
                    <pre aria-label={t.stderr} tabIndex={0}>
                        {result.stderr}
                    </pre>
                </figure>
            )}
        </div>
    );
}
