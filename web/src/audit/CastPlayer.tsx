import { Terminal } from '@xterm/xterm';
import { useEffect, useRef, useState } from 'preact/hooks';

import { t } from '../i18n';
import { kTerminalLook } from '../terminal/terminalLook';
import { sizeOf, type Cast } from './cast';

const kSpeeds = [0.5, 1, 2, 4, 8];

function clock(seconds: number): string {
    const s = Math.max(0, Math.floor(seconds));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// Replays a recording in an xterm.js terminal: output events are written at their time (scaled
// by the speed), resize events resize the terminal. Seeking starts over from the beginning and
// writes everything up to the new time at once.
export function CastPlayer({ cast }: { cast: Cast }) {
    const box = useRef<HTMLDivElement>(null);
    const term = useRef<Terminal | null>(null);
    const next = useRef(0); // index of the next event to play
    const [position, setPosition] = useState(0); // seconds into the recording
    const [playing, setPlaying] = useState(false);
    const [speed, setSpeed] = useState(1);

    useEffect(() => {
        const terminal = new Terminal({
            cols: cast.width,
            rows: cast.height,
            ...kTerminalLook,
            disableStdin: true,
        });
        terminal.open(box.current!);
        term.current = terminal;
        next.current = 0;
        setPosition(0);
        setPlaying(true);
        return () => {
            terminal.dispose();
            term.current = null;
        };
    }, [cast]);

    // Plays the events up to `until` that have not been played yet.
    const playTo = (until: number) => {
        const terminal = term.current;
        if (!terminal) {
            return;
        }
        let out = '';
        while (next.current < cast.events.length && cast.events[next.current]!.time <= until) {
            const e = cast.events[next.current++]!;
            if (e.code === 'o') {
                out += e.data;
            } else if (e.code === 'r') {
                const size = sizeOf(e.data);
                if (size) {
                    if (out) {
                        terminal.write(out);
                        out = '';
                    }
                    terminal.resize(size.cols, size.rows);
                }
            }
        }
        if (out) {
            terminal.write(out);
        }
    };

    useEffect(() => {
        if (!playing) {
            return;
        }
        let last = performance.now();
        let at = position;
        const timer = setInterval(() => {
            const now = performance.now();
            at = Math.min(cast.duration, at + ((now - last) / 1000) * speed);
            last = now;
            playTo(at);
            setPosition(at);
            if (at >= cast.duration) {
                setPlaying(false);
            }
        }, 50);
        return () => clearInterval(timer);
    }, [playing, speed, cast]);

    const seek = (to: number) => {
        const terminal = term.current;
        if (!terminal) {
            return;
        }
        terminal.reset();
        terminal.resize(cast.width, cast.height);
        next.current = 0;
        playTo(to);
        setPosition(to);
    };

    return (
        <div class="cast-player">
            <div class="toolbar">
                <button
                    type="button"
                    onClick={() => {
                        if (!playing && position >= cast.duration) {
                            seek(0);
                        }
                        setPlaying(!playing);
                    }}
                >
                    {playing ? t.pause : t.play}
                </button>
                <label class="inline">
                    {t.speed}
                    <select value={speed} onChange={(e) => setSpeed(Number(e.currentTarget.value))}>
                        {kSpeeds.map((s) => (
                            <option key={s} value={s}>
                                {s}×
                            </option>
                        ))}
                    </select>
                </label>
                <input
                    type="range"
                    aria-label={t.position}
                    min={0}
                    max={cast.duration}
                    step={0.1}
                    value={position}
                    onInput={(e) => seek(Number(e.currentTarget.value))}
                />
                <span class="mono">
                    {clock(position)} / {clock(cast.duration)}
                </span>
            </div>
            <div class="cast-screen" ref={box} aria-label={t.recording} />
        </div>
    );
}
