import { useEffect, useState } from 'preact/hooks';

import { get, messageOf } from '../api';
import { Status } from '../common/Status';
import { g } from './labels';
import type { Choice } from './MemberPicker';
import type { AssetAccess, AssetReach } from './types';

// What one account reaches and through which grants, as the server works it out now.
export function AccountAccessView(props: { accountId: number; name: string; machines: Choice[]; dbs: Choice[] }) {
    const [access, setAccess] = useState<AssetAccess | null>(null);
    const [error, setError] = useState('');
    useEffect(() => {
        let live = true;
        setAccess(null);
        get<AssetAccess>(`/api/admin/accounts/${props.accountId}/access`)
            .then((a) => live && setAccess(a))
            .catch((err) => live && setError(messageOf(err)));
        return () => {
            live = false;
        };
    }, [props.accountId]);
    const title = g.effectiveAccess(props.name);
    return (
        <section class="stack" aria-label={title}>
            <h2>{title}</h2>
            <Status loading={!access && !error} error={error} />
            {access?.all && <p>{g.reachesEverything}</p>}
            {access && !access.all && access.machines.length === 0 && access.dbs.length === 0 && (
                <p>{g.reachesNothing}</p>
            )}
            {access && !access.all && (access.machines.length > 0 || access.dbs.length > 0) && (
                <table class="list">
                    <thead>
                        <tr>
                            <th scope="col">
                                {g.machines} / {g.databases}
                            </th>
                            <th scope="col">{g.actions}</th>
                            <th scope="col">{g.via}</th>
                        </tr>
                    </thead>
                    <tbody>
                        {access.machines.map((r) => (
                            <ReachLine key={`m${r.id}`} reach={r} label={labelOf(props.machines, r.id, g.machines)} />
                        ))}
                        {access.dbs.map((r) => (
                            <ReachLine key={`d${r.id}`} reach={r} label={labelOf(props.dbs, r.id, g.databases)} />
                        ))}
                    </tbody>
                </table>
            )}
        </section>
    );
}

function labelOf(list: Choice[], id: number, kind: string): string {
    return `${kind}: ${list.find((c) => c.id === id)?.label ?? `#${id}`}`;
}

function ReachLine({ reach, label }: { reach: AssetReach; label: string }) {
    return (
        <tr>
            <td>{label}</td>
            <td>{reach.actions.map((a) => g.action[a] ?? a).join(', ')}</td>
            <td class="mono">{reach.via.join(', ')}</td>
        </tr>
    );
}
