import { useEffect, useState } from 'preact/hooks';

import type { Query } from '../api';
import { t } from '../i18n';

export interface FilterField {
    key: string;
    label: () => string;
    time?: boolean; // a local date-time, sent as RFC 3339
}

function toInput(value: string | number | undefined, time?: boolean): string {
    if (value === undefined) {
        return '';
    }
    if (!time) {
        return String(value);
    }
    const d = new Date(String(value));
    if (Number.isNaN(d.getTime())) {
        return '';
    }
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

// A row of filter inputs; Apply hands the filled ones over, times as RFC 3339.
export function Filters({
    fields,
    value,
    onApply,
}: {
    fields: FilterField[];
    value: Query;
    onApply: (q: Query) => void;
}) {
    const [draft, setDraft] = useState<Record<string, string>>({});
    useEffect(() => {
        const d: Record<string, string> = {};
        for (const f of fields) {
            d[f.key] = toInput(value[f.key], f.time);
        }
        setDraft(d);
    }, [JSON.stringify(value)]);
    return (
        <form
            class="toolbar filters"
            onSubmit={(e) => {
                e.preventDefault();
                const q: Query = {};
                for (const f of fields) {
                    const v = (draft[f.key] ?? '').trim();
                    if (v) {
                        q[f.key] = f.time ? new Date(v).toISOString() : v;
                    }
                }
                onApply(q);
            }}
        >
            {fields.map((f) => (
                <label key={f.key} class="inline">
                    {f.label()}
                    <input
                        type={f.time ? 'datetime-local' : 'text'}
                        value={draft[f.key] ?? ''}
                        onInput={(e) => setDraft({ ...draft, [f.key]: e.currentTarget.value })}
                    />
                </label>
            ))}
            <button type="submit">{t.applyFilters}</button>
        </form>
    );
}
