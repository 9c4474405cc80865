import { useEffect, useState } from 'preact/hooks';

import { get, messageOf } from '../api';
import { t } from '../i18n';
import { LineChart, type Sample } from './LineChart';
import type { Top } from './types';

const kRefreshSeconds = 5;
// Five minutes of samples at one every five seconds.
const kKeptSamples = 60;

export function cpuPercent(top: Top): number {
    return clampPercent(100 - top.cpuId);
}

// "avail" counts reclaimable cache as free, as free(1) does; older tops print no avail.
function usedMemKib(top: Top): number {
    return top.availMem > 0 ? top.totalMem - top.availMem : top.usedMem;
}

export function memPercent(top: Top): number {
    return top.totalMem > 0 ? clampPercent((100 * usedMemKib(top)) / top.totalMem) : 0;
}

function clampPercent(x: number): number {
    return Math.min(100, Math.max(0, Number.isFinite(x) ? x : 0));
}

function mib(kib: number): string {
    return kib >= 1048576 ? `${(kib / 1048576).toFixed(1)} GiB` : `${Math.round(kib / 1024)} MiB`;
}

// top as a small dashboard, refreshed every few seconds while it is shown.
export function TopView({ machineId }: { machineId: number }) {
    const [top, setTop] = useState<Top | null>(null);
    const [samples, setSamples] = useState<Sample[]>([]);
    const [error, setError] = useState('');
    const [paused, setPaused] = useState(false);
    const [updated, setUpdated] = useState<Date | null>(null);

    useEffect(() => {
        if (paused) {
            return;
        }
        let live = true;
        let timer = 0;
        const refresh = async () => {
            if (document.visibilityState === 'visible') {
                try {
                    const next = await get<Top>(`/api/machines/${machineId}/top`);
                    if (!live) {
                        return;
                    }
                    setTop(next);
                    setError('');
                    setUpdated(new Date());
                    setSamples((s) =>
                        [...s, { at: Date.now(), cpu: cpuPercent(next), mem: memPercent(next) }].slice(-kKeptSamples),
                    );
                } catch (err) {
                    if (live) {
                        setError(messageOf(err));
                    }
                }
            }
            if (live) {
                timer = window.setTimeout(refresh, kRefreshSeconds * 1000);
            }
        };
        refresh();
        return () => {
            live = false;
            clearTimeout(timer);
        };
    }, [machineId, paused]);

    return (
        <div class="stack">
            <div class="row">
                <span class="muted">
                    {paused ? t.paused : t.refreshEvery(kRefreshSeconds)}
                    {updated && ` · ${t.lastUpdate} ${updated.toLocaleTimeString()}`}
                </span>
                <span class="grow" />
                <button type="button" onClick={() => setPaused(!paused)}>
                    {paused ? t.resume : t.pause}
                </button>
            </div>
            {error && (
                <p class="error" role="alert">
                    {error}
                </p>
            )}
            {top && (
                <div class="dashboard">
                    <div class="card">
                        <Bar
                            label={t.cpu}
                            percent={cpuPercent(top)}
                            detail={`us ${top.cpuUs} · sy ${top.cpuSy} · wa ${top.cpuWa}`}
                        />
                        <Bar
                            label={t.memory}
                            percent={memPercent(top)}
                            detail={`${mib(usedMemKib(top))} ${t.of} ${mib(top.totalMem)}`}
                        />
                        <Bar
                            label={t.swap}
                            percent={top.totalSwap > 0 ? (100 * top.usedSwap) / top.totalSwap : 0}
                            detail={`${mib(top.usedSwap)} ${t.of} ${mib(top.totalSwap)}`}
                        />
                    </div>
                    <div class="card top-facts">
                        <dl>
                            <dt>{t.loadAverage}</dt>
                            <dd class="mono">
                                {[top.oneMinLoadavg, top.fiveMinLoadavg, top.fifteenMinLoadavg].map((v, i) => (
                                    <span key={i} title={t.loadMinutes([1, 5, 15][i]!)}>
                                        {v.toFixed(2)}{' '}
                                    </span>
                                ))}
                            </dd>
                            <dt>{t.tasks}</dt>
                            <dd>
                                {top.totalTask} {t.taskTotal} · {top.runningTask} {t.taskRunning} · {top.sleepingTask}{' '}
                                {t.taskSleeping} · {top.stoppedTask} {t.taskStopped} · {top.zombieTask} {t.taskZombie}
                            </dd>
                            <dt>{t.upFor}</dt>
                            <dd>{top.up}</dd>
                            <dt>{t.usersNow}</dt>
                            <dd>{top.nowUsers}</dd>
                            <dt>{t.timeOnMachine}</dt>
                            <dd>{top.time}</dd>
                        </dl>
                    </div>
                    <div class="card wide">
                        <h2>{t.history}</h2>
                        <LineChart samples={samples} windowMs={kKeptSamples * kRefreshSeconds * 1000} />
                    </div>
                </div>
            )}
        </div>
    );
}

function Bar({ label, percent, detail }: { label: string; percent: number; detail: string }) {
    const rounded = Math.round(percent);
    return (
        <div class="bar">
            <div class="bar-head">
                <span>{label}</span>
                <strong>{rounded}%</strong>
            </div>
            <div
                class={`bar-track ${percent >= 90 ? 'hot' : percent >= 70 ? 'warm' : ''}`}
                role="meter"
                aria-label={label}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={rounded}
            >
                <div class="bar-fill" style={{ width: `${percent}%` }} />
            </div>
            <div class="muted small">{detail}</div>
        </div>
    );
}
