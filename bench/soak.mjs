// Soak load for bench/soak.sh: CLIENTS workers send a weighted mix of requests to the server
// of build/test_fixtures for SECONDS seconds (logins right and wrong, the account, machine and
// database lists, queries good and bad, commands good and failing, a machine that cannot be
// reached, unknown routes and missing tokens, saved SQL, terminals opened, typed in and
// closed), and beside them one client after another opening a terminal whose reader stalls for
// 8-15 s while the shell prints without end, then closing it (a closing handshake or a dropped
// connection, in turn). Every answer is checked against what that request must get. Prints transport
// errors (goal 0), wrong answers, and the server's RSS after the warm-up and at the end (goal
// growth <= 5 %), sampled from /proc.
//   node --experimental-websocket bench/soak.mjs BUILD_DIR SECONDS WARMUP_SECONDS CLIENTS
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const [buildDir, secondsArg, warmupArg, clientsArg] = process.argv.slice(2);
const seconds = Number(secondsArg);
const warmup = Number(warmupArg);
const clients = Number(clientsArg);

// The fixtures serve a page; a stand-in one is enough here.
const webRoot = mkdtempSync(path.join(tmpdir(), 'opsconsole-soak-web-'));
mkdirSync(path.join(webRoot, 'assets'));
writeFileSync(path.join(webRoot, 'index.html'), '<!doctype html><title>soak</title>\n');

const fixtures = spawn(path.join(buildDir, 'test_fixtures'), ['--web-root', webRoot], {
    stdio: ['pipe', 'pipe', 'inherit'],
});
const fixturesExited = new Promise((resolve) => fixtures.once('exit', resolve));
const fx = await new Promise((resolve, reject) => {
    fixtures.once('exit', (code) => reject(new Error(`test_fixtures exited with ${code}`)));
    createInterface({ input: fixtures.stdout }).once('line', (line) => resolve(JSON.parse(line)));
});

function status(key) {
    const line = readFileSync(`/proc/${fx.serverPid}/status`, 'utf8')
        .split('\n')
        .find((l) => l.startsWith(key));
    return line ? Number(line.split(/\s+/)[1]) : 0;
}
const rssKiB = () => status('VmRSS:');

const counts = new Map(); // name -> { ok, wrong }
let transportErrors = 0;
const samples = [];
function note(name, ok, detail) {
    const c = counts.get(name) ?? { ok: 0, wrong: 0 };
    if (ok) {
        c.ok++;
    } else {
        c.wrong++;
        if (samples.length < 10) samples.push(`${name}: ${detail}`);
    }
    counts.set(name, c);
}
function transport(name, err) {
    transportErrors++;
    if (samples.length < 10) samples.push(`${name}: transport: ${err.message ?? err}`);
}

async function call(method, target, { body, token } = {}) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = token;
    const res = await fetch(fx.url + target, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(30000),
    });
    return { status: res.status, text: await res.text() };
}

const login = await call('POST', '/api/accounts/login', {
    body: { username: fx.username, password: fx.password },
});
const token = JSON.parse(login.text).data.token;
const m = fx.machine.id;
const q = (sql) => encodeURIComponent(sql);

const success = (a) => a.status === 200 && a.text.startsWith('{"code":200,"msg":"success"');
const bizError = (msg) => (a) => a.text === `{"code":400,"msg":"${msg}","data":null}`;
const startsWith = (prefix) => (a) => a.text.startsWith(prefix);

