// The answers of the access-by-asset endpoints.

export type AssetAction = 'view' | 'run' | 'terminal' | 'files' | 'query';
export const kMachineActions: AssetAction[] = ['view', 'run', 'terminal', 'files'];
export const kDbActions: AssetAction[] = ['view', 'query'];
export const kAllActions: AssetAction[] = ['view', 'run', 'terminal', 'files', 'query'];

export interface AssetGroup {
    id: number;
    name: string;
    description: string;
    machines: number[];
    dbs: number[];
}

export interface AssetGrant {
    id: number;
    groupId: number;
    role: string | null;
    accountId: number | null;
    actions: AssetAction[];
    expiresAt: string | null;
}

export interface AssetReach {
    id: number;
    actions: AssetAction[];
    via: number[];
}

export interface AssetAccess {
    all: boolean;
    machines: AssetReach[];
    dbs: AssetReach[];
}
