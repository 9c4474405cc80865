import { useEffect, useState } from 'preact/hooks';

import { messageOf, post, type Session } from '../api';
import { t } from '../i18n';

interface Props {
    // Why the form is shown again (the server's token-error text), or empty.
    message: string;
    // Shown over the console, which stays underneath with its terminals.
    overlay?: boolean;
    onLoggedIn(session: Session): void;
}

export function LoginPage({ message, overlay, onLoggedIn }: Props) {
    const [username, setUsername] = useState('');
    const [password, setPassword] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState('');
    useEffect(() => {
        if (!overlay) {
            document.title = t.signInTitle;
        }
    }, []);

    async function submit(e: Event) {
        e.preventDefault();
        setBusy(true);
        setError('');
        try {
            const data = await post<{ token: string; username: string }>('/api/accounts/login', {
                username,
                password,
            });
            onLoggedIn({ token: data.token, username: data.username });
        } catch (err) {
            setError(messageOf(err));
            setBusy(false);
        }
    }

    const shown = error || message;
    return (
        <div
            class={overlay ? 'login login-overlay' : 'login'}
            role={overlay ? 'dialog' : 'main'}
            aria-modal={overlay || undefined}
            aria-labelledby="login-title"
        >
            <form class="card login-card" onSubmit={submit} aria-labelledby="login-title">
                <h1 id="login-title">{t.signInTitle}</h1>
                {shown && (
                    <p class="error" role="alert">
                        {shown}
                        {!error && message && <span class="muted"> · {t.sessionEnded}</span>}
                    </p>
                )}
                <label>
                    {t.username}
                    <input
                        name="username"
                        autocomplete="username"
                        value={username}
                        onInput={(e) => setUsername(e.currentTarget.value)}
                        required
                        autofocus
                    />
                </label>
                <label>
                    {t.password}
                    <input
                        name="password"
                        type="password"
                        autocomplete="current-password"
                        value={password}
                        onInput={(e) => setPassword(e.currentTarget.value)}
                        required
                    />
                </label>
                <button type="submit" class="primary" disabled={busy}>
                    {busy ? t.signingIn : t.signIn}
                </button>
            </form>
        </div>
    );
}
