// RFC 4180 text of a result: a header line of the column labels, then one line per row;
// fields holding a comma, a quote or a line break are quoted, quotes doubled. A byte order
// mark lets spreadsheet programs read the UTF-8 (Chinese text) correctly.
//
// A spreadsheet runs a cell that starts with = + - @ (or a tab or carriage return before
// one) as a formula, so such cells get a leading ' that keeps them text; negative numbers
// stay numbers.
const kFormulaStart = /^[=+\-@\t\r]/;
const kNegativeNumber = /^-(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

export function csvField(value: string | null | undefined): string {
    let s = value ?? '';
    if (kFormulaStart.test(s) && !kNegativeNumber.test(s)) {
        s = "'" + s;
    }
    return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

// rows hold one value per column, in the columns' order.
export function toCsv(columns: string[], rows: (string | null)[][]): string {
    const lines = [columns.map(csvField).join(',')];
    for (const row of rows) {
        lines.push(row.map(csvField).join(','));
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
