// What is typed stays with the tab and goes out as shown: body kinds, a pasted command, GraphQL
// variables, repeated params, Save As, the environment manager and a body a GET leaves out.
// Typed key by key in Chromium against the real engine; what arrives is read at a loopback
// server and what is kept from the engine's API.
import assert from 'node:assert/strict';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { activeEnvironment, clickSend, engineJson, openPage, runOn, shot } from './harness.mjs';
import { createFolder, createRequest, listRequests } from '../testkit/seed.mjs';

const W = 'local-default';

const withPage = async (env, opts, fn) => runOn(await openPage(env, { viewport: { width: 1200, height: 800 }, ...opts }), fn);

async function withFixture(fn) {
  const fixture = await startFixtureServer();
  try {
    await fn(fixture);
  } finally {
    await fixture.close();
  }
}

const activeTab = (page) =>
  page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t ? { id: t.id, request: t.request, isDirty: t.isDirty } : null;
  });
const activeRequest = async (page) => (await activeTab(page))?.request;
const storedRequest = async (id) => (await listRequests()).find((r) => r.id === id);

async function openSaved(page, id) {
  await page.evaluate(() => window.__ombrix.workspace.getState().loadData());
  const full = (await listRequests()).find((x) => x.id === id);
  await page.evaluate((r) => window.__ombrix.tabs.getState().openRequestTab(r), full);
}

/** A code editor's text as drawn (Monaco draws blanks as no-break spaces). */
const editorText = async (page, testId) => (await page.getByTestId(testId).locator('.view-lines').innerText()).replace(/\u00a0/g, ' ');

/** Replaces a code editor's text by typing, key by key. */
async function typeInEditor(page, testId, text) {
  const lines = page.getByTestId(testId).locator('.view-lines');
  await lines.waitFor();
  await lines.click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text, { delay: 10 });
}

const kind = (page, k) => page.locator(`input[name="body-kind"][value="${k}"]`).click();

/** Saves the active tab through the save dialog under a name and folder ('' for the top level). */
async function saveInDialog(page, name, folder = '') {
  const dialog = page.getByTestId('dialog-save-request');
  await dialog.waitFor();
  await page.getByTestId('save-name').fill(name);
  await page.getByTestId('save-folder').selectOption(folder);
  await page.getByTestId('save-submit').click();
  await dialog.waitFor({ state: 'detached' });
}

/** Opens a new tab holding a POST to `url`. */
async function newPostTab(page, url) {
  await page.evaluate((u) => {
    window.__ombrix.tabs.getState().createNewTab();
    const s = window.__ombrix.tabs.getState();
    s.updateActiveField('method', 'POST');
    s.updateActiveField('url', u);
  }, url);
}

/** Replaces a code editor's text by one input of the whole text (no closing of brackets or quotes). */
async function insertInEditor(page, testId, text) {
  const lines = page.getByTestId(testId).locator('.view-lines');
  await lines.waitFor();
  await lines.click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.press('Backspace');
  await page.keyboard.insertText(text);
}

/** Clicks the tab strip's tab with this title, as a user switches tabs. */
const switchTo = (page, title) => page.getByTestId('tab').filter({ has: page.getByTestId('tab-title').getByText(title, { exact: true }) }).click();

