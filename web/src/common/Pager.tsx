import { t } from '../i18n';
import type { Paged } from './usePaged';

const kSizes = [10, 20, 50, 100];

export function Pager<T>({ paged }: { paged: Paged<T> }) {
    const pages = Math.max(1, Math.ceil(paged.total / paged.pageSize));
    return (
        <div class="pager">
            <span class="muted">{t.totalRows(paged.total)}</span>
            <button
                type="button"
                aria-label={t.previousPage}
                disabled={paged.pageNum <= 1}
                onClick={() => paged.setPageNum(paged.pageNum - 1)}
            >
                ‹
            </button>
            <span>{t.pageOf(paged.pageNum, pages)}</span>
            <button
                type="button"
                aria-label={t.nextPage}
                disabled={paged.pageNum >= pages}
                onClick={() => paged.setPageNum(paged.pageNum + 1)}
            >
                ›
            </button>
            <label class="inline">
                {t.rowsPerPage}
                <select value={paged.pageSize} onChange={(e) => paged.setPageSize(Number(e.currentTarget.value))}>
                    {kSizes.map((n) => (
                        <option key={n} value={n}>
                            {n}
                        </option>
                    ))}
                </select>
            </label>
        </div>
    );
}
