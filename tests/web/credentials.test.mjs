// A key made in the page: its public line installed on the fixture machine, the machine
// switched to the key, and a terminal opened on it.
import assert from 'node:assert/strict';
import { appendFile } from 'node:fs/promises';
import { describe, test } from 'node:test';

import { fixturesAndBrowser, logIn, waitForTerminalLine, withPage } from './harness.mjs';

const servers = fixturesAndBrowser();

describe('credentials', () => {
    test('generate a key, install it, switch the machine to it, open a terminal', async () => {
        await withPage(servers.browser, 'credentials', async (page) => {
            await logIn(page, servers.fx);
            await page.goto(`${servers.fx.url}/#/admin/credentials`);
            await page.getByRole('button', { name: 'Generate a key' }).click();
            const form = page.getByRole('form', { name: 'Generate a key' });
            await form.getByLabel('Name', { exact: true }).fill('deploy-key');
            await form.getByLabel('User name', { exact: true }).fill(servers.fx.sshd.user);
            await form.getByRole('button', { name: 'Generate a key' }).click();
            const line = await page.getByLabel('Public key', { exact: true }).innerText();
            assert.match(line, /^ssh-ed25519 AAAA\S+ \S+@deploy-key$/);
            await appendFile(servers.fx.sshd.authorizedKeys, `${line.trim()}\n`);

            await page.goto(`${servers.fx.url}/#/admin/machines`);
            await page.getByRole('button', { name: `Edit ${servers.fx.machine.name}` }).click();
            const edit = page.getByRole('form', { name: /web-1/ });
            await edit.getByLabel('Log in with').selectOption({ label: `Credential deploy-key (${servers.fx.sshd.user})` });
            assert.equal(await edit.getByLabel('Password', { exact: true }).count(), 0);
            await edit.getByRole('button', { name: 'Save' }).click();
            await edit.waitFor({ state: 'detached' });

            await page.goto(`${servers.fx.url}/#/machines`);
            await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).click();
            await page.getByText('Connected', { exact: true }).waitFor();
            const region = page.getByRole('region', { name: `Terminal of ${servers.fx.machine.name}` });
            await page.waitForFunction((el) => /\$\s*$/.test(el.innerText.trim()), await region.elementHandle());
            await page.keyboard.type('echo key-$((40+2))\n');
            await waitForTerminalLine(page, region, 'key-42');
        });
    });
});
