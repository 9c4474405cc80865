import { useState } from 'preact/hooks';

import { g } from './labels';

export interface Choice {
    id: number;
    label: string;
}

// A searchable list of checkboxes: the chosen ids, changed by ticking.
export function MemberPicker(props: {
    title: string;
    searchLabel: string;
    choices: Choice[];
    chosen: Set<number>;
    onChange(chosen: Set<number>): void;
}) {
    const [search, setSearch] = useState('');
    const needle = search.trim().toLowerCase();
    const shown = props.choices.filter((c) => needle === '' || c.label.toLowerCase().includes(needle));
    return (
        <fieldset class="stack">
            <legend>{props.title}</legend>
            <input
                type="search"
                aria-label={props.searchLabel}
                placeholder={g.search}
                value={search}
                onInput={(e) => setSearch(e.currentTarget.value)}
            />
            <div class="stack picker-list">
                {shown.map((c) => (
                    <label key={c.id}>
                        <input
                            type="checkbox"
                            checked={props.chosen.has(c.id)}
                            onChange={(e) => {
                                const next = new Set(props.chosen);
                                if (e.currentTarget.checked) {
                                    next.add(c.id);
                                } else {
                                    next.delete(c.id);
                                }
                                props.onChange(next);
                            }}
                        />{' '}
                        {c.label}
                    </label>
                ))}
            </div>
        </fieldset>
    );
}
