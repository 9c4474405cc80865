import { useState } from 'preact/hooks';

import { get, messageOf } from '../api';
import { t } from '../i18n';
import type { ColumnMeta, TableMeta } from './types';

interface Props {
    dbId: number;
    tables: TableMeta[] | null;
    error: string;
    onPick(name: string): void;
}

// The database's tables; a table's columns are read when it is opened.
export function TableTree({ dbId, tables, error, onPick }: Props) {
    return (
        <nav class="tree" aria-label={t.tableTree}>
            <h2>{t.tables}</h2>
            {error && (
                <p class="error" role="alert">
                    {error}
                </p>
            )}
            {tables === null && !error && <p class="muted">{t.loading}</p>}
            {tables && tables.length === 0 && <p class="muted">{t.noTables}</p>}
            <ul role="tree" aria-label={t.tables}>
                {tables?.map((table) => (
                    <TableNode key={table.tableName} dbId={dbId} table={table} onPick={onPick} />
                ))}
            </ul>
        </nav>
    );
}

function TableNode({ dbId, table, onPick }: { dbId: number; table: TableMeta; onPick(name: string): void }) {
    const [open, setOpen] = useState(false);
    const [columns, setColumns] = useState<ColumnMeta[] | null>(null);
    const [error, setError] = useState('');

    async function toggle() {
        const opening = !open;
        setOpen(opening);
        if (opening && columns === null) {
            try {
                const cols = await get<ColumnMeta[] | null>(`/api/dbs/${dbId}/c-metadata`, {
                    tableName: table.tableName,
                });
                setColumns(cols ?? []);
            } catch (err) {
                setError(messageOf(err));
            }
        }
    }

    const name = table.tableName;
    return (
        <li role="treeitem" aria-expanded={open} aria-label={name}>
            <div class="tree-row">
                <button
                    type="button"
                    class="twist"
                    aria-label={open ? t.hideColumns(name) : t.showColumns(name)}
                    onClick={toggle}
                >
                    {open ? '▾' : '▸'}
                </button>
                <button
                    type="button"
                    class="link mono"
                    title={table.tableComment || undefined}
                    aria-label={t.insertTable(name)}
                    onClick={() => onPick(name)}
                >
                    {name}
                </button>
            </div>
            {open && (
                <ul role="group" aria-label={t.columnsOf(name)} class="columns">
                    {error && <li class="error">{error}</li>}
                    {columns === null && !error && <li class="muted">{t.loading}</li>}
                    {columns?.map((c) => (
                        <li
                            key={c.columnName}
                            role="treeitem"
                            aria-label={c.columnName}
                            title={c.columnComment || undefined}
                        >
                            <button type="button" class="link mono" onClick={() => onPick(c.columnName)}>
                                {c.columnName}
                            </button>
                            <span class="muted small mono"> {c.columnType}</span>
                            {c.columnKey && <span class="badge">{c.columnKey}</span>}
                        </li>
                    ))}
                </ul>
            )}
        </li>
    );
}
