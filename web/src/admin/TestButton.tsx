import { useState } from 'preact/hooks';

import { post } from '../api';
import { t } from '../i18n';
import { useAction } from './useAction';

// Tests a machine's or database's connection and shows the answer beside the button.
export function TestButton({ path, name }: { path: string; name: string }) {
    const action = useAction();
    const [ok, setOk] = useState(false);
    return (
        <span class="row">
            <button
                type="button"
                aria-label={t.testOf(name)}
                disabled={action.busy}
                onClick={() =>
                    action.run(async () => {
                        setOk(false);
                        await post(path, {});
                        setOk(true);
                    })
                }
            >
                {action.busy ? t.testing : t.test}
            </button>
            {ok && (
                <span class="ok" role="status">
                    {t.testOk}
                </span>
            )}
            {action.error && (
                <span class="error-text" role="alert">
                    {action.error}
                </span>
            )}
        </span>
    );
}
