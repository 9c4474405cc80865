// Access by asset in a real Chromium against the real server (asset-access: grants), MariaDB
// and OpenSSH: a colleague without the role admin, granted one machine and one database.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, logIn, startFixtures, withPage } from './harness.mjs';

let fx;
let browser;

before(async () => {
    [fx, browser] = await Promise.all([startFixtures(['--asset-grants']), launchBrowser()]);
});

after(async () => {
    await browser?.close();
    await fx?.stop();
});

describe('access by asset', () => {
    test('a non-admin sees only its machines and databases', async () => {
        await withPage(browser, 'access-colleague', async (page) => {
            await logIn(page, { ...fx, username: fx.colleague });
            const nav = page.getByRole('navigation', { name: 'Main' });
            await nav.getByRole('link', { name: 'Machines' }).click();
            await page.getByRole('link', { name: `Open ${fx.machine.name}` }).waitFor();
            assert.equal(
                await page.getByRole('link', { name: `Open ${fx.brokenMachine.name}` }).count(),
                0,
            );
            assert.equal(await nav.getByRole('link', { name: 'Manage' }).count(), 0);

            await nav.getByRole('link', { name: 'Databases' }).click();
            await page.getByRole('link', { name: `Open console: ${fx.db.name}` }).waitFor();
            assert.equal(await page.getByRole('link', { name: 'Open console: hidden' }).count(), 0);

            // The machine it may reach runs its commands.
            await page.goto(`${fx.url}/#/machines/${fx.machine.id}`);
            await page.getByLabel('Command', { exact: true }).fill('echo colleague-runs');
            await page.getByRole('button', { name: 'Run', exact: true }).click();
            await page.getByLabel('Output', { exact: true }).filter({ hasText: 'colleague-runs' }).waitFor();
        });
    });

    test('the admin still sees every machine and database', async () => {
        await withPage(browser, 'access-admin', async (page) => {
            await logIn(page, fx);
            await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Databases' }).click();
            await page.getByRole('link', { name: 'Open console: hidden' }).waitFor();
            await page.getByRole('link', { name: `Open console: ${fx.db.name}` }).waitFor();
        });
    });
});
