// One labelled input of a management form.
export function Field(props: {
    label: string;
    value: string;
    onInput(value: string): void;
    type?: string;
    placeholder?: string;
    required?: boolean;
    autocomplete?: string;
}) {
    return (
        <label>
            {props.label}
            <input
                type={props.type ?? 'text'}
                value={props.value}
                placeholder={props.placeholder}
                required={props.required}
                autocomplete={props.autocomplete ?? 'off'}
                onInput={(e) => props.onInput(e.currentTarget.value)}
            />
        </label>
    );
}
