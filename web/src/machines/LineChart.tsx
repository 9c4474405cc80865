import { t } from '../i18n';

export interface Sample {
    at: number;
    cpu: number;
    mem: number;
}

const kWidth = 1200;
const kHeight = 180;
const kLeft = 52;
const kRight = 12;
const kTop = 10;
const kBottom = 24;

// CPU and memory use (0–100 %) over a fixed window ending now, as one SVG: new samples enter
// at the right, old ones leave at the left.
export function LineChart({ samples, windowMs }: { samples: Sample[]; windowMs: number }) {
    if (samples.length === 0) {
        return null;
    }
    const latest = samples[samples.length - 1]!;
    const end = latest.at;
    const start = end - windowMs;
    const x = (at: number) => kLeft + ((at - start) / windowMs) * (kWidth - kLeft - kRight);
    const y = (v: number) => kTop + (1 - v / 100) * (kHeight - kTop - kBottom);
    const line = (pick: (s: Sample) => number) =>
        samples
            .filter((s) => s.at >= start)
            .map((s) => `${x(s.at).toFixed(1)},${y(pick(s)).toFixed(1)}`)
            .join(' ');
    const clock = (at: number) => new Date(at).toLocaleTimeString();
    return (
        <figure class="chart">
            <svg viewBox={`0 0 ${kWidth} ${kHeight}`} role="img" aria-label={t.history}>
                {[0, 50, 100].map((v) => (
                    <g key={v}>
                        <line x1={kLeft} x2={kWidth - kRight} y1={y(v)} y2={y(v)} class="grid" />
                        <text x={kLeft - 8} y={y(v) + 4} class="axis" text-anchor="end">
                            {v}%
                        </text>
                    </g>
                ))}
                <text x={kLeft} y={kHeight - 4} class="axis">
                    {clock(start)}
                </text>
                <text x={kWidth - kRight} y={kHeight - 4} class="axis" text-anchor="end">
                    {clock(end)}
                </text>
                <polyline points={line((s) => s.cpu)} class="series cpu" />
                <polyline points={line((s) => s.mem)} class="series mem" />
                <circle cx={x(latest.at)} cy={y(latest.cpu)} r={3.5} class="dot cpu" />
                <circle cx={x(latest.at)} cy={y(latest.mem)} r={3.5} class="dot mem" />
            </svg>
            <figcaption class="legend">
                <span class="key cpu" /> {t.cpu} {Math.round(latest.cpu)}%
                <span class="key mem" /> {t.memory} {Math.round(latest.mem)}%
            </figcaption>
        </figure>
    );
}
