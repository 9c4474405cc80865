// The console in a real Chromium against the real server, MariaDB and OpenSSH: one test per
// job an operator does.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test } from 'node:test';

import {
    fixturesAndBrowser,
    logIn,
    pixelsOf,
    signToken,
    terminalLines,
    waitForTerminalLine,
    withPage,
} from './harness.mjs';

const servers = fixturesAndBrowser();

const waitText = (page, locator, text) => locator.filter({ hasText: text }).first().waitFor({ timeout: 15000 });

describe('console', () => {
    test('logging in: a wrong password shows the server message, the right one opens the console', async () => {
        await withPage(servers.browser, 'login', async (page) => {
            await page.goto(servers.fx.url);
            await page.getByLabel('User name').fill(servers.fx.username);
            await page.getByLabel('Password').fill('not-the-password');
            await page.getByRole('button', { name: 'Sign in' }).click();
            await waitText(page, page.getByRole('alert'), 'Wrong user name or password');

            await page.getByLabel('Password').fill(servers.fx.password);
            await page.getByRole('button', { name: 'Sign in' }).click();
            await page.getByRole('navigation', { name: 'Main' }).waitFor();
            await page.getByText(servers.fx.username, { exact: true }).waitFor();

            await page.getByRole('button', { name: 'Sign out' }).click();
            await page.getByRole('button', { name: 'Sign in' }).waitFor();
            assert.equal(await page.evaluate(() => localStorage.getItem('opsconsole.token')), null);
        });
        await withPage(
            servers.browser,
            'login-zh',
            async (page) => {
                await page.goto(servers.fx.url);
                await page.getByRole('button', { name: '登录' }).waitFor();
                await page.getByLabel('用户名').waitFor();
            },
            { locale: 'zh-CN' },
        );
    });

    test('machines: the list, a command and its output, the server message of a failed machine', async () => {
        await withPage(servers.browser, 'machines', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('link', { name: `Open ${servers.fx.brokenMachine.name}` }).waitFor();
            await page.getByRole('link', { name: `Open ${servers.fx.machine.name}` }).click();
            await page.getByLabel('Command', { exact: true }).fill('echo hello-from-the-browser; echo 中文');
            await page.getByRole('button', { name: 'Run', exact: true }).click();
            const output = page.getByLabel('Output', { exact: true });
            await waitText(page, output, 'hello-from-the-browser');
            assert.match(await output.innerText(), /^hello-from-the-browser\n中文\n?$/);

            await page.getByRole('tab', { name: 'Status' }).click();
            const cpu = page.getByRole('meter', { name: 'CPU' });
            await cpu.waitFor();
            const now = Number(await cpu.getAttribute('aria-valuenow'));
            assert.ok(now >= 0 && now <= 100, `CPU ${now}`);

            // A failing command shows its exit status and both of its streams.
            await page.getByRole('tab', { name: 'Run a command' }).click();
            await page.getByLabel('Command', { exact: true }).fill('echo partial; echo oops >&2; exit 3');
            await page.getByRole('button', { name: 'Run', exact: true }).click();
            await waitText(page, page.getByRole('alert'), 'Exit status 3');
            assert.match(await page.getByLabel('Standard error', { exact: true }).innerText(), /^oops\n?$/);
            assert.match(await output.innerText(), /^partial\n?$/);

            await page.goto(`${servers.fx.url}/#/machines/${servers.fx.brokenMachine.id}`);
            await page.getByLabel('Command', { exact: true }).fill('true');
            await page.getByRole('button', { name: 'Run', exact: true }).click();
            await waitText(page, page.getByRole('alert'), 'Unreachable');

            // The list tells why: each machine's state from the server's last attempt.
            await page.goto(`${servers.fx.url}/#/machines`);
            const rowOf = (m) =>
                page.getByRole('row').filter({ has: page.getByRole('link', { name: `Open ${m.name}` }) });
            await waitText(page, rowOf(servers.fx.machine), 'Reachable');
            await waitText(page, rowOf(servers.fx.brokenMachine), 'Unreachable');
        });
    });

    test('terminal: typing reaches the shell, and a window resize reaches stty', async () => {
        await withPage(servers.browser, 'terminal', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            const region = page.getByRole('region', { name: `Terminal of ${servers.fx.machine.name}` });
            await page.getByText('Connected', { exact: true }).waitFor();
            // Keys typed before the prompt would be echoed ahead of it.
            await page.waitForFunction((el) => /\$\s*$/.test(el.innerText.trim()), await region.elementHandle());
            const sizeOf = async () =>
                (await page.getByLabel('Terminal size (columns × rows)').innerText()).split('×').map(Number);

            await page.keyboard.type('echo hi\n');
            await waitForTerminalLine(page, region, 'hi');

            // An underscore shows at 1x: the cell of "_" in the row of "a_b" holds glyph pixels.
            await page.keyboard.type('echo a_b\n');
            const row = region.locator('.xterm-rows > div').filter({ hasText: /^a_b\s*$/ });
            await row.waitFor();
            const box = await row.boundingBox();
            const [cols] = await sizeOf();
            const cell = (await region.locator('.xterm-screen').boundingBox()).width / cols;
            const shot = await pixelsOf(servers.browser, await page.screenshot({ clip: box }));
            const background = shot.at(shot.width - 1, 0);
            let ink = 0;
            for (let y = 0; y < shot.height; y++) {
                for (let x = Math.ceil(cell); x < Math.floor(2 * cell); x++) {
                    const [r, g, b] = shot.at(x, y);
                    const diff =
                        Math.abs(r - background[0]) + Math.abs(g - background[1]) + Math.abs(b - background[2]);
                    ink += diff > 150 ? 1 : 0;
                }
            }
            assert.ok(ink >= 3, `the underscore's cell holds ${ink} pixels of ink`);

            // A second terminal on the same machine is numbered.
            await page.getByRole('link', { name: 'Machines' }).click();
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            await page.getByRole('tab', { name: `${servers.fx.machine.name} (2)` }).waitFor();
            await page.getByRole('region', { name: `Terminal of ${servers.fx.machine.name} (2)` }).waitFor();
            await page.getByRole('button', { name: `Close terminal ${servers.fx.machine.name} (2)` }).click();
            await page.getByRole('tab', { name: servers.fx.machine.name, exact: true }).click();
            await region.click();

            const [cols1, rows1] = await sizeOf();
            await page.setViewportSize({ width: 1024, height: 640 });
            await page.waitForFunction(
                ([el, c]) => el.innerText.split('×').map(Number)[0] !== c,
                [await page.getByLabel('Terminal size (columns × rows)').elementHandle(), cols1],
            );
            const [cols2, rows2] = await sizeOf();
            assert.ok(cols2 < cols1 && rows2 < rows1, `${cols1}×${rows1} → ${cols2}×${rows2}`);
            await page.keyboard.type('clear; stty size\n');
            await waitForTerminalLine(page, region, `${rows2} ${cols2}`);
            assert.ok((await terminalLines(region)).includes(`${rows2} ${cols2}`));

            // A flood of output keeps the page answering: frames keep coming while it prints.
            await page.keyboard.type('seq 1 2000000\n');
            const worstFrame = await page.evaluate(
                () =>
                    new Promise((resolve) => {
                        let last = performance.now();
                        let worst = 0;
                        const end = last + 1500;
                        const tick = (now) => {
                            worst = Math.max(worst, now - last);
                            last = now;
                            if (now < end) requestAnimationFrame(tick);
                            else resolve(worst);
                        };
                        requestAnimationFrame(tick);
                    }),
            );
            assert.ok(worstFrame < 1000, `a frame took ${worstFrame} ms while the output streamed`);
            await waitForTerminalLine(page, region, '2000000', { timeout: 120000, polling: 250 });
        });
    });

    test('terminal: binary output shows as replacement characters and the session goes on', async () => {
        await withPage(servers.browser, 'terminal-binary', async (page) => {
            const closed = [];
            page.on('websocket', (ws) => ws.on('close', () => closed.push(ws.url())));
            await logIn(page, servers.fx);
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            const region = page.getByRole('region', { name: `Terminal of ${servers.fx.machine.name}` });
            await page.getByText('Connected', { exact: true }).waitFor();
            await page.waitForFunction((el) => /\$\s*$/.test(el.innerText.trim()), await region.elementHandle());
            const hasLine = (want) => waitForTerminalLine(page, region, want);

            await page.keyboard.type("clear; head -c 300 /bin/ls; printf '\\ncaf\\351\\n'; echo alive-$((6*7))\n");
            await hasLine('alive-42');
            await hasLine('caf\ufffd');
            await page.keyboard.type('echo still-$((7*7))\n');
            await hasLine('still-49');
            assert.equal(await page.getByText('Connected', { exact: true }).count(), 1);
            assert.deepEqual(closed, []);
        });
    });

    test('database console: a query fills the grid, a table name completes, saved SQL comes back after a reload', async () => {
        await withPage(servers.browser, 'database', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('link', { name: 'Databases' }).click();
            await page.getByRole('link', { name: `Open console: ${servers.fx.db.name}` }).click();
            await page.getByRole('button', { name: 'Insert item into the editor' }).waitFor();

            const editor = page.getByRole('textbox', { name: 'SQL editor' });
            await editor.click();
            await page.keyboard.type('select id, name from item order by id');
            await page.keyboard.press('Control+Enter');
            const grid = page.getByRole('grid', { name: 'Results' });
            await grid.getByRole('gridcell', { name: '数据库' }).waitFor();
            await grid.getByRole('columnheader', { name: 'name' }).waitFor();
            assert.equal(await grid.getByRole('row').count(), 5);
            const [download] = await Promise.all([
                page.waitForEvent('download'),
                page.getByRole('button', { name: 'Export CSV' }).click(),
            ]);
            assert.equal(
                await readFile(await download.path(), 'utf8'),
                '\ufeffid,name\r\n1,apple\r\n2,banana\r\n3,"cherry, red"\r\n4,数据库\r\n',
            );

            // Columns keep the order of the answer (names that look like numbers too), a shared
            // name shows twice with a warning, and NULL shows apart from the empty text.
            await editor.click();
            await page.keyboard.press('Control+a');
            await page.keyboard.press('Delete');
            await page.keyboard.type("select 'x' AS b, 1 AS `2`, 2 AS `1`, '' AS e, NULL AS n, 3 AS b");
            await page.keyboard.press('Control+Enter');
            await grid.getByRole('columnheader', { name: 'n', exact: true }).waitFor();
            assert.deepEqual(await grid.getByRole('columnheader').allInnerTexts(), ['#', 'b', '2', '1', 'e', 'n', 'b']);
            assert.deepEqual(await grid.getByRole('gridcell').allInnerTexts(), ['x', '1', '2', '', 'NULL', '3']);
            await waitText(page, page.getByRole('alert'), 'More than one column is named b');

            // A completion list left open would take the click.
            await page.keyboard.press('Escape');
            await editor.click();
            await page.keyboard.press('Control+a');
            await page.keyboard.press('Delete');
            await page.keyboard.type('select price from ite');
            // Picked with the mouse: a key press could race the list being refreshed.
            await page.getByRole('listbox').getByRole('option', { name: /^item/ }).click();
            await page.waitForFunction(
                (el) => el.innerText.trim() === 'select price from item',
                await editor.elementHandle(),
            );

            await page.getByRole('button', { name: 'Save', exact: true }).click();
            await waitText(page, page.getByRole('status'), 'Saved');
            await page.reload();
            await page.waitForFunction(
                (el) => el && el.innerText.trim() === 'select price from item',
                await page.getByRole('textbox', { name: 'SQL editor' }).elementHandle(),
                { timeout: 15000 },
            );
        });
    });

    test('a machine or a database opened by its address, after a reload, is headed by its name', async () => {
        await withPage(servers.browser, 'opened-by-address', async (page) => {
            await logIn(page, servers.fx);
            for (const [route, name, address] of [
                [`machines/${servers.fx.machine.id}/sysinfo`, servers.fx.machine.name, /@127\.0\.0\.1:/],
                [`dbs/${servers.fx.db.id}`, servers.fx.db.name, /127\.0\.0\.1:\d+\//],
            ]) {
                await page.goto(`${servers.fx.url}/#/${route}`);
                await page.reload();
                await page.getByRole('heading', { level: 1, name, exact: true }).waitFor();
                await page.locator('.page-head').getByText(address).waitFor();
            }
            // A terminal opened from there is named after the machine too.
            await page.goto(`${servers.fx.url}/#/machines/${servers.fx.machine.id}`);
            await page.reload();
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            await page.getByRole('region', { name: new RegExp(servers.fx.machine.name) }).waitFor();
        });
    });

    test('accounts: the list shows the signed-in account', async () => {
        await withPage(servers.browser, 'accounts', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('link', { name: 'Accounts' }).click();
            await page.getByRole('cell', { name: servers.fx.username, exact: true }).waitFor();
        });
    });

    test('audit: a closed terminal session is found and replayed, and its command is in the operation log', async () => {
        await withPage(servers.browser, 'audit', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            const region = page.getByRole('region', { name: `Terminal of ${servers.fx.machine.name}` });
            await page.getByText('Connected', { exact: true }).waitFor();
            await page.waitForFunction((el) => /\$\s*$/.test(el.innerText.trim()), await region.elementHandle());
            await page.keyboard.type('echo AUDIT_$((6*7))\n');
            await waitText(page, region, 'AUDIT_42');
            await page.getByRole('button', { name: `Close terminal ${servers.fx.machine.name}` }).click();

            await page.getByRole('link', { name: 'Sessions' }).click();
            const row = page.getByRole('row').filter({ hasText: servers.fx.machine.name }).first();
            await row.waitFor({ timeout: 15000 });
            // The newest session is this one; its end shows once the close went through.
            for (let i = 0; i < 50 && (await row.innerText()).includes('running'); i++) {
                await page.getByRole('button', { name: 'Refresh' }).click();
                await page.waitForTimeout(100);
            }
            await row.getByRole('link', { name: 'Replay' }).click();
            const player = page.getByLabel('Recording', { exact: true });
            await waitText(page, player, 'AUDIT_42');
            // Seeking back to the start clears the screen; then play at 8x from there.
            const toggle = page.getByRole('button', { name: /^(Play|Pause)$/ });
            if ((await toggle.innerText()) === 'Pause') {
                await toggle.click();
            }
            await page.getByLabel('Position').evaluate((el) => {
                el.value = '0';
                el.dispatchEvent(new Event('input', { bubbles: true }));
            });
            assert.ok(!(await player.innerText()).includes('AUDIT_42'));
            await page.getByLabel('Speed').selectOption('8');
            await page.getByRole('button', { name: 'Play' }).click();
            await waitText(page, player, 'AUDIT_42');

            await page.getByRole('link', { name: 'Operation log' }).click();
            await page.getByLabel('Path').fill('/api/accounts/login');
            await page.getByRole('button', { name: 'Filter' }).click();
            await page.getByRole('cell', { name: 'Sign in' }).first().waitFor({ timeout: 15000 });
        });
    });

    test('one sign-in for every tab: a refused token keeps the terminal, leaving asks first, a sign-out ends every tab', async () => {
        await withPage(servers.browser, 'tabs', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            const region = page.getByRole('region', { name: `Terminal of ${servers.fx.machine.name}` });
            await page.waitForFunction((el) => /\$\s*$/.test(el.innerText.trim()), await region.elementHandle());

            const other = await page.context().newPage();
            await other.goto(`${servers.fx.url}/#/accounts`);
            await other.getByRole('cell', { name: servers.fx.username, exact: true }).waitFor();

            // A refused token (a server with a new key, say) asks to sign in over the console.
            await page.evaluate(() => {
                const token = localStorage.getItem('opsconsole.token');
                localStorage.setItem(
                    'opsconsole.token',
                    token.slice(0, -4) + (token.endsWith('AAAA') ? 'BBBB' : 'AAAA'),
                );
            });
            await page.goto(`${servers.fx.url}/#/accounts`);
            const dialog = page.getByRole('dialog', { name: 'Sign in to opsconsole' });
            await dialog.getByRole('alert').filter({ hasText: 'token error' }).waitFor();
            await dialog.getByLabel('User name').fill(servers.fx.username);
            await dialog.getByLabel('Password').fill(servers.fx.password);
            await dialog.getByRole('button', { name: 'Sign in' }).click();
            await dialog.waitFor({ state: 'detached' });
            await page.getByRole('link', { name: 'Terminals' }).click();
            await region.click();
            await page.keyboard.type('echo still-$((40+2))\n');
            await waitText(page, region, 'still-42');

            // Closing the tab with a terminal open asks first; staying keeps it.
            const asked = new Promise((resolve) => page.once('dialog', resolve));
            await page.close({ runBeforeUnload: true });
            const question = await asked;
            assert.equal(question.type(), 'beforeunload');
            await question.dismiss();
            assert.ok(!page.isClosed());

            // The other tab took the new sign-in; its sign-out ends this tab's console too.
            await other.getByRole('link', { name: 'Machines' }).click();
            await other.getByRole('link', { name: `Open ${servers.fx.machine.name}` }).waitFor();
            await other.getByRole('button', { name: 'Sign out' }).click();
            await page.getByRole('main').getByRole('button', { name: 'Sign in' }).waitFor();
            assert.equal(await region.count(), 0);
            assert.equal(await page.evaluate(() => localStorage.getItem('opsconsole.token')), null);
        });
    });

    test('a tampered or expired token brings back the login form with the server message', async () => {
        await withPage(servers.browser, 'token', async (page) => {
            await logIn(page, servers.fx);
            await page.evaluate(() => {
                const token = localStorage.getItem('opsconsole.token');
                const last = token.at(-2) === 'A' ? 'B' : 'A';
                localStorage.setItem('opsconsole.token', token.slice(0, -2) + last + token.at(-1));
            });
            // By address: a request already in flight may bring the form over the links first.
            await page.goto(`${servers.fx.url}/#/accounts`);
            await waitText(page, page.getByRole('alert'), 'token error');
            await page.getByRole('button', { name: 'Sign in' }).waitFor();

            const expired = signToken(servers.fx.tokenKey, {
                exp: Math.floor(Date.now() / 1000) - 5,
                id: 1,
                username: servers.fx.username,
            });
            // The page reads the expiry the token carries: no request is needed to know.
            await page.getByLabel('User name').fill(servers.fx.username);
            await page.getByLabel('Password').fill(servers.fx.password);
            await page.getByRole('button', { name: 'Sign in' }).click();
            await page.getByRole('dialog').waitFor({ state: 'detached' });
            await page.evaluate((token) => {
                localStorage.setItem('opsconsole.token', token);
                localStorage.setItem('opsconsole.user', 'someone');
                localStorage.removeItem('opsconsole.expires');
            }, expired);
            await page.goto(`${servers.fx.url}/#/machines`);
            await page.reload();
            await page.getByRole('button', { name: 'Sign in' }).waitFor();
            assert.equal(await page.getByRole('navigation', { name: 'Main' }).count(), 0);
        });
    });
});
