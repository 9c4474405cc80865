import { useEffect, useState } from 'preact/hooks';

import { get, messageOf } from '../api';
import { followJobEvents, type JobEvent } from './jobEvents';
import { isFinal, kResultStates, type Counts, type JobResult, type JobWithResults, type ResultState } from './types';

export interface LiveJob {
    job: JobWithResults | null;
    results: JobResult[];
    error: string;
}

function countsOf(results: JobResult[]): Counts {
    const counts = Object.fromEntries(kResultStates.map((s) => [s, 0])) as Counts;
    for (const r of results) {
        counts[r.state] += 1;
    }
    return counts;
}

function applied(results: JobResult[], e: JobEvent): JobResult[] {
    if (e.kind === 'end') {
        return results;
    }
    const id = e.kind === 'state' ? e.data.machineId : e.machineId;
    return results.map((r) => {
        if (r.machineId !== id) {
            return r;
        }
        if (e.kind === 'output') {
            // The final result replaces what came as output.
            return isFinal(r.state) ? r : { ...r, [e.stream]: r[e.stream] + e.data };
        }
        const state = e.data.state as ResultState;
        return isFinal(state) ? { ...r, ...(e.data as Partial<JobResult>) } : { ...r, state };
    });
}

// A job with all its results, kept current from its events while it runs.
export function useJob(jobId: number, generation = 0): LiveJob {
    const [job, setJob] = useState<JobWithResults | null>(null);
    const [results, setResults] = useState<JobResult[]>([]);
    const [error, setError] = useState('');

    useEffect(() => {
        const abort = new AbortController();
        let live = true;
        (async () => {
            try {
                const loaded = await get<JobWithResults>(`/api/jobs/${jobId}`, { pageSize: 100000 });
                if (!live) return;
                setJob(loaded);
                setResults(loaded.results.list ?? []);
                setError('');
                if (loaded.state !== 'running') return;
                await followJobEvents(
                    jobId,
                    (e) => {
                        if (e.kind === 'end') {
                            setJob((j) => (j ? { ...j, state: e.state as JobWithResults['state'] } : j));
                        } else {
                            setResults((rs) => applied(rs, e));
                        }
                    },
                    abort.signal,
                );
                // The stored rows carry the final times and whole outputs.
                const final = await get<JobWithResults>(`/api/jobs/${jobId}`, { pageSize: 100000 });
                if (live) {
                    setJob(final);
                    setResults(final.results.list ?? []);
                }
            } catch (err) {
                if (live && !abort.signal.aborted) setError(messageOf(err));
            }
        })();
        return () => {
            live = false;
            abort.abort();
        };
    }, [jobId, generation]);

    const counts = countsOf(results);
    return { job: job && { ...job, counts }, results, error };
}
