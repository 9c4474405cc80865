import { useEffect, useState } from 'preact/hooks';

import { get } from '../api';

export type MachineState =
    'reachable' | 'unreachable' | 'auth_failed' | 'host_key_unknown' | 'host_key_changed' | 'unknown';

// What the server learnt from its last connection to a machine.
export interface MachineStatus {
    machineId: number;
    state: MachineState;
    cause: string | null;
    checkedAt: string | null;
}

// The connection state of the listed machines, asked once per list (and each `generation`).
// A server without the route (or any failure) leaves the map empty: the list shows no state.
export function useMachineStatus(ids: number[], generation: number): Map<number, MachineStatus> {
    const [states, setStates] = useState<Map<number, MachineStatus>>(() => new Map());
    const key = ids.join(',');
    useEffect(() => {
        if (!key) {
            return;
        }
        let live = true;
        get<MachineStatus[] | null>('/api/machine-status', { ids: key })
            .then((list) => {
                if (live && Array.isArray(list)) {
                    setStates(new Map(list.map((s) => [s.machineId, s])));
                }
            })
            .catch(() => live && setStates(new Map()));
        return () => {
            live = false;
        };
    }, [key, generation]);
    return states;
}
