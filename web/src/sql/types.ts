export interface DbRow {
    id: number;
    name: string | null;
    host: string | null;
    port: number | null;
    type: string | null;
    database: string | null;
    createTime: string | null;
    creator: string | null;
    creatorId: number | null;
}

export interface TableMeta {
    tableName: string;
    tableComment: string;
    createTime: string;
    [key: string]: string;
}

export interface ColumnMeta {
    columnName: string;
    columnType: string;
    columnComment: string;
    columnKey: string;
    [key: string]: string;
}

// Databases seen in a list, so that a console can show its database's name.
export const knownDbs = new Map<number, DbRow>();
