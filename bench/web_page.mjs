// Benchmark of the console page in headless Chromium against the real server (build/test_fixtures):
//   first load   bytes of JavaScript and CSS the login page loads, gzipped (goal <= 60 KB), and
//                the time from navigation to an enabled login form (median of LOADS fresh loads)
//   terminal     a shell printing TERMINAL_MB of text through the terminal tab (xterm.js), in
//                MB/s until the last line is on screen, beside a plain WebSocket client in the
//                same browser reading the same output from the same server (goal >= 0.5 of it)
//   grid         a query answering GRID_ROWS rows: time from Ctrl+Enter to the first painted row
//                (goal <= 1.5 s) and the frame time while scrolling it (goal >= 30 fps)
//
//   node bench/web_page.mjs        (after scripts/build; needs root, as the sshd fixture does)
// Environment: LOADS (default 10), TERMINAL_MB (default 50), GRID_ROWS (default 100000).
import { gzipSync } from 'node:zlib';

import { launchBrowser, logIn, newPage, startFixtures } from '../tests/web/harness.mjs';

const kLoads = Number(process.env.LOADS ?? 10);
const kTerminalMb = Number(process.env.TERMINAL_MB ?? 50);
const kGridRows = Number(process.env.GRID_ROWS ?? 100000);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x, digits = 1) => x.toFixed(digits);

async function firstLoad(browser, fx) {
    const bytes = new Map();
    const times = [];
    for (let i = 0; i < kLoads; i++) {
        const page = await newPage(browser);
        if (i === 0) {
            page.on('response', async (r) => {
                const type = r.request().resourceType();
                if (type === 'script' || type === 'stylesheet') {
                    bytes.set(r.url(), gzipSync(await r.body(), { level: 9 }).length);
                }
            });
        }
        await page.goto(fx.url, { waitUntil: 'commit' });
        await page.getByRole('button', { name: 'Sign in' }).waitFor();
        times.push(await page.evaluate(() => performance.now()));
        await page.context().close();
    }
    const total = [...bytes.values()].reduce((a, b) => a + b, 0);
    console.log(
        `first load: ${fmt(total / 1024)} KB gzipped JS+CSS in ${bytes.size} files (goal <= 60 KB); ` +
            `login form ready after ${fmt(median(times), 0)} ms (median of ${kLoads}, ` +
            `min ${fmt(Math.min(...times), 0)}, max ${fmt(Math.max(...times), 0)})`,
    );
}

// Prints kTerminalMb of 99-character lines, then a marker that the typed command line does not
// hold (the quotes split it there).
const floodCommand = () =>
    `head -c ${kTerminalMb * 1000000} /dev/zero | tr '\\0' x | fold -w 99; echo END""-OF-FLOOD\r`;

