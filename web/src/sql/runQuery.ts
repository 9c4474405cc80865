import { ApiError, get, getOrdered } from '../api';
import { resultTable, tableOf, type ResultTable } from './resultTable';

// A console query's result. The table answer keeps every column (shared names too) and tells
// NULL from the empty text; a server without that route (404, as during a rolling upgrade
// behind a proxy) is asked for the map answer, read in the order of its text.
export async function runQuery(dbId: number, selectSql: string): Promise<ResultTable> {
    try {
        return tableOf(
            await get<{ columns: string[]; rows: (string | null)[][] } | null>(`/api/dbs/${dbId}/select-table`, {
                selectSql,
            }),
        );
    } catch (err) {
        if (!(err instanceof ApiError && err.code === 404)) {
            throw err;
        }
    }
    return resultTable(await getOrdered(`/api/dbs/${dbId}/select`, { selectSql }));
}