// [name, weight, request, check]
const mix = [
    ['login', 2, () => call('POST', '/api/accounts/login', { body: { username: fx.username, password: fx.password } }), success],
    ['wrong login', 2, () => call('POST', '/api/accounts/login', { body: { username: fx.username, password: 'wrong' } }), bizError('用户名或密码错误')],
    ['accounts', 6, () => call('GET', '/api/accounts?pageNum=1&pageSize=10', { token }), success],
    ['machines', 6, () => call('GET', '/api/machines', { token }), success],
    ['dbs', 6, () => call('GET', '/api/dbs', { token }), success],
    ['query', 8, () => call('GET', `/api/dbs/${fx.db.id}/select?selectSql=${q('select id, name, price from item')}`, { token }), (a) => success(a) && a.text.includes('"apple"')],
    ['bad query', 3, () => call('GET', `/api/dbs/${fx.db.id}/select?selectSql=${q('select * from no_such_table')}`, { token }), startsWith('{"code":400,"msg":"查询失败: ')],
    ['metadata', 2, () => call('GET', `/api/dbs/${fx.db.id}/t-metadata`, { token }), success],
    ['save sql', 1, () => call('POST', `/api/dbs/${fx.db.id}/sql`, { token, body: { sql: 'select 1', type: 1 } }), success],
    ['command', 6, () => call('GET', `/api/machines/${m}/run?cmd=${q('echo soak-$((6*7))')}`, { token }), (a) => a.text === '{"code":200,"msg":"success","data":"soak-42\\n"}'],
    ['failing command', 2, () => call('GET', `/api/machines/${m}/run?cmd=${q('echo no >&2; exit 3')}`, { token }), bizError('执行命令失败')],
    ['top', 2, () => call('GET', `/api/machines/${m}/top`, { token }), success],
    ['unreachable machine', 1, () => call('GET', `/api/machines/${fx.brokenMachine.id}/run?cmd=true`, { token }), bizError('获取客户端错误')],
    ['no token', 2, () => call('GET', '/api/machines'), (a) => a.text === '{"code":501,"msg":"token error","data":null}'],
    ['unknown route', 2, () => call('GET', '/api/no/such/route', { token }), (a) => a.status === 404],
    ['terminal', 3, terminal, (a) => a.ok],
];
const totalWeight = mix.reduce((n, [, w]) => n + w, 0);
function pick() {
    let r = Math.random() * totalWeight;
    for (const entry of mix) {
        r -= entry[1];
        if (r < 0) return entry;
    }
    return mix[mix.length - 1];
}

let terminalCount = 0;
// Opens the machine's terminal, types a few lines, waits for each one's output, closes.
function terminal() {
    const n = ++terminalCount;
    const url = new URL(`/api/machines/${m}/terminal`, fx.url);
    url.protocol = 'ws:';
    url.search = new URLSearchParams({ cols: '100', rows: '30', token }).toString();
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        let output = '';
        let line = 0;
        const lines = 3;
        const timer = setTimeout(() => {
            ws.close();
            resolve({ ok: false, text: `no output in 15 s: ${JSON.stringify(output.slice(-200))}` });
        }, 15000);
        // The marker appears computed only in the output, not in the echo of the typed line.
        const marker = (i) => `T${n}_${i}_${n + i + 1000}`;
        const typeNext = () => ws.send(JSON.stringify({ type: 'cmd', msg: `echo T${n}_${line}_$((${n}+${line}+1000))\r` }));
        ws.onopen = typeNext;
        ws.onmessage = (e) => {
            output += e.data;
            if (output.includes(marker(line))) {
                line++;
                if (line === lines) {
                    clearTimeout(timer);
                    ws.onclose = null;
                    ws.close();
                    resolve({ ok: true });
                } else {
                    typeNext();
                }
            }
        };
        ws.onerror = () => {
            clearTimeout(timer);
            reject(new Error('WebSocket failed'));
        };
        ws.onclose = (e) => {
            clearTimeout(timer);
            resolve({ ok: false, text: `closed ${e.code} ${e.reason}` });
        };
    });
}