async function terminalInBrowser(browser, fx) {
    const page = await newPage(browser);
    await logIn(page, fx);
    await page.getByRole('button', { name: `Open a terminal on ${fx.machine.name}` }).click();
    const region = page.getByRole('region', { name: `Terminal of ${fx.machine.name}` });
    await page.getByText('Connected', { exact: true }).waitFor();
    await page.waitForFunction((el) => /\$\s*$/.test(el.innerText.trim()), await region.elementHandle());
    // Frames longer than 100 ms while the output streams in: how often the page would freeze.
    await page.evaluate(() => {
        window.__frames = [];
        let last = performance.now();
        const tick = (now) => {
            window.__frames.push(now - last);
            last = now;
            if (!window.__stopFrames) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
    });
    const started = Date.now();
    await page.keyboard.type(floodCommand().replace('\r', '\n'));
    await page.waitForFunction(
        (el) => el.innerText.replace(/\u00a0/g, ' ').includes('END-OF-FLOOD'),
        await region.elementHandle(),
        { timeout: 600000, polling: 100 },
    );
    const seconds = (Date.now() - started) / 1000;
    const frames = await page.evaluate(() => {
        window.__stopFrames = true;
        return window.__frames;
    });
    await page.context().close();
    const long = frames.filter((f) => f > 100).length;
    return { seconds, frames: frames.length, long, worst: Math.max(...frames) };
}

async function terminalPlainClient(browser, fx) {
    const page = await newPage(browser);
    await logIn(page, fx);
    const token = await page.evaluate(() => localStorage.getItem('opsconsole.token'));
    const result = await page.evaluate(
        ({ url, command }) =>
            new Promise((resolve, reject) => {
                const ws = new WebSocket(url);
                let bytes = 0;
                let tail = '';
                let started = 0;
                let prompt = false;
                ws.onmessage = (e) => {
                    if (!prompt) {
                        // Wait for the prompt, then send the command once.
                        if (/\$\s*$/.test(e.data)) {
                            prompt = true;
                            started = performance.now();
                            ws.send(JSON.stringify({ type: 'cmd', msg: command }));
                        }
                        return;
                    }
                    bytes += e.data.length;
                    // Long enough for the marker and the prompt that may follow it in one message.
                    tail = (tail + e.data).slice(-4096);
                    if (tail.includes('END-OF-FLOOD')) {
                        resolve({ bytes, seconds: (performance.now() - started) / 1000 });
                        ws.close();
                    }
                };
                ws.onerror = () => reject(new Error('WebSocket failed'));
            }),
        {
            url: `${fx.url.replace('http', 'ws')}/api/machines/${fx.machine.id}/terminal?cols=120&rows=40&token=${encodeURIComponent(token)}`,
            command: floodCommand(),
        },
    );
    await page.context().close();
    return result;
}

async function terminal(browser, fx) {
    const plain = await terminalPlainClient(browser, fx);
    const shown = await terminalInBrowser(browser, fx);
    const mb = kTerminalMb;
    const plainRate = mb / plain.seconds;
    const shownRate = mb / shown.seconds;
    console.log(
        `terminal: ${mb} MB of output; plain WebSocket client ${fmt(plainRate)} MB/s ` +
            `(${fmt(plain.seconds, 2)} s, ${fmt(plain.bytes / 1e6)} MB received); terminal tab ` +
            `${fmt(shownRate)} MB/s (${fmt(shown.seconds, 2)} s) = ${fmt(shownRate / plainRate, 2)} ` +
            `of the plain client (goal >= 0.5); frames while printing: ${shown.frames}, ` +
            `${shown.long} over 100 ms, worst ${fmt(shown.worst, 0)} ms`,
    );
}

async function grid(browser, fx) {
    const page = await newPage(browser);
    await logIn(page, fx);
    await page.goto(`${fx.url}/#/dbs/${fx.db.id}`);
    const editor = page.getByRole('textbox', { name: 'SQL editor' });
    await editor.waitFor();
    await editor.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('select * from big');
    // The time from the key press to the first painted row of the grid, taken in the page.
    await page.evaluate(() => {
        window.__gridPainted = new Promise((resolve) => {
            const started = performance.now();
            const observer = new MutationObserver(() => {
                if (document.querySelector('[role=grid] [role=gridcell]')) {
                    observer.disconnect();
                    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - started)));
                }
            });
            observer.observe(document.body, { childList: true, subtree: true });
        });
    });
    await page.keyboard.press('Control+Enter');
    const paintMs = await page.evaluate(() => window.__gridPainted);
    const answer = await page.evaluate(() => {
        const e = performance.getEntriesByType('resource').filter((r) => r.name.includes('/select-table?')).pop();
        return e ? { ms: e.duration, bytes: e.encodedBodySize } : null;
    });
    const rows = await page.getByRole('grid', { name: 'Results' }).getAttribute('aria-rowcount');

    // Scroll by a screenful per frame for two seconds and record the frame intervals.
    const frames = await page.evaluate(
        () =>
            new Promise((resolve) => {
                const grid = document.querySelector('[role=grid]');
                const intervals = [];
                let last = performance.now();
                const end = last + 2000;
                const step = (now) => {
                    intervals.push(now - last);
                    last = now;
                    grid.scrollTop += grid.clientHeight * 0.9;
                    if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight) grid.scrollTop = 0;
                    if (now < end) requestAnimationFrame(step);
                    else resolve(intervals.slice(1));
                };
                requestAnimationFrame(step);
            }),
    );
    await page.context().close();
    const mean = frames.reduce((a, b) => a + b, 0) / frames.length;
    const p95 = [...frames].sort((a, b) => a - b)[Math.floor(frames.length * 0.95)];
    console.log(
        `grid: ${Number(rows) - 1} rows; first row painted ${fmt(paintMs, 0)} ms after Ctrl+Enter ` +
            `(goal <= 1500 ms; the server's answer took ${answer ? fmt(answer.ms, 0) : '?'} ms for ` +
            `${answer ? fmt(answer.bytes / 1e6) : '?'} MB); scrolling: ${frames.length} frames in 2 s, ` +
            `mean ${fmt(mean)} ms = ${fmt(1000 / mean, 0)} fps, p95 ${fmt(p95)} ms (goal >= 30 fps)`,
    );
}

const [fx, browser] = await Promise.all([
    startFixtures(['--big-rows', String(kGridRows)]),
    launchBrowser(),
]);
try {
    await firstLoad(browser, fx);
    await grid(browser, fx);
    await terminal(browser, fx);
} finally {
    await browser.close();
    await fx.stop();
}
