// Managing from the console in a real Chromium against the real server, MariaDB and OpenSSH,
// with servers of its own (the account holds the role admin, no host key is trusted yet).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { fixturesAndBrowser, logIn, newPage, signToken, withPage } from './harness.mjs';

const servers = fixturesAndBrowser(['--admin']);

const mainNav = (page) => page.getByRole('navigation', { name: 'Main' });

describe('managing', () => {
    test('a machine added with its host key runs a command', async () => {
        await withPage(servers.browser, 'admin-machine', async (page) => {
            await logIn(page, servers.fx);
            await mainNav(page).getByRole('link', { name: 'Manage' }).click();
            await page.getByRole('button', { name: 'Add machine' }).click();
            const form = page.getByRole('form', { name: 'Add machine' });
            await form.getByLabel('Name', { exact: true }).fill('added-1');
            await form.getByLabel('Address').fill(servers.fx.sshd.host);
            await form.getByLabel('Port').fill(String(servers.fx.sshd.port));
            await form.getByLabel('User name').fill(servers.fx.sshd.user);
            await form.getByLabel('Password').fill(servers.fx.sshd.password);
            await form.getByRole('button', { name: 'Save' }).click();

            // Saving leads to the host-key step; nothing is trusted before Approve.
            const step = page.getByRole('region', { name: 'Host key of added-1' });
            await step.getByText(/^SHA256:/).waitFor();
            await step.getByText('ssh-ed25519').waitFor();
            const test = page.getByRole('button', { name: 'Test the connection of added-1' });
            await test.click();
            await page.getByRole('alert').filter({ hasText: 'Unknown host key' }).waitFor();
            await step.getByRole('button', { name: 'Approve' }).click();
            await step.getByText('Host key approved.').waitFor();
            await test.click();
            await page.getByText('Connection works.').waitFor();

            await mainNav(page).getByRole('link', { name: 'Machines' }).click();
            await page.getByRole('link', { name: 'Open added-1' }).click();
            await page.getByLabel('Command', { exact: true }).fill('echo added-machine-works');
            await page.getByRole('button', { name: 'Run', exact: true }).click();
            await page.getByLabel('Output', { exact: true }).filter({ hasText: 'added-machine-works' }).waitFor();
        });
    });

    test('an account is created, given a new password and removed', async () => {
        await withPage(servers.browser, 'admin-accounts', async (page) => {
            await logIn(page, servers.fx);
            await page.goto(`${servers.fx.url}/#/admin/accounts`);
            const form = page.getByRole('form', { name: 'Create account' });
            await form.getByLabel('User name').fill('bob');
            await form.getByLabel('Password').fill('Bob-pass-01');
            await form.getByRole('button', { name: 'Create' }).click();
            await page.getByRole('cell', { name: 'bob', exact: true }).waitFor();

            await page.getByRole('button', { name: 'Reset the password of bob' }).click();
            await page.getByLabel('New password of bob').fill('Bob-pass-02');
            await page.getByRole('button', { name: 'Save' }).click();
            await page.getByRole('button', { name: 'Reset the password of bob' }).waitFor();
            // The operator's own row offers no way to lock itself out.
            assert.equal(await page.getByRole('button', { name: `Remove ${servers.fx.username}` }).count(), 0);

            await page.getByRole('button', { name: 'Remove bob' }).click();
            await page.getByRole('button', { name: 'Remove', exact: true }).click();
            await page.getByRole('cell', { name: 'bob', exact: true }).waitFor({ state: 'detached' });
        });
    });

    test('accounts without the role admin are not offered the controls', async () => {
        await withPage(servers.browser, 'admin-hidden', async (page) => {
            const exp = Math.floor(Date.now() / 1000) + 3600;
            const token = signToken(servers.fx.tokenKey, { exp, id: 424242, username: 'visitor' });
            await page.goto(servers.fx.url);
            await page.evaluate(
                ([tok]) => {
                    localStorage.setItem('opsconsole.token', tok);
                    localStorage.setItem('opsconsole.user', 'visitor');
                },
                [token],
            );
            await page.goto(`${servers.fx.url}/#/admin`);
            await page.reload();
            await page.getByText('Only accounts holding the role admin').waitFor();
            await mainNav(page).getByRole('link', { name: 'Machines' }).waitFor();
            assert.equal(await mainNav(page).getByRole('link', { name: 'Manage' }).count(), 0);
            assert.equal(await page.getByRole('button', { name: 'Add machine' }).count(), 0);
        });
    });
    test('an operator whose account is disabled sees why the terminal ended, in Chinese', async () => {
        await withPage(servers.browser, 'admin-disabled', async (page) => {
            await logIn(page, servers.fx);
            await page.goto(`${servers.fx.url}/#/admin/machines`);
            await page.getByRole('button', { name: `Host key of ${servers.fx.machine.name}` }).click();
            const step = page.getByRole('region', { name: `Host key of ${servers.fx.machine.name}` });
            await step.getByText(/^SHA256:/).waitFor();
            const approve = step.getByRole('button', { name: 'Approve' });
            if ((await approve.count()) > 0) {
                await approve.click();
                await step.getByText('Host key approved.').waitFor();
            }
            await page.goto(`${servers.fx.url}/#/admin/accounts`);
            const form = page.getByRole('form', { name: 'Create account' });
            await form.getByLabel('User name').fill('carol');
            await form.getByLabel('Password').fill('Carol-password-1');
            await form.getByRole('button', { name: 'Create' }).click();
            await page.getByRole('cell', { name: 'carol', exact: true }).waitFor();

            const carol = await newPage(servers.browser, { locale: 'zh-CN' });
            try {
                await carol.goto(servers.fx.url);
                await carol.getByLabel('用户名').fill('carol');
                await carol.getByLabel('密码').fill('Carol-password-1');
                await carol.getByRole('button', { name: '登录' }).click();
                await carol.getByRole('button', { name: `打开 ${servers.fx.machine.name} 的终端` }).click();
                await carol.getByText('已连接', { exact: true }).waitFor();

                await page.getByRole('button', { name: 'Disable carol' }).click();
                await carol.getByRole('status').filter({ hasText: '账号已被禁用' }).waitFor({ timeout: 10000 });
            } finally {
                await carol.context().close();
            }
        });
    });
});
