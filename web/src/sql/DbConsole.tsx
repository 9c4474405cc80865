import type { Completion } from '@codemirror/autocomplete';
import type { ComponentType } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

import { get, messageOf, post } from '../api';
import { useListedRow } from '../common/useListedRow';
import { t } from '../i18n';
import { href } from '../layout/route';
import { download, toCsv } from './csv';
import { ResultGrid } from './ResultGrid';
import type { EditorHandle, SqlEditorProps } from './SqlEditor';
import { TableTree } from './TableTree';
import type { ResultTable } from './resultTable';
import { runQuery } from './runQuery';
import { knownDbs, type TableMeta } from './types';

// The saved text of this kind is the one the console loads again.
const kSqlType = 1;

// CodeMirror is loaded with the first console, not with the page.
let editorModule: Promise<ComponentType<SqlEditorProps>> | null = null;
function loadEditor(): Promise<ComponentType<SqlEditorProps>> {
    editorModule ??= import('./SqlEditor').then((m) => m.SqlEditor);
    return editorModule;
}

interface Result extends ResultTable {
    ms: number;
}

interface SavedSql {
    sql: string;
}

// "id [主键]" → the column id with its comment as detail.
function completionsOf(hints: Record<string, string[]>): Record<string, Completion[]> {
    const schema: Record<string, Completion[]> = {};
    for (const [table, cols] of Object.entries(hints)) {
        schema[table] = cols.map((text) => {
            const m = /^(.*?) \[(.*)\]$/s.exec(text);
            return m ? { label: m[1]!, detail: m[2]!, type: 'property' } : { label: text, type: 'property' };
        });
    }
    return schema;
}

// The text the server accepts: it wants "select" first and one statement, so surrounding
// blanks and a final semicolon are left out.
function queryText(text: string): string {
    return text.trim().replace(/;\s*$/, '').trim();
}

export function DbConsole({ dbId }: { dbId: number }) {
    const row = useListedRow(knownDbs, '/api/dbs', dbId);
    const name = row?.name ?? `#${dbId}`;
    const [Editor, setEditor] = useState<ComponentType<SqlEditorProps> | null>(null);
    const editor = useRef<EditorHandle | null>(null);
    const [tables, setTables] = useState<TableMeta[] | null>(null);
    const [tablesError, setTablesError] = useState('');
    const [schema, setSchema] = useState<Record<string, Completion[]>>({});
    const [result, setResult] = useState<Result | null>(null);
    const [error, setError] = useState('');
    const [running, setRunning] = useState(false);
    const [note, setNote] = useState('');
    const saved = useRef<string | null>(null);

    useEffect(() => {
        loadEditor().then((e) => setEditor(() => e));
        get<TableMeta[] | null>(`/api/dbs/${dbId}/t-metadata`)
            .then((list) => setTables(list ?? []))
            .catch((err) => setTablesError(messageOf(err)));
        get<Record<string, string[]>>(`/api/dbs/${dbId}/hint-tables`)
            .then((hints) => setSchema(completionsOf(hints ?? {})))
            .catch(() => {});
    }, [dbId]);

    const loadSaved = useCallback(async () => {
        try {
            const data = await get<SavedSql | null>(`/api/dbs/${dbId}/sql`);
            saved.current = data?.sql ?? null;
            if (data && editor.current) {
                editor.current.setText(data.sql);
            }
            setNote(data ? '' : t.nothingSaved);
        } catch (err) {
            setNote(messageOf(err));
        }
    }, [dbId]);

    const run = useCallback(async () => {
        const text = queryText(editor.current?.runText() ?? '');
        if (!text || running) {
            return;
        }
        setRunning(true);
        setError('');
        const started = performance.now();
        try {
            const table = await runQuery(dbId, text);
            setResult({ ...table, ms: Math.round(performance.now() - started) });
        } catch (err) {
            setResult(null);
            setError(messageOf(err));
        } finally {
            setRunning(false);
        }
    }, [dbId, running]);

    async function save() {
        try {
            await post(`/api/dbs/${dbId}/sql`, { sql: editor.current?.text() ?? '', type: kSqlType });
            setNote(`${t.saved} ${new Date().toLocaleTimeString()}`);
        } catch (err) {
            setNote(messageOf(err));
        }
    }

    function exportCsv() {
        if (result) {
            const stamp = new Date().toISOString().slice(0, 19).replace(/[:T]/g, '-');
            download(`${name}-${stamp}.csv`, toCsv(result.columns, result.rows));
        }
    }

    return (
        <section class="console" aria-labelledby="console-title">
            <div class="page-head">
                <a href={href('dbs')} class="back">
                    ← {t.back}
                </a>
                <h1 id="console-title">{name}</h1>
                {row && (
                    <span class="mono muted">
                        {row.host}:{row.port}/{row.database}
                    </span>
                )}
            </div>
            <div class="console-body">
                <TableTree dbId={dbId} tables={tables} error={tablesError} onPick={(n) => editor.current?.insert(n)} />
                <div class="console-main">
                    <div class="toolbar">
                        <button type="button" class="primary" onClick={run} disabled={running || !Editor}>
                            {running ? t.running : t.runQuery}
                        </button>
                        <span class="muted small">{t.runHint}</span>
                        <span class="grow" />
                        <span class="muted small" role="status">
                            {note}
                        </span>
                        <button type="button" onClick={save} disabled={!Editor}>
                            {t.save}
                        </button>
                        <button type="button" onClick={loadSaved} disabled={!Editor}>
                            {t.loadSaved}
                        </button>
                        <button type="button" onClick={exportCsv} disabled={!result || result.rows.length === 0}>
                            {t.exportCsv}
                        </button>
                    </div>
                    {Editor ? (
                        <Editor
                            schema={schema}
                            onRun={run}
                            onReady={(h) => {
                                editor.current = h;
                                loadSaved();
                            }}
                        />
                    ) : (
                        <div class="editor muted">{t.loading}</div>
                    )}
                    <div class="result-head">
                        <h2>{t.results}</h2>
                        {result && <span class="muted small">{t.rowsIn(result.rows.length, result.ms)}</span>}
                    </div>
                    {error && (
                        <p class="error" role="alert">
                            {error}
                        </p>
                    )}
                    {result && result.duplicates.length > 0 && (
                        <p class="warning" role="alert">
                            {t.duplicateColumns(result.duplicates)}
                        </p>
                    )}
                    {result && result.rows.length === 0 && <p class="muted">{t.noRows}</p>}
                    {result && result.rows.length > 0 && <ResultGrid columns={result.columns} rows={result.rows} />}
                </div>
            </div>
        </section>
    );
}
