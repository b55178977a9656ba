// What the user types stays where it was typed and is stored as typed; failures are said as
// failures. Typing key by key in Debian's Chromium against the real engine; what is stored is
// read back from the engine's API.
import assert from 'node:assert/strict';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { clickSend, closedPort, engineJson, openPage, runOn, shot } from './harness.mjs';
import { createFolder, createRequest, listFolders, listRequests } from '../testkit/seed.mjs';

const W = 'local-default';

const withPage = async (env, opts, fn) => runOn(await openPage(env, { viewport: { width: 1200, height: 800 }, ...opts }), fn);

const activeRequest = (page) =>
  page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)?.request;
  });

const reloadWorkspace = (page) => page.evaluate(() => window.__ombrix.workspace.getState().loadData());

async function openSaved(page, id) {
  await reloadWorkspace(page);
  // The page's list may lack bodies and scripts: the tab opens on the stored record in full.
  const full = (await listRequests()).find((x) => x.id === id);
  await page.evaluate((r) => window.__ombrix.tabs.getState().openRequestTab(r), full);
}

const storedRequest = async (id) => (await listRequests()).find((r) => r.id === id);

/** Keys and values of a parameter or header table as drawn, top to bottom. */
const tableRows = (page, field) =>
  page
    .getByTestId(`${field}-table`)
    .getByTestId('kv-row')
    .evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('input')].map((i) => i.value)));

const focusedCell = (page, field) =>
  page.evaluate((f) => {
    const rows = [...document.querySelectorAll(`[data-testid="${f}-table"] [data-testid="kv-row"]`)];
    for (let i = 0; i < rows.length; i++) {
      const cells = [...rows[i].querySelectorAll('input')];
      const c = cells.indexOf(document.activeElement);
      if (c >= 0) return [i, c];
    }
    return null;
  }, field);

async function typeInto(locator, text) {
  await locator.click();
  await locator.page().keyboard.press('End');
  await locator.page().keyboard.type(text);
}

const activeEnvironmentName = async () => (await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.is_active === 1 || e.is_active === true)?.name ?? null;

const envVariableKeys = async () =>
  (await engineJson('GET', `/api/environments?workspace_id=${W}`)).flatMap((e) => JSON.parse(e.variables || '[]').map((v) => v.key));

/** What the tab strip shows of each tab but the first empty one: title, method label, dirty mark, active. */
const tabStrip = (page) =>
  page.getByTestId('tab').evaluateAll((tabs) =>
    tabs.filter((t) => t.querySelector('[data-testid="tab-title"]')?.textContent !== 'Untitled Request').map((t) => ({
      title: t.querySelector('[data-testid="tab-title"]')?.textContent,
      method: t.textContent.replace(t.querySelector('[data-testid="tab-title"]')?.textContent ?? '', '').trim(),
      dirty: !!t.querySelector('[data-testid="tab-dirty"]'),
      active: t.dataset.active === 'true',
    })),
  );

