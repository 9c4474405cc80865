import { t } from '../i18n';

// The loading line or the server's message above a list or a view.
export function Status({ loading, error }: { loading?: boolean; error?: string }) {
    if (error) {
        return (
            <p class="error" role="alert">
                {error}
            </p>
        );
    }
    if (loading) {
        return (
            <p class="muted" role="status">
                {t.loading}
            </p>
        );
    }
    return null;
}
