import { useEffect, useState } from 'preact/hooks';

import { get, messageOf, post, put } from '../api';
import { Status } from '../common/Status';
import { t } from '../i18n';
import { Field } from './Field';
import { useAction } from './useAction';

interface DbRecord {
    id: number;
    name: string;
    type: string;
    host: string;
    port: number;
    network: string;
    username: string;
    database: string;
}

// Adds a registered database (id absent) or changes one, read first from the server (the
// list has no user name); an empty password keeps the stored one.
export function DbForm(props: { id?: number; onSaved(): void; onCancel(): void }) {
    const [name, setName] = useState('');
    const [host, setHost] = useState('');
    const [port, setPort] = useState('3306');
    const [username, setUsername] = useState('');
    const [password, setPassword] = useState('');
    const [database, setDatabase] = useState('');
    const [loadError, setLoadError] = useState('');
    const [loaded, setLoaded] = useState(props.id === undefined);
    const save = useAction();

    useEffect(() => {
        if (props.id === undefined) {
            return;
        }
        let live = true;
        get<DbRecord>(`/api/admin/dbs/${props.id}`)
            .then((d) => {
                if (!live) {
                    return;
                }
                setName(d.name);
                setHost(d.host);
                setPort(String(d.port));
                setUsername(d.username);
                setDatabase(d.database);
                setLoaded(true);
            })
            .catch((err) => live && setLoadError(messageOf(err)));
        return () => {
            live = false;
        };
    }, [props.id]);

    function submit(e: Event) {
        e.preventDefault();
        save.run(async () => {
            const body = {
                name,
                type: 'mysql',
                host,
                port: Number(port),
                network: 'tcp',
                username,
                password,
                database,
            };
            if (props.id !== undefined) {
                await put(`/api/admin/dbs/${props.id}`, body);
            } else {
                await post('/api/admin/dbs', body);
            }
            props.onSaved();
        });
    }

    const title = props.id !== undefined ? t.editDatabaseTitle(name) : t.addDatabase;
    return (
        <form class="card stack" onSubmit={submit} aria-label={title}>
            <h2>{title}</h2>
            <Status loading={!loaded && !loadError} error={loadError || save.error} />
            <div class="form-grid">
                <Field label={t.name} value={name} onInput={setName} required />
                <Field label={t.host} value={host} onInput={setHost} required />
                <Field label={t.port} value={port} onInput={setPort} type="number" required />
                <Field label={t.username} value={username} onInput={setUsername} />
                <Field
                    label={t.password}
                    value={password}
                    onInput={setPassword}
                    type="password"
                    autocomplete="new-password"
                    placeholder={props.id !== undefined ? t.passwordKeep : ''}
                />
                <Field label={t.database} value={database} onInput={setDatabase} required />
            </div>
            <div class="row">
                <button type="submit" class="primary" disabled={save.busy || !loaded}>
                    {t.save}
                </button>
                <button type="button" onClick={props.onCancel}>
                    {t.cancel}
                </button>
            </div>
        </form>
    );
}
