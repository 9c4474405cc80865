// Shared pieces of the browser tests and the page benchmarks: the servers (build/test_fixtures),
// Debian's Chromium driven by playwright-core, and a screenshot under build/ when a test fails.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const buildDir = path.join(root, 'build');

// playwright-core is a dependency of the page's own package (web/node_modules).
const require = createRequire(path.join(root, 'web', 'package.json'));
const { chromium } = require('playwright-core');

// Starts the servers; resolves to their description (url, username, password, tokenKey,
// machine, brokenMachine, db) plus stop(), which closes their standard input and waits.
export function startFixtures(extraArgs = []) {
    const child = spawn(path.join(buildDir, 'test_fixtures'), extraArgs, {
        stdio: ['pipe', 'pipe', 'inherit'],
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    return new Promise((resolve, reject) => {
        const lines = createInterface({ input: child.stdout });
        child.once('exit', (code) => reject(new Error(`test_fixtures exited with ${code}`)));
        child.once('error', reject);
        lines.once('line', (line) => {
            const info = JSON.parse(line);
            info.stop = async () => {
                child.stdin.end();
                await exited;
            };
            resolve(info);
        });
    });
}

// Starts the servers and Chromium before a file's tests and stops both after them; the
// returned object holds them (fx, browser) once the tests run.
export function fixturesAndBrowser(extraArgs = []) {
    const started = {};
    before(async () => {
        [started.fx, started.browser] = await Promise.all([
            startFixtures(extraArgs),
            launchBrowser(),
        ]);
    });
    after(async () => {
        await started.browser?.close();
        await started.fx?.stop();
    });
    return started;
}

// The closed network here refuses outside connections: keep Chromium from trying any.
export function launchBrowser() {
    return chromium.launch({
        executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
        args: [
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--no-first-run',
            '--disable-dev-shm-usage',
        ],
    });
}

export async function newPage(browser, { locale = 'en-US', width = 1280, height = 800 } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, locale });
    return context.newPage();
}

// Console lines that tell of a Content-Security-Policy violation, from every page of the
// context (the server's policy must let the whole page work).
function watchPolicy(context) {
    const violations = [];
    const watch = (page) =>
        page.on('console', (msg) => {
            if (/Content Security Policy|Content-Security-Policy/i.test(msg.text())) {
                violations.push(msg.text());
            }
        });
    context.pages().forEach(watch);
    context.on('page', watch);
    return violations;
}

// Runs body(page) on a fresh page; on failure saves build/browser-<name>.png and rethrows.
// Fails when any page of its context logged a Content-Security-Policy violation.
export async function withPage(browser, name, body, options) {
    const page = await newPage(browser, options);
    const violations = watchPolicy(page.context());
    try {
        await body(page);
        assert.deepEqual(violations, [], 'Content-Security-Policy violations');
    } catch (err) {
        mkdirSync(buildDir, { recursive: true });
        const file = path.join(buildDir, `browser-${name.replace(/[^a-z0-9]+/gi, '-')}.png`);
        await page.screenshot({ path: file, fullPage: true }).catch(() => {});
        console.error(`screenshot of the failed page: ${file}`);
        throw err;
    } finally {
        await page.context().close();
    }
}

export async function logIn(page, fx) {
    await page.goto(fx.url);
    await page.getByLabel('User name').fill(fx.username);
    await page.getByLabel('Password').fill(fx.password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
}

// An access token signed with the server's key, as the server makes them.
export function signToken(key, claims) {
    const part = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
    const head = part({ alg: 'HS256', typ: 'JWT' });
    const body = part(claims);
    const sig = createHmac('sha256', key).update(`${head}.${body}`).digest('base64url');
    return `${head}.${body}.${sig}`;
}

// The visible lines of a terminal region, with xterm's non-breaking spaces made plain.
export async function terminalLines(region) {
    const text = await region.innerText();
    return text.replace(/\u00a0/g, ' ').split('\n').map((l) => l.trimEnd());
}

// Waits until a line of the terminal region, trimmed, reads text (the terminal writes its
// spaces as no-break spaces); options as page.waitForFunction takes them (timeout 15 s).
export async function waitForTerminalLine(page, region, text, options = {}) {
    await page.waitForFunction(
        ([el, want]) =>
            el.innerText
                .replace(/\u00a0/g, ' ')
                .split('\n')
                .some((l) => l.trim() === want),
        [await region.elementHandle(), text],
        { timeout: 15000, ...options },
    );
}

// The pixels of a PNG screenshot, read through a canvas in a blank page of the same browser:
// { width, height, at(x, y) → [r, g, b] }.
export async function pixelsOf(browser, png) {
    const page = await browser.newPage();
    try {
        const { width, height, data } = await page.evaluate(async (b64) => {
            const img = new Image();
            img.src = `data:image/png;base64,${b64}`;
            await img.decode();
            const canvas = document.createElement('canvas');
            canvas.width = img.width;
            canvas.height = img.height;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(img, 0, 0);
            const d = ctx.getImageData(0, 0, img.width, img.height).data;
            return { width: img.width, height: img.height, data: Array.from(d) };
        }, png.toString('base64'));
        const at = (x, y) => data.slice((y * width + x) * 4, (y * width + x) * 4 + 3);
        return { width, height, at };
    } finally {
        await page.close();
    }
}

// What runs off the side of its box on the page: the document wider than the window, or an
// element whose content is wider than itself and is neither clipped nor scrolled on purpose
// (a page that scrolls sideways counts; the terminal and the editor keep their own).
export async function overflowOf(page) {
    return page.evaluate(() => {
        const found = [];
        const root = document.documentElement;
        if (root.scrollWidth > root.clientWidth + 1) {
            found.push(`the document is ${root.scrollWidth} px wide in ${root.clientWidth}`);
        }
        for (const el of document.querySelectorAll('body *')) {
            if (el.closest('[hidden], .xterm, .cm-editor, .grid-scroll, table.list')) {
                continue;
            }
            const style = getComputedStyle(el);
            const own = style.overflowX === 'visible' || el.classList.contains('page');
            if (own && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) {
                const name = `${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).replace(/ /g, '.') : ''}`;
                found.push(`${name} holds ${el.scrollWidth} px in ${el.clientWidth}: ${el.innerText.slice(0, 40)}`);
            }
        }
        return found.slice(0, 5);
    });
}
