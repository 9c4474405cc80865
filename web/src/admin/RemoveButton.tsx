import { useState } from 'preact/hooks';

import { del } from '../api';
import { t } from '../i18n';
import { useAction } from './useAction';

// Remove, then a confirmation in place of the button.
export function RemoveButton({ path, name, onRemoved }: { path: string; name: string; onRemoved(): void }) {
    const [asking, setAsking] = useState(false);
    const action = useAction();
    if (!asking) {
        return (
            <button type="button" aria-label={t.removeOf(name)} onClick={() => setAsking(true)}>
                {t.remove}
            </button>
        );
    }
    return (
        <span class="row">
            <span>{t.confirmRemove(name)}</span>
            <button
                type="button"
                class="primary"
                disabled={action.busy}
                onClick={() =>
                    action.run(async () => {
                        await del(path);
                        onRemoved();
                    })
                }
            >
                {t.remove}
            </button>
            <button type="button" onClick={() => setAsking(false)}>
                {t.cancel}
            </button>
            {action.error && (
                <span class="error-text" role="alert">
                    {action.error}
                </span>
            )}
        </span>
    );
}
