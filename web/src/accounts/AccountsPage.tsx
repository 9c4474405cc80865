import { formatTime } from '../common/format';
import { Pager } from '../common/Pager';
import { EmptyRow } from '../common/EmptyRow';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';

interface AccountRow {
    id: number | null;
    username: string | null;
    createTime: string | null;
    creator: string | null;
    creatorId: number | null;
}

// The account list as the server pages it: one row per account and role it holds.
export function AccountsPage() {
    const paged = usePaged<AccountRow>('/api/accounts');
    return (
        <section aria-labelledby="accounts-title">
            <div class="page-head">
                <h1 id="accounts-title">{t.accounts}</h1>
                <button type="button" onClick={paged.reload}>
                    {t.refresh}
                </button>
            </div>
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.id}</th>
                        <th scope="col">{t.username}</th>
                        <th scope="col">{t.created}</th>
                        <th scope="col">{t.creator}</th>
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((a, i) => (
                        <tr key={`${a.id}-${i}`}>
                            <td class="mono">{a.id ?? ''}</td>
                            <td>{a.username ?? ''}</td>
                            <td>{formatTime(a.createTime)}</td>
                            <td>{a.creator ?? ''}</td>
                        </tr>
                    ))}
                    <EmptyRow paged={paged} columns={4} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </section>
    );
}
