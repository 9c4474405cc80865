import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { t } from '../i18n';

const kRowHeight = 26;
// Rows drawn above and below the visible ones, so a fast scroll shows no blank band.
const kOverscan = 12;
const kMinWidth = 72;
const kMaxWidth = 360;
const kCharWidth = 7.6;
const kGutter = 56;

interface Props {
    columns: string[];
    // One value per column; null is SQL NULL.
    rows: (string | null)[][];
}

// Column widths from the labels and the first rows' texts.
function columnWidths(columns: string[], rows: (string | null)[][]): number[] {
    const sample = rows.slice(0, 200);
    return columns.map((c, i) => {
        let chars = c.length;
        for (const r of sample) {
            chars = Math.max(chars, (r[i] ?? 'NULL').length);
        }
        return Math.round(Math.min(kMaxWidth, Math.max(kMinWidth, chars * kCharWidth + 20)));
    });
}

// The rows of a result with a header that stays in view; only the rows in (and near) the
// visible band are in the document, so 100,000 rows scroll like 40.
export function ResultGrid({ columns, rows }: Props) {
    const scroller = useRef<HTMLDivElement>(null);
    const [scrollTop, setScrollTop] = useState(0);
    const [viewHeight, setViewHeight] = useState(400);

    useEffect(() => {
        const el = scroller.current!;
        setViewHeight(el.clientHeight);
        const observer = new ResizeObserver(() => setViewHeight(el.clientHeight));
        observer.observe(el);
        return () => observer.disconnect();
    }, []);
    useEffect(() => {
        scroller.current!.scrollTop = 0;
        setScrollTop(0);
    }, [rows]);

    const widths = useMemo(() => columnWidths(columns, rows), [columns, rows]);
    const template = `${kGutter}px ${widths.map((w) => `${w}px`).join(' ')}`;
    const totalWidth = kGutter + widths.reduce((a, b) => a + b, 0);

    const first = Math.max(0, Math.floor(scrollTop / kRowHeight) - kOverscan);
    const last = Math.min(rows.length, Math.ceil((scrollTop + viewHeight) / kRowHeight) + kOverscan);
    const shown = [];
    for (let i = first; i < last; i++) {
        const row = rows[i]!;
        shown.push(
            <div
                key={i}
                role="row"
                aria-rowindex={i + 2}
                class="grid-row"
                style={{ transform: `translateY(${i * kRowHeight}px)`, gridTemplateColumns: template }}
            >
                <div role="rowheader" class="grid-num">
                    {i + 1}
                </div>
                {row.map((v, c) =>
                    v === null ? (
                        <div key={c} role="gridcell" class="null" aria-label="NULL">
                            NULL
                        </div>
                    ) : (
                        <div key={c} role="gridcell" title={v.length > 40 ? v : undefined}>
                            {v}
                        </div>
                    ),
                )}
            </div>,
        );
    }

    return (
        <div
            class="grid-scroll"
            ref={scroller}
            role="grid"
            aria-label={t.results}
            aria-rowcount={rows.length + 1}
            aria-colcount={columns.length + 1}
            tabIndex={0}
            onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        >
            <div
                class="grid-head"
                role="row"
                aria-rowindex={1}
                style={{ gridTemplateColumns: template, width: totalWidth }}
            >
                <div role="columnheader" class="grid-num">
                    #
                </div>
                {columns.map((c, i) => (
                    <div key={i} role="columnheader" title={c}>
                        {c}
                    </div>
                ))}
            </div>
            <div class="grid-body" style={{ height: rows.length * kRowHeight, width: totalWidth }}>
                {shown}
            </div>
        </div>
    );
}
