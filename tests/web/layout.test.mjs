// The console's layout in a real Chromium against the real server: at 400, 1024 and 1280 px,
// in English and in Chinese, nothing runs off the side, the navigation folds into a menu on a
// narrow window, and the English page holds no Chinese text. Screenshots of every view go to
// build/layout-*.png for a person to look at.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { buildDir, fixturesAndBrowser, overflowOf, withPage } from './harness.mjs';

const servers = fixturesAndBrowser();

const kLabels = {
    'en-US': {
        user: 'User name',
        password: 'Password',
        signIn: 'Sign in',
        menu: 'Menu',
        nav: 'Main',
        terminal: (name) => `Open a terminal on ${name}`,
        connected: 'Connected',
        oplog: 'Operation log',
        addMachine: 'Add machine',
    },
    'zh-CN': {
        user: '用户名',
        password: '密码',
        signIn: '登录',
        menu: '菜单',
        nav: '主菜单',
        terminal: (name) => `打开 ${name} 的终端`,
        connected: '已连接',
        oplog: '操作日志',
        addMachine: '添加机器',
    },
};

const kChinese = /[\u3400-\u9fff\u3000-\u303f\uff00-\uffef]/;

describe('layout', () => {
    test('at 400, 1024 and 1280 px in both languages nothing overflows and the English page is all English', async () => {
        for (const locale of Object.keys(kLabels)) {
            const l = kLabels[locale];
            for (const width of [400, 1024, 1280]) {
                const name = `layout-${locale}-${width}`;
                await withPage(
                    servers.browser,
                    name,
                    async (page) => {
                        const check = async (view) => {
                            await page.screenshot({ path: path.join(buildDir, `${name}-${view}.png`) });
                            assert.deepEqual(await overflowOf(page), [], `${name} ${view}`);
                            if (locale === 'en-US') {
                                const text = await page.locator('body').innerText();
                                assert.doesNotMatch(text, kChinese, `${name} ${view}`);
                            }
                        };
                        await page.goto(servers.fx.url);
                        await page.getByLabel(l.user).fill(servers.fx.username);
                        await page.getByLabel(l.password).fill(servers.fx.password);
                        await page.getByRole('button', { name: l.signIn }).click();
                        await page.getByRole('button', { name: l.terminal(servers.fx.machine.name) }).waitFor();
                        await check('machines');

                        await page.goto(`${servers.fx.url}/#/machines/${servers.fx.machine.id}/status`);
                        await page.getByRole('meter').first().waitFor();
                        await check('status');

                        await page.goto(`${servers.fx.url}/#/machines`);
                        await page.getByRole('button', { name: l.terminal(servers.fx.machine.name) }).click();
                        await page.getByText(l.connected, { exact: true }).waitFor();
                        await check('terminal');

                        // A narrow window reaches the other pages through the menu.
                        const nav = page.getByRole('navigation', { name: l.nav });
                        if (width <= 400) {
                            assert.ok(!(await nav.isVisible()));
                            await page.getByRole('button', { name: l.menu }).click();
                            await check('menu');
                        }
                        await nav.getByRole('link', { name: l.oplog }).click();
                        await page.getByRole('cell').first().waitFor();
                        assert.ok(!(await nav.isVisible()) || width > 400);
                        await check('oplog');

                        await page.goto(`${servers.fx.url}/#/jobs`);
                        await page.getByRole('checkbox').first().waitFor();
                        await check('jobs');

                        // The machine form with its jump host and login choices.
                        await page.goto(`${servers.fx.url}/#/admin/machines`);
                        await page.getByRole('button', { name: l.addMachine }).click();
                        await page.getByRole('form', { name: l.addMachine }).locator('select').first().waitFor();
                        await check('machine-form');
                    },
                    { locale, width, height: 800 },
                );
            }
        }
    });

    test('between 700 and 1280 px the links of the top bar never run under the account name', async () => {
        await withPage(servers.browser, 'layout-topbar', async (page) => {
            await page.goto(servers.fx.url);
            await page.getByLabel('User name').fill(servers.fx.username);
            await page.getByLabel('Password').fill(servers.fx.password);
            await page.getByRole('button', { name: 'Sign in' }).click();
            // The widest bar: English, every link, and the count of open terminals.
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            await page.getByText('Connected', { exact: true }).waitFor();
            for (let width = 700; width <= 1280; width += 20) {
                await page.setViewportSize({ width, height: 600 });
                const bar = await page.evaluate(() => {
                    const nav = document.querySelector('.nav');
                    const links = [...nav.querySelectorAll('a')].map((a) => a.getBoundingClientRect());
                    const after = [...document.querySelectorAll('.who, .topbar > button')]
                        .map((e) => e.getBoundingClientRect())
                        .filter((r) => r.width > 0);
                    return {
                        folded: getComputedStyle(nav).position === 'absolute',
                        linksEnd: Math.max(...links.map((r) => r.right)),
                        nextStart: Math.min(...after.map((r) => r.left)),
                    };
                });
                if (!bar.folded) {
                    assert.ok(
                        bar.linksEnd <= bar.nextStart,
                        `at ${width} px the links end at ${bar.linksEnd}, the account name starts at ${bar.nextStart}`,
                    );
                }
                assert.deepEqual(await overflowOf(page), [], `at ${width} px`);
            }
        });
    });
});
