import { useCallback, useEffect, useState } from 'preact/hooks';

import { get, messageOf, type Page, type Query } from '../api';

export interface List<T> {
    rows: T[];
    loading: boolean;
    error: string;
    reload(): void;
}

// Every row of a list endpoint (one large page): the pickers search them in the page.
export function useList<T>(path: string, query: Query = {}): List<T> {
    const [rows, setRows] = useState<T[]>([]);
    const [loading, setLoading] = useState(true);
    const [error, setError] = useState('');
    const [generation, setGeneration] = useState(0);
    useEffect(() => {
        let live = true;
        setLoading(true);
        get<Page<T> | T[]>(path, { pageNum: 1, pageSize: 10000, ...query })
            .then((answer) => {
                if (live) {
                    setRows(Array.isArray(answer) ? answer : (answer.list ?? []));
                    setError('');
                }
            })
            .catch((err) => live && setError(messageOf(err)))
            .finally(() => live && setLoading(false));
        return () => {
            live = false;
        };
    }, [path, generation, JSON.stringify(query)]);
    const reload = useCallback(() => setGeneration((n) => n + 1), []);
    return { rows, loading, error, reload };
}
