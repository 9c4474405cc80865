import { currentSession } from '../api';

// One event of a job's stream: a machine's state (with the whole result once final), a piece
// of its output, or the job's end.
export type JobEvent =
    | { kind: 'state'; data: Record<string, unknown> & { machineId: number; state: string } }
    | { kind: 'output'; machineId: number; stream: 'stdout' | 'stderr'; data: string }
    | { kind: 'end'; state: string };

// Follows GET /api/jobs/:id/events until the job ends or signal aborts. Read with fetch, not
// EventSource, so that the token goes in the Authorization header as on every other call.
export async function followJobEvents(
    jobId: number,
    onEvent: (e: JobEvent) => void,
    signal: AbortSignal,
): Promise<void> {
    const headers: Record<string, string> = {};
    const session = currentSession();
    if (session) {
        headers['Authorization'] = session.token;
    }
    const answer = await fetch(`/api/jobs/${jobId}/events`, { headers, signal });
    if (!answer.body || !(answer.headers.get('Content-Type') ?? '').startsWith('text/event-stream')) {
        return;
    }
    const reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffered = '';
    for (;;) {
        const { value, done } = await reader.read();
        if (done) {
            return;
        }
        buffered += value;
        for (let end = buffered.indexOf('\n\n'); end >= 0; end = buffered.indexOf('\n\n')) {
            const block = buffered.slice(0, end);
            buffered = buffered.slice(end + 2);
            const event = parseBlock(block);
            if (event) {
                onEvent(event);
            }
        }
    }
}

function parseBlock(block: string): JobEvent | null {
    let name = 'message';
    let data = '';
    for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) {
            name = line.slice(7);
        } else if (line.startsWith('data: ')) {
            data += line.slice(6);
        }
    }
    if (!data) {
        return null;
    }
    const value = JSON.parse(data) as Record<string, unknown>;
    if (name === 'end') {
        return { kind: 'end', state: String(value['state']) };
    }
    if (typeof value['stream'] === 'string') {
        return {
            kind: 'output',
            machineId: Number(value['machineId']),
            stream: value['stream'] === 'stderr' ? 'stderr' : 'stdout',
            data: String(value['data'] ?? ''),
        };
    }
    return { kind: 'state', data: value as Record<string, unknown> & { machineId: number; state: string } };
}
