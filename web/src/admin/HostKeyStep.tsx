import { useEffect, useState } from 'preact/hooks';

import { get, messageOf, post } from '../api';
import { Status } from '../common/Status';
import { t } from '../i18n';
import { useAction } from './useAction';

interface HostKey {
    type: string;
    fingerprint: string;
    known: 'same' | 'different' | 'none';
}

// The key a machine presents, for the operator to compare and approve; nothing is trusted
// until Approve is pressed, and then only if the machine still presents that fingerprint.
export function HostKeyStep({ id, name, onDone }: { id: number; name: string; onDone(): void }) {
    const [key, setKey] = useState<HostKey | null>(null);
    const [loadError, setLoadError] = useState('');
    const [approved, setApproved] = useState(false);
    const approve = useAction();

    useEffect(() => {
        let live = true;
        get<HostKey>(`/api/admin/machines/${id}/host-key`)
            .then((k) => live && setKey(k))
            .catch((err) => live && setLoadError(messageOf(err)));
        return () => {
            live = false;
        };
    }, [id]);

    const note = key?.known === 'same' ? t.keySame : key?.known === 'different' ? t.keyDifferent : t.keyNone;
    return (
        <section class="card stack" aria-labelledby="host-key-title">
            <h2 id="host-key-title">{t.hostKeyOf(name)}</h2>
            <Status loading={!key && !loadError} error={loadError || approve.error} />
            {key && (
                <dl class="facts">
                    <dt>{t.keyType}</dt>
                    <dd class="mono">{key.type}</dd>
                    <dt>{t.fingerprint}</dt>
                    <dd class="mono" aria-label={t.fingerprint}>
                        {key.fingerprint}
                    </dd>
                </dl>
            )}
            {key && !approved && <p class={key.known === 'different' ? 'error' : 'muted'}>{note}</p>}
            {approved && (
                <p class="ok" role="status">
                    {t.approved}
                </p>
            )}
            <div class="row">
                {key && !approved && key.known !== 'same' && (
                    <button
                        type="button"
                        class="primary"
                        disabled={approve.busy}
                        onClick={() =>
                            approve.run(async () => {
                                await post(`/api/admin/machines/${id}/host-key`, {
                                    fingerprint: key.fingerprint,
                                });
                                setApproved(true);
                            })
                        }
                    >
                        {t.approve}
                    </button>
                )}
                <button type="button" onClick={onDone}>
                    {approved || key?.known === 'same' ? t.close : t.cancel}
                </button>
            </div>
        </section>
    );
}
