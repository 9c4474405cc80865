import { useCallback, useEffect, useState } from 'preact/hooks';

import { get, messageOf, type Page, type Query } from '../api';

export interface Paged<T> {
    rows: T[];
    total: number;
    pageNum: number;
    pageSize: number;
    loading: boolean;
    error: string;
    setPageNum(n: number): void;
    setPageSize(n: number): void;
    reload(): void;
}

// One page of a list endpoint that answers {total, list} for pageNum and pageSize (and the
// filters in query, if any).
export function usePaged<T>(path: string, initialSize = 10, query: Query = {}): Paged<T> {
    const [pageNum, setPageNum] = useState(1);
    const [pageSize, setPageSize] = useState(initialSize);
    const [rows, setRows] = useState<T[]>([]);
    const [total, setTotal] = useState(0);
    const [loading, setLoading] = useState(true);
    const [error, setError] = useState('');
    const [generation, setGeneration] = useState(0);

    useEffect(() => {
        let live = true;
        setLoading(true);
        get<Page<T>>(path, { ...query, pageNum, pageSize })
            .then((page) => {
                if (live) {
                    setRows(page.list ?? []);
                    setTotal(page.total);
                    setError('');
                }
            })
            .catch((err) => live && setError(messageOf(err)))
            .finally(() => live && setLoading(false));
        return () => {
            live = false;
        };
    }, [path, pageNum, pageSize, generation, JSON.stringify(query)]);

    const reload = useCallback(() => setGeneration((g) => g + 1), []);
    return {
        rows,
        total,
        pageNum,
        pageSize,
        loading,
        error,
        setPageNum,
        setPageSize: (n) => {
            setPageSize(n);
            setPageNum(1);
        },
        reload,
    };
}
