import { useState } from 'preact/hooks';

import { messageOf } from '../api';

export interface Action {
    busy: boolean;
    error: string;
    // Runs work, keeping busy while it lasts and its failure's message in error.
    run(work: () => Promise<void>): Promise<void>;
    clear(): void;
}

// One button's call to the server: its busy state and the server's message when it fails.
export function useAction(): Action {
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState('');
    return {
        busy,
        error,
        async run(work) {
            setBusy(true);
            setError('');
            try {
                await work();
            } catch (err) {
                setError(messageOf(err));
            } finally {
                setBusy(false);
            }
        },
        clear: () => setError(''),
    };
}
