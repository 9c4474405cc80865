import { useState } from 'preact/hooks';

import { Pager } from '../common/Pager';
import { EmptyRow } from '../common/EmptyRow';
import { Status } from '../common/Status';
import { usePaged } from '../common/usePaged';
import { t } from '../i18n';
import type { DbRow } from '../sql/types';
import { DbForm } from './DbForm';
import { RemoveButton } from './RemoveButton';
import { TestButton } from './TestButton';

// The registered databases with their management controls: add, edit, test and remove.
export function DbAdmin() {
    const paged = usePaged<DbRow>('/api/dbs');
    const [editing, setEditing] = useState<number | 'new' | null>(null);
    const done = () => {
        setEditing(null);
        paged.reload();
    };
    return (
        <div class="stack">
            <div class="row">
                <button type="button" class="primary" onClick={() => setEditing('new')}>
                    {t.addDatabase}
                </button>
                <button type="button" onClick={paged.reload}>
                    {t.refresh}
                </button>
            </div>
            {editing !== null && (
                <DbForm
                    key={String(editing)}
                    id={editing === 'new' ? undefined : editing}
                    onSaved={done}
                    onCancel={() => setEditing(null)}
                />
            )}
            <Status loading={paged.loading && paged.rows.length === 0} error={paged.error} />
            <table class="list">
                <thead>
                    <tr>
                        <th scope="col">{t.name}</th>
                        <th scope="col">{t.address}</th>
                        <th scope="col">{t.database}</th>
                        <th scope="col" class="actions">
                            {t.actions}
                        </th>
                    </tr>
                </thead>
                <tbody>
                    {paged.rows.map((d) => {
                        const name = d.name ?? String(d.id);
                        return (
                            <tr key={d.id}>
                                <td>{name}</td>
                                <td class="mono">{`${d.host ?? ''}:${d.port ?? ''}`}</td>
                                <td class="mono">{d.database ?? ''}</td>
                                <td class="actions">
                                    <span class="row">
                                        <button
                                            type="button"
                                            aria-label={t.editOf(name)}
                                            onClick={() => setEditing(d.id)}
                                        >
                                            {t.edit}
                                        </button>
                                        <TestButton path={`/api/admin/dbs/${d.id}/test`} name={name} />
                                        <RemoveButton
                                            path={`/api/admin/dbs/${d.id}`}
                                            name={name}
                                            onRemoved={paged.reload}
                                        />
                                    </span>
                                </td>
                            </tr>
                        );
                    })}
                    <EmptyRow paged={paged} columns={4} />
                </tbody>
            </table>
            <Pager paged={paged} />
        </div>
    );
}