export const typedWorkTests = [
  {
    name: 'typed work: a URL typed key by key arrives whole in the tab and the saved request; the table, labels and strip follow',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const id = await createRequest('Typed URL', null, { url: 'http://127.0.0.1:1/old', params: '{"kept":"1"}' });
        await openSaved(page, id);
        await page.getByTestId('subtab-params').click();
        assert.deepEqual(await tabStrip(page), [{ title: 'Typed URL', method: 'GET', dirty: false, active: true }]);

        const typed = 'http://127.0.0.1:1/typed/path?q=1&r={{nope}}&s=two words';
        const input = page.getByTestId('url-input');
        await input.click();
        await page.keyboard.press('ControlOrMeta+a');
        await page.keyboard.press('Backspace');
        // The first key marks the tab; the strip shows it before the rest is typed.
        await page.keyboard.type(typed.slice(0, 1));
        assert.deepEqual(await tabStrip(page), [{ title: 'Typed URL', method: 'GET', dirty: true, active: true }]);
        await page.keyboard.type(typed.slice(1));
        await page.keyboard.press('Escape');
        assert.equal(await input.inputValue(), typed);
        assert.equal((await activeRequest(page)).url, typed);
        assert.equal(await page.getByTestId('url-preview-text').innerText(), typed);
        assert.equal(await page.locator('[data-testid="url-highlight"] [data-resolved="false"]').innerText(), '{{nope}}');

        // The query typed in the URL is not read into the table, nor the table into the URL.
        assert.deepEqual(await tableRows(page, 'params'), [['kept', '1']]);
        assert.equal(await page.getByTestId('subtab-params').innerText(), 'Params (1)');
        await page.getByRole('button', { name: 'Add Param' }).click();
        await typeInto(page.getByTestId('kv-row').last().getByPlaceholder('Key'), 'added');
        assert.equal(await page.getByTestId('subtab-params').innerText(), 'Params (2)');
        assert.equal(await input.inputValue(), typed);

        await page.getByTestId('save-button').click();
        await env.waitFor(async () => (await storedRequest(id)).url === typed, 'the typed URL to be stored');
        const stored = await storedRequest(id);
        assert.deepEqual(JSON.parse(stored.params), { kept: '1', added: '' });
        await env.waitFor(async () => !(await tabStrip(page))[0].dirty, 'the dirty mark to go after the save');

        // A method picked after typing works on the URL as typed, and the strip follows the method.
        await page.getByTestId('method-select').selectOption('WS');
        await page.getByTestId('websocket-panel').waitFor();
        assert.equal((await activeRequest(page)).url, typed.replace('http://', 'ws://'));
        assert.deepEqual(await tabStrip(page), [{ title: 'Typed URL', method: 'WS', dirty: true, active: true }]);
      }),
  },
  {
    name: 'typed work: typing marks and names only the tab typed in; the other tabs keep their marks',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const first = await createRequest('First tab', null, { url: 'http://127.0.0.1:1/first' });
        const second = await createRequest('Second tab', null, { url: 'http://127.0.0.1:1/second', method: 'POST' });
        await openSaved(page, first);
        await openSaved(page, second);
        assert.deepEqual(await tabStrip(page), [
          { title: 'First tab', method: 'GET', dirty: false, active: false },
          { title: 'Second tab', method: 'POST', dirty: false, active: true },
        ]);
        await typeInto(page.getByTestId('url-input'), '/more');
        await typeInto(page.getByTestId('request-name'), ' renamed');
        assert.deepEqual(await tabStrip(page), [
          { title: 'First tab', method: 'GET', dirty: false, active: false },
          { title: 'Second tab renamed', method: 'POST', dirty: true, active: true },
        ]);
        await page.getByTestId('tab').filter({ hasText: 'First tab' }).click();
        assert.equal(await page.getByTestId('url-input').inputValue(), 'http://127.0.0.1:1/first');
        await typeInto(page.getByTestId('url-input'), '/x');
        assert.deepEqual(await tabStrip(page), [
          { title: 'First tab', method: 'GET', dirty: true, active: true },
          { title: 'Second tab renamed', method: 'POST', dirty: true, active: false },
        ]);
        await page.getByTestId('tab').filter({ hasText: 'Second tab renamed' }).click();
        assert.equal(await page.getByTestId('url-input').inputValue(), 'http://127.0.0.1:1/second/more');
      }),
  },
  {
    name: 'typed work: editing a parameter or header name keeps every row in its place and the focus in the row typed',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const id = await createRequest('Rows in place', null, { url: 'http://127.0.0.1:1/rows' });
        await openSaved(page, id);
        for (const [field, tab, add] of [
          ['params', 'subtab-params', 'Add Param'],
          ['headers', 'subtab-headers', 'Add Header'],
        ]) {
          await page.getByTestId(tab).click();
          const table = page.getByTestId(`${field}-table`);
          const row = (i) => table.getByTestId('kv-row').nth(i).locator('input');
          await table.getByRole('button', { name: add }).click();
          await typeInto(row(0).nth(0), 'limit');
          await typeInto(row(0).nth(1), '10');
          await table.getByRole('button', { name: add }).click();
          await typeInto(row(1).nth(0), 'offset');
          await typeInto(row(1).nth(1), '5');

          // Each keystroke at the end of the first name lands in the first row.
          await typeInto(row(0).nth(0), 'sX');
          assert.deepEqual(await tableRows(page, field), [
            ['limitsX', '10'],
            ['offset', '5'],
          ], `${field}: rows after editing the first name`);
          assert.deepEqual(await focusedCell(page, field), [0, 0], `${field}: the focus stays in the name typed`);
          assert.deepEqual(Object.entries(JSON.parse((await activeRequest(page))[field])), [
            ['limitsX', '10'],
            ['offset', '5'],
          ]);

          // Clearing a name and typing a new one keeps the row, its value and the focus.
          await row(0).nth(0).click();
          await page.keyboard.press('End');
          for (let i = 0; i < 'limitsX'.length; i++) await page.keyboard.press('Backspace');
          await page.keyboard.type('page');
          assert.deepEqual(await tableRows(page, field), [
            ['page', '10'],
            ['offset', '5'],
          ], `${field}: rows after retyping the first name`);
          assert.deepEqual(await focusedCell(page, field), [0, 0]);

          // A new row given an existing name leaves the other row's value alone.
          await table.getByRole('button', { name: add }).click();
          await typeInto(row(2).nth(0), 'offset');
          assert.deepEqual((await tableRows(page, field)).slice(0, 2), [
            ['page', '10'],
            ['offset', '5'],
          ], `${field}: the other rows after a repeated name`);
          // Params keep the repeat as a second value; a header name is kept once.
          assert.deepEqual(JSON.parse((await activeRequest(page))[field]).offset, field === 'params' ? ['5', ''] : '5');
          await row(2).locator('xpath=..').locator('..').getByTitle('Remove').click();
        }
        await shot(page, 'typed-params');
        await page.getByTestId('save-button').click();
        await env.waitFor(async () => (await storedRequest(id)).params !== '{}', 'the save to reach the engine');
        const stored = await storedRequest(id);
        assert.deepEqual(Object.entries(JSON.parse(stored.params)), [
          ['page', '10'],
          ['offset', '5'],
        ]);
        assert.deepEqual(Object.entries(JSON.parse(stored.headers)), [
          ['page', '10'],
          ['offset', '5'],
        ]);
      }),
  },
  {
    name: 'typed work: a history tab renamed or starred leaves its saved request as it is, and offers no Delete',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await withPage(env, {}, async ({ page }) => {
          const original = `History source ${Date.now()}`;
          const id = await createRequest(original, null, { url: `${fixture.url}/small` });
          await openSaved(page, id);
          await clickSend(page);
          await page.evaluate(() => window.__ombrix.history.getState().loadHistory());
          await page.getByTestId('pane-history').click();
          await page.getByTestId('history-card').filter({ hasText: original }).first().click();
          await env.waitFor(() => page.evaluate(() => window.__ombrix.tabs.getState().activeTabId.startsWith('hist-')), 'the history tab');

          const name = page.getByTestId('request-name');
          await name.click();
          await page.keyboard.press('End');
          await page.keyboard.type(' edited');
          await page.keyboard.press('Enter');
          const star = page.getByTestId('request-editor').getByTitle(/Favorite request|Unfavorite request/);
          if ((await star.count()) > 0) await star.click();
          // The tab strip's own rename.
          await page.evaluate(() => {
            const s = window.__ombrix.tabs.getState();
            s.renameTab(s.activeTabId, 'Renamed in the strip');
          });
          assert.equal(await page.getByTestId('request-editor').getByTitle('Delete this request').count(), 0, 'a history tab offers no Delete');
          await page.waitForLoadState('networkidle');
          const stored = await storedRequest(id);
          assert.equal(stored?.name, original);
          assert.ok(!stored.is_favorite, 'the saved request was starred from its history tab');
          // The saved request's own tab keeps its title too.
          const titles = await page.evaluate((rid) => window.__ombrix.tabs.getState().tabs.filter((t) => t.id === rid).map((t) => t.title), id);
          assert.deepEqual(titles, [original]);
          await shot(page, 'typed-history-tab');
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'typed work: a folder made in the save dialog is the one saved into, also when an older folder has its name',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const older = await createFolder('Reports');
        const team = await createFolder('Team');
        await reloadWorkspace(page);
        await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
        await page.getByTestId('save-button').click();
        const dialog = page.getByTestId('dialog-save-request');
        await dialog.waitFor();
        await page.getByTestId('save-folder').selectOption(team);
        await dialog.getByRole('button', { name: 'Buat Folder Baru' }).click();
        await page.getByPlaceholder('Nama folder baru...').click();
        await page.keyboard.type('Reports');
        await page.keyboard.press('Enter');
        await page.getByTestId('new-folder-form').waitFor({ state: 'detached' });
        const made = (await listFolders()).find((c) => c.name === 'Reports' && c.parent_id === team);
        assert.ok(made, 'the new folder exists under Team');
        assert.notEqual(made.id, older);
        assert.equal(await page.getByTestId('save-folder').inputValue(), made.id, 'the folder just made is chosen');
        await shot(page, 'typed-save-dialog');
        await page.getByTestId('save-submit').click();
        await dialog.waitFor({ state: 'detached' });
        const savedId = (await activeRequest(page)).id;
        assert.ok(savedId, 'the tab holds the saved request');
        assert.equal((await storedRequest(savedId)).collection_id, made.id);
      }),
  },
  {
    name: 'typed work: "Edit variables" on an environment opens the manager on that environment the first time',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const asked = `Asked for ${Date.now()}`;
        await engineJson('POST', '/api/environments', { workspace_id: W, name: asked, variables: '[]', is_active: 0 });
        await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
        assert.notEqual(await activeEnvironmentName(), asked);
        await page.getByTestId('pane-environments').click();
        const row = page.getByTestId('env-row').filter({ hasText: asked });
        await row.hover();
        await row.getByTitle('Edit variables').click();
        await page.getByTestId('dialog-environments').waitFor();
        await page.waitForLoadState('networkidle');
        assert.equal(await page.getByTestId('env-name').innerText(), asked);
      }),
  },
  {
    name: 'typed work: Escape keeps the environment manager and its unsaved edits',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await page.evaluate(() => window.__ombrix.dialogs.getState().showDialog({ name: 'environments', envId: null }));
        const dialog = page.getByTestId('dialog-environments');
        await dialog.waitFor();
        await page.waitForLoadState('networkidle');
        await page.getByTestId('env-add-row').click();
        const key = page.getByTestId('env-var-key').last();
        await key.click();
        await page.keyboard.type('typed_key');
        await page.getByTestId('env-var-current').last().click();
        await page.keyboard.type('typed value');
        // Escape in the field, then with the focus on the dialog itself; two drawn frames after
        // each, the page has handled the key.
        for (const focus of [null, 'env-total']) {
          if (focus) await page.getByTestId(focus).click();
          await page.keyboard.press('Escape');
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          assert.equal(await dialog.count(), 1, 'Escape closed the dialog with unsaved edits');
        }
        await shot(page, 'typed-environment-manager');
        assert.equal(await page.getByTestId('env-var-key').last().inputValue(), 'typed_key');
        await page.getByTestId('env-save').click();
        await env.waitFor(async () => (await envVariableKeys()).includes('typed_key'), 'the typed variable to be stored');
        // Saved, nothing is lost any more: Escape closes.
        await page.getByTestId('env-total').click();
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      }),
  },
  {
    name: 'typed work: extracting into the environment with none active says so and stores nothing',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await withPage(env, {}, async ({ page }) => {
          await page.evaluate(() => window.__ombrix.environment.getState().setActiveEnvironment(null));
          assert.equal(await activeEnvironmentName(), null);
          const before = await envVariableKeys();
          const id = await createRequest('Token', null, { url: `${fixture.url}/token` });
          await openSaved(page, id);
          await clickSend(page);

          await page.getByRole('button', { name: 'Extract to Variable' }).click();
          const dialog = page.getByTestId('dialog-extract-variable');
          await dialog.waitFor();
          await page.getByTestId('extract-path').fill('token');
          await page.getByTestId('extract-name').fill('auth_token');
          await page.getByTestId('extract-keep-rule').uncheck();
          await page.getByTestId('extract-apply').click();
          await page.getByTestId('extract-error').waitFor();
          assert.match(await page.getByTestId('extract-error').innerText(), /no active environment/i);
          assert.equal(await dialog.count(), 1, 'the dialog stays open');
          await shot(page, 'typed-extract');
          await dialog.getByRole('button', { name: 'Cancel' }).click();

          // The chaining panel's "Extract Now" says the same.
          await page.getByTestId('subtab-chaining').click();
          await page.getByRole('button', { name: '+ Token (token)' }).click();
          await env.waitFor(async () => (await storedRequest(id)).settings.includes('chaining_rules'), 'the rule to be saved');
          await page.getByRole('button', { name: /Extract Now/ }).click();
          const panel = page.getByTestId('chaining-panel');
          await env.waitFor(async () => /no active environment/i.test(await panel.innerText()), 'the chaining panel to say no environment is active');
          assert.doesNotMatch(await panel.innerText(), /Successfully extracted/);
          assert.deepEqual(await envVariableKeys(), before);
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'typed work: a pre-request script that throws or runs out of time shows its error with the test results, and the send goes on',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await withPage(env, {}, async ({ page }) => {
          for (const [script, shown] of [
            ['pm.environment.set("a", "1");\nthrow new Error("boom from the script");', /boom from the script/],
            ['while (true) {}', /time limit/],
          ]) {
            const id = await createRequest('Pre fails', null, { url: `${fixture.url}/echo`, pre_request_script: script });
            const sent = fixture.received.length;
            await openSaved(page, id);
            await clickSend(page);
            assert.equal(fixture.received.length, sent + 1, 'the request was still sent');
            await page.getByTestId('view-tests').click();
            const view = page.getByTestId('tests-view');
            await view.waitFor();
            assert.match(await view.innerText(), shown);
          }
          await shot(page, 'typed-pre-request-error');
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: "typed work: a failed Sync from the top bar shows the engine's error text",
    engine: 'running',
    run: async (env) => {
      const port = await closedPort();
      await engineJson('POST', '/api/config/sync', { mode: 'onprem', server_url: `http://127.0.0.1:${port}`, auth_token: 't', workspace_id: W });
      const res = await fetch('http://127.0.0.1:4040/api/sync/now', { method: 'POST' });
      assert.equal(res.ok, false);
      const engineError = (await res.json()).error;
      assert.ok(engineError);
      await withPage(env, { storage: { ombrix_mode: 'onprem', ombrix_server_url: `http://127.0.0.1:${port}` } }, async ({ page }) => {
        await page.getByTestId('sync-button').click();
        const shown = page.getByTestId('sync-error');
        await shown.waitFor();
        assert.match(await shown.innerText(), new RegExp(engineError.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\d+/g, '\\d+')));
        await shot(page, 'typed-sync-error');
      });
    },
  },
  {
    name: 'typed work: a server URL typed before the engine answers a mode pick wins, and "Save URL" stores it',
    engine: 'running',
    run: async (env) => {
      // The engine in the mode the page stores, so the page sends nothing at start: the one post
      // held below is the mode pick's.
      await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: W });
      await withPage(env, {}, async ({ page }) => {
        // The engine's answers to the page's configuration posts wait until the test lets them go.
        const held = [];
        await page.route('**/api/config/sync', (route) => (route.request().method() === 'POST' ? held.push(route) : route.continue()));
        await page.getByTitle('Settings & Connection').click();
        await page.getByRole('button', { name: /Sync & Connection/ }).click();
        await page.getByTestId('mode-card-onprem').click();
        const field = page.getByTestId('onprem-url');
        await field.click();
        await page.keyboard.press('Control+a');
        await page.keyboard.press('Backspace');
        await page.keyboard.type('http://127.0.0.1:9/typed');
        await env.waitFor(() => held.length === 1, 'the mode pick to be sent');
        await held.shift().continue();
        await page.waitForLoadState('networkidle');
        assert.equal(await field.inputValue(), 'http://127.0.0.1:9/typed');
        await page.unroute('**/api/config/sync');
        await page.getByRole('button', { name: 'Save URL' }).click();
        await env.waitFor(async () => (await engineJson('GET', '/api/config/sync')).server_url === 'http://127.0.0.1:9/typed', 'the typed URL to reach the engine');
      });
    },
  },
  {
    name: 'typed work: the settings refuse a server URL that is not http or https',
    engine: 'running',
    run: async (env) => {
      await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: W });
      await withPage(env, {}, async ({ page }) => {
        await page.getByTitle('Settings & Connection').click();
        await page.getByRole('button', { name: /Sync & Connection/ }).click();
        await page.getByTestId('mode-card-onprem').click();
        await page.waitForLoadState('networkidle');
        const field = page.getByTestId('onprem-url');
        await field.click();
        await page.keyboard.press('Control+a');
        await page.keyboard.press('Backspace');
        await page.keyboard.type('ftp://files.example.test');
        await page.getByRole('button', { name: 'Save URL' }).click();
        await page.getByTestId('onprem-url-error').waitFor();
        await shot(page, 'typed-settings-url');
        await page.waitForLoadState('networkidle');
        assert.doesNotMatch((await engineJson('GET', '/api/config/sync')).server_url, /^ftp:/);
        assert.equal(await page.evaluate(() => window.__ombrix.connection.getState().serverUrl.startsWith('ftp:')), false);
      });
    },
  },
  {
    name: 'typed work: the first-run wizard refuses a server URL that is not http or https',
    engine: 'running',
    run: async (env) => {
      await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: W });
      await withPage(env, { onboarded: false, waitFor: [] }, async ({ page }) => {
        await page.getByTestId('wizard-mode-onprem').click();
        const field = page.getByTestId('wizard-server-url');
        await field.click();
        await page.keyboard.press('Control+a');
        await page.keyboard.press('Backspace');
        await page.keyboard.type('file:///etc/passwd');
        await page.getByRole('button', { name: /Connect to Server/ }).click();
        await page.getByTestId('wizard-error').waitFor();
        assert.match(await page.getByTestId('wizard-error').innerText(), /http/);
        assert.equal(await page.getByTestId('wizard-mode-onprem').count(), 1, 'the wizard stays open');
        await shot(page, 'typed-wizard-url');
        const config = await engineJson('GET', '/api/config/sync');
        assert.equal(config.mode, 'local');
        assert.doesNotMatch(config.server_url, /^file:/);
        assert.equal(await page.evaluate(() => localStorage.getItem('ombrix_onboarded')), null);
      });
    },
  },
];
