import { formatTime } from '../common/format';
import { Pager } from '../common/Pager';
import { EmptyRow } from '../common/EmptyRow';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';
import { href } from '../layout/route';
import type { PageProps } from '../pages';
import { DbConsole } from './DbConsole';
import { knownDbs, type DbRow } from './types';

export function DatabasesPage({ path }: PageProps) {
    const id = Number(path[0]);
    if (path.length > 0 && Number.isInteger(id) && id > 0) {
        return <DbConsole dbId={id} />;
    }
    return <DbList />;
}

function DbList() {
    const paged = usePaged<DbRow>('/api/dbs');
    for (const d of paged.rows) {
        knownDbs.set(d.id, d);
    }
    return (
        <section aria-labelledby="dbs-title">
            <div class="page-head">
                <h1 id="dbs-title">{t.databases}</h1>
                <button type="button" onClick={paged.reload}>
                    {t.refresh}
                </button>
            </div>
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.name}</th>
                        <th scope="col">{t.type}</th>
                        <th scope="col">{t.address}</th>
                        <th scope="col">{t.database}</th>
                        <th scope="col">{t.created}</th>
                        <th scope="col">{t.creator}</th>
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((d) => (
                        <tr key={d.id}>
                            <td>
                                <a href={href('dbs', d.id)} aria-label={`${t.openConsole}: ${d.name ?? d.id}`}>
                                    {d.name ?? `#${d.id}`}
                                </a>
                            </td>
                            <td>{d.type ?? ''}</td>
                            <td class="mono">
                                {d.host ?? ''}:{d.port ?? ''}
                            </td>
                            <td class="mono">{d.database ?? ''}</td>
                            <td>{formatTime(d.createTime)}</td>
                            <td>{d.creator ?? ''}</td>
                        </tr>
                    ))}
                    <EmptyRow paged={paged} columns={6} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </section>
    );
}
