// What a first hour of use runs into: shortcuts inside the code editors, typing a socket
// address, Escape on the dialogs, and the editor's layout at the window's default and minimum
// sizes. Real engine, Debian's Chromium.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ENGINE, engineJson, withPage as withBuiltPage } from './harness.mjs';

// Set to a folder to keep a screenshot of each layout measured.
const SHOTS = process.env.OMBRIX_E2E_SHOTS;

/** A page at the given size; `calls` lists "METHOD url" of every request the page makes. */
async function withPage(env, { width = 1200, height = 800, onboarded = true } = {}, fn) {
  const calls = [];
  const setUp = (page) => page.on('request', (r) => calls.push(`${r.method()} ${r.url()}`));
  await withBuiltPage(env, { viewport: { width, height }, onboarded, setUp }, ({ page }) => fn({ page, calls }));
}

const activeRequest = (page) =>
  page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)?.request;
  });

const openDialogName = (page) => page.evaluate(() => window.__ombrix.dialogs.getState().openDialog?.name ?? null);

const count = (calls, line) => calls.filter((c) => c === line).length;

/** Waits until the page has no request in flight and no send is running. */
async function settle(env, page) {
  await env.waitFor(() => page.evaluate(() => !window.__ombrix.tabs.getState().tabs.some((t) => t.isExecuting)), 'the send to end');
  await page.waitForLoadState('networkidle');
}

const base = { workspace_id: 'local-default', collection_id: null, method: 'POST', headers: '{}', params: '{}', auth: '{"type":"none"}', settings: '{}' };

const box = (locator) => locator.boundingBox();
const overlaps = (a, b) => a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5 && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5;
const inside = (inner, outer) =>
  inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 && inner.x + inner.width <= outer.x + outer.width + 0.5 && inner.y + inner.height <= outer.y + outer.height + 0.5;