// Each field with its own editor: how a request holds the text, and how to show that editor.
const TAB_TEXT_FIELDS = [
  { label: 'raw body', testId: 'raw-body-editor', show: (page) => page.getByTestId('subtab-body').click(), fields: (t) => ({ body_type: 'raw', body: t }), read: (r) => r.body },
  {
    label: 'GraphQL query',
    testId: 'graphql-query',
    show: (page) => page.getByTestId('subtab-body').click(),
    fields: (t) => ({ body_type: 'GraphQL', body: JSON.stringify({ query: t, variables: {} }, null, 2) }),
    read: (r) => JSON.parse(r.body).query,
  },
  {
    label: 'GraphQL variables',
    testId: 'graphql-variables',
    show: (page) => page.getByTestId('subtab-body').click(),
    // Variables that are no JSON object are kept as the text itself, blanks included.
    texts: ['{"account": "A-111", "amount": 5', '{"account": "B-999", "amount": 50000'],
    fields: (t) => ({ body_type: 'GraphQL', body: JSON.stringify({ query: '{ a }', variables: t }, null, 2) }),
    read: (r) => JSON.parse(r.body).variables,
  },
  // Short scripts: the script editors are narrow, and a wrapped line would read as two.
  { label: 'pre-request script', testId: 'pre-request-editor', texts: ['let a = 5', 'let b = 50000'], show: (page) => page.getByTestId('subtab-pre-request').click(), fields: (t) => ({ pre_request_script: t }), read: (r) => r.pre_request_script },
  { label: 'test script', testId: 'tests-editor', texts: ['let a = 5', 'let b = 50000'], show: (page) => page.getByTestId('subtab-tests').click(), fields: (t) => ({ test_script: t }), read: (r) => r.test_script },
];

