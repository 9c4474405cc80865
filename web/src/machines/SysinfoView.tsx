import { useEffect, useState } from 'preact/hooks';

import { get, messageOf } from '../api';
import { Status } from '../common/Status';
import { t } from '../i18n';
import { OutputBox } from './OutputBox';

export function SysinfoView({ machineId }: { machineId: number }) {
    const [output, setOutput] = useState<string | null>(null);
    const [error, setError] = useState('');
    const [loading, setLoading] = useState(true);
    const [generation, setGeneration] = useState(0);

    useEffect(() => {
        let live = true;
        setLoading(true);
        get<string>(`/api/machines/${machineId}/sysinfo`)
            .then((text) => live && (setOutput(text), setError('')))
            .catch((err) => live && (setOutput(null), setError(messageOf(err))))
            .finally(() => live && setLoading(false));
        return () => {
            live = false;
        };
    }, [machineId, generation]);

    return (
        <div class="stack">
            <div class="row">
                <button type="button" onClick={() => setGeneration((g) => g + 1)} disabled={loading}>
                    {t.refresh}
                </button>
                <Status loading={loading} />
            </div>
            <OutputBox output={output} error={error} />
        </div>
    );
}
