import assert from 'node:assert/strict';
import { ENGINE, openPage as openBuiltPage, runOn } from './harness.mjs';

/** The page at 1400x900, dark by default; `requests` lists the URL of every request it makes. */
async function openPage(env, { colorScheme = 'dark', ...opts } = {}) {
  const requests = [];
  const p = await openBuiltPage(env, { ...opts, context: { colorScheme }, setUp: (page) => page.on('request', (r) => requests.push(r.url())) });
  return { ...p, requests };
}

const tabTitles = (page) => page.getByTestId('tab-title').allInnerTexts();
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const cssVar = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const rootTheme = (page) =>
  page.evaluate(() => ({ attr: document.documentElement.getAttribute('data-theme'), dark: document.documentElement.classList.contains('dark') }));

const withPage = async (env, opts, fn) => runOn(await openPage(env, opts), fn);

export const tests = [
  {
    name: 'first start without an engine: empty lists, one new tab, the wizard',
    engine: 'none',
    run: (env) =>
      withPage(env, { onboarded: false }, async ({ page }) => {
        await env.waitFor(async () => (await tabTitles(page)).length === 1, 'one tab');
        assert.deepEqual(await tabTitles(page), ['Untitled Request']);
        assert.equal(await page.getByTestId('tree').locator('[data-testid=tree-folder], [data-testid=tree-request]').count(), 0);
        assert.equal(await page.getByTestId('env-picker-label').innerText(), 'No Environment');
        assert.ok(await page.getByTestId('dialog-onboarding').isVisible(), 'first-run wizard is open');
        // Without an engine the local finish cannot send its configuration: the wizard stays.
        await page.getByRole('button', { name: 'Get Started' }).click();
        await page.getByTestId('wizard-error').waitFor();
        assert.ok(await page.getByTestId('dialog-onboarding').isVisible(), 'the wizard stays after a failed finish');
        assert.equal(await stored(page, 'ombrix_onboarded'), null);
        assert.equal(await page.getByTestId('app-error').count(), 0);
      }),
  },
  {
    name: 'first start against the engine: workspace lists and the active environment',
    engine: 'running',
    run: async (env) => {
      const res = await fetch(`${ENGINE}/api/collections`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: 'E2E Folder', workspace_id: 'local-default', parent_id: null }),
      });
      assert.ok(res.ok, `seeding a collection answered ${res.status}`);
      await withPage(env, { onboarded: true }, async ({ page }) => {
        await page.getByTestId('tree').getByText('E2E Folder').waitFor();
        await env.waitFor(async () => (await page.getByTestId('env-picker-label').innerText()) === 'Localhost', 'the active environment');
        assert.deepEqual(await tabTitles(page), ['Untitled Request']);
        assert.equal(await page.getByTestId('dialog-onboarding').count(), 0, 'onboarded: no wizard');
        assert.deepEqual(await page.evaluate(() => window.__ombrix.environment.getState().getInterpolatedVariables()), {
          base_url: 'https://httpbin.org',
        });
      });
    },
  },
  {
    name: 'environment picker: choosing none deactivates it on the engine',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await env.waitFor(async () => (await page.getByTestId('env-picker-label').innerText()) !== 'No Environment', 'an active environment');
        await page.getByTestId('env-picker').click();
        await page.getByTestId('env-menu').getByRole('button', { name: 'No Environment' }).click();
        await env.waitFor(async () => (await page.getByTestId('env-picker-label').innerText()) === 'No Environment', 'no environment');
        const envs = await (await fetch(`${ENGINE}/api/environments?workspace_id=local-default`)).json();
        assert.equal(envs[0].is_active, 0);
        await page.getByTestId('env-picker').click();
        await page.getByTestId('env-menu').getByRole('button', { name: envs[0].name }).click();
        await env.waitFor(async () => (await page.getByTestId('env-picker-label').innerText()) === envs[0].name, 'reactivated');
      }),
  },
  {
    name: 'tabs: Mod+T opens, Mod+W closes, the last close leaves a new tab',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await env.waitFor(async () => (await tabTitles(page)).length === 1, 'the first tab');
        await page.locator('body').click();
        await page.keyboard.press('Control+t');
        await page.keyboard.press('Control+t');
        assert.equal((await tabTitles(page)).length, 3);
        await page.keyboard.press('Control+Shift+T');
        await page.keyboard.press('Control+Shift+W');
        assert.equal((await tabTitles(page)).length, 3, 'Mod+Shift+T and Mod+Shift+W do nothing');
        const ids = await page.getByTestId('tab').evaluateAll((els) => els.map((e) => e.dataset.tabId));
        await page.getByTestId('tab').nth(1).click();
        await page.keyboard.press('Control+w');
        assert.deepEqual(await page.getByTestId('tab').evaluateAll((els) => els.map((e) => e.dataset.tabId)), [ids[0], ids[2]]);
        assert.equal(await page.locator('[data-testid=tab][data-active=true]').getAttribute('data-tab-id'), ids[2]);
        await page.keyboard.press('Control+w');
        await page.keyboard.press('Control+w');
        const left = await page.getByTestId('tab').evaluateAll((els) => els.map((e) => e.dataset.tabId));
        assert.equal(left.length, 1);
        assert.ok(!ids.includes(left[0]), 'a new tab replaced the last one');
        assert.deepEqual(await tabTitles(page), ['Untitled Request']);
        await page.keyboard.press('Control+s');
        assert.ok(await page.getByTestId('dialog-save-request').isVisible(), 'saving a new tab opens the save dialog');
      }),
  },
  {
    name: 'tabs: a saved request and a history entry open once each',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await env.waitFor(async () => (await tabTitles(page)).length === 1, 'the first tab');
        const saved = await page.evaluate(async () => {
          const tabs = window.__ombrix.tabs.getState();
          await tabs.saveTabWithDetails('Saved via e2e', null);
          return window.__ombrix.tabs.getState().activeTabId;
        });
        await page.getByTestId('tree').getByText('Saved via e2e').waitFor();
        const req = (await (await fetch(`${ENGINE}/api/requests?workspace_id=local-default`)).json()).find((r) => r.id === saved);
        assert.ok(req, 'the engine holds the saved request');
        await page.evaluate((r) => {
          const tabs = window.__ombrix.tabs.getState();
          tabs.openRequestTab(r);
          tabs.openRequestTab(r);
          const h = { id: 'h-1', method: 'GET', url: 'http://127.0.0.1:1/x', status_code: 418, duration_ms: 1, response_size_bytes: 0, executed_at: Date.now() };
          tabs.openHistoryTab(h);
          tabs.openHistoryTab(h);
        }, req);
        assert.deepEqual(await tabTitles(page), ['Saved via e2e', 'http://127.0.0.1:1/x']);
      }),
  },
  {
    name: 'shortcuts: Mod+Enter sends once but never a socket session; Mod+Shift+S is save as',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page, requests }) => {
        const sends = () => requests.filter((u) => u === `${ENGINE}/api/requests/execute`).length;
        await env.waitFor(async () => (await tabTitles(page)).length === 1, 'the first tab');
        await page.locator('body').click();
        await page.keyboard.press('Control+Enter');
        await page.keyboard.press('Control+Shift+Enter');
        await env.waitFor(async () => sends() === 2, 'two sends');
        for (const [field, value] of [['method', 'WS'], ['url', 'wss://127.0.0.1:9/socket']]) {
          await page.evaluate(
            ([f, v]) => {
              const tabs = window.__ombrix.tabs.getState();
              tabs.createNewTab();
              window.__ombrix.tabs.getState().updateActiveField(f, v);
            },
            [field, value],
          );
          await page.keyboard.press('Control+Enter');
          // A send marks its tab as executing before its first wait, so an untouched tab shows none began.
          const t = await page.evaluate(() => {
            const s = window.__ombrix.tabs.getState();
            const a = s.tabs.find((x) => x.id === s.activeTabId);
            return { executing: a.isExecuting, response: a.response, error: a.error };
          });
          assert.deepEqual(t, { executing: false, response: null, error: null }, `no send for a socket session (${field})`);
        }
        await page.waitForLoadState('networkidle');
        assert.equal(sends(), 2, 'socket sessions are not sent');

        const id = await page.evaluate(async () => {
          await window.__ombrix.tabs.getState().saveTabWithDetails('Shortcut request', null);
          return window.__ombrix.tabs.getState().activeTabId;
        });
        await page.keyboard.press('Control+s');
        assert.equal(await page.getByTestId('dialog-save-request').count(), 0, 'a saved request saves at once');
        await page.keyboard.press('Control+Shift+S');
        await page.getByTestId('dialog-save-request').waitFor();
        assert.equal(await page.evaluate(() => window.__ombrix.tabs.getState().activeTabId), id);
      }),
  },
  {
    name: 'themes: the mode and the configuration survive a reload, before the script runs too',
    engine: 'running',
    run: (env) =>
      withPage(env, { colorScheme: 'dark' }, async ({ page }) => {
        assert.deepEqual(await rootTheme(page), { attr: 'dark', dark: true });
        await page.getByTestId('theme-toggle').click();
        assert.deepEqual(await rootTheme(page), { attr: 'light', dark: false });
        assert.equal(await stored(page, 'ombrix_theme'), 'light');
        assert.equal(await cssVar(page, '--bg-canvas'), '#f8fafc');
        await page.evaluate(() => window.__ombrix.theme.getState().updateThemeConfig('accentColor', 'blue'));
        await page.evaluate(() => window.__ombrix.theme.getState().updateThemeConfig('lightPalette', 'nord'));
        await page.reload();
        await page.getByTestId('app').waitFor();
        assert.deepEqual(await rootTheme(page), { attr: 'light', dark: false });
        assert.equal(await cssVar(page, '--brand-primary'), '#2563eb');
        assert.equal(await cssVar(page, '--bg-canvas'), '#eceff4');
        assert.equal(await page.getByTestId('theme-toggle').getAttribute('title'), 'Theme: Light (Click to switch)');

        // With the script refused, only the start page's own inline step can set the mode.
        await page.route('**/assets/index.js', (r) => r.abort());
        await page.reload();
        assert.deepEqual(await rootTheme(page), { attr: 'light', dark: false });
        await page.unroute('**/assets/index.js');
        await page.reload();
        await page.getByTestId('app').waitFor();

        // System mode follows the OS preference as it changes.
        await page.getByTestId('theme-toggle').click();
        assert.equal(await page.evaluate(() => window.__ombrix.theme.getState().theme), 'system');
        assert.deepEqual(await rootTheme(page), { attr: 'dark', dark: true });
        await page.emulateMedia({ colorScheme: 'light' });
        await env.waitFor(async () => (await rootTheme(page)).attr === 'light', 'the light OS preference');
        assert.equal(await cssVar(page, '--bg-canvas'), '#eceff4');
        await page.reload();
        await page.getByTestId('app').waitFor();
        assert.deepEqual(await rootTheme(page), { attr: 'light', dark: false });
      }),
  },
  {
    name: 'dividers: widths are bounded, stored, restored and reset',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const box = async (id) => (await page.getByTestId(id).boundingBox()) ?? assert.fail(`no ${id}`);
        const drag = async (id, toX) => {
          const b = await box(id);
          const y = b.y + b.height / 2;
          await page.mouse.move(b.x + b.width / 2, y);
          await page.mouse.down();
          assert.ok(await page.getByTestId('drag-cover').isVisible(), 'a cover takes the pointer while dragging');
          await page.mouse.move(toX, y, { steps: 6 });
          await page.mouse.up();
          assert.equal(await page.getByTestId('drag-cover').count(), 0);
        };
        assert.equal((await box('sidebar-box')).width, 288);
        await drag('sidebar-divider', 1000);
        assert.equal((await box('sidebar-box')).width, 600);
        assert.equal(await stored(page, 'ombrix_sidebar_width'), '600');
        await drag('sidebar-divider', 40);
        assert.equal((await box('sidebar-box')).width, 180);
        await drag('sidebar-divider', 333);
        assert.equal(await stored(page, 'ombrix_sidebar_width'), '333');

        const row = await box('editor-row');
        const target = row.x + row.width / 3;
        await drag('editor-divider', target);
        const pct = Number(await stored(page, 'ombrix_editor_split_pct'));
        assert.ok(Math.abs(pct - 100 / 3) < 1, `editor share ${pct}`);
        assert.ok(!Number.isInteger(pct), 'the share keeps its fraction');
        await page.reload();
        await page.getByTestId('app').waitFor();
        assert.equal((await box('sidebar-box')).width, 333);
        const pane = await box('editor-pane');
        const row2 = await box('editor-row');
        assert.ok(Math.abs((pane.width / row2.width) * 100 - pct) < 0.5, 'editor share restored');

        await drag('editor-divider', row2.x + row2.width - 5);
        assert.equal(await stored(page, 'ombrix_editor_split_pct'), '75');
        await page.getByTestId('editor-divider').dblclick();
        assert.equal(await stored(page, 'ombrix_editor_split_pct'), '50');
        await page.getByTestId('sidebar-divider').dblclick();
        assert.equal(await stored(page, 'ombrix_sidebar_width'), '288');
        assert.equal((await box('sidebar-box')).width, 288);
      }),
  },
  {
    name: 'dividers: stored sizes out of bounds open clamped',
    engine: 'running',
    run: (env) =>
      withPage(env, { storage: { ombrix_sidebar_width: '1000', ombrix_editor_split_pct: '90' } }, async ({ page }) => {
        assert.equal((await page.getByTestId('sidebar-box').boundingBox()).width, 600);
        assert.equal(await page.getByTestId('editor-pane').evaluate((el) => el.style.width), '75%');
        assert.ok((await page.getByTestId('response-viewer').boundingBox()).width >= 280, 'the response pane keeps its minimum');
      }),
  },
  {
    name: 'session token: never readable from page storage, and back after a reload',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const TOKEN = 'e2e-Session-Token-7f3a9c1d2b';
        await page.evaluate(async (t) => {
          const o = window.__ombrix;
          await o.connectionReady;
          o.connection.getState().setAuth(t, 'e2e@example.test', 'E2E User');
          await o.tokenWritesSettled();
        }, TOKEN);
        const dump = await page.evaluate(() => JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage }, cookie: document.cookie }));
        const b64 = Buffer.from(TOKEN).toString('base64');
        for (const needle of [TOKEN, b64, b64.slice(0, 16), encodeURIComponent(TOKEN)]) {
          assert.ok(!dump.includes(needle), `page storage shows ${needle}`);
        }
        assert.ok((await stored(page, 'ombrix_auth_token'))?.length > 0, 'a sealed token is stored');
        const key = await page.evaluate(
          () =>
            new Promise((resolve, reject) => {
              const open = indexedDB.open('ombrix_vault');
              open.onerror = () => reject(open.error);
              open.onsuccess = () => {
                const get = open.result.transaction('keys').objectStore('keys').getAll();
                get.onsuccess = async () => {
                  const k = get.result[0];
                  let exported = true;
                  try {
                    await crypto.subtle.exportKey('raw', k);
                  } catch {
                    exported = false;
                  }
                  resolve({ type: k?.type, extractable: k?.extractable, exported });
                };
              };
            }),
        );
        assert.deepEqual(key, { type: 'secret', extractable: false, exported: false });

        await page.reload();
        await page.getByTestId('app').waitFor();
        const state = await page.evaluate(async () => {
          await window.__ombrix.connectionReady;
          const s = window.__ombrix.connection.getState();
          return { authToken: s.authToken, userEmail: s.userEmail, userName: s.userName };
        });
        assert.deepEqual(state, { authToken: TOKEN, userEmail: 'e2e@example.test', userName: 'E2E User' });

        await page.evaluate(() => localStorage.setItem('ombrix_auth_token', 'e2e-Session-Token-clear'));
        await page.reload();
        await page.getByTestId('app').waitFor();
        assert.equal(await page.evaluate(async () => (await window.__ombrix.connectionReady, window.__ombrix.connection.getState().authToken)), '');
      }),
  },
  {
    name: "code editor and fonts: loaded from the page's own files, offline",
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page, requests }) => {
        const fonts = await page.evaluate(async () => {
          await document.fonts.ready;
          return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, ''));
        });
        assert.ok(fonts.includes('Geist'), `loaded fonts: ${fonts.join(', ')}`);
        assert.ok(requests.some((u) => u.endsWith('/assets/geist-latin-wght-normal.woff2')), 'Geist came from the page files');
        const created = await page.evaluate(async () => {
          const monaco = await window.__ombrix.loadMonaco();
          const host = document.createElement('div');
          host.style.cssText = 'width:400px;height:200px';
          document.body.appendChild(host);
          const ed = monaco.editor.create(host, { value: '{"a": 1}', language: 'json' });
          const value = ed.getValue();
          const drawn = !!host.querySelector('.monaco-editor');
          ed.dispose();
          host.remove();
          return { value, drawn };
        });
        assert.deepEqual(created, { value: '{"a": 1}', drawn: true });
        const origin = new URL(env.pageUrl).origin;
        const editorFiles = requests.filter((u) => u.includes('/monaco/vs/'));
        assert.ok(editorFiles.length > 0, 'editor files were requested');
        assert.ok(editorFiles.every((u) => u.startsWith(origin + '/')), 'every editor file comes from the page origin');
      }),
  },
];
