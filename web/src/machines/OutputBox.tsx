import { t } from '../i18n';

// Text printed on a machine, or the server's message when the call failed.
export function OutputBox({ output, error, note }: { output: string | null; error: string; note?: string }) {
    if (error) {
        return (
            <p class="error" role="alert">
                {error}
            </p>
        );
    }
    if (output === null) {
        return null;
    }
    return (
        <figure class="output">
            <figcaption class="muted">
                {t.output}
                {note ? ` · ${note}` : ''}
            </figcaption>
            <pre aria-label={t.output} tabIndex={0}>
                {output === '' ? t.noOutput : output}
            </pre>
        </figure>
    );
}