// A client frame (masked, as RFC 6455 asks of clients): a text message, or a close.
function clientFrame(opcode, payload) {
    const mask = randomBytes(4);
    const head = payload.length < 126 ? Buffer.from([0x80 | opcode, 0x80 | payload.length]) : Buffer.from([0x80 | opcode, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
    const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
    return Buffer.concat([head, mask, body]);
}

let stalledCount = 0;
// A terminal whose browser stops reading while the shell prints without end: the upgrade by
// hand on a plain socket, one keystroke message, then the socket is no longer read for
// 8-15 s; closed afterwards with a closing handshake or by dropping the connection, in turn.
function stalledTerminal() {
    const n = ++stalledCount;
    const u = new URL(fx.url);
    const query = new URLSearchParams({ cols: '100', rows: '30', token }).toString();
    return new Promise((resolve, reject) => {
        const sock = net.connect(Number(u.port), u.hostname);
        let head = Buffer.alloc(0);
        const fail = setTimeout(() => {
            sock.destroy();
            resolve({ ok: false, text: 'no upgrade in 15 s' });
        }, 15000);
        sock.on('error', (err) => {
            clearTimeout(fail);
            reject(err);
        });
        sock.on('connect', () => {
            sock.write(
                `GET /api/machines/${m}/terminal?${query} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\n` +
                    `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n` +
                    'Sec-WebSocket-Version: 13\r\n\r\n',
            );
        });
        const onHead = (chunk) => {
            head = Buffer.concat([head, chunk]);
            const text = head.toString('latin1');
            if (!text.includes('\r\n\r\n')) return;
            sock.off('data', onHead);
            clearTimeout(fail);
            if (!text.startsWith('HTTP/1.1 101')) {
                sock.destroy();
                resolve({ ok: false, text: text.slice(0, 200) });
                return;
            }
            const keys = JSON.stringify({ type: 'cmd', msg: 'yes "$(printf %2000s)"\r' });
            sock.write(clientFrame(0x1, Buffer.from(keys)));
            sock.pause();
            setTimeout(() => {
                if (n % 2 === 0) {
                    sock.destroy();
                    resolve({ ok: true });
                    return;
                }
                // The closing handshake: the server's close frame comes after the output it
                // was writing, which is read and dropped.
                const done = setTimeout(() => sock.destroy(), 10000);
                sock.on('close', () => {
                    clearTimeout(done);
                    resolve({ ok: true });
                });
                sock.on('end', () => sock.destroy());
                sock.write(clientFrame(0x8, Buffer.from([0x03, 0xe8])));
                sock.on('data', () => {});
                sock.resume();
            }, 8000 + Math.random() * 7000);
        };
        sock.on('data', onHead);
    });
}

// One stalled terminal after another, beside the workers.
async function staller() {
    while (performance.now() < endAt - 16000) {
        try {
            const answer = await stalledTerminal();
            note('stalled terminal', answer.ok, answer.text ?? '');
        } catch (err) {
            transport('stalled terminal', err);
        }
        await new Promise((r) => setTimeout(r, 1000));
    }
}

const started = performance.now();
const endAt = started + seconds * 1000;
let warmRss = 0;
let peakRss = 0;
const sampler = setInterval(() => {
    peakRss = Math.max(peakRss, rssKiB());
}, 1000);
const warmTimer = setTimeout(() => {
    warmRss = rssKiB();
    console.log(`after the ${warmup} s warm-up: RSS ${warmRss} KiB, ${status('Threads:')} threads`);
}, warmup * 1000);

async function worker() {
    while (performance.now() < endAt) {
        const [name, , request, check] = pick();
        try {
            const answer = await request();
            note(name, check(answer), `${answer.status ?? ''} ${(answer.text ?? '').slice(0, 200)}`);
        } catch (err) {
            transport(name, err);
        }
    }
}
await Promise.all([...Array.from({ length: clients }, worker), staller()]);
clearInterval(sampler);
clearTimeout(warmTimer);

const endRss = rssKiB();
const requests = [...counts.values()].reduce((n, c) => n + c.ok + c.wrong, 0);
const wrong = [...counts.values()].reduce((n, c) => n + c.wrong, 0);
const elapsed = (performance.now() - started) / 1000;
console.log(`\nsoak: ${clients} clients for ${elapsed.toFixed(0)} s, ${requests} requests (${(requests / elapsed).toFixed(0)}/s)`);
for (const [name, c] of [...counts.entries()].sort()) {
    console.log(`  ${name.padEnd(20)} ${String(c.ok).padStart(8)} right ${String(c.wrong).padStart(5)} wrong`);
}
console.log(`transport errors: ${transportErrors} (goal 0)`);
console.log(`wrong answers: ${wrong} (goal 0)`);
for (const s of samples) console.log(`  ${s}`);
const growth = warmRss > 0 ? ((endRss - warmRss) / warmRss) * 100 : NaN;
console.log(`RSS after warm-up ${warmRss} KiB, at the end ${endRss} KiB, peak ${peakRss} KiB: growth ${growth.toFixed(1)} % (goal <= 5 %)`);
console.log(`threads at the end: ${status('Threads:')}`);

fixtures.stdin.end();
await fixturesExited;
rmSync(webRoot, { recursive: true, force: true });
process.exitCode = transportErrors === 0 && wrong === 0 && growth <= 5 ? 0 : 1;
