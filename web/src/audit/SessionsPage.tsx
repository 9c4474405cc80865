import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

import { getFile, messageOf, type Query } from '../api';
import { formatTime, text } from '../common/format';
import { Pager } from '../common/Pager';
import { EmptyRow } from '../common/EmptyRow';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';
import { href } from '../layout/route';
import type { PageProps } from '../pages';
import { parseCast, type Cast } from './cast';
import { Filters, type FilterField } from './Filters';

interface SessionRow {
    id: number;
    username: string | null;
    machineId: number | null;
    machineName: string | null;
    clientAddress: string | null;
    startTime: string | null;
    endTime: string | null;
    bytesIn: number | null;
    bytesOut: number | null;
}

const kFields: FilterField[] = [
    { key: 'username', label: () => t.username },
    { key: 'machineId', label: () => t.machineId },
    { key: 'from', label: () => t.from, time: true },
    { key: 'to', label: () => t.to, time: true },
];

// Filters given in the route: #/sessions/machineId/3/username/admin.
function routeFilters(path: string[]): Query {
    const q: Query = {};
    for (let i = 0; i + 1 < path.length; i += 2) {
        q[path[i]!] = path[i + 1];
    }
    return q;
}

// Terminal sessions, newest first, and the player of the one chosen (#/sessions/play/ID).
export function SessionsPage({ path }: PageProps) {
    const playing = path[0] === 'play' ? Number(path[1]) : 0;
    const [filters, setFilters] = useState<Query>(() => (playing ? {} : routeFilters(path)));
    useEffect(() => {
        if (!playing && path.length > 0) {
            setFilters(routeFilters(path));
        }
    }, [path.join('/')]);
    const paged = usePaged<SessionRow>('/api/admin/sessions', 10, filters);
    return (
        <section aria-labelledby="sessions-title">
            <div class="page-head">
                <h1 id="sessions-title">{t.sessions}</h1>
                <button type="button" onClick={paged.reload}>
                    {t.refresh}
                </button>
            </div>
            {playing > 0 && <Replay id={playing} />}
            <Filters fields={kFields} value={filters} onApply={setFilters} />
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.id}</th>
                        <th scope="col">{t.username}</th>
                        <th scope="col">{t.machineCol}</th>
                        <th scope="col">{t.client}</th>
                        <th scope="col">{t.started}</th>
                        <th scope="col">{t.ended}</th>
                        <th scope="col">{t.bytesInOut}</th>
                        <th scope="col" class="actions" />
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((s) => (
                        <tr key={s.id}>
                            <td class="mono">{s.id}</td>
                            <td>{text(s.username)}</td>
                            <td>
                                {text(s.machineName)} <span class="muted">#{text(s.machineId)}</span>
                            </td>
                            <td class="mono">{text(s.clientAddress)}</td>
                            <td>{formatTime(s.startTime)}</td>
                            <td>{s.endTime ? formatTime(s.endTime) : t.stillRunning}</td>
                            <td class="mono">
                                {text(s.bytesIn)} / {text(s.bytesOut)}
                            </td>
                            <td class="actions">
                                <a href={href('sessions', 'play', s.id)}>{t.replay}</a>
                            </td>
                        </tr>
                    ))}
                    <EmptyRow paged={paged} columns={8} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </section>
    );
}

type Player = ComponentType<{ cast: Cast }>;

// xterm.js is loaded with the first replay, not with the page.
let playerModule: Promise<Player> | null = null;
function loadPlayer(): Promise<Player> {
    playerModule ??= import('./CastPlayer').then((m) => m.CastPlayer);
    return playerModule;
}

function Replay({ id }: { id: number }) {
    const [cast, setCast] = useState<Cast | null>(null);
    const [Player, setPlayer] = useState<Player | null>(null);
    const [error, setError] = useState('');
    useEffect(() => {
        let live = true;
        setCast(null);
        setError('');
        loadPlayer().then((p) => live && setPlayer(() => p));
        getFile(`/api/admin/sessions/${id}/recording`)
            .then((body) => live && setCast(parseCast(body)))
            .catch((err) => live && setError(messageOf(err)));
        return () => {
            live = false;
        };
    }, [id]);
    return (
        <section aria-label={t.recordingOf(id)} class="replay">
            <h2>{t.recordingOf(id)}</h2>
            <Status loading={(!cast || !Player) && !error} error={error} />
            {cast && Player && <Player cast={cast} />}
        </section>
    );
}
