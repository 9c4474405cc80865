import { useState } from 'preact/hooks';

import { messageOf, post } from '../api';
import { formatTime } from '../common/format';
import { Status } from '../common/Status';
import { t } from '../i18n';
import { href, navigate } from '../layout/route';
import { serverText } from '../serverText';
import { firstLine, kResultStates, type JobResult, type ResultState } from './types';
import { useJob } from './useJob';

// One job: counts per state, a live grid of its machines, one machine's whole output, cancel
// and "run again on the failed ones".
export function JobView({ id }: { id: number }) {
    const { job, results, error } = useJob(id);
    const [filter, setFilter] = useState<ResultState | ''>('');
    const [open, setOpen] = useState<number | null>(null);
    const [actionError, setActionError] = useState('');
    if (!job) {
        return <Status loading={!error} error={error} />;
    }
    const shown = filter ? results.filter((r) => r.state === filter) : results;
    const failed = results.filter((r) => r.state !== 'ok' && r.state !== 'queued' && r.state !== 'running');
    const opened = results.find((r) => r.machineId === open);

    async function cancel() {
        try {
            await post(`/api/jobs/${id}/cancel`, {});
        } catch (err) {
            setActionError(messageOf(err));
        }
    }
    async function rerunFailed() {
        try {
            const body = job!.script ? { script: job!.script } : { command: job!.command ?? '' };
            const { id: next } = await post<{ id: number }>('/api/jobs', {
                ...body,
                machines: failed.map((r) => r.machineId),
            });
            navigate('jobs', next);
        } catch (err) {
            setActionError(messageOf(err));
        }
    }

    return (
        <section class="stack" aria-labelledby="job-title">
            <div class="page-head">
                <h1 id="job-title">{t.jobTitle(job.id)}</h1>
                <a href={href('jobs')}>{t.back}</a>
            </div>
            <p>
                <span class="mono">{job.command ?? t.script}</span> · {t.jobState[job.state] ?? job.state} ·{' '}
                {formatTime(job.createdAt)}
            </p>
            <div class="row wrap" role="group" aria-label={t.filterByState}>
                <button type="button" class={filter === '' ? 'primary' : ''} onClick={() => setFilter('')}>
                    {t.allStates(results.length)}
                </button>
                {kResultStates.map((s) =>
                    job.counts[s] > 0 ? (
                        <button
                            key={s}
                            type="button"
                            class={filter === s ? 'primary' : ''}
                            onClick={() => setFilter(s)}
                        >
                            {t.resultState[s]} {job.counts[s]}
                        </button>
                    ) : null,
                )}
            </div>
            <div class="row">
                {job.state === 'running' && (
                    <button type="button" onClick={cancel}>
                        {t.cancelJob}
                    </button>
                )}
                {job.state !== 'running' && failed.length > 0 && (
                    <button type="button" onClick={rerunFailed}>
                        {t.rerunFailed(failed.length)}
                    </button>
                )}
            </div>
            {actionError && (
                <p class="error" role="alert">
                    {actionError}
                </p>
            )}
            <table class="list" aria-label={t.jobResults}>
                <thead>
                    <tr>
                        <th scope="col">{t.machineColumn}</th>
                        <th scope="col">{t.stateColumn}</th>
                        <th scope="col">{t.exitStatus}</th>
                        <th scope="col">{t.output}</th>
                    </tr>
                </thead>
                <tbody>
                    {shown.map((r) => (
                        <tr key={r.machineId}>
                            <td>
                                <button type="button" class="link" onClick={() => setOpen(r.machineId)}>
                                    {r.machineName || t.machine(r.machineId)}
                                </button>
                            </td>
                            <td>{t.resultState[r.state] ?? r.state}</td>
                            <td class="mono">{r.exitStatus ?? ''}</td>
                            <td class="mono ellipsis">
                                {r.cause && r.state !== 'ok' && !r.stdout && !r.stderr
                                    ? serverText(r.cause)
                                    : firstLine(r)}
                            </td>
                        </tr>
                    ))}
                </tbody>
            </table>
            {opened && <ResultDetail result={opened} />}
        </section>
    );
}

function ResultDetail({ result }: { result: JobResult }) {
    return (
        <article class="stack" aria-label={t.resultOf(result.machineName)}>
            <h2>{t.resultOf(result.machineName)}</h2>
            <p>
                {t.resultState[result.state]} · {t.exitStatus} {result.exitStatus ?? '—'}
                {result.cause ? ` · ${serverText(result.cause)}` : ''}
            </p>
            <figure class="output">
                <figcaption class="muted">
                    {t.stdout}
                    {result.stdoutTruncated ? ` · ${t.cut}` : ''}
                </figcaption>
                <pre tabIndex={0} aria-label={t.stdout}>
                    {result.stdout || t.noOutput}
                </pre>
            </figure>
            <figure class="output">
                <figcaption class="muted">
                    {t.stderr}
                    {result.stderrTruncated ? ` · ${t.cut}` : ''}
                </figcaption>
                <pre tabIndex={0} aria-label={t.stderr}>
                    {result.stderr || t.noOutput}
                </pre>
            </figure>
        </article>
    );
}
