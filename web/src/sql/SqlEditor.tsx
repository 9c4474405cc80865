import type { Completion } from '@codemirror/autocomplete';
import { MySQL, sql, type SQLNamespace } from '@codemirror/lang-sql';
import { Compartment, EditorState, Prec } from '@codemirror/state';
import { keymap } from '@codemirror/view';
import { basicSetup, EditorView } from 'codemirror';
import { useEffect, useRef } from 'preact/hooks';

import { t } from '../i18n';

// What the console may do with the editor once it is loaded.
export interface EditorHandle {
    text(): string;
    // The selected text, or the whole text when nothing is selected.
    runText(): string;
    setText(text: string): void;
    insert(text: string): void;
    focus(): void;
}

export interface SqlEditorProps {
    // Table name → column completions (hint-tables of the database).
    schema: Record<string, Completion[]>;
    onRun(): void;
    onReady(handle: EditorHandle): void;
}

export function SqlEditor({ schema, onRun, onReady }: SqlEditorProps) {
    const host = useRef<HTMLDivElement>(null);
    const view = useRef<EditorView | null>(null);
    const language = useRef(new Compartment());
    const runRef = useRef(onRun);
    runRef.current = onRun;

    useEffect(() => {
        const runKey = Prec.highest(
            keymap.of([
                {
                    key: 'Mod-Enter',
                    run: () => {
                        runRef.current();
                        return true;
                    },
                },
            ]),
        );
        const editor = new EditorView({
            parent: host.current!,
            state: EditorState.create({
                doc: '',
                extensions: [
                    runKey,
                    basicSetup,
                    language.current.of(sql({ dialect: MySQL, schema: schema as SQLNamespace })),
                    EditorView.contentAttributes.of({ 'aria-label': t.sqlEditor }),
                    EditorView.lineWrapping,
                ],
            }),
        });
        view.current = editor;
        onReady({
            text: () => editor.state.doc.toString(),
            runText: () => {
                const { from, to } = editor.state.selection.main;
                return from === to ? editor.state.doc.toString() : editor.state.sliceDoc(from, to);
            },
            setText: (text) => editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } }),
            insert: (text) => {
                editor.dispatch(editor.state.replaceSelection(text));
                editor.focus();
            },
            focus: () => editor.focus(),
        });
        return () => editor.destroy();
    }, []);

    useEffect(() => {
        view.current?.dispatch({
            effects: language.current.reconfigure(sql({ dialect: MySQL, schema: schema as SQLNamespace })),
        });
    }, [schema]);

    return <div class="editor" ref={host} />;
}
