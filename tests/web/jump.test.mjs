// A machine that takes keys only and is reached only through a jump host (web-1), registered
// from the page with a key made there, its host key read through web-1 and approved, and a
// terminal opened on it.
import assert from 'node:assert/strict';
import { appendFile } from 'node:fs/promises';
import { describe, test } from 'node:test';

import { fixturesAndBrowser, logIn, waitForTerminalLine, withPage } from './harness.mjs';

const servers = fixturesAndBrowser(['--inner-sshd']);

describe('jump hosts', () => {
    test('register a key-only machine behind a jump host and open a terminal on it', async () => {
        const inner = servers.fx.innerSshd;
        await withPage(servers.browser, 'jump-host', async (page) => {
            await logIn(page, servers.fx);
            await page.goto(`${servers.fx.url}/#/admin/credentials`);
            await page.getByRole('button', { name: 'Generate a key' }).click();
            const keyForm = page.getByRole('form', { name: 'Generate a key' });
            await keyForm.getByLabel('Name', { exact: true }).fill('inner-key');
            await keyForm.getByLabel('User name', { exact: true }).fill(inner.user);
            await keyForm.getByRole('button', { name: 'Generate a key' }).click();
            const line = await page.getByLabel('Public key', { exact: true }).innerText();
            await appendFile(inner.authorizedKeys, `${line.trim()}\n`);

            await page.goto(`${servers.fx.url}/#/admin/machines`);
            await page.getByRole('button', { name: 'Add machine' }).click();
            const form = page.getByRole('form', { name: 'Add machine' });
            await form.getByLabel('Name', { exact: true }).fill('inner-1');
            await form.getByLabel('Address', { exact: true }).fill(inner.host);
            await form.getByLabel('Port', { exact: true }).fill(String(inner.port));
            await form.getByLabel('Log in with').selectOption({
                label: `Credential inner-key (${inner.user})`,
            });
            await form.getByLabel('Reached through').selectOption({
                label: `${servers.fx.machine.name} (${servers.fx.sshd.host})`,
            });
            await form.getByRole('button', { name: 'Save' }).click();

            // The key is read over web-1: the machine is new, so nothing trusts it yet.
            const step = page.getByRole('region', {
                name: 'Host key of inner-1',
            });
            await step.getByLabel('Fingerprint').waitFor();
            assert.match(await step.getByLabel('Fingerprint').innerText(), /^SHA256:\S{43}$/);
            await step.getByRole('button', { name: 'Approve' }).click();
            await step.getByRole('status').filter({ hasText: 'Host key approved.' }).waitFor();
            await step.getByRole('button', { name: 'Close' }).click();

            await page.goto(`${servers.fx.url}/#/machines`);
            await page.getByRole('button', { name: 'Open a terminal on inner-1' }).click();
            await page.getByText('Connected', { exact: true }).waitFor();
            const region = page.getByRole('region', {
                name: 'Terminal of inner-1',
            });
            await page.waitForFunction((el) => /\$\s*$/.test(el.innerText.trim()), await region.elementHandle());
            // The shell's own address: the machine behind the jump host.
            await page.keyboard.type('echo at-$(echo $SSH_CONNECTION | cut -d" " -f3,4 | tr " " :)\n');
            const expected = `at-${inner.host}:${inner.port}`;
            await waitForTerminalLine(page, region, expected);

            // The machine keeps its jump host and its credential.
            await page.goto(`${servers.fx.url}/#/admin/machines`);
            await page.getByRole('button', { name: 'Edit inner-1' }).click();
            const edit = page.getByRole('form', { name: /inner-1/ });
            const through = edit.getByLabel('Reached through');
            await page.waitForFunction((el) => el.value !== '', await through.elementHandle());
            assert.equal(await through.inputValue(), String(servers.fx.machine.id));
            assert.equal(
                await edit.getByLabel('Log in with').locator('option:checked').innerText(),
                `Credential inner-key (${inner.user})`,
            );
        });
    });
});
