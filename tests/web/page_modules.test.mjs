// The page's own modules that need no browser, bundled by esbuild and run in Node: the CSV
// export, the ordered JSON reader of query answers and the table of the server's texts.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { root } from './harness.mjs';

const require = createRequire(path.join(root, 'web', 'package.json'));
const { build } = require('esbuild');

let dir;
before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'page-modules-'));
    await build({
        absWorkingDir: path.join(root, 'web'),
        entryPoints: ['src/sql/csv.ts', 'src/sql/resultTable.ts', 'src/common/orderedJson.ts', 'src/serverText.ts'],
        splitting: true,
        bundle: true,
        format: 'esm',
        platform: 'neutral',
        outdir: dir,
        logLevel: 'warning',
    });
});
after(() => rm(dir, { recursive: true, force: true }));

const load = (name, query = '') => import(pathToFileURL(path.join(dir, name)).href + query);

// The language is picked when i18n is first loaded, from the browser's first language.
async function serverTextIn(language) {
    globalThis.navigator = { languages: [language] };
    globalThis.document = { documentElement: {} };
    return (await load(path.join('serverText.js'), `?${language}`)).serverText;
}

describe('CSV export', () => {
    test('cells a spreadsheet would run as formulas are kept as text; numbers stay numbers', async () => {
        const { csvField, toCsv } = await load('sql/csv.js');
        const cases = [
            ['=HYPERLINK("http://x","y")', `"'=HYPERLINK(""http://x"",""y"")"`],
            ['+1+2', "'+1+2"],
            ['-2+3', "'-2+3"],
            ['@SUM(A1)', "'@SUM(A1)"],
            ['\t=1', "'\t=1"],
            ['\r=1', `"'\r=1"`],
            ['-12', '-12'],
            ['-0.5', '-0.5'],
            ['-1.5e3', '-1.5e3'],
            ['-', "'-"],
            ['a=b', 'a=b'],
            ['', ''],
            [null, ''],
            ['cherry, red', '"cherry, red"'],
            ['数据库', '数据库'],
        ];
        for (const [value, want] of cases) {
            assert.equal(csvField(value), want, JSON.stringify(value));
        }
        assert.equal(toCsv(['=a', 'b'], [['1', '=2']]), "\ufeff'=a,b\r\n1,'=2\r\n");
    });
});

describe('query answers', () => {
    test('columns keep the order of the text, duplicates and NULL apart from the empty text', async () => {
        const { parseOrderedJson } = await load('common/orderedJson.js');
        const { resultTable } = await load('sql/resultTable.js');
        const text =
            ' [ {"name":"a","2":"x","1":"y","id":"1","id":"7","n":null,"e":"","k":3} ,\n' +
            '{"name":"b\\"q\\\\","2":"","1":"z","id":"2","id":"8","n":"0","e":"\u00e9\\u00e9","k":-1.5e2}]';
        const table = resultTable(parseOrderedJson(text));
        assert.deepEqual(table.columns, ['name', '2', '1', 'id', 'id', 'n', 'e', 'k']);
        assert.deepEqual(table.rows, [
            ['a', 'x', 'y', '1', '7', null, '', '3'],
            ['b"q\\', '', 'z', '2', '8', '0', '\u00e9\u00e9', '-150'],
        ]);
        assert.deepEqual(table.duplicates, ['id']);
        assert.deepEqual(resultTable(parseOrderedJson('[]')), { columns: [], rows: [], duplicates: [] });
        for (const bad of ['[{"a":"1"', '{"a" "b"}', '[1,]', '"open', '[] x']) {
            assert.throws(() => parseOrderedJson(bad), SyntaxError, bad);
        }
    });
});

describe("the server's texts", () => {
    test('fixed texts are shown in the page language, templates translate their parts, unknown ones stay', async () => {
        const en = await serverTextIn('en-US');
        const zh = await serverTextIn('zh-CN');
        const cases = [
            // [server text, English page, Chinese page]
            ['用户名或密码错误', 'Wrong user name or password', '用户名或密码错误'],
            ['获取客户端错误', 'Cannot connect to the machine', '获取客户端错误'],
            ['执行命令失败', 'The command failed', '执行命令失败'],
            ['用户登录', 'Sign in', '用户登录'],
            ['查询失败: 该sql非查询语句', 'The query failed: The SQL is not a query (only SELECT runs here)', '查询失败: 该sql非查询语句'],
            ["查询失败: Error 1146: Table 'x.y' doesn't exist", "The query failed: Error 1146: Table 'x.y' doesn't exist", "查询失败: Error 1146: Table 'x.y' doesn't exist"],
            ['查询失败: the result exceeds the limit of 10 rows', 'The query failed: the result exceeds the limit of 10 rows', '查询失败: 结果超过 10 行的上限'],
            ['角色名不能为空', 'Role name must not be empty', '角色名不能为空'],
            ['cmd不能为空', 'The command is empty', 'cmd不能为空'],
            ['token error', 'token error', '令牌无效'],
            ['account disabled', 'account disabled', '账号已被禁用'],
            ['account removed', 'account removed', '账号已被删除'],
            ['signed out', 'signed out', '已退出登录（密码已更改）'],
            ['token expired', 'token expired', '令牌已过期'],
            ['server stopping', 'server stopping', '服务器正在停止'],
            ['something new', 'something new', 'something new'],
            ['新的错误', '新的错误', '新的错误'],
        ];
        for (const [text, inEnglish, inChinese] of cases) {
            assert.equal(en(text), inEnglish, text);
            assert.equal(zh(text), inChinese, text);
        }
    });
});
