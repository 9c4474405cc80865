import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { currentSession, saveSession, setSessionListener, signOut, type Session } from '../api';
import { t } from '../i18n';
import { useIsAdmin } from '../admin/useIsAdmin';
import { LoginPage } from '../login/LoginPage';
import { kPages } from '../pages';
import { ShellContext, type MachineRef, type Shell, type TerminalTab } from './context';
import { navigate, useRoute } from './route';
import { tabNumber } from './tabTitle';
import { useLeaveWarning } from './useLeaveWarning';

// The whole page: the login form until a token is held, then the navigation and the pages.
// A refused token brings the form back over the console, which stays (with its terminals)
// until a sign-out.
export function App() {
    const [session, setSession] = useState<Session | null>(currentSession);
    // The account the console was opened for; the console lives while it is set.
    const [owner, setOwner] = useState<string | null>(() => session?.username ?? null);
    const [loginMessage, setLoginMessage] = useState('');

    const take = (s: Session) => {
        setLoginMessage('');
        setSession(s);
        setOwner(s.username);
    };
    useEffect(() => {
        setSessionListener((event) => {
            if (event.kind === 'lost') {
                setSession(null);
                setLoginMessage(event.message);
            } else if (event.kind === 'signedIn') {
                take(event.session);
            } else {
                setSession(null);
                setOwner(null);
                setLoginMessage('');
            }
        });
    }, []);

    const login = session ? null : (
        <LoginPage
            message={loginMessage}
            overlay={owner !== null}
            onLoggedIn={(s) => {
                saveSession(s);
                take(s);
            }}
        />
    );
    if (owner === null) {
        return login;
    }
    return (
        <>
            {/* Signing in as another account starts a console of its own. */}
            <Console
                key={owner}
                username={owner}
                onSignOut={() => {
                    signOut();
                    setSession(null);
                    setOwner(null);
                }}
            />
            {login}
        </>
    );
}

function Console({ username, onSignOut }: { username: string; onSignOut: () => void }) {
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
        const key = nextKey.current++;
        setTerminals((tabs) => [...tabs, { key, machine, number: tabNumber(tabs, machine) }]);
        navigate('terminals', key);
    }, []);
    useLeaveWarning(terminals.length > 0);
    // The folded navigation of a narrow window closes on every move.
    const [menuOpen, setMenuOpen] = useState(false);
    useEffect(() => setMenuOpen(false), [route.join('/')]);
    const closeTerminal = useCallback((key: number) => {
        setTerminals((tabs) => tabs.filter((tab) => tab.key !== key));
    }, []);
    const shell = useMemo<Shell>(() => ({ username, terminals, openTerminal, closeTerminal }), [username, terminals]);

    return (
        <ShellContext.Provider value={shell}>
            <div class="app">
                <header class="topbar">
                    <span class="brand">{t.appName}</span>
                    <button
                        type="button"
                        class="menu-button"
                        aria-expanded={menuOpen}
                        aria-controls="main-nav"
                        onClick={() => setMenuOpen(!menuOpen)}
                    >
                        {t.menu}
                    </button>
                    <nav
                        aria-label={t.mainNav}
                        id="main-nav"
                        class={menuOpen ? 'nav open' : 'nav'}
                        onClick={() => setMenuOpen(false)}
                    >
                        {kPages
                            .filter((p) => !p.adminOnly || isAdmin)
                            .map((p) => (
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
                    <span class="who" title={`${t.signedInAs} ${username}`}>
                        <span class="muted">{t.signedInAs}</span> <strong>{username}</strong>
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
