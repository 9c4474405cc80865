// The one place that knows the server's envelope {code, msg, data} and the access token.
// Every call sends the bare token in the Authorization header; an answer with the token-error
// code clears the token and tells the page to show the login form with the server's message.

const kTokenKey = 'opsconsole.token';
const kUserKey = 'opsconsole.user';

export const kCodeSuccess = 200;
export const kCodeTokenError = 501;

export class ApiError extends Error {
    constructor(
        readonly code: number,
        message: string,
    ) {
        super(message);
    }
}

export interface Page<T> {
    total: number;
    list: T[] | null;
}

export interface Session {
    token: string;
    username: string;
}

type TokenErrorListener = (message: string) => void;
let onTokenError: TokenErrorListener = () => {};

// The page registers the one listener that brings back the login form.
export function setTokenErrorListener(listener: TokenErrorListener): void {
    onTokenError = listener;
}

export function currentSession(): Session | null {
    const token = sessionStorage.getItem(kTokenKey);
    return token ? { token, username: sessionStorage.getItem(kUserKey) ?? '' } : null;
}

export function saveSession(session: Session): void {
    sessionStorage.setItem(kTokenKey, session.token);
    sessionStorage.setItem(kUserKey, session.username);
}

export function clearSession(): void {
    sessionStorage.removeItem(kTokenKey);
    sessionStorage.removeItem(kUserKey);
}

export type Query = Record<string, string | number | undefined>;

export function withQuery(path: string, query?: Query): string {
    if (!query) {
        return path;
    }
    const params = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) {
        if (v !== undefined) {
            params.set(k, String(v));
        }
    }
    const text = params.toString();
    return text ? `${path}?${text}` : path;
}

interface Envelope<T> {
    code: number;
    msg: string;
    data: T;
}

async function call<T>(method: string, path: string, query?: Query, body?: unknown): Promise<T> {
    const headers: Record<string, string> = {};
    const session = currentSession();
    if (session) {
        headers['Authorization'] = session.token;
    }
    if (body !== undefined) {
        headers['Content-Type'] = 'application/json';
    }
    const answer = await fetch(withQuery(path, query), {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    let envelope: Envelope<T>;
    try {
        envelope = JSON.parse(text) as Envelope<T>;
    } catch {
        throw new ApiError(answer.status, text.trim() || `HTTP ${answer.status}`);
    }
    if (typeof envelope !== 'object' || envelope === null || typeof envelope.code !== 'number') {
        throw new ApiError(answer.status, `HTTP ${answer.status}`);
    }
    if (envelope.code === kCodeTokenError) {
        clearSession();
        onTokenError(envelope.msg);
        throw new ApiError(envelope.code, envelope.msg);
    }
    if (envelope.code !== kCodeSuccess) {
        throw new ApiError(envelope.code, envelope.msg);
    }
    return envelope.data;
}

export function get<T>(path: string, query?: Query): Promise<T> {
    return call<T>('GET', path, query);
}

// A file the server answers as it is (a recording, for example); a refusal comes as the
// usual envelope and is thrown as an ApiError.
export async function getFile(path: string): Promise<string> {
    const session = currentSession();
    const answer = await fetch(path, {
        headers: session ? {Authorization: session.token} : {},
    });
    const text = await answer.text();
    if ((answer.headers.get('Content-Type') ?? '').startsWith('application/json')) {
        const envelope = JSON.parse(text) as Envelope<unknown>;
        if (envelope.code === kCodeTokenError) {
            clearSession();
            onTokenError(envelope.msg);
        }
        throw new ApiError(envelope.code, envelope.msg);
    }
    if (!answer.ok) {
        throw new ApiError(answer.status, `HTTP ${answer.status}`);
    }
    return text;
}

export function post<T>(path: string, body: unknown): Promise<T> {
    return call<T>('POST', path, undefined, body);
}

export function put<T>(path: string, body: unknown): Promise<T> {
    return call<T>('PUT', path, undefined, body);
}

export function del<T>(path: string): Promise<T> {
    return call<T>('DELETE', path);
}

// The WebSocket address of a machine's terminal; a browser cannot set headers on a WebSocket,
// so the token travels in the query.
export function terminalUrl(machineId: number, cols: number, rows: number): string {
    const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const token = currentSession()?.token ?? '';
    return `${proto}//${location.host}` + withQuery(`/api/machines/${machineId}/terminal`, {
        cols,
        rows,
        token,
    });
}

// The message to show for a failed call: the server's own text when it sent one.
export function messageOf(err: unknown): string {
    if (err instanceof Error) {
        return err.message;
    }
    return String(err);
}
