// A server date-time (RFC 3339) as local "YYYY-MM-DD HH:MM:SS"; null and odd text as given.
export function formatTime(value: string | null | undefined): string {
    if (!value) {
        return '';
    }
    const d = new Date(value);
    if (Number.isNaN(d.getTime())) {
        return value;
    }
    const p = (n: number) => String(n).padStart(2, '0');
    return (
        `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ` +
        `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`
    );
}

export function text(value: unknown): string {
    return value === null || value === undefined ? '' : String(value);
}
