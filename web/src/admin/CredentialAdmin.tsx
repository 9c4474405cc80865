import { useState } from 'preact/hooks';

import { post } from '../api';
import { EmptyRow } from '../common/EmptyRow';
import { Pager } from '../common/Pager';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';
import { Field } from './Field';
import { RemoveButton } from './RemoveButton';
import { useAction } from './useAction';

interface CredentialRow {
    id: number;
    name: string;
    kind: 'password' | 'key';
    username: string;
    publicKey: string | null;
    usedBy: number[];
}

type Panel = { kind: 'none' } | { kind: 'add' } | { kind: 'generate' } | { kind: 'generated'; line: string };

// The SSH credentials machines may share: a password or a private key, added or made here.
export function CredentialAdmin() {
    const paged = usePaged<CredentialRow>('/api/admin/credentials');
    const [panel, setPanel] = useState<Panel>({ kind: 'none' });
    const close = () => setPanel({ kind: 'none' });
    return (
        <div class="stack">
            <div class="row">
                <button type="button" class="primary" onClick={() => setPanel({ kind: 'add' })}>
                    {t.addCredential}
                </button>
                <button type="button" onClick={() => setPanel({ kind: 'generate' })}>
                    {t.generateKey}
                </button>
            </div>
            {panel.kind === 'add' && (
                <CredentialForm
                    onCancel={close}
                    onSaved={() => {
                        paged.reload();
                        close();
                    }}
                />
            )}
            {panel.kind === 'generate' && (
                <GenerateForm
                    onCancel={close}
                    onMade={(line) => {
                        paged.reload();
                        setPanel({ kind: 'generated', line });
                    }}
                />
            )}
            {panel.kind === 'generated' && (
                <figure class="output">
                    <figcaption class="muted">{t.installPublicKey}</figcaption>
                    <pre aria-label={t.publicKey} tabIndex={0}>
                        {panel.line}
                    </pre>
                </figure>
            )}
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.name}</th>
                        <th scope="col">{t.type}</th>
                        <th scope="col">{t.user}</th>
                        <th scope="col">{t.publicKey}</th>
                        <th scope="col">{t.usedByMachines}</th>
                        <th scope="col" class="actions">
                            {t.actions}
                        </th>
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((c) => (
                        <tr key={c.id}>
                            <td>{c.name}</td>
                            <td>{c.kind === 'key' ? t.credentialKey : t.credentialPassword}</td>
                            <td class="mono">{c.username}</td>
                            <td class="mono ellipsis" title={c.publicKey ?? ''}>
                                {c.publicKey ?? ''}
                            </td>
                            <td>{c.usedBy.length}</td>
                            <td class="actions">
                                <RemoveButton
                                    path={`/api/admin/credentials/${c.id}`}
                                    name={c.name}
                                    onRemoved={paged.reload}
                                />
                            </td>
                        </tr>
                    ))}
                    <EmptyRow paged={paged} columns={6} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </div>
    );
}

function CredentialForm({ onCancel, onSaved }: { onCancel(): void; onSaved(): void }) {
    const [name, setName] = useState('');
    const [kind, setKind] = useState<'password' | 'key'>('key');
    const [username, setUsername] = useState('');
    const [secret, setSecret] = useState('');
    const [passphrase, setPassphrase] = useState('');
    const action = useAction();
    return (
        <form
            class="card stack"
            aria-label={t.addCredential}
            onSubmit={(e) => {
                e.preventDefault();
                action.run(async () => {
                    await post('/api/admin/credentials', { name, kind, username, secret, passphrase });
                    onSaved();
                });
            }}
        >
            <Field label={t.name} value={name} onInput={setName} required />
            <label>
                {t.type}
                <select value={kind} onChange={(e) => setKind(e.currentTarget.value as 'password' | 'key')}>
                    <option value="key">{t.credentialKey}</option>
                    <option value="password">{t.credentialPassword}</option>
                </select>
            </label>
            <Field label={t.username} value={username} onInput={setUsername} required />
            {kind === 'password' ? (
                <Field
                    label={t.password}
                    type="password"
                    value={secret}
                    onInput={setSecret}
                    required
                    autocomplete="new-password"
                />
            ) : (
                <>
                    <label class="stack">
                        {t.privateKey}
                        <textarea
                            class="mono"
                            rows={6}
                            value={secret}
                            onInput={(e) => setSecret(e.currentTarget.value)}
                            required
                        />
                    </label>
                    <Field
                        label={t.passphrase}
                        type="password"
                        value={passphrase}
                        onInput={setPassphrase}
                        autocomplete="new-password"
                    />
                </>
            )}
            <div class="row">
                <button type="submit" class="primary" disabled={action.busy}>
                    {t.save}
                </button>
                <button type="button" onClick={onCancel}>
                    {t.cancel}
                </button>
            </div>
            {action.error && (
                <p class="error" role="alert">
                    {action.error}
                </p>
            )}
        </form>
    );
}

function GenerateForm({ onCancel, onMade }: { onCancel(): void; onMade(line: string): void }) {
    const [name, setName] = useState('');
    const [username, setUsername] = useState('');
    const [type, setType] = useState('ed25519');
    const action = useAction();
    return (
        <form
            class="card stack"
            aria-label={t.generateKey}
            onSubmit={(e) => {
                e.preventDefault();
                action.run(async () => {
                    const made = await post<{ id: number; publicKey: string }>('/api/admin/credentials/generate', {
                        name,
                        username,
                        type,
                    });
                    onMade(made.publicKey);
                });
            }}
        >
            <Field label={t.name} value={name} onInput={setName} required />
            <Field label={t.username} value={username} onInput={setUsername} required />
            <label>
                {t.keyType}
                <select value={type} onChange={(e) => setType(e.currentTarget.value)}>
                    <option value="ed25519">Ed25519</option>
                    <option value="ecdsa">ECDSA P-256</option>
                    <option value="rsa">RSA 3072</option>
                </select>
            </label>
            <div class="row">
                <button type="submit" class="primary" disabled={action.busy}>
                    {t.generateKey}
                </button>
                <button type="button" onClick={onCancel}>
                    {t.cancel}
                </button>
            </div>
            {action.error && (
                <p class="error" role="alert">
                    {action.error}
                </p>
            )}
        </form>
    );
}
