// The window around the editor, in the built page against the real engine: what the
// window-wide keys do behind a dialog, the side panel's dialogs, a burst of WebSocket frames,
// the URL row's room, what a save reads back from the engine, and the tab strip's scrolling.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { createFolder, createRequest, listRequests, startBurstServer, startFixtureServer } from '../testkit/index.mjs';
import { engineJson, withPage } from './harness.mjs';

const SHOTS = process.env.OMBRIX_E2E_SHOTS;

const openDialogName = (page) => page.evaluate(() => window.__ombrix.dialogs.getState().openDialog?.name ?? null);
const activeTab = (page) =>
  page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return { count: s.tabs.length, id: t?.id, isDirty: t?.isDirty, executing: !!t?.isExecuting, response: t?.response ?? null, url: t?.request?.url };
  });
const folderRow = (page, name) => page.getByTestId('tree-folder').filter({ has: page.getByTitle(name, { exact: true }) });
const requestRow = (page, name) => page.getByTestId('tree-request').filter({ has: page.getByTitle(name, { exact: true }) });
const box = (loc) => loc.boundingBox();

async function typeUrl(page, url) {
  await page.getByTestId('url-input').fill(url);
  await page.keyboard.press('Escape');
}

/**
 * In the page: scrolls the log from its top to its end, a screen at a time, and
 * gives the `seq` of every received payload it saw drawn, in order, with the most rows drawn
 * at one time. Each step waits until the drawn rows cover the visible part of the log.
 */
function readWholeLog() {
  const log = document.querySelector('[data-testid="ws-log"]');
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const covered = () => {
    const rows = log.querySelectorAll('[data-testid="ws-message"]');
    if (rows.length === 0) return false;
    const view = log.getBoundingClientRect();
    const first = rows[0].getBoundingClientRect();
    const last = rows[rows.length - 1].getBoundingClientRect();
    const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
    return first.top <= view.top + 1 && (last.bottom >= view.bottom - 1 || atEnd);
  };
  return (async () => {
    const seen = [];
    let most = 0;
    log.scrollTop = 0;
    for (;;) {
      await frame();
      for (let i = 0; i < 600 && !covered(); i++) await frame();
      const rows = [...log.querySelectorAll('[data-testid="ws-message"]')];
      most = Math.max(most, rows.length);
      const view = log.getBoundingClientRect();
      for (const row of rows) {
        const r = row.getBoundingClientRect();
        if (r.bottom <= view.top || r.top >= view.bottom || row.dataset.direction !== 'received') continue;
        const seq = JSON.parse(row.querySelector('[data-testid="ws-payload"]').textContent).seq;
        // Rows seen in the step before come again at the top; one out of order is lost, and shows.
        if (seen.length === 0 || seq > seen[seen.length - 1]) seen.push(seq);
      }
      if (log.scrollTop + log.clientHeight >= log.scrollHeight - 1) return { seen, most };
      log.scrollTop += Math.max(1, log.clientHeight - 24);
    }
  })();
}

