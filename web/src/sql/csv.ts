// RFC 4180 text of a result: a header line of the column labels, then one line per row;
// fields holding a comma, a quote or a line break are quoted, quotes doubled. A byte order
// mark lets spreadsheet programs read the UTF-8 (Chinese text) correctly.
export function toCsv(columns: string[], rows: Record<string, string>[]): string {
    const field = (v: string | undefined) => {
        const s = v ?? '';
        return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
    };
    const lines = [columns.map(field).join(',')];
    for (const row of rows) {
        lines.push(columns.map((c) => field(row[c])).join(','));
    }
    return '\ufeff' + lines.join('\r\n') + '\r\n';
}

export function download(name: string, text: string, type = 'text/csv;charset=utf-8'): void {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
}
