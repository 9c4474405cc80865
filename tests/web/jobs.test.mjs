// A fleet job from the page: three machines (two that answer, one that does not), the results
// arriving in the grid, one machine's output, and a rerun on the one that failed.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { fixturesAndBrowser, logIn, withPage } from './harness.mjs';

const servers = fixturesAndBrowser();

describe('jobs', () => {
    test('a job on three machines: results arrive, one machine opens, the failed one runs again', async () => {
        await withPage(servers.browser, 'jobs', async (page) => {
            await logIn(page, servers.fx);
            await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Jobs' }).click();
            // A group of web-1, made through the API with the page's own sign-in.
            await page.evaluate(async (machineId) => {
                const raw = localStorage.getItem('opsconsole.token');
                let token = raw;
                try {
                    token = JSON.parse(raw).token ?? raw;
                } catch {}
                const headers = { Authorization: token, 'Content-Type': 'application/json' };
                const made = await fetch('/api/admin/asset-groups', {
                    method: 'POST',
                    headers,
                    body: JSON.stringify({ name: 'web', description: '' }),
                }).then((r) => r.json());
                await fetch(`/api/admin/asset-groups/${made.data.id}/members`, {
                    method: 'PUT',
                    headers,
                    body: JSON.stringify({ machines: [machineId], dbs: [] }),
                });
            }, servers.fx.machine.id);
            await page.reload();
            const form = page.getByRole('form', { name: 'New job' });
            await form.getByRole('button', { name: '+ web (1)' }).click();
            assert.ok(await form.getByRole('checkbox', { name: 'Choose web-1' }).isChecked());
            for (const name of ['web-2', servers.fx.brokenMachine.name]) {
                await form.getByRole('checkbox', { name: `Choose ${name}` }).check();
            }
            await form.getByText('Machines (3 chosen)').waitFor();
            await form.getByLabel('Command', { exact: true }).fill('sleep 1; echo "hello from $(hostname)"');
            await form.getByRole('button', { name: 'Run on the chosen machines' }).click();

            const grid = page.getByRole('table', { name: 'Results' });
            await grid.getByRole('row').filter({ hasText: 'web-1' }).filter({ hasText: 'OK' }).waitFor({ timeout: 20000 });
            await grid.getByRole('row').filter({ hasText: 'web-2' }).filter({ hasText: 'OK' }).waitFor({ timeout: 20000 });
            await grid.getByRole('row').filter({ hasText: servers.fx.brokenMachine.name }).filter({ hasText: 'Unreachable' }).waitFor({ timeout: 20000 });
            assert.match(await grid.getByRole('row').filter({ hasText: 'web-1' }).innerText(), /hello from/);

            await grid.getByRole('button', { name: 'web-2' }).click();
            const detail = page.getByRole('article', { name: 'Result on web-2' });
            assert.match(await detail.getByLabel('Standard output', { exact: true }).innerText(), /^hello from \S+\n?$/);

            const first = await page.getByRole('heading', { name: /^Job \d+$/ }).innerText();
            await page.getByRole('button', { name: 'Run again on the 1 not OK' }).click();
            await page.getByRole('heading', { name: /^Job \d+$/ }).filter({ hasNotText: first }).waitFor();
            const rerun = page.getByRole('table', { name: 'Results' });
            await rerun.getByRole('row').filter({ hasText: servers.fx.brokenMachine.name }).filter({ hasText: 'Unreachable' }).waitFor({ timeout: 20000 });
            assert.equal(await rerun.getByRole('row').count(), 2);  // the head and one machine
        });
    });
});
