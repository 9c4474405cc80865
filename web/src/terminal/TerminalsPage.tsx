import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

import { t } from '../i18n';
import { useShell, type TerminalTab } from '../layout/context';
import { href, navigate } from '../layout/route';
import { tabTitle } from '../layout/tabTitle';
import type { PageProps } from '../pages';
import type { TerminalViewProps } from './TerminalView';

// xterm.js is loaded with the first terminal, not with the page.
let viewModule: Promise<ComponentType<TerminalViewProps>> | null = null;
function loadView(): Promise<ComponentType<TerminalViewProps>> {
    viewModule ??= import('./TerminalView').then((m) => m.TerminalView);
    return viewModule;
}

export function TerminalsPage({ path, visible }: PageProps) {
    const shell = useShell();
    const tabs = shell.terminals;
    const [activeKey, setActiveKey] = useState<number | null>(null);
    const [View, setView] = useState<ComponentType<TerminalViewProps> | null>(null);

    useEffect(() => {
        const wanted = Number(path[0]);
        if (visible && tabs.some((tab) => tab.key === wanted)) {
            setActiveKey(wanted);
        }
    }, [visible, path[0], tabs]);
    useEffect(() => {
        if (tabs.length > 0 && !View) {
            loadView().then((v) => setView(() => v));
        }
    }, [tabs.length]);

    const active = tabs.find((tab) => tab.key === activeKey) ?? tabs[tabs.length - 1];
    const close = (tab: TerminalTab) => {
        shell.closeTerminal(tab.key);
        if (tab === active) {
            const rest = tabs.filter((x) => x !== tab);
            const next = rest[rest.length - 1];
            navigate('terminals', ...(next ? [next.key] : []));
        }
    };

    if (tabs.length === 0) {
        return (
            <section aria-labelledby="terminals-title">
                <div class="page-head">
                    <h1 id="terminals-title">{t.terminals}</h1>
                </div>
                <p class="muted">{t.noTerminals}</p>
                <p>
                    <a class="button" href={href('machines')}>
                        {t.navMachines}
                    </a>
                </p>
            </section>
        );
    }
    return (
        <section class="terminals" aria-label={t.terminals}>
            <div role="tablist" aria-label={t.terminals} class="tabs">
                {tabs.map((tab) => (
                    <span key={tab.key} class="tab-with-close">
                        <a role="tab" aria-selected={tab === active} href={href('terminals', tab.key)}>
                            {tabTitle(tab)}
                        </a>
                        <button
                            type="button"
                            class="close"
                            aria-label={t.closeTerminal(tabTitle(tab))}
                            onClick={() => close(tab)}
                        >
                            ×
                        </button>
                    </span>
                ))}
            </div>
            {tabs.map((tab) => (
                <div key={tab.key} class="terminal-panel" role="tabpanel" hidden={tab !== active}>
                    {View ? (
                        <View machine={tab.machine} title={tabTitle(tab)} active={visible && tab === active} />
                    ) : (
                        <p class="muted">{t.loading}</p>
                    )}
                </div>
            ))}
        </section>
    );
}
