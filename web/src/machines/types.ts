export interface MachineRow {
    id: number;
    name: string | null;
    username: string | null;
    ip: string | null;
    port: number | null;
    createTime: string | null;
    creator: string | null;
    creatorId: number | null;
}

export interface Top {
    time: string;
    up: string;
    nowUsers: number;
    oneMinLoadavg: number;
    fiveMinLoadavg: number;
    fifteenMinLoadavg: number;
    totalTask: number;
    runningTask: number;
    sleepingTask: number;
    stoppedTask: number;
    zombieTask: number;
    cpuUs: number;
    cpuSy: number;
    cpuNi: number;
    cpuId: number;
    cpuWa: number;
    cpuHi: number;
    cpuSi: number;
    cpuSt: number;
    totalMem: number;
    freeMem: number;
    usedMem: number;
    cacheMem: number;
    totalSwap: number;
    freeSwap: number;
    usedSwap: number;
    availMem: number;
}

// Machines seen in a list, so that a machine's own view can show its name after navigation.
export const knownMachines = new Map<number, MachineRow>();

export function machineName(m: MachineRow): string {
    return m.name || `${m.ip ?? ''}`;
}

export function machineAddress(m: MachineRow): string {
    return `${m.username ?? ''}@${m.ip ?? ''}:${m.port ?? ''}`;
}
