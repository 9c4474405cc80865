import { useEffect, useState } from 'preact/hooks';

import { currentSession, get } from '../api';

interface Me {
    id: number;
    username: string;
    admin: boolean;
}

// One question per signed-in token: the answer does not change while the token lives.
let asked: { token: string; me: Promise<Me> } | null = null;

function me(): Promise<Me> {
    const token = currentSession()?.token ?? '';
    if (!asked || asked.token !== token) {
        asked = { token, me: get<Me>('/api/admin/me') };
    }
    return asked.me;
}

// Whether the signed-in account holds the role "admin"; null until the server has answered,
// false when it could not.
export function useIsAdmin(): boolean | null {
    const [admin, setAdmin] = useState<boolean | null>(null);
    useEffect(() => {
        let live = true;
        me()
            .then((m) => live && setAdmin(m.admin))
            .catch(() => live && setAdmin(false));
        return () => {
            live = false;
        };
    }, []);
    return admin;
}
