import { useEffect } from 'preact/hooks';

// While `active`, leaving the page (reload, closing the tab, another address) asks first:
// open terminals would end with it.
export function useLeaveWarning(active: boolean): void {
    useEffect(() => {
        if (!active) {
            return;
        }
        const ask = (e: BeforeUnloadEvent) => {
            e.preventDefault();
            // Older browsers ask only when returnValue is set.
            e.returnValue = '';
        };
        window.addEventListener('beforeunload', ask);
        return () => window.removeEventListener('beforeunload', ask);
    }, [active]);
}
