// A database registered in the page as reached through a machine (the fixture's sshd forwards
// to the fixture's MariaDB), tested and queried from the database console.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { fixturesAndBrowser, logIn, withPage } from './harness.mjs';

const servers = fixturesAndBrowser();

describe('databases through a machine', () => {
    test('registered through a machine in the form, tested, and queried in the console', async () => {
        await withPage(servers.browser, 'db-tunnel', async (page) => {
            await logIn(page, servers.fx);
            await page.goto(`${servers.fx.url}/#/admin/dbs`);
            await page.getByRole('button', { name: 'Add database' }).click();
            const form = page.getByRole('form', { name: 'Add database' });
            await form.getByLabel('Name', { exact: true }).fill('shop-inside');
            await form.getByLabel('Host').fill(servers.fx.dbServer.host);
            await form.getByLabel('Port').fill(String(servers.fx.dbServer.port));
            await form.getByLabel('User name').fill(servers.fx.dbServer.user);
            await form.getByLabel('Password').fill(servers.fx.dbServer.password);
            await form.getByLabel('Database', { exact: true }).fill(servers.fx.dbServer.database);
            await form.getByLabel('Through machine').selectOption({ label: servers.fx.machine.name });
            await form.getByRole('button', { name: 'Save' }).click();
            await form.waitFor({ state: 'detached' });

            await page.getByRole('button', { name: 'Test the connection of shop-inside' }).click();
            await page.getByText('Connection works.').waitFor();

            // The form shows the machine again.
            await page.getByRole('button', { name: 'Edit shop-inside' }).click();
            const edit = page.getByRole('form', { name: /shop-inside/ });
            await page.waitForFunction(
                (el) => el.selectedOptions[0]?.textContent === 'web-1',
                await edit.getByLabel('Through machine').elementHandle(),
            );
            await edit.getByRole('button', { name: 'Cancel' }).click();

            await page.goto(`${servers.fx.url}/#/dbs`);
            await page.getByRole('link', { name: 'Open console: shop-inside' }).click();
            const editor = page.getByRole('textbox', { name: 'SQL editor' });
            await editor.click();
            await page.keyboard.type('select id, name from item order by id');
            await page.keyboard.press('Control+Enter');
            const grid = page.getByRole('grid', { name: 'Results' });
            await grid.getByRole('gridcell', { name: '数据库' }).waitFor();
            assert.equal(await grid.getByRole('row').count(), 5);
        });
    });
});
