import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal } from '@xterm/xterm';
import { useEffect, useRef, useState } from 'preact/hooks';

import { get, terminalUrl } from '../api';
import { t } from '../i18n';
import { serverText } from '../serverText';
import type { MachineRef } from '../layout/context';
import { kTerminalLook } from './terminalLook';

export interface TerminalViewProps {
    machine: MachineRef;
    // The tab's title, which names the terminal's region.
    title: string;
    // The tab is the one shown: fit to the panel and take the keyboard.
    active: boolean;
}

type Phase = 'connecting' | 'open' | 'closed';

// One xterm.js terminal bridged to the machine's shell over the terminal WebSocket: keys go
// out as {"type":"cmd"}, every change of the fitted size as {"type":"resize"}, and the
// shell's output is written as it comes (xterm parses it in time slices, so a flood of output
// does not block the page).
export function TerminalView({ machine, title, active }: TerminalViewProps) {
    const box = useRef<HTMLDivElement>(null);
    const term = useRef<Terminal | null>(null);
    const fit = useRef<FitAddon | null>(null);
    const socket = useRef<WebSocket | null>(null);
    const [phase, setPhase] = useState<Phase>('connecting');
    const [attempt, setAttempt] = useState(0);
    const [size, setSize] = useState('');
    const [closeNote, setCloseNote] = useState('');

    useEffect(() => {
        const terminal = new Terminal({ ...kTerminalLook, cursorBlink: true });
        const fitAddon = new FitAddon();
        terminal.loadAddon(fitAddon);
        terminal.loadAddon(new WebLinksAddon());
        terminal.open(box.current!);
        term.current = terminal;
        fit.current = fitAddon;
        fitAddon.fit();
        setSize(`${terminal.cols}×${terminal.rows}`);

        const send = (msg: object) => {
            const ws = socket.current;
            if (ws && ws.readyState === WebSocket.OPEN) {
                ws.send(JSON.stringify(msg));
            }
        };
        const keys = terminal.onData((msg) => send({ type: 'cmd', msg }));
        const resize = terminal.onResize(({ cols, rows }) => {
            setSize(`${cols}×${rows}`);
            send({ type: 'resize', cols, rows });
        });

        // Refit on every change of the panel's size (window resize, layout change).
        let frame = 0;
        const observer = new ResizeObserver(() => {
            cancelAnimationFrame(frame);
            frame = requestAnimationFrame(() => {
                if (box.current && box.current.offsetParent !== null) {
                    fitAddon.fit();
                }
            });
        });
        observer.observe(box.current!);
        return () => {
            observer.disconnect();
            cancelAnimationFrame(frame);
            keys.dispose();
            resize.dispose();
            terminal.dispose();
            term.current = null;
        };
    }, []);

    useEffect(() => {
        const terminal = term.current!;
        fit.current!.fit();
        setPhase('connecting');
        setCloseNote('');
        const ws = new WebSocket(terminalUrl(machine.id, terminal.cols, terminal.rows));
        socket.current = ws;
        let gotOutput = false;
        let opened = false;
        ws.onopen = () => {
            opened = true;
            setPhase('open');
            // The panel may have changed size while the connection was being made.
            ws.send(JSON.stringify({ type: 'resize', cols: terminal.cols, rows: terminal.rows }));
        };
        ws.onmessage = (e) => {
            if (typeof e.data === 'string') {
                gotOutput = true;
                terminal.write(e.data);
            }
        };
        ws.onclose = (e) => {
            if (socket.current === ws) {
                setPhase('closed');
                // The server closes at once, without output, when it cannot reach the machine.
                setCloseNote(
                    e.reason
                        ? serverText(e.reason)
                        : !gotOutput
                          ? t.closedBeforeShell
                          : e.code === 1006
                            ? t.connectionLost
                            : '',
                );
                // A refused token cannot be read from a failed WebSocket; one plain call asks
                // again, and its token error brings back the login form (the server also
                // closes open terminals when the account or its token ends).
                if (!opened || e.reason) {
                    get('/api/machines', { pageNum: 1, pageSize: 1 }).catch(() => {});
                }
                terminal.write('\r\n\x1b[2m[' + t.disconnected + ']\x1b[0m\r\n');
            }
        };
        return () => {
            socket.current = null;
            ws.onclose = null;
            ws.close();
        };
    }, [attempt]);

    useEffect(() => {
        if (active && term.current) {
            fit.current!.fit();
            term.current.focus();
        }
    }, [active]);

    return (
        <div class="terminal-view">
            <div class="terminal-status" role="status">
                {phase === 'connecting' && <span class="muted">{t.connecting}</span>}
                {phase === 'open' && <span class="ok">{t.connected}</span>}
                {phase === 'closed' && (
                    <>
                        <span class="error-text">{t.disconnected}</span>
                        {closeNote && <span class="muted">{closeNote}</span>}
                        <button type="button" class="primary" onClick={() => setAttempt((a) => a + 1)}>
                            {t.reconnect}
                        </button>
                    </>
                )}
                <span class="grow" />
                <span class="muted mono" aria-label={t.terminalSize}>
                    {size}
                </span>
            </div>
            <div class="terminal-box" ref={box} role="region" aria-label={t.terminalOf(title)} />
        </div>
    );
}