export const everydayTests = [
  {
    name: 'code editors: Ctrl+Enter, Ctrl+S and Ctrl+Shift+S do what they do elsewhere, once each',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page, calls }) => {
        const saved = { ...base, name: 'Keys in editors', url: 'http://127.0.0.1:1/keys', body_type: 'raw', body: '{"a":1}', pre_request_script: '// before', test_script: '// after' };
        const { id } = await engineJson('POST', '/api/requests', saved);
        await page.evaluate(async () => window.__ombrix.workspace.getState().loadData());
        // The tab opens on the full record, as the side panel opens it (the list rows are summaries).
        const full = (await engineJson('GET', '/api/requests?workspace_id=local-default')).find((x) => x.id === id);
        await page.evaluate((r) => window.__ombrix.tabs.getState().openRequestTab(r), full);
        const EXECUTE = `POST ${ENGINE}/api/requests/execute`;
        const SAVE = `POST ${ENGINE}/api/requests`;
        const editors = [
          ['subtab-body', 'raw-body-editor', 'body'],
          ['subtab-pre-request', 'pre-request-editor', 'pre_request_script'],
          ['subtab-tests', 'tests-editor', 'test_script'],
        ];
        for (const [subTab, editorId, field] of editors) {
          await page.getByTestId(subTab).click();
          const lines = page.getByTestId(editorId).locator('.view-lines');
          await lines.waitFor();
          const before = (await activeRequest(page))[field];
          const focusEditor = async () => {
            await lines.click();
            await env.waitFor(() => page.evaluate(() => document.activeElement?.closest('.monaco-editor') !== null), 'the editor to take the focus');
          };
          const cases = [
            // key, requests expected to be made [execute, save], whether the save dialog opens
            ['Control+Enter', [1, 0], false],
            ['Control+s', [0, 1], false],
            ['Control+Shift+S', [0, 0], true],
          ];
          for (const [key, [sends, saves], dialog] of cases) {
            await focusEditor();
            const sendsBefore = count(calls, EXECUTE);
            const savesBefore = count(calls, SAVE);
            await page.keyboard.press(key);
            if (sends) await env.waitFor(async () => count(calls, EXECUTE) > sendsBefore, `${key} in ${editorId} to send`);
            if (saves) await env.waitFor(async () => count(calls, SAVE) > savesBefore, `${key} in ${editorId} to save`);
            await settle(env, page);
            const what = `${key} in ${editorId}`;
            assert.equal(count(calls, EXECUTE) - sendsBefore, sends, `${what}: sends`);
            assert.equal(count(calls, SAVE) - savesBefore, saves, `${what}: saves`);
            assert.equal(await openDialogName(page), dialog ? 'saveRequest' : null, `${what}: save dialog`);
            assert.equal((await activeRequest(page))[field], before, `${what}: the editor text is unchanged`);
            if (dialog) await page.evaluate(() => window.__ombrix.dialogs.getState().closeDialog());
          }
        }
      }),
  },
  {
    name: 'url field: typing a socket address key by key keeps focus, caret and every key, both ways',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await page.getByTestId('url-input').waitFor();
        const cases = [
          // starting method and URL, whether the caret starts at the beginning, the keys typed,
          // the URL and caret expected after, and the layout expected after
          { method: 'GET', url: '', home: false, keys: 'ws://127.0.0.1:9/sock', want: 'ws://127.0.0.1:9/sock', caret: 21, layout: 'ws' },
          { method: 'GET', url: '//127.0.0.1:9/x', home: true, keys: 'ws:', want: 'ws://127.0.0.1:9/x', caret: 3, layout: 'ws' },
          { method: 'GET', url: 'ws://old', home: false, selectAll: true, keys: 'http://127.0.0.1:1/back', want: 'http://127.0.0.1:1/back', caret: 23, layout: 'http' },
        ];
        for (const c of cases) {
          await page.evaluate(({ method, url }) => {
            const tabs = window.__ombrix.tabs.getState();
            tabs.createNewTab();
            const s = window.__ombrix.tabs.getState();
            s.updateActiveField('method', method);
            s.updateActiveField('url', url);
          }, c);
          const input = page.getByTestId('url-input');
          await input.click();
          if (c.selectAll) await page.keyboard.press('Control+a');
          else await page.keyboard.press(c.home ? 'Home' : 'End');
          await page.keyboard.type(c.keys, { delay: 15 });
          const what = `typing ${JSON.stringify(c.keys)} over ${JSON.stringify(c.url)}`;
          assert.equal((await activeRequest(page)).url, c.want, `${what}: stored URL`);
          const focus = await page.evaluate(() => {
            const el = document.activeElement;
            return { testId: el?.getAttribute('data-testid'), value: el?.value, caret: el?.selectionStart, end: el?.selectionEnd };
          });
          assert.deepEqual(focus, { testId: 'url-input', value: c.want, caret: c.caret, end: c.caret }, `${what}: focus and caret`);
          if (c.layout === 'ws') await page.getByTestId('websocket-panel').waitFor();
          else await page.getByTestId('send-button').waitFor();
        }
      }),
  },
  {
    name: 'dialogs: Escape closes each dialog the user may close, never the first-run wizard',
    engine: 'running',
    run: async (env) => {
      await withPage(env, {}, async ({ page }) => {
        await page.getByTestId('url-input').waitFor();
        // The two that a user reaches most: Save As and Manage Environments, through the page.
        await page.getByTitle('Save As... (Cmd+Shift+S)').click();
        await page.getByTestId('dialog-save-request').waitFor();
        await page.keyboard.press('Escape');
        await page.getByTestId('dialog-save-request').waitFor({ state: 'detached' });
        await page.getByTestId('env-picker').click();
        await page.getByText('Manage Environments...').click();
        await page.getByTestId('dialog-environments').waitFor();
        await page.keyboard.press('Escape');
        await page.getByTestId('dialog-environments').waitFor({ state: 'detached' });

        const dialogs = [
          [{ name: 'settings' }, 'dialog-settings'],
          [{ name: 'environments', envId: null }, 'dialog-environments'],
          [{ name: 'import' }, 'dialog-import'],
          [{ name: 'cookies' }, 'dialog-cookies'],
          [{ name: 'mockServers', collectionId: null }, 'dialog-mock-servers'],
          [{ name: 'syncConflicts' }, 'dialog-conflicts'],
          [{ name: 'saveRequest' }, 'dialog-save-request'],
          [{ name: 'collectionRunner', collection: { id: 'c1', name: 'C', workspace_id: 'local-default' } }, 'dialog-runner'],
        ];
        for (const [dialog, testId] of dialogs) {
          // The conflict dialog draws only while there are conflicts.
          if (dialog.name === 'syncConflicts') await page.evaluate(() => window.__ombrix.sync.setState({ conflicts: [{ kind: 'request', id: 'r1', name: 'R' }] }));
          await page.evaluate((d) => window.__ombrix.dialogs.getState().showDialog(d), dialog);
          await page.getByTestId(testId).waitFor();
          // Escape from wherever the focus is: here the URL field behind the dialog.
          await page.getByTestId('url-input').focus();
          await page.keyboard.press('Escape');
          await page.getByTestId(testId).waitFor({ state: 'detached' });
          assert.equal(await openDialogName(page), null, `${dialog.name} closes on Escape`);
        }
      });
      await withPage(env, { onboarded: false }, async ({ page }) => {
        await page.getByTestId('dialog-onboarding').waitFor();
        await page.keyboard.press('Escape');
        await page.getByTestId('url-input').waitFor();
        assert.equal(await page.getByTestId('dialog-onboarding').count(), 1, 'the first-run wizard stays');
        assert.equal(await openDialogName(page), 'onboarding');
      });
    },
  },
  ...[
    [1200, 800],
    [900, 600],
  ].map(([width, height]) => ({
    name: `layout at ${width}x${height}: sub-tabs and URL preview are neither clipped nor overlapping`,
    engine: 'running',
    run: async (env) => {
      const { id: envId } = await engineJson('POST', '/api/environments', {
        workspace_id: 'local-default',
        name: 'Layout',
        variables: JSON.stringify([{ key: 'base_url', value: 'http://127.0.0.1:4040', enabled: true }]),
        is_active: 1,
      });
      await engineJson('POST', `/api/environments/${encodeURIComponent(envId)}/activate?workspace_id=local-default`);
      try {
        await withPage(env, { width, height }, async ({ page }) => {
          await page.getByTestId('url-preview').waitFor();
          // Every sub-tab label carries a marker, so the strip is as wide as it gets.
          await page.evaluate(() => {
            const s = window.__ombrix.tabs.getState();
            s.updateActiveField('params', JSON.stringify({ a: '1', b: '2' }));
            s.updateActiveField('headers', JSON.stringify({ 'X-A': '1', 'X-B': '2' }));
            s.updateActiveField('body_type', 'raw');
            s.updateActiveField('body', '{"a":1}');
            s.updateActiveField('auth', JSON.stringify({ type: 'bearer', token: 't' }));
            s.updateActiveField('pre_request_script', '// a');
            s.updateActiveField('test_script', '// b');
            s.updateActiveField('settings', JSON.stringify({ timeout_ms: 500, chaining_rules: [{ id: 'r', enabled: true }], examples: [{ id: 'e' }] }));
          });
          await page.getByTestId('subtab-settings').waitFor();
          if (SHOTS) {
            mkdirSync(SHOTS, { recursive: true });
            await page.screenshot({ path: join(SHOTS, `editor-${width}x${height}.png`) });
          }
          const strip = page.getByRole('tablist');
          const scroll = await strip.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
          assert.ok(scroll.scroll <= scroll.client, `the sub-tab strip scrolls sideways (${scroll.scroll} > ${scroll.client})`);
          const stripBox = await box(strip);
          const pane = await box(page.getByTestId('editor-pane'));
          assert.ok(inside(stripBox, pane), 'the sub-tab strip stays inside the editor pane');
          const tabs = page.getByRole('tab');
          const n = await tabs.count();
          assert.equal(n, 9);
          const tabBoxes = [];
          for (let i = 0; i < n; i++) {
            const t = tabs.nth(i);
            const b = await box(t);
            const label = await t.innerText();
            assert.ok(inside(b, stripBox), `sub-tab "${label}" is inside the strip`);
            const clipped = await t.evaluate((el) => el.scrollWidth > el.clientWidth);
            assert.equal(clipped, false, `sub-tab "${label}" is not cut`);
            for (const o of tabBoxes) assert.ok(!overlaps(b, o.b), `sub-tabs "${label}" and "${o.label}" overlap`);
            tabBoxes.push({ b, label });
          }
          assert.match(await tabs.nth(n - 1).innerText(), /^Settings/);

          // The URL row: every control inside the pane, none over another.
          const row = ['method-select', 'url-input', 'send-button', 'save-button'];
          const rowBoxes = [];
          for (const tid of row) {
            const b = await box(page.getByTestId(tid));
            assert.ok(inside(b, pane), `${tid} is inside the editor pane`);
            for (const o of rowBoxes) assert.ok(!overlaps(b, o.b), `${tid} overlaps ${o.tid}`);
            rowBoxes.push({ b, tid });
          }
          const sendText = await page.getByTestId('send-button').evaluate((el) => el.scrollWidth <= el.clientWidth);
          assert.ok(sendText, 'Send is not cut');

          // The resolved URL is shown whole when it fits, and never under a chip.
          const preview = page.getByTestId('url-preview-text');
          const previewBox = await box(preview);
          assert.ok(inside(previewBox, pane), 'the preview is inside the editor pane');
          const chips = page.getByTestId('variable-chip');
          for (let i = 0; i < (await chips.count()); i++) {
            const c = await box(chips.nth(i));
            assert.ok(inside(c, pane), 'a variable chip is inside the editor pane');
            assert.ok(!overlaps(c, previewBox), 'the preview overlaps a variable chip');
          }
          const shown = await preview.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth, text: el.textContent }));
          assert.equal(shown.text, 'http://127.0.0.1:4040/get');
          assert.ok(shown.scroll <= shown.client, `the preview is cut short (${shown.scroll} > ${shown.client})`);

          if (SHOTS) {
            // The other faces of the editor, for a look by eye.
            await page.getByTestId('subtab-body').click();
            await page.getByTestId('raw-body-editor').locator('.view-lines').waitFor();
            await page.screenshot({ path: join(SHOTS, `body-${width}x${height}.png`) });
            await page.getByTitle('Save As... (Cmd+Shift+S)').click();
            await page.getByTestId('dialog-save-request').waitFor();
            await page.screenshot({ path: join(SHOTS, `save-${width}x${height}.png`) });
            await page.keyboard.press('Escape');
            await page.getByTestId('url-input').click();
            await page.keyboard.press('Control+a');
            await page.keyboard.type('ws://{{base_url}}/socket');
            await page.getByTestId('websocket-panel').waitFor();
            await page.screenshot({ path: join(SHOTS, `ws-${width}x${height}.png`) });
          }
        });
      } finally {
        await engineJson('DELETE', `/api/environments/${encodeURIComponent(envId)}`);
      }
    },
  })),
];
