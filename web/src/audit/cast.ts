// An asciicast v2 recording: the header line, then one [time, code, data] event per line.

export interface CastEvent {
    time: number;
    code: string; // "o" output, "i" input, "r" resize ("COLSxROWS")
    data: string;
}

export interface Cast {
    width: number;
    height: number;
    events: CastEvent[];
    duration: number;
}

// Lines that do not parse are skipped (a running session's file may end mid-line).
export function parseCast(text: string): Cast {
    const lines = text.split('\n');
    let width = 80;
    let height = 24;
    try {
        const header = JSON.parse(lines[0] ?? '{}') as {
            width?: number;
            height?: number;
        };
        width = header.width ?? width;
        height = header.height ?? height;
    } catch {
        // a missing header keeps the defaults
    }
    const events: CastEvent[] = [];
    for (const line of lines.slice(1)) {
        if (!line.startsWith('[')) {
            continue;
        }
        try {
            const [time, code, data] = JSON.parse(line) as [number, string, string];
            events.push({ time, code, data });
        } catch {
            // an incomplete last line
        }
    }
    return { width, height, events, duration: events.at(-1)?.time ?? 0 };
}

// "COLSxROWS" of a resize event.
export function sizeOf(data: string): { cols: number; rows: number } | null {
    const m = /^(\d+)x(\d+)$/.exec(data);
    return m ? { cols: Number(m[1]), rows: Number(m[2]) } : null;
}
