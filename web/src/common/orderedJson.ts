// A JSON reader that keeps every object's members in the order of the text, duplicates
// included: JSON.parse moves keys that look like integers ahead of the others and keeps only
// the last of two equal keys, which loses columns of a query's answer ("2", or o.id beside
// c.id).

export type JsonValue = null | boolean | number | string | JsonValue[] | JsonObject;

export class JsonObject {
    constructor(readonly entries: [string, JsonValue][]) {}

    // The first member of that name, or undefined.
    get(key: string): JsonValue | undefined {
        return this.entries.find(([k]) => k === key)?.[1];
    }
}

const kNumber = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const kBlank = /[ \t\n\r]*/y;

export function parseOrderedJson(text: string): JsonValue {
    let at = 0;

    const fail = (what: string): never => {
        throw new SyntaxError(`JSON: ${what} at ${at}`);
    };
    const skipBlank = () => {
        kBlank.lastIndex = at;
        kBlank.exec(text);
        at = kBlank.lastIndex;
    };
    const expect = (c: string) => {
        skipBlank();
        if (text[at] !== c) {
            fail(`expected ${c}`);
        }
        at++;
    };
    const string = (): string => {
        const start = at; // at the opening quote
        let q = at;
        for (;;) {
            q = text.indexOf('"', q + 1);
            if (q < 0) {
                fail('unterminated string');
            }
            // A quote after an odd number of backslashes belongs to the string.
            let backslashes = 0;
            while (text.charCodeAt(q - 1 - backslashes) === 92) {
                backslashes++;
            }
            if (backslashes % 2 === 0) {
                break;
            }
        }
        at = q + 1;
        const body = text.slice(start + 1, q);
        return body.includes('\\') ? (JSON.parse(text.slice(start, at)) as string) : body;
    };
    const value = (): JsonValue => {
        skipBlank();
        const c = text[at];
        if (c === '"') {
            return string();
        }
        if (c === '{') {
            at++;
            const entries: [string, JsonValue][] = [];
            skipBlank();
            if (text[at] === '}') {
                at++;
                return new JsonObject(entries);
            }
            for (;;) {
                skipBlank();
                if (text[at] !== '"') {
                    fail('expected a key');
                }
                const key = string();
                expect(':');
                entries.push([key, value()]);
                skipBlank();
                if (text[at] === ',') {
                    at++;
                } else if (text[at] === '}') {
                    at++;
                    return new JsonObject(entries);
                } else {
                    fail('expected , or }');
                }
            }
        }
        if (c === '[') {
            at++;
            const items: JsonValue[] = [];
            skipBlank();
            if (text[at] === ']') {
                at++;
                return items;
            }
            for (;;) {
                items.push(value());
                skipBlank();
                if (text[at] === ',') {
                    at++;
                } else if (text[at] === ']') {
                    at++;
                    return items;
                } else {
                    fail('expected , or ]');
                }
            }
        }
        for (const [word, v] of [
            ['null', null],
            ['true', true],
            ['false', false],
        ] as const) {
            if (text.startsWith(word, at)) {
                at += word.length;
                return v;
            }
        }
        kNumber.lastIndex = at;
        const m = kNumber.exec(text);
        if (!m) {
            fail('unexpected text');
        }
        at = kNumber.lastIndex;
        return Number(m![0]);
    };

    const result = value();
    skipBlank();
    if (at !== text.length) {
        fail('text after the value');
    }
    return result;
}