export const keptWorkTests = [
  {
    name: 'kept work: Ctrl+Z after a tab switch takes back only what was typed in this tab and field',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          for (const f of TAB_TEXT_FIELDS) {
            const [a, b] = f.texts ?? ['{"account": "A-111", "amount": 5}', '{"account": "B-999", "amount": 50000}'];
            const stamp = Date.now();
            const url = `${fixture.url}/echo`;
            const one = { id: await createRequest(`One ${f.label} ${stamp}`, null, { method: 'POST', url, ...f.fields(a) }) };
            const two = { id: await createRequest(`Two ${f.label} ${stamp}`, null, { method: 'POST', url, ...f.fields(b) }) };
            await openSaved(page, one.id);
            await openSaved(page, two.id);
            await switchTo(page, `One ${f.label} ${stamp}`);
            await f.show(page);
            await env.waitFor(async () => (await editorText(page, f.testId)) === a, `tab 1's ${f.label}`);
            await switchTo(page, `Two ${f.label} ${stamp}`);
            await env.waitFor(async () => (await editorText(page, f.testId)) === b, `tab 2's ${f.label}`);
            await switchTo(page, `One ${f.label} ${stamp}`);
            await env.waitFor(async () => (await editorText(page, f.testId)) === a, `tab 1's ${f.label} again`);
            await page.getByTestId(f.testId).locator('.view-lines').click();
            await page.keyboard.press('End');
            await page.keyboard.type(' ');
            await env.waitFor(async () => f.read(await activeRequest(page)) === a + ' ', 'the typed blank in the tab');
            await page.keyboard.press('ControlOrMeta+z');
            await page.keyboard.press('ControlOrMeta+z');
            await env.waitFor(async () => f.read(await activeRequest(page)) === a, 'the blank taken back');
            // Further undos have nothing of this tab to take back; the other tab's text never comes in.
            await page.keyboard.press('ControlOrMeta+z');
            assert.equal(await editorText(page, f.testId), a, f.label);
            assert.equal(f.read(await activeRequest(page)), a, f.label);
            if (f.testId === 'raw-body-editor') {
              await clickSend(page);
              assert.equal(fixture.last('/echo').body.toString(), a);
              await shot(page, 'kept-undo-own-tab');
            }
            await page.keyboard.press('ControlOrMeta+s');
            await env.waitFor(async () => (await activeTab(page)).isDirty === false, 'the save');
            assert.equal(f.read(await storedRequest(one.id)), a, f.label);
            assert.equal(f.read(await storedRequest(two.id)), b, f.label);
            // Reopened, the request starts a new history: no undo brings back an earlier text.
            await page.evaluate((id) => window.__ombrix.tabs.getState().closeRequestTabs(id), one.id);
            await openSaved(page, one.id);
            await f.show(page);
            await env.waitFor(async () => (await editorText(page, f.testId)) === a, `reopened ${f.label}`);
            await page.getByTestId(f.testId).locator('.view-lines').click();
            await page.keyboard.press('ControlOrMeta+z');
            await page.keyboard.press('ControlOrMeta+z');
            assert.equal(await editorText(page, f.testId), a, f.label);
            assert.equal(f.read(await activeRequest(page)), a, f.label);
            await page.evaluate(() => window.__ombrix.tabs.getState().closeAllTabs());
          }
        }),
      ),
  },
  {
    name: 'kept work: a header name in two letter cases: the row marked as sent is the one the format button reads and the server gets',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          for (const [headers, sent, format] of [
            ['{"Content-Type":"application/json","content-type":"text/xml"}', 'application/json', 'JSON'],
            ['{"content-type":"text/xml","Content-Type":"application/json"}', 'text/xml', 'XML'],
          ]) {
            const id = await createRequest(`Cased ${format} ${Date.now()}`, null, { method: 'POST', url: `${fixture.url}/echo`, headers, body_type: 'raw', body: '<a/>' });
            await openSaved(page, id);
            await page.getByTestId('subtab-headers').click();
            assert.equal(await page.getByTestId('subtab-headers').innerText(), 'Headers (1)');
            const rows = page.getByTestId('headers-table').getByTestId('kv-row');
            await env.waitFor(async () => (await rows.count()) === 2, 'both rows');
            assert.equal(await rows.nth(0).getByTestId('kv-row-unsent').count(), 0);
            assert.equal(await rows.nth(1).getByTestId('kv-row-unsent').count(), 1);
            await shot(page, `kept-header-cases-${format}`);
            await page.getByTestId('subtab-body').click();
            assert.equal(await page.getByTestId('raw-format').innerText(), format);
            await clickSend(page);
            const seen = fixture.last('/echo');
            assert.equal(seen.headers['content-type'], sent);
            await page.evaluate(() => window.__ombrix.tabs.getState().closeAllTabs());
          }
        }),
      ),
  },
  {
    name: 'kept work: Prettify, Minify and GraphQL variables send numbers, escapes and repeated keys as typed',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          await newPostTab(page, `${fixture.url}/echo`);
          await page.getByTestId('subtab-body').click();
          await kind(page, 'raw');
          const typed = '{"id": 12345678901234567890, "price": 1.10, "dup": 1, "dup": 2, "s": "\\u00e9"}';
          await insertInEditor(page, 'raw-body-editor', typed);
          await env.waitFor(async () => (await activeRequest(page)).body === typed, 'the typed body');
          const typedNow = typed;
          await page.getByTitle('Beautify JSON').click();
          const pretty = '{\n  "id": 12345678901234567890,\n  "price": 1.10,\n  "dup": 1,\n  "dup": 2,\n  "s": "\\u00e9"\n}';
          await env.waitFor(async () => (await activeRequest(page)).body === pretty, 'the prettified body');
          await clickSend(page);
          assert.equal(fixture.last('/echo').body.toString(), pretty);
          await page.getByTitle('Minify JSON').click();
          await env.waitFor(async () => (await activeRequest(page)).body === pretty.replace(/\n */g, '').replace(/": /g, '":'), 'the minified body');
          await clickSend(page);
          assert.equal(fixture.last('/echo').body.toString(), '{"id":12345678901234567890,"price":1.10,"dup":1,"dup":2,"s":"\\u00e9"}');
          // One Ctrl+Z takes back one tool.
          await page.getByTestId('raw-body-editor').locator('.view-lines').click();
          await page.keyboard.press('ControlOrMeta+z');
          await env.waitFor(async () => (await activeRequest(page)).body === pretty, 'Minify taken back');
          await page.keyboard.press('ControlOrMeta+z');
          await env.waitFor(async () => (await activeRequest(page)).body === typedNow, 'Prettify taken back');

          await activeEnvironment(`Gql ${Date.now()}`, [{ key: 'n_val', value: '7', enabled: true }]);
          await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
          await kind(page, 'GraphQL');
          await typeInEditor(page, 'graphql-query', 'query($n: Int, $id: ID) { a(n: $n, id: $id) }');
          for (const [variables, sent] of [
            ['{"id": 12345678901234567890, "p": 1.10}', { id: '12345678901234567890', p: '1.10', n: undefined }],
            ['{"n": {{n_val}}, "id": 12345678901234567890}', { id: '12345678901234567890', n: '7' }],
          ]) {
            await insertInEditor(page, 'graphql-variables', variables);
            await env.waitFor(async () => (await editorText(page, 'graphql-variables')) === variables, 'the typed variables');
            await clickSend(page);
            const got = fixture.last('/echo').body.toString();
            // The object itself, never a string; its numbers as typed.
            assert.match(got, /"variables": ?\{/, got);
            assert.ok(got.includes(`"id": ${sent.id}`), got);
            if (sent.p) assert.ok(got.includes(`"p": ${sent.p}`), got);
            if (sent.n) assert.ok(got.includes(`"n": ${sent.n}`), got);
          }
          await shot(page, 'kept-graphql-numbers');
        }),
      ),
  },
  {
    name: 'kept work: each body kind gives back what was typed under it, and the chosen one is sent and saved',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          await newPostTab(page, `${fixture.url}/echo`);
          await page.getByTestId('subtab-body').click();
          await kind(page, 'raw');
          const raw = 'order=42 note=typed by hand';
          await typeInEditor(page, 'raw-body-editor', raw);
          assert.equal((await activeRequest(page)).body, raw);

          await kind(page, 'x-www-form-urlencoded');
          const field = page.getByTestId('form-field').first();
          await field.getByPlaceholder('Key').click();
          await page.keyboard.type('k');
          await field.getByPlaceholder('Value').click();
          await page.keyboard.type('v');
          await kind(page, 'GraphQL');
          await typeInEditor(page, 'graphql-query', 'query Me');

          await kind(page, 'raw');
          await env.waitFor(async () => (await editorText(page, 'raw-body-editor')) === raw, 'the raw text typed before');
          assert.equal((await activeRequest(page)).body, raw);
          await kind(page, 'form-data');
          assert.equal(await page.getByTestId('form-field').first().getByPlaceholder('Key').inputValue(), 'k');
          assert.equal(await page.getByTestId('form-field').first().getByPlaceholder('Value').inputValue(), 'v');
          await kind(page, 'GraphQL');
          await env.waitFor(async () => (await editorText(page, 'graphql-query')) === 'query Me', 'the GraphQL query typed before');
          await shot(page, 'kept-body-kinds');

          await kind(page, 'raw');
          await clickSend(page);
          assert.equal(fixture.last('/echo').body.toString(), raw);
          await page.getByTestId('save-button').click();
          await saveInDialog(page, `Kinds ${Date.now()}`);
          const saved = await storedRequest((await activeRequest(page)).id);
          assert.equal(saved.body_type, 'raw');
          assert.equal(saved.body, raw);
        }),
      ),
  },
  {
    name: 'kept work: a cURL command pasted over a request can be undone in one step',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          const original = {
            method: 'POST',
            url: `${fixture.url}/echo`,
            headers: JSON.stringify({ 'X-Keep': 'mine' }),
            body_type: 'raw',
            body: '{"long": "hand-written body"}',
            auth: JSON.stringify({ type: 'bearer', token: 'tok-keep' }),
          };
          const id = await createRequest('Paste over', null, original);
          await openSaved(page, id);
          const input = page.getByTestId('url-input');
          await input.click();
          await page.keyboard.press('ControlOrMeta+a');
          await page.keyboard.insertText(`curl ${fixture.url}/other -H 'A: b'`);
          await env.waitFor(async () => (await activeRequest(page)).method === 'GET', 'the command to fill the request');
          assert.deepEqual(JSON.parse((await activeRequest(page)).headers), { A: 'b' });
          const notice = page.getByTestId('curl-paste-undo');
          await notice.waitFor({ timeout: 10_000 });
          await shot(page, 'kept-curl-undo');
          await notice.getByRole('button', { name: 'Undo' }).click();
          await notice.waitFor({ state: 'detached' });
          const back = await activeRequest(page);
          for (const [k, v] of Object.entries(original)) assert.equal(back[k], v, `${k} after Undo`);
          assert.equal(await input.inputValue(), original.url);

          await clickSend(page);
          const seen = fixture.last('/echo');
          assert.equal(seen.method, 'POST');
          assert.equal(seen.headers['x-keep'], 'mine');
          assert.equal(seen.headers.authorization, 'Bearer tok-keep');
          assert.equal(seen.body.toString(), original.body);
          assert.equal(fixture.last('/other'), undefined);
        }),
      ),
  },
  {
    name: 'kept work: GraphQL variables stay as typed; the body carries the object once they parse and the text while not',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          await newPostTab(page, `${fixture.url}/echo`);
          await page.getByTestId('subtab-body').click();
          await kind(page, 'GraphQL');
          await typeInEditor(page, 'graphql-query', 'query Q');
          const vars = page.getByTestId('graphql-variables').locator('.view-lines');
          await vars.click();
          await page.keyboard.press('ControlOrMeta+a');
          await page.keyboard.press('Backspace');
          // Key by key: what the editor shows is never rewritten under the caret.
          for (const key of '{"id": "7"') {
            await page.keyboard.type(key);
            const shown = await editorText(page, 'graphql-variables');
            assert.ok(!shown.includes('\n'), `the variables were rewritten after typing ${JSON.stringify(key)}: ${JSON.stringify(shown)}`);
          }
          // The editor closes brackets and quotes itself; what it shows is what was typed.
          const typed = await editorText(page, 'graphql-variables');
          assert.equal(typed, '{"id": "7"}');
          assert.deepEqual(JSON.parse((await activeRequest(page)).body), { query: 'query Q', variables: { id: '7' } });
          await clickSend(page);
          assert.deepEqual(JSON.parse(fixture.last('/echo').body.toString()), { query: 'query Q', variables: { id: '7' } });

          // Text that does not parse goes out as the text.
          await vars.click();
          await page.keyboard.press('ControlOrMeta+End');
          await page.keyboard.type(' x');
          assert.equal(await editorText(page, 'graphql-variables'), '{"id": "7"} x');
          await clickSend(page);
          assert.deepEqual(JSON.parse(fixture.last('/echo').body.toString()), { query: 'query Q', variables: '{"id": "7"} x' });
          await shot(page, 'kept-graphql-variables');

          // Another tab and back: still as typed.
          await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
          await page.getByTestId('tab').nth(-2).click();
          await env.waitFor(async () => (await editorText(page, 'graphql-variables')) === '{"id": "7"} x', 'the variables as typed after a tab switch');
        }),
      ),
  },
  {
    name: 'kept work: a repeated Params name goes out as repeated pairs and every row is kept',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          const id = await createRequest('Repeated params', null, { url: `${fixture.url}/echo?keep=1` });
          await openSaved(page, id);
          await page.getByTestId('subtab-params').click();
          const table = page.getByTestId('params-table');
          for (const value of ['a', 'b']) {
            await table.getByRole('button', { name: 'Add Param' }).click();
            const row = table.getByTestId('kv-row').last().locator('input');
            await row.nth(0).click();
            await page.keyboard.type('tag');
            await row.nth(1).click();
            await page.keyboard.type(value);
          }
          assert.equal(await page.getByTestId('subtab-params').innerText(), 'Params (2)');
          await clickSend(page);
          assert.equal(fixture.last('/echo').query, '?keep=1&tag=a&tag=b');
          await shot(page, 'kept-repeated-params');

          await page.getByTestId('save-button').click();
          await env.waitFor(async () => (await storedRequest(id)).params !== '{}', 'the save to reach the engine');
          assert.deepEqual(JSON.parse((await storedRequest(id)).params), { tag: ['a', 'b'] });
          // Reopened from the engine: both rows.
          await page.evaluate((rid) => window.__ombrix.tabs.getState().closeRequestTabs(rid), id);
          await openSaved(page, id);
          await page.getByTestId('subtab-params').click();
          const rows = await table.getByTestId('kv-row').evaluateAll((rs) => rs.map((r) => [...r.querySelectorAll('input')].map((i) => i.value)));
          assert.deepEqual(rows, [
            ['tag', 'a'],
            ['tag', 'b'],
          ]);
          // The history keeps both values too.
          const history = await engineJson('GET', `/api/history?workspace_id=${W}`);
          const entry = history.find((h) => h.request_id === id);
          assert.deepEqual(JSON.parse(entry.params), { tag: ['a', 'b'] });
        }),
      ),
  },
  {
    name: 'kept work: every Save As makes a new request and leaves the original in its folder',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const folder = await createFolder(`Auth flow ${Date.now()}`);
        const other = await createFolder(`Other ${Date.now()}`);
        const id = await createRequest('01 login', folder, { url: 'http://127.0.0.1:1/login' });
        const before = await storedRequest(id);
        await openSaved(page, id);

        // The tab menu's Save As, to the top level.
        await page.getByTestId('tab').filter({ hasText: '01 login' }).click({ button: 'right' });
        await page.getByText('Simpan Sebagai... (Save As)').click();
        await saveInDialog(page, '01 login (top)');
        const first = (await activeRequest(page)).id;
        assert.notEqual(first, id);
        await shot(page, 'kept-save-as');

        // The shortcut, to another folder, from the original's own tab.
        await openSaved(page, id);
        await page.getByTestId('url-input').click();
        await page.keyboard.press('Control+Shift+S');
        await saveInDialog(page, '01 login (other)', other);
        const second = (await activeRequest(page)).id;

        const all = await listRequests();
        const original = all.find((r) => r.id === id);
        assert.equal(original.name, before.name);
        assert.equal(original.collection_id, folder);
        assert.equal(original.url, before.url);
        assert.deepEqual(
          [all.find((r) => r.id === first), all.find((r) => r.id === second)].map((r) => [r?.name, r?.collection_id ?? null]),
          [
            ['01 login (top)', null],
            ['01 login (other)', other],
          ],
        );
        assert.deepEqual(all.filter((r) => r.collection_id === folder).map((r) => r.id), [id]);
      }),
  },
  {
    name: 'kept work: an initial value typed key by key into a new variable fills its current value whole, and that is sent',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          const name = `Keys ${Date.now()}`;
          const id = await activeEnvironment(name, []);
          await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
          await page.evaluate((envId) => window.__ombrix.dialogs.getState().showDialog({ name: 'environments', envId }), id);
          await page.getByTestId('dialog-environments').waitFor();
          await page.waitForLoadState('networkidle');
          await page.getByTestId('env-add-row').click();
          await page.getByTestId('env-var-key').last().click();
          await page.keyboard.type('key');
          await page.getByPlaceholder('Initial value').last().click();
          await page.keyboard.type('abcdef', { delay: 10 });
          assert.equal(await page.getByTestId('env-var-current').last().inputValue(), 'abcdef');
          await shot(page, 'kept-initial-value-keys');
          await page.getByTestId('env-save').click();
          await env.waitFor(async () => {
            const vars = JSON.parse((await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.id === id)?.variables ?? '[]');
            return vars[0]?.value === 'abcdef' && vars[0]?.current_value === 'abcdef' && vars[0]?.initial_value === 'abcdef';
          }, 'the stored variable');
          await page.getByTitle('Tutup (Esc)').click();
          await page.getByTestId('dialog-environments').waitFor({ state: 'detached' });
          await newPostTab(page, `${fixture.url}/echo?key={{key}}`);
          await clickSend(page);
          assert.equal(fixture.last('/echo').query, '?key=abcdef');
        }),
      ),
  },
  {
    name: 'kept work: a typed environment row survives a copy and an activation, and another entry asks first',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const shown = `Shown ${Date.now()}`;
        const copied = `Copied ${Date.now()}`;
        const { id } = await engineJson('POST', '/api/environments', { workspace_id: W, name: shown, variables: '[]', is_active: 0 });
        await engineJson('POST', '/api/environments', { workspace_id: W, name: copied, variables: '[]', is_active: 0 });
        await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
        await page.evaluate((envId) => window.__ombrix.dialogs.getState().showDialog({ name: 'environments', envId }), id);
        const dialog = page.getByTestId('dialog-environments');
        await dialog.waitFor();
        await page.waitForLoadState('networkidle');
        assert.equal(await page.getByTestId('env-name').innerText(), shown);
        await page.getByTestId('env-add-row').click();
        await page.getByTestId('env-var-key').last().click();
        await page.keyboard.type('typed_key');
        await page.getByTestId('env-var-current').last().click();
        await page.keyboard.type('typed value');
        const typedRow = async () => [await page.getByTestId('env-var-key').last().inputValue(), await page.getByTestId('env-var-current').last().inputValue()];

        await dialog.getByTestId('env-row').filter({ hasText: copied }).first().getByTitle('Duplikat Environment').click();
        await dialog.getByTestId('env-row').filter({ hasText: `${copied} (Copy)` }).waitFor();
        await page.waitForLoadState('networkidle');
        assert.deepEqual(await typedRow(), ['typed_key', 'typed value'], 'after a copy');

        await page.getByTestId('env-activate').click();
        await env.waitFor(async () => (await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.id === id)?.is_active == 1, 'the activation');
        await page.waitForLoadState('networkidle');
        assert.deepEqual(await typedRow(), ['typed_key', 'typed value'], 'after an activation');
        assert.equal(await page.getByTestId('env-name').innerText(), shown);

        // Choosing another entry asks; declined, the edits stay.
        const asked = [];
        page.once('dialog', (d) => {
          asked.push(d.message());
          void d.dismiss();
        });
        await page.getByTestId('env-globals').click();
        assert.equal(asked.length, 1);
        assert.match(asked[0], /belum disimpan/);
        assert.deepEqual(await typedRow(), ['typed_key', 'typed value'], 'after declining to leave');
        await shot(page, 'kept-environment-rows');

        await page.getByTestId('env-save').click();
        await env.waitFor(
          async () => JSON.parse((await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.id === id).variables).some((v) => v.key === 'typed_key' && v.value === 'typed value'),
          'the typed row to be stored',
        );
      }),
  },
  {
    name: 'kept work: a GET or HEAD body says beside it that it is not sent',
    engine: 'running',
    run: (env) =>
      withFixture((fixture) =>
        withPage(env, {}, async ({ page }) => {
          const id = await createRequest('Search body', null, { url: `${fixture.url}/echo`, body_type: 'raw', body: '{"q": "find me"}', headers: '{"Content-Type":"application/json"}' });
          await openSaved(page, id);
          await page.getByTestId('subtab-body').click();
          const note = page.getByTestId('body-not-sent');
          await note.waitFor({ timeout: 10_000 });
          assert.equal(await note.innerText(), 'not sent with GET');
          await clickSend(page);
          assert.equal(fixture.last('/echo').body.length, 0, 'a GET goes out without its body');
          await shot(page, 'kept-get-body');

          await page.getByTestId('method-select').selectOption('HEAD');
          assert.equal(await note.innerText(), 'not sent with HEAD');
          await page.getByTestId('method-select').selectOption('POST');
          await note.waitFor({ state: 'detached' });
          await clickSend(page);
          assert.equal(fixture.last('/echo').body.toString(), '{"q": "find me"}');
          // An empty body under GET says nothing.
          await page.getByTestId('method-select').selectOption('GET');
          await note.waitFor();
          await typeInEditor(page, 'raw-body-editor', ' ');
          await note.waitFor({ state: 'detached' });
        }),
      ),
  },
];
