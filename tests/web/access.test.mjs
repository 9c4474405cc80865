// Access by asset in a real Chromium against the real server (asset-access: grants), MariaDB
// and OpenSSH: a colleague without the role admin, granted one machine and one database.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { fixturesAndBrowser, logIn, withPage } from './harness.mjs';

const servers = fixturesAndBrowser(['--asset-grants']);

describe('access by asset', () => {
    test('a non-admin sees only its machines and databases', async () => {
        await withPage(servers.browser, 'access-colleague', async (page) => {
            await logIn(page, { ...servers.fx, username: servers.fx.colleague });
            const nav = page.getByRole('navigation', { name: 'Main' });
            await nav.getByRole('link', { name: 'Machines' }).click();
            await page.getByRole('link', { name: `Open ${servers.fx.machine.name}` }).waitFor();
            assert.equal(
                await page.getByRole('link', { name: `Open ${servers.fx.brokenMachine.name}` }).count(),
                0,
            );
            assert.equal(await nav.getByRole('link', { name: 'Manage' }).count(), 0);

            await nav.getByRole('link', { name: 'Databases' }).click();
            await page.getByRole('link', { name: `Open console: ${servers.fx.db.name}` }).waitFor();
            assert.equal(await page.getByRole('link', { name: 'Open console: hidden' }).count(), 0);

            // The machine it may reach runs its commands.
            await page.goto(`${servers.fx.url}/#/machines/${servers.fx.machine.id}`);
            await page.getByLabel('Command', { exact: true }).fill('echo colleague-runs');
            await page.getByRole('button', { name: 'Run', exact: true }).click();
            await page.getByLabel('Output', { exact: true }).filter({ hasText: 'colleague-runs' }).waitFor();
        });
    });

    test('an admin gives a newcomer two machines and one database from the Groups page', async () => {
        await withPage(servers.browser, 'access-groups', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Manage' }).click();
            await page.getByRole('tab', { name: 'Groups' }).click();
            const create = page.getByRole('form', { name: 'Create group' });
            await create.getByLabel('Name', { exact: true }).fill('team');
            await create.getByLabel('Description').fill('for the newcomer');
            await create.getByRole('button', { name: 'Create' }).click();

            const card = page.getByRole('region', { name: 'team' });
            await card.getByRole('button', { name: 'Edit members of team' }).click();
            const members = card.getByRole('form', { name: 'Edit members of team' });
            await members.getByLabel('Search machines').fill('1');
            await members.getByLabel(servers.fx.machine.name).check();
            await members.getByLabel(servers.fx.brokenMachine.name).check();
            await members.getByLabel('Search databases').fill('sho');
            assert.equal(await members.getByLabel('hidden').count(), 0, 'the search leaves out other names');
            await members.getByLabel(servers.fx.db.name).check();
            await members.getByRole('button', { name: 'Save' }).click();
            await card.getByRole('group', { name: 'Members of team' }).getByText(servers.fx.brokenMachine.name).waitFor();

            await card.getByRole('button', { name: 'Add a grant on team' }).click();
            const grant = card.getByRole('form', { name: 'Add a grant on team' });
            await grant.getByLabel('An account').check();
            await grant.getByLabel('Account', { exact: true }).selectOption({ label: servers.fx.newcomer });
            await grant.getByLabel('Run commands').check();
            await grant.getByLabel('Query').check();
            await grant.getByRole('button', { name: 'Add grant' }).click();
            await card.getByRole('table', { name: 'Grants on team' }).getByText(`Account: ${servers.fx.newcomer}`).waitFor();

            await page.getByRole('tab', { name: 'Access by account' }).click();
            await page.getByLabel('Choose an account').selectOption({ label: servers.fx.newcomer });
            const access = page.getByRole('region', { name: `Effective access of ${servers.fx.newcomer}` });
            await access.getByText(`Machines: ${servers.fx.machine.name}`).waitFor();
            await access.getByText(`Machines: ${servers.fx.brokenMachine.name}`).waitFor();
            await access.getByText(`Databases: ${servers.fx.db.name}`).waitFor();
        });
        await withPage(servers.browser, 'access-newcomer', async (page) => {
            await logIn(page, { ...servers.fx, username: servers.fx.newcomer });
            const nav = page.getByRole('navigation', { name: 'Main' });
            await nav.getByRole('link', { name: 'Machines' }).click();
            await page.getByRole('link', { name: `Open ${servers.fx.machine.name}` }).waitFor();
            await page.getByRole('link', { name: `Open ${servers.fx.brokenMachine.name}` }).waitFor();
            // Run was granted, the terminal was not: its button is not offered.
            assert.equal(
                await page.getByRole('button', { name: `Open a terminal on ${servers.fx.machine.name}` }).count(),
                0,
            );
            assert.equal(await nav.getByRole('link', { name: 'Manage' }).count(), 0);
            await nav.getByRole('link', { name: 'Databases' }).click();
            await page.getByRole('link', { name: `Open console: ${servers.fx.db.name}` }).waitFor();
            assert.equal(await page.getByRole('link', { name: 'Open console: hidden' }).count(), 0);
        });
    });

    test('the admin still sees every machine and database', async () => {
        await withPage(servers.browser, 'access-admin', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Databases' }).click();
            await page.getByRole('link', { name: 'Open console: hidden' }).waitFor();
            await page.getByRole('link', { name: `Open console: ${servers.fx.db.name}` }).waitFor();
        });
    });
});
