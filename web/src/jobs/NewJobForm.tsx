import { useState } from 'preact/hooks';

import { messageOf, post } from '../api';
import { t } from '../i18n';
import { navigate } from '../layout/route';
import { MachinePicker } from './MachinePicker';
import type { NewJob } from './types';

// Starts a job: machines, a command or a script, and opens the job's view.
export function NewJobForm({ initialMachines }: { initialMachines?: number[] }) {
    const [chosen, setChosen] = useState<Set<number>>(() => new Set(initialMachines ?? []));
    const [mode, setMode] = useState<'command' | 'script'>('command');
    const [text, setText] = useState('');
    const [concurrency, setConcurrency] = useState(32);
    const [timeout, setTimeoutSeconds] = useState(60);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState('');

    async function submit(e: Event) {
        e.preventDefault();
        setBusy(true);
        setError('');
        const body: NewJob = { machines: [...chosen], concurrency, timeout };
        if (mode === 'command') body.command = text;
        else body.script = text;
        try {
            const { id } = await post<{ id: number }>('/api/jobs', body);
            navigate('jobs', id);
        } catch (err) {
            setError(messageOf(err));
        } finally {
            setBusy(false);
        }
    }

    return (
        <form class="stack" onSubmit={submit} aria-label={t.newJob}>
            <MachinePicker chosen={chosen} onChange={setChosen} />
            <div class="row wrap" role="radiogroup" aria-label={t.jobKind}>
                <label class="inline">
                    <input type="radio" checked={mode === 'command'} onChange={() => setMode('command')} />
                    {t.oneCommand}
                </label>
                <label class="inline">
                    <input type="radio" checked={mode === 'script'} onChange={() => setMode('script')} />
                    {t.aScript}
                </label>
            </div>
            {mode === 'command' ? (
                <label class="inline grow">
                    {t.command}
                    <input
                        class="mono grow"
                        value={text}
                        onInput={(e) => setText(e.currentTarget.value)}
                        placeholder="uptime"
                        required
                    />
                </label>
            ) : (
                <label class="stack">
                    {t.script}
                    <textarea
                        class="mono"
                        rows={8}
                        value={text}
                        onInput={(e) => setText(e.currentTarget.value)}
                        placeholder={'#!/bin/bash\ndf -h /'}
                        required
                    />
                </label>
            )}
            <div class="row wrap">
                <label class="inline">
                    {t.concurrency}
                    <input
                        type="number"
                        class="narrow"
                        min={1}
                        value={concurrency}
                        onInput={(e) => setConcurrency(Number(e.currentTarget.value))}
                    />
                </label>
                <label class="inline">
                    {t.timeoutSeconds}
                    <input
                        type="number"
                        class="narrow"
                        min={1}
                        value={timeout}
                        onInput={(e) => setTimeoutSeconds(Number(e.currentTarget.value))}
                    />
                </label>
                <button type="submit" class="primary" disabled={busy || chosen.size === 0}>
                    {busy ? t.running : t.runJob}
                </button>
            </div>
            {error && (
                <p class="error" role="alert">
                    {error}
                </p>
            )}
        </form>
    );
}
