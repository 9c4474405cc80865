// The answers of the job routes, as the server writes them.

export type ResultState = 'queued' | 'running' | 'ok' | 'failed' | 'timeout' | 'cancelled' | 'unreachable';
export type JobState = 'running' | 'done' | 'cancelled' | 'failed';

export const kResultStates: ResultState[] = [
    'queued',
    'running',
    'ok',
    'failed',
    'timeout',
    'cancelled',
    'unreachable',
];

export type Counts = Record<ResultState, number>;

export interface JobResult {
    machineId: number;
    machineName: string;
    state: ResultState;
    exitStatus: number | null;
    stdout: string;
    stderr: string;
    stdoutTruncated: boolean;
    stderrTruncated: boolean;
    startedAt: string | null;
    endedAt: string | null;
    cause: string | null;
}

export interface Job {
    id: number;
    accountId: number;
    command: string | null;
    script: string | null;
    state: JobState;
    createdAt: string;
    endedAt: string | null;
    counts: Counts;
}

export interface JobWithResults extends Job {
    results: { list: JobResult[] | null; total: number };
}

export interface NewJob {
    machines: number[];
    command?: string;
    script?: string;
    interpreter?: string;
    concurrency?: number;
    timeout?: number;
}

export function isFinal(state: ResultState): boolean {
    return state !== 'queued' && state !== 'running';
}

// The first line a machine printed, standard output first.
export function firstLine(r: Pick<JobResult, 'stdout' | 'stderr'>): string {
    const text = r.stdout || r.stderr;
    const end = text.indexOf('\n');
    return end < 0 ? text : text.slice(0, end);
}
