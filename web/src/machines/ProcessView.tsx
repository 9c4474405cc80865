import { useState } from 'preact/hooks';

import { get, messageOf } from '../api';
import { t } from '../i18n';
import { OutputBox } from './OutputBox';

// The machine answers its busiest processes (a header line, then one line per process);
// the page keeps the header and the lines that hold the name.
function matchingLines(text: string, name: string): string {
    const lines = text.split('\n');
    const needle = name.trim().toLowerCase();
    const kept = lines.filter((line, i) => i === 0 || line.toLowerCase().includes(needle));
    return kept.join('\n');
}

export function ProcessView({ machineId }: { machineId: number }) {
    const [name, setName] = useState('');
    const [busy, setBusy] = useState(false);
    const [output, setOutput] = useState<string | null>(null);
    const [error, setError] = useState('');

    async function search(e: Event) {
        e.preventDefault();
        setBusy(true);
        setError('');
        try {
            const text = await get<string>(`/api/machines/${machineId}/process`, { name });
            setOutput(matchingLines(text, name));
        } catch (err) {
            setOutput(null);
            setError(messageOf(err));
        } finally {
            setBusy(false);
        }
    }

    return (
        <div class="stack">
            <form class="row" onSubmit={search} role="search">
                <label class="inline grow">
                    {t.processName}
                    <input
                        class="mono grow"
                        value={name}
                        onInput={(e) => setName(e.currentTarget.value)}
                        placeholder="sshd"
                        required
                    />
                </label>
                <button type="submit" class="primary" disabled={busy}>
                    {busy ? t.running : t.search}
                </button>
            </form>
            <OutputBox output={output} error={error} />
        </div>
    );
}
