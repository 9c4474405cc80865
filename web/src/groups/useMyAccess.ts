import { useEffect, useState } from 'preact/hooks';

import { currentSession, get } from '../api';
import type { AssetAccess, AssetAction } from './types';

// One question per token and page load: grants change rarely, and the server checks every
// request anyway.
let asked: { token: string; access: Promise<AssetAccess> } | null = null;

function myAccess(): Promise<AssetAccess> {
    const token = currentSession()?.token ?? '';
    if (!asked || asked.token !== token) {
        asked = { token, access: get<AssetAccess>('/api/access/me') };
    }
    return asked.access;
}

export type AssetKind = 'machine' | 'db';

// Whether the signed-in account may do action on an asset: true while the answer is still
// coming or could not be had (the server refuses what is not allowed; the page only hides
// what it knows is refused).
export function useMayOn(): (kind: AssetKind, id: number, action: AssetAction) => boolean {
    const [access, setAccess] = useState<AssetAccess | null>(null);
    useEffect(() => {
        let live = true;
        myAccess()
            .then((a) => live && setAccess(a))
            .catch(() => {});
        return () => {
            live = false;
        };
    }, []);
    return (kind, id, action) => {
        if (!access || access.all) {
            return true;
        }
        const list = kind === 'machine' ? access.machines : access.dbs;
        return list.some((r) => r.id === id && r.actions.includes(action));
    };
}
