import { t } from '../i18n';
import type { Paged } from './usePaged';

// The row a loaded, error-free page shows when it has no rows, across all its columns.
export function EmptyRow<T>({ paged, columns }: { paged: Paged<T>; columns: number }) {
    if (paged.loading || paged.error || paged.rows.length > 0) {
        return null;
    }
    return (
        <tr>
            <td colSpan={columns} class="muted">
                {t.empty}
            </td>
        </tr>
    );
}
