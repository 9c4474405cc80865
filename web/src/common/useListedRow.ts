import { useEffect, useState } from 'preact/hooks';

import { get, type Page } from '../api';

const kPageSize = 100;

// The row of one id from a list route, for a view opened by its address (a reload, a link)
// before the list was seen: taken from `known` when the list filled it, else looked up page
// by page and kept there. Undefined until found, and when the list does not hold the id.
export function useListedRow<T extends { id: number }>(
    known: Map<number, T>,
    listPath: string,
    id: number,
): T | undefined {
    const [row, setRow] = useState<T | undefined>(() => known.get(id));
    useEffect(() => {
        const cached = known.get(id);
        setRow(cached);
        if (cached) {
            return;
        }
        let current = true;
        (async () => {
            for (let pageNum = 1; current; ++pageNum) {
                const page = await get<Page<T>>(listPath, { pageNum, pageSize: kPageSize });
                const list = page.list ?? [];
                for (const r of list) {
                    known.set(r.id, r);
                }
                const found = known.get(id);
                if (found || list.length < kPageSize || pageNum * kPageSize >= page.total) {
                    if (current) {
                        setRow(found);
                    }
                    return;
                }
            }
        })().catch(() => {});
        return () => {
            current = false;
        };
    }, [known, listPath, id]);
    return row;
}
