import { JsonObject, type JsonValue } from '../common/orderedJson';

// A query's answer as the grid shows it: the columns in the order of the answer's text, one
// value per column in each row. A value is null only where the answer sends null (SQL NULL),
// apart from the empty text.
export interface ResultTable {
    columns: string[];
    rows: (string | null)[][];
    // Labels that more than one column carries.
    duplicates: string[];
}

function cellText(v: JsonValue | undefined): string | null {
    if (v === null || v === undefined) {
        return null;
    }
    return typeof v === 'string' ? v : JSON.stringify(v);
}

// The table answer ({columns, rows}): already one value per column, in order.
export function tableOf(answer: { columns: string[]; rows: (string | null)[][] } | null): ResultTable {
    const columns = answer?.columns ?? [];
    return { columns, rows: answer?.rows ?? [], duplicates: duplicatesOf(columns) };
}

function duplicatesOf(columns: string[]): string[] {
    const seen = new Set<string>();
    const duplicates = new Set<string>();
    for (const c of columns) {
        if (seen.has(c)) {
            duplicates.add(c);
        }
        seen.add(c);
    }
    return [...duplicates];
}

// The map answer ([{label: value, …}, …]) read in the order of its text. Every row is laid
// out by the first row's members; a later row with other members is matched by label (and
// occurrence).
export function resultTable(data: JsonValue): ResultTable {
    const list = Array.isArray(data) ? data : [];
    const first = list.find((r): r is JsonObject => r instanceof JsonObject);
    const columns = first ? first.entries.map(([k]) => k) : [];
    const rows: (string | null)[][] = [];
    for (const r of list) {
        if (!(r instanceof JsonObject)) {
            continue;
        }
        const same = r.entries.length === columns.length && r.entries.every(([k], i) => k === columns[i]);
        if (same) {
            rows.push(r.entries.map(([, v]) => cellText(v)));
            continue;
        }
        const used = new Set<number>();
        rows.push(
            columns.map((c) => {
                const i = r.entries.findIndex(([k], j) => k === c && !used.has(j));
                if (i < 0) {
                    return null;
                }
                used.add(i);
                return cellText(r.entries[i]![1]);
            }),
        );
    }
    return { columns, rows, duplicates: duplicatesOf(columns) };
}
