import { useEffect, useState } from 'preact/hooks';

// Pages are addressed by the URL fragment (#/machines/3), so the server only has to serve
// index.html at "/" and the files under /assets.
export function parseRoute(hash: string): string[] {
    return hash
        .replace(/^#\/?/, '')
        .split('/')
        .filter((s) => s !== '')
        .map((s) => decodeURIComponent(s));
}

export function href(...segments: (string | number)[]): string {
    return '#/' + segments.map((s) => encodeURIComponent(String(s))).join('/');
}

export function navigate(...segments: (string | number)[]): void {
    location.hash = href(...segments);
}

export function useRoute(): string[] {
    const [route, setRoute] = useState(() => parseRoute(location.hash));
    useEffect(() => {
        const onChange = () => setRoute(parseRoute(location.hash));
        window.addEventListener('hashchange', onChange);
        return () => window.removeEventListener('hashchange', onChange);
    }, []);
    return route;
}
