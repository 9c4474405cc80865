// The one place that knows the server's envelope {code, msg, data} and the access token.
// Every call sends the bare token in the Authorization header. The token lives in
// localStorage, so every tab of the browser shares one sign-in; a token error ends only this
// tab's use of the token (the page asks to sign in again and keeps its terminals), while a
// sign-out in any tab ends the session in all of them (the storage event).

import { JsonObject, parseOrderedJson, type JsonValue } from './common/orderedJson';
import { serverText } from './serverText';

const kTokenKey = 'opsconsole.token';
const kUserKey = 'opsconsole.user';
const kExpiresKey = 'opsconsole.expires';
// Written on sign-out, so that the other tabs tell a sign-out from a lost token.
const kSignedOutKey = 'opsconsole.signedOut';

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

// What a tab hears about the shared session.
export type SessionEvent =
    | { kind: 'lost'; message: string } // the token was refused; sign in again
    | { kind: 'signedIn'; session: Session } // another tab signed in
    | { kind: 'signedOut' }; // this or another tab signed out

type SessionListener = (event: SessionEvent) => void;
let onSession: SessionListener = () => {};

// The page registers the one listener that shows the login form or takes a new session.
export function setSessionListener(listener: SessionListener): void {
    onSession = listener;
}

window.addEventListener('storage', (e) => {
    if (e.storageArea !== localStorage) {
        return;
    }
    if (e.key === kSignedOutKey || e.key === null) {
        onSession({ kind: 'signedOut' });
    } else if (e.key === kTokenKey && e.newValue) {
        const session = currentSession();
        if (session) {
            onSession({ kind: 'signedIn', session });
        }
    }
});

// The expiry (ms since the epoch) a token carries in its "exp" claim, or null.
export function tokenExpiry(token: string): number | null {
    try {
        const body = token.split('.')[1] ?? '';
        const json = atob(body.replace(/-/g, '+').replace(/_/g, '/'));
        const exp = (JSON.parse(json) as { exp?: unknown }).exp;
        return typeof exp === 'number' ? exp * 1000 : null;
    } catch {
        return null;
    }
}

export function currentSession(): Session | null {
    const token = localStorage.getItem(kTokenKey);
    if (!token) {
        return null;
    }
    const expires = Number(localStorage.getItem(kExpiresKey) ?? tokenExpiry(token) ?? 0);
    if (expires > 0 && expires <= Date.now()) {
        return null;
    }
    return { token, username: localStorage.getItem(kUserKey) ?? '' };
}

export function saveSession(session: Session): void {
    localStorage.setItem(kUserKey, session.username);
    const expires = tokenExpiry(session.token);
    if (expires) {
        localStorage.setItem(kExpiresKey, String(expires));
    } else {
        localStorage.removeItem(kExpiresKey);
    }
    // Last: the other tabs take the session on this key's change.
    localStorage.setItem(kTokenKey, session.token);
}

// Ends the session in every tab of the browser.
export function signOut(): void {
    localStorage.removeItem(kTokenKey);
    localStorage.removeItem(kUserKey);
    localStorage.removeItem(kExpiresKey);
    localStorage.setItem(kSignedOutKey, String(Date.now()));
}

// A refused token: the stored one is dropped unless another tab has stored a newer one.
function tokenRefused(token: string | undefined, message: string): void {
    if (token !== undefined && localStorage.getItem(kTokenKey) === token) {
        localStorage.removeItem(kTokenKey);
        localStorage.removeItem(kExpiresKey);
    }
    onSession({ kind: 'lost', message: serverText(message) });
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

// The envelope read keeping the order (and duplicates) of every object's keys in the data.
function orderedEnvelope(text: string): Envelope<JsonValue> {
    const value = parseOrderedJson(text);
    if (!(value instanceof JsonObject)) {
        throw new SyntaxError('not an envelope');
    }
    return {
        code: value.get('code') as number,
        msg: value.get('msg') as string,
        data: value.get('data') ?? null,
    };
}

async function call<T>(method: string, path: string, query?: Query, body?: unknown, ordered = false): Promise<T> {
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
        envelope = (ordered ? orderedEnvelope(text) : JSON.parse(text)) as Envelope<T>;
    } catch {
        throw new ApiError(answer.status, text.trim() || `HTTP ${answer.status}`);
    }
    if (typeof envelope !== 'object' || envelope === null || typeof envelope.code !== 'number') {
        throw new ApiError(answer.status, `HTTP ${answer.status}`);
    }
    if (envelope.code === kCodeTokenError) {
        tokenRefused(session?.token, envelope.msg);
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

// As get, with the data read by parseOrderedJson: objects keep their keys' order and
// duplicates (a query's rows).
export function getOrdered(path: string, query?: Query): Promise<JsonValue> {
    return call<JsonValue>('GET', path, query, undefined, true);
}

// A file the server answers as it is (a recording, for example); a refusal comes as the
// usual envelope and is thrown as an ApiError.
export async function getFile(path: string): Promise<string> {
    const session = currentSession();
    const answer = await fetch(path, {
        headers: session ? { Authorization: session.token } : {},
    });
    const text = await answer.text();
    if ((answer.headers.get('Content-Type') ?? '').startsWith('application/json')) {
        const envelope = JSON.parse(text) as Envelope<unknown>;
        if (envelope.code === kCodeTokenError) {
            tokenRefused(session?.token, envelope.msg);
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
    return (
        `${proto}//${location.host}` +
        withQuery(`/api/machines/${machineId}/terminal`, {
            cols,
            rows,
            token,
        })
    );
}

// The message to show for a failed call: the server's own text (in the page's language when
// it is one of the server's fixed texts).
export function messageOf(err: unknown): string {
    if (err instanceof ApiError) {
        return serverText(err.message);
    }
    if (err instanceof Error) {
        return err.message;
    }
    return String(err);
}
