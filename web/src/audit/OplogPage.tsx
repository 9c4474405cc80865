import { useState } from 'preact/hooks';

import type { Query } from '../api';
import { formatTime, text } from '../common/format';
import { Pager } from '../common/Pager';
import { EmptyRow } from '../common/EmptyRow';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';
import { serverText } from '../serverText';
import { href } from '../layout/route';
import { Filters, type FilterField } from './Filters';

interface OplogRow {
    id: number;
    time: string | null;
    level: string | null;
    uid: number | null;
    uname: string | null;
    method: string | null;
    path: string | null;
    clientAddress: string | null;
    description: string | null;
    durationMs: number | null;
    param: string | null;
    message: string | null;
}

const kFields: FilterField[] = [
    { key: 'username', label: () => t.username },
    { key: 'path', label: () => t.path },
    { key: 'level', label: () => t.level },
    { key: 'text', label: () => t.textContains },
    { key: 'from', label: () => t.from, time: true },
    { key: 'to', label: () => t.to, time: true },
];

// The machine of an entry's path (/api/machines/3/...), whose terminal sessions it links to.
function machineOf(path: string | null): string | null {
    const m = /^\/api\/machines\/(\d+)\//.exec(path ?? '');
    return m ? m[1]! : null;
}

// The operation log, newest first, with its filters.
export function OplogPage() {
    const [filters, setFilters] = useState<Query>({});
    const paged = usePaged<OplogRow>('/api/admin/oplog', 20, filters);
    return (
        <section aria-labelledby="oplog-title">
            <div class="page-head">
                <h1 id="oplog-title">{t.oplog}</h1>
                <button type="button" onClick={paged.reload}>
                    {t.refresh}
                </button>
            </div>
            <Filters fields={kFields} value={filters} onApply={setFilters} />
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.time}</th>
                        <th scope="col">{t.level}</th>
                        <th scope="col">{t.username}</th>
                        <th scope="col">{t.request}</th>
                        <th scope="col">{t.description}</th>
                        <th scope="col">{t.details}</th>
                        <th scope="col" class="actions" />
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((e) => {
                        const machine = machineOf(e.path);
                        return (
                            <tr key={e.id} class={e.level === 'ERROR' ? 'failed' : ''}>
                                <td>{formatTime(e.time)}</td>
                                <td>{text(e.level)}</td>
                                <td>{text(e.uname)}</td>
                                <td class="mono">
                                    {text(e.method)} {text(e.path)}
                                    <div class="muted">{text(e.clientAddress)}</div>
                                </td>
                                <td>
                                    {serverText(text(e.description))}
                                    {e.durationMs !== null && <span class="muted"> {e.durationMs} ms</span>}
                                </td>
                                <td class="mono">
                                    {e.param ? <div>--&gt; {e.param}</div> : null}
                                    {e.message ? <div class="error">{serverText(e.message)}</div> : null}
                                </td>
                                <td class="actions">
                                    {machine && (
                                        <a
                                            href={href(
                                                'sessions',
                                                'machineId',
                                                machine,
                                                ...(e.uname ? ['username', e.uname] : []),
                                            )}
                                        >
                                            {t.terminalSessions}
                                        </a>
                                    )}
                                </td>
                            </tr>
                        );
                    })}
                    <EmptyRow paged={paged} columns={7} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </section>
    );
}
