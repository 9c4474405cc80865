import { formatTime } from '../common/format';
import { EmptyRow } from '../common/EmptyRow';
import { Pager } from '../common/Pager';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';
import { href } from '../layout/route';
import type { PageProps } from '../pages';
import { JobView } from './JobView';
import { NewJobForm } from './NewJobForm';
import type { Job } from './types';

// #/jobs: a new job and the history; #/jobs/:id: one job.
export function JobsPage({ path }: PageProps) {
    const id = Number(path[0]);
    if (path.length > 0 && Number.isInteger(id) && id > 0) {
        return <JobView key={id} id={id} />;
    }
    return <Jobs />;
}

function Jobs() {
    const paged = usePaged<Job>('/api/jobs');
    return (
        <section class="stack" aria-labelledby="jobs-title">
            <div class="page-head">
                <h1 id="jobs-title">{t.navJobs}</h1>
            </div>
            <NewJobForm />
            <h2>{t.jobHistory}</h2>
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.id}</th>
                        <th scope="col">{t.command}</th>
                        <th scope="col">{t.stateColumn}</th>
                        <th scope="col">{t.resultState.ok}</th>
                        <th scope="col">{t.notOk}</th>
                        <th scope="col">{t.created}</th>
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((j) => (
                        <tr key={j.id}>
                            <td>
                                <a href={href('jobs', j.id)} aria-label={t.jobTitle(j.id)}>
                                    {j.id}
                                </a>
                            </td>
                            <td class="mono ellipsis">{j.command ?? t.script}</td>
                            <td>{t.jobState[j.state] ?? j.state}</td>
                            <td>{j.counts.ok}</td>
                            <td>{j.counts.failed + j.counts.timeout + j.counts.unreachable + j.counts.cancelled}</td>
                            <td>{formatTime(j.createdAt)}</td>
                        </tr>
                    ))}
                    <EmptyRow paged={paged} columns={6} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </section>
    );
}
