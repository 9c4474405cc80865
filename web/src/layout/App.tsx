import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { clearSession, currentSession, saveSession, setTokenErrorListener, type Session } from '../api';
import { t } from '../i18n';
import { useIsAdmin } from '../admin/useIsAdmin';
import { LoginPage } from '../login/LoginPage';
import { kPages } from '../pages';
import { ShellContext, type MachineRef, type Shell, type TerminalTab } from './context';
import { navigate, useRoute } from './route';

// The whole page: the login form until a token is held, then the navigation and the pages.
export function App() {
    const [session, setSession] = useState<Session | null>(currentSession);
    const [loginMessage, setLoginMessage] = useState('');

    useEffect(() => {
        setTokenErrorListener((message) => {
            setSession(null);
            setLoginMessage(message);
        });
    }, []);

    if (!session) {
        return (
            <LoginPage
                message={loginMessage}
                onLoggedIn={(s) => {
                    saveSession(s);
                    setLoginMessage('');
                    setSession(s);
                }}
            />
        );
    }
    return (
        <Console
            session={session}
            onSignOut={() => {
                clearSession();
                setSession(null);
            }}
        />
    );
}

function Console({ session, onSignOut }: { session: Session; onSignOut: () => void }) {
    const route = useRoute();
    const isAdmin = useIsAdmin();
    const current = kPages.find((p) => p.id === route[0]) ?? kPages[0]!;
    const [terminals, setTerminals] = useState<TerminalTab[]>([]);
    const nextKey = useRef(1);
    // Kept pages stay mounted once opened so that, for example, terminals survive navigation.
    const [opened, setOpened] = useState<Set<string>>(() => new Set());
    useEffect(() => {
        if (current.keep && !opened.has(current.id)) {
            setOpened(new Set(opened).add(current.id));
        }
    }, [current]);

    useEffect(() => {
        document.title = `${current.title()} · ${t.appName}`;
    }, [current]);

    const openTerminal = useCallback((machine: MachineRef) => {
        setTerminals((tabs) => [...tabs, { key: nextKey.current++, machine }]);
        navigate('terminals', nextKey.current - 1);
    }, []);
    const closeTerminal = useCallback((key: number) => {
        setTerminals((tabs) => tabs.filter((tab) => tab.key !== key));
    }, []);
    const shell = useMemo<Shell>(
        () => ({ username: session.username, terminals, openTerminal, closeTerminal }),
        [session.username, terminals],
    );

    return (
        <ShellContext.Provider value={shell}>
            <div class="app">
                <header class="topbar">
                    <span class="brand">{t.appName}</span>
                    <nav aria-label={t.mainNav} class="nav">
                        {kPages.filter((p) => !p.adminOnly || isAdmin).map((p) => (
                            <a
                                key={p.id}
                                href={`#/${p.id}`}
                                class={p === current ? 'active' : ''}
                                aria-current={p === current ? 'page' : undefined}
                            >
                                {p.title()}
                                {p.id === 'terminals' && terminals.length > 0 && (
                                    <span class="count">{terminals.length}</span>
                                )}
                            </a>
                        ))}
                    </nav>
                    <span class="who">
                        <span class="muted">{t.signedInAs}</span> <strong>{session.username}</strong>
                    </span>
                    <button type="button" class="ghost" onClick={onSignOut}>
                        {t.signOut}
                    </button>
                </header>
                {kPages.map((p) => {
                    const visible = p === current;
                    if (!visible && !(p.keep && opened.has(p.id))) {
                        return null;
                    }
                    const Page = p.component;
                    return (
                        <main key={p.id} class="page" hidden={!visible}>
                            <Page path={visible ? route.slice(1) : []} visible={visible} />
                        </main>
                    );
                })}
            </div>
        </ShellContext.Provider>
    );
}