export const dialogsAndLayoutTests = [
  {
    name: 'dialogs and layout: window-wide keys do nothing behind an open dialog, and nothing replaces the first-run wizard',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'] }, async ({ page }) => {
          await typeUrl(page, `${fixture.url}/small`);
          const before = await activeTab(page);
          await page.getByTestId('env-picker').click();
          await page.getByText('Manage Environments...').click();
          const manager = page.getByTestId('dialog-environments');
          await manager.waitFor();
          await page.getByTestId('env-globals').click();
          await page.getByTestId('env-add-row').click();
          const key = page.getByTestId('env-var-key').last();
          await key.fill('typed_but_unsaved');

          for (const combo of ['Control+s', 'Control+Shift+S', 'Control+Enter', 'Meta+Enter', 'Control+t', 'Control+w']) {
            await key.press(combo);
            // Each binding acts before its key press returns: a send marks its tab at once.
            assert.equal(await openDialogName(page), 'environments', `${combo} leaves the environment manager open`);
            const now = await activeTab(page);
            assert.deepEqual([now.count, now.id, now.executing, now.response], [before.count, before.id, false, null], `${combo} acts behind the dialog`);
          }
          assert.equal(await page.getByTestId('dialog-save-request').count(), 0);
          assert.equal(await key.inputValue(), 'typed_but_unsaved', 'the typed row is still there');

          // Without the dialog the same key sends: exactly once, so none of the presses above did.
          await page.evaluate(() => window.__ombrix.dialogs.getState().closeDialog('environments'));
          await manager.waitFor({ state: 'detached' });
          await page.locator('body').press('Control+Enter');
          await env.waitFor(async () => (await activeTab(page)).response !== null, 'the send');
          assert.equal(fixture.received.filter((r) => r.path === '/small').length, 1);
        });

        await withPage(env, { viewport: { width: 1200, height: 800 }, onboarded: false, waitFor: ['app', 'dialog-onboarding'] }, async ({ page }) => {
          await page.getByTestId('url-input').waitFor();
          for (const combo of ['Control+s', 'Control+Shift+S', 'Control+t']) {
            await page.keyboard.press(combo);
            assert.equal(await openDialogName(page), 'onboarding', `${combo} keeps the wizard`);
          }
          // Conflicts found meanwhile wait for the wizard to be finished.
          await page.evaluate(() => window.__ombrix.sync.setState({ conflicts: [{ kind: 'request', id: 'r1', name: 'Waits' }] }));
          await page.getByTestId('dialog-onboarding').waitFor();
          assert.equal(await openDialogName(page), 'onboarding', 'the conflicts do not replace the wizard');
          assert.equal(await page.getByTestId('dialog-conflicts').count(), 0);
          await page.getByTestId('wizard-mode-local').click();
          await page.getByTestId('wizard-finish').click();
          await page.getByTestId('dialog-conflicts').waitFor();
          assert.match(await page.getByTestId('dialog-conflicts').innerText(), /Waits/);
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'dialogs and layout: the access and save-to-collection dialogs of the side panel are the one open dialog and close on Escape',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      const folder = 'Access Dialog Folder';
      await createFolder(folder);
      try {
        await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'] }, async ({ page }) => {
          const access = page.getByTestId('dialog-collection-access');
          await folderRow(page, folder).click({ button: 'right' });
          await page.getByRole('menuitem', { name: 'Kelola Akses' }).click();
          await access.waitFor();
          assert.equal(await openDialogName(page), 'collectionAccess');
          await page.keyboard.press('Escape');
          await access.waitFor({ state: 'detached' });

          // With an edit not yet saved, Escape keeps it; another dialog takes its place, never over it.
          await folderRow(page, folder).click({ button: 'right' });
          await page.getByRole('menuitem', { name: 'Kelola Akses' }).click();
          await access.waitFor();
          await access.locator('input[value="restricted"]').check();
          await page.getByTestId('access-invite').fill('someone@team.test');
          await page.getByTestId('access-invite').press('Escape');
          assert.equal(await access.count(), 1, 'Escape keeps a typed invite');
          await page.getByTestId('access-invite').fill('');
          await access.getByText('Kelola Akses Collection').click();
          await page.keyboard.press('Escape');
          assert.equal(await access.count(), 1, 'Escape keeps a changed visibility');
          await page.evaluate(() => window.__ombrix.dialogs.getState().showDialog({ name: 'settings' }));
          await page.getByTestId('dialog-settings').waitFor();
          assert.equal(await access.count(), 0, 'the access dialog is not left under the settings');
          await page.keyboard.press('Escape');
          await page.getByTestId('dialog-settings').waitFor({ state: 'detached' });

          // A history entry to save.
          await typeUrl(page, `${fixture.url}/small`);
          await page.getByTestId('send-button').click();
          await env.waitFor(async () => (await activeTab(page)).response !== null, 'the send');
          await page.getByTestId('pane-history').click();
          const card = page.getByTestId('history-card').first();
          await card.waitFor();
          await card.hover();
          await card.getByTitle('Save to Collection').click();
          const save = page.getByTestId('dialog-save-to-collection');
          await save.waitFor();
          assert.equal(await openDialogName(page), 'saveToCollection');
          await page.keyboard.press('Escape');
          await save.waitFor({ state: 'detached' });
          assert.equal(await openDialogName(page), null);
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'dialogs and layout: every frame of a 2,000-frame burst reaches the log, which draws only a window of rows',
    engine: 'running',
    run: async (env) => {
      const server = await startBurstServer();
      try {
        await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'] }, async ({ page }) => {
          await typeUrl(page, server.url);
          await page.getByTestId('websocket-panel').waitFor();
          await page.getByTestId('ws-connect').click();
          await env.waitFor(async () => (await page.getByTestId('ws-state').innerText()) === 'Connected', 'the socket to open');
          // How often the log grew, against how many frames the page drew meanwhile.
          await page.evaluate(() => {
            const w = window;
            w.__growth = { frames: 0, changes: 0, on: true };
            const tick = () => {
              if (!w.__growth.on) return;
              w.__growth.frames++;
              requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
            new MutationObserver(() => w.__growth.changes++).observe(document.querySelector('[data-testid="ws-count"]'), { subtree: true, characterData: true, childList: true });
          });
          await page.getByTestId('ws-compose').fill('burst 2000 from 0');
          await page.getByTestId('ws-send').click();
          await page.getByTestId('ws-count').getByText('Messages (2001)').waitFor({ timeout: 60_000 });
          const growth = await page.evaluate(() => ((window.__growth.on = false), window.__growth));
          assert.ok(growth.changes <= growth.frames + 2, `the log grew ${growth.changes} times in ${growth.frames} frames`);

          const { seen, most } = await page.evaluate(readWholeLog);
          assert.deepEqual(seen, Array.from({ length: 2000 }, (_, i) => i), 'every frame is in the log, in order');
          assert.ok(most < 200, `the log drew ${most} rows at once`);
          const rows = await page.getByTestId('ws-message').count();
          assert.ok(rows < 200, `${rows} rows are drawn for 2001 messages`);

          // The filter looks at all of them, drawn or not.
          await page.getByPlaceholder('Filter payload...').fill('"frame-1234"');
          await env.waitFor(async () => (await page.getByTestId('ws-message').count()) === 1, 'one match');
          assert.equal(JSON.parse(await page.getByTestId('ws-payload').innerText()).seq, 1234);
          await page.getByPlaceholder('Filter payload...').fill('frame-199');
          await env.waitFor(async () => (await page.evaluate(readWholeLog)).seen.join() === [199, 1990, 1991, 1992, 1993, 1994, 1995, 1996, 1997, 1998, 1999].join(), 'the eleven matches');
          await page.getByPlaceholder('Filter payload...').fill('');
          await page.getByRole('button', { name: 'Sent', exact: true }).click();
          assert.equal(await page.getByTestId('ws-message').count(), 1);
          assert.equal(await page.getByTestId('ws-payload').innerText(), 'burst 2000 from 0');
          await page.getByRole('button', { name: 'All', exact: true }).click();

          // A second burst joins the end and the log follows it.
          await page.getByTestId('ws-compose').fill('burst 2000 from 2000');
          await page.getByTestId('ws-send').click();
          await page.getByTestId('ws-count').getByText('Messages (4002)').waitFor({ timeout: 60_000 });
          await env.waitFor(
            () =>
              page.evaluate(() => {
                const payloads = [...document.querySelectorAll('[data-testid="ws-payload"]')];
                const last = payloads[payloads.length - 1];
                const log = document.querySelector('[data-testid="ws-log"]');
                return !!last && last.textContent.includes('"seq": 3999') && log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
              }),
            'the log to show its last message',
          );
          if (SHOTS) await page.screenshot({ path: join(SHOTS, 'ws-burst-1200x800.png') });
        });
      } finally {
        await server.close();
      }
    },
  },
  ...[
    [1200, 800],
    [900, 600],
  ].map(([width, height]) => ({
    name: `dialogs and layout: at ${width}x${height} the URL field has most of the editor's width and the variable card is drawn whole`,
    engine: 'running',
    run: async (env) => {
      const { id: envId } = await engineJson('POST', '/api/environments', {
        workspace_id: 'local-default',
        name: 'Environment For Layout',
        variables: JSON.stringify([{ key: 'base_url', value: 'http://127.0.0.1:4040', enabled: true }]),
        is_active: 1,
      });
      await engineJson('POST', `/api/environments/${encodeURIComponent(envId)}/activate?workspace_id=local-default`);
      try {
        await withPage(env, { viewport: { width, height }, waitFor: ['app', 'request-editor'] }, async ({ page }) => {
          await page.getByTestId('url-preview').waitFor();
          const pane = await box(page.getByTestId('editor-pane'));
          const field = await box(page.getByTestId('url-input'));
          assert.ok(field.width > pane.width / 2, `the URL field is ${Math.round(field.width)} of ${Math.round(pane.width)} px`);

          await page.getByTestId('variable-chip').first().hover();
          const card = page.getByTestId('variable-card');
          await card.waitFor();
          assert.match(await card.innerText(), /Scope: Environment \(Environment For Layout\)/);
          if (SHOTS) await page.screenshot({ path: join(SHOTS, `variable-card-${width}x${height}.png`) });
          // Every corner of the card is the card on screen: nothing around the chip cuts it off.
          const hits = await card.evaluate((el) => {
            el.style.pointerEvents = 'auto';
            const r = el.getBoundingClientRect();
            const inset = 3;
            const points = [
              [r.left + inset, r.top + inset],
              [r.right - inset, r.top + inset],
              [r.left + inset, r.bottom - inset],
              [r.right - inset, r.bottom - inset],
            ];
            const inside = r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
            return { inside, corners: points.map(([x, y]) => el.contains(document.elementFromPoint(x, y))) };
          });
          assert.deepEqual(hits, { inside: true, corners: [true, true, true, true] });
        });
      } finally {
        await engineJson('DELETE', `/api/environments/${encodeURIComponent(envId)}`);
      }
    },
  })),
  {
    name: 'dialogs and layout: a save posts the one request and reads no list back; the side panel shows what was saved',
    engine: 'running',
    run: async (env) => {
      const folder = await createFolder('Save Path Folder');
      const other = await createFolder('Save Path Other');
      const id = await createRequest('Save path request', folder, { body_type: 'raw', body: 'x'.repeat(200_000) });
      const calls = [];
      const setUp = (page) => page.on('request', (r) => calls.push(`${r.method()} ${new URL(r.url()).pathname}`));
      await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'], setUp }, async ({ page }) => {
        await folderRow(page, 'Save Path Folder').click();
        await requestRow(page, 'Save path request').click();
        await env.waitFor(async () => (await activeTab(page)).id === id, 'the request tab');
        await typeUrl(page, 'http://127.0.0.1:9/saved-by-key');
        // The engine calls the page made since `from`, up to a mark: the page's own fetch of /health,
        // which comes after anything it had asked before.
        const apiCallsSince = async (from) => {
          await page.evaluate(() => fetch('http://127.0.0.1:4040/health'));
          return calls.slice(from, calls.lastIndexOf('GET /health')).filter((c) => c.includes(' /api/'));
        };
        const from = calls.length;
        await page.locator('body').press('Control+s');
        await env.waitFor(async () => (await activeTab(page)).isDirty === false, 'the save');
        assert.deepEqual(await apiCallsSince(from), ['POST /api/requests'], 'one post, no list read again');
        assert.equal((await listRequests()).find((r) => r.id === id).url, 'http://127.0.0.1:9/saved-by-key');
        const stored = await page.evaluate((rid) => window.__ombrix.workspace.getState().requests.find((r) => r.id === rid), id);
        assert.equal(stored.url, 'http://127.0.0.1:9/saved-by-key');
        assert.equal(stored.body.length, 200_000);

        // Save As under a new name into another folder: a new request there, in the tree as well;
        // the original stays where it was.
        const from2 = calls.length;
        await page.getByTitle('Save As... (Cmd+Shift+S)').click();
        const dialog = page.getByTestId('dialog-save-request');
        await dialog.waitFor();
        await dialog.getByPlaceholder('Contoh: Get User Profile, Login Authentication').fill('Save path renamed');
        await dialog.locator('select').selectOption(other);
        await dialog.getByRole('button', { name: 'Simpan Request' }).click();
        await dialog.waitFor({ state: 'detached' });
        await folderRow(page, 'Save Path Other').click();
        await requestRow(page, 'Save path renamed').waitFor();
        await requestRow(page, 'Save path request').waitFor();
        // A new tab saved for the first time joins the tree too.
        await page.getByTestId('new-tab').click();
        await page.locator('body').press('Control+s');
        await dialog.waitFor();
        await dialog.getByPlaceholder('Contoh: Get User Profile, Login Authentication').fill('Save path brand new');
        await dialog.locator('select').selectOption(other);
        await dialog.getByRole('button', { name: 'Simpan Request' }).click();
        await dialog.waitFor({ state: 'detached' });
        await requestRow(page, 'Save path brand new').waitFor();
        assert.deepEqual(await apiCallsSince(from2), ['POST /api/requests', 'POST /api/requests'], 'saves through the dialog read no list back either');
        const rows = (await listRequests()).filter((r) => r.name.startsWith('Save path'));
        assert.deepEqual(rows.map((r) => [r.name, r.collection_id]).sort(), [
          ['Save path brand new', other],
          ['Save path renamed', other],
          ['Save path request', folder],
        ]);
        // What the tree was drawn from is what the engine lists, row for row.
        const mine = await page.evaluate(() => window.__ombrix.workspace.getState().requests.filter((r) => r.name.startsWith('Save path')));
        assert.deepEqual(
          mine.map((r) => [r.id, r.name, r.collection_id, r.url]),
          rows.map((r) => [r.id, r.name, r.collection_id, r.url]),
        );
      });
    },
  },
  {
    name: 'dialogs and layout: the active tab is scrolled into view whenever it changes',
    engine: 'running',
    run: async (env) => {
      const folder = await createFolder('Tab Strip Folder');
      await createRequest('Strip first', folder);
      await createRequest('Strip last', folder);
      await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'] }, async ({ page }) => {
        const strip = page.getByTestId('tab-strip');
        const active = page.locator('[data-testid=tab][data-active=true]');
        // Once the strip marks the tab active it has been laid out, scrolling included.
        const shownWhenActive = async (title, count) => {
          await page.locator('[data-testid=tab][data-active=true] [data-testid=tab-title]').getByText(title, { exact: true }).waitFor();
          if (count !== undefined) await env.waitFor(async () => (await page.getByTestId('tab').count()) === count, `${count} tabs`);
          const s = await box(strip);
          const t = await box(active);
          return t.x >= s.x - 1 && t.x + t.width <= s.x + s.width + 1;
        };
        // The folder's own tab opens with it: the new untouched tab, the folder, then the request.
        await folderRow(page, 'Tab Strip Folder').click();
        await requestRow(page, 'Strip first').click();
        assert.ok(await shownWhenActive('Strip first', 3));
        for (let i = 0; i < 16; i++) {
          await page.getByTestId('new-tab').click();
          assert.ok(await shownWhenActive('Untitled Request', 4 + i), `new tab ${i + 1} is in view`);
        }
        await requestRow(page, 'Strip last').click();
        assert.ok(await shownWhenActive('Strip last', 20), 'a request opened from the side panel is in view');
        // Back to a tab far to the left, also from the side panel.
        await requestRow(page, 'Strip first').click();
        assert.ok(await shownWhenActive('Strip first', 20), 'an open tab chosen again is in view');
        await strip.evaluate((el) => (el.scrollLeft = el.scrollWidth));
        await page.locator('body').press('Control+w');
        // Closing it makes its right neighbour active, far left while the strip shows its end.
        assert.ok(await shownWhenActive('Untitled Request', 19), 'the tab after a close is in view');
      });
    },
  },
];
