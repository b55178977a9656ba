// Compose, send, read: the request editor and the response viewer against the real engine
// and a loopback fixture server.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { activeEnvironment, clickSend, engineJson, envVariables, withPage } from './harness.mjs';

async function withMainPage(env, fn) {
  const fixture = await startFixtureServer();
  try {
    await withPage(env, { viewport: { width: 1500, height: 950 }, waitFor: ['app', 'request-editor'] }, ({ page }) => fn({ page, fixture }));
  } finally {
    await fixture.close();
  }
}

/** Writes fields of the active tab's working copy, as the editor's panels do. */
const setFields = (page, fields) =>
  page.evaluate((f) => {
    const tabs = window.__ombrix.tabs.getState();
    for (const [k, v] of Object.entries(f)) tabs.updateActiveField(k, v);
  }, fields);

const reloadEnvironments = (page) => page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());

async function typeUrl(page, url) {
  const input = page.getByTestId('url-input');
  await input.fill(url);
  await page.keyboard.press('Escape');
}

async function send(page, fixture, path) {
  const before = fixture.received.length;
  await clickSend(page);
  if (path) {
    assert.ok(fixture.received.length > before, 'the fixture got the request');
    return fixture.last(path);
  }
  return undefined;
}

export const mainRoadTests = [
  {
    name: 'main road: compose a request, send it and read it in the viewer',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        assert.equal(await page.getByTestId('response-viewer').innerText(), 'Hit Send (or Cmd+Enter) to execute request');
        await typeUrl(page, `${fixture.url}/small?x=1`);
        await page.getByTestId('method-select').selectOption('POST');
        await page.getByTestId('subtab-headers').click();
        await page.getByRole('button', { name: 'Add Header' }).click();
        const rows = page.getByTestId('kv-row');
        const last = rows.last();
        await last.getByPlaceholder('Header Name').fill('X-Trace');
        await page.getByTestId('kv-row').last().getByPlaceholder('Value').fill('t-1');
        const seen = await send(page, fixture, '/small');
        assert.equal(seen.method, 'POST');
        assert.equal(seen.headers['x-trace'], 't-1');
        assert.equal(await page.getByTestId('response-status').innerText(), '200 OK');
        await env.waitFor(
          () => page.evaluate((u) => window.__ombrix.history.getState().history.some((h) => h.url === u), `${fixture.url}/small?x=1`),
          'the history reloaded with the send',
        );
        assert.match(await page.getByTestId('response-duration').innerText(), /^\d+ ms$/);
        assert.match(await page.getByTestId('response-size').innerText(), /^\d+\.\d KB$/);
        assert.equal(await page.getByTestId('body-language').innerText(), 'JSON');
        await page.getByTestId('response-pretty').locator('.view-lines').waitFor();
        await env.waitFor(async () => (await page.getByTestId('response-pretty').locator('.view-lines').innerText()).replace(/\u00a0/g, ' ').includes('"ok": true'), 'the pretty body');
        await page.getByTestId('mode-raw').click();
        assert.equal(await page.getByTestId('response-raw').innerText(), '{"ok":true,"n":1}');
        await page.getByTestId('view-headers').click();
        assert.match(await page.getByTestId('headers-view').innerText(), /Content-Type:\s*application\/json/);
        assert.equal(await page.getByTestId('mode-preview').count(), 0);

        const before = fixture.received.length;
        const executes = [];
        page.on('request', (r) => {
          if (new URL(r.url()).pathname === '/api/requests/execute') executes.push(r.url());
        });
        const executedBefore = await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          return s.tabs.find((t) => t.id === s.activeTabId)?.response?.executed_at ?? null;
        });
        await page.getByTestId('url-input').focus();
        await page.keyboard.press('Control+Enter');
        await page.waitForFunction((prev) => {
          const s = window.__ombrix.tabs.getState();
          const t = s.tabs.find((x) => x.id === s.activeTabId);
          return t && !t.isExecuting && t.response && t.response.executed_at !== prev;
        }, executedBefore);
        // A round trip from the page: any second send from the same press was sent before it.
        assert.equal(await page.evaluate(() => fetch('http://127.0.0.1:4040/health').then((r) => r.status)), 200);
        assert.equal(executes.length, 1, 'one press sends once');
        assert.equal(fixture.received.length, before + 1);
      }),
  },
  {
    name: 'main road: a pre-request script sets the variable the sent URL uses; tests show their results',
    engine: 'running',
    run: async (env) => {
      const envId = await activeEnvironment('E2E Scripts');
      await withMainPage(env, async ({ page, fixture }) => {
        await reloadEnvironments(page);
        await typeUrl(page, `${fixture.url}/items/{{id}}`);
        await setFields(page, {
          pre_request_script: 'pm.environment.set("id", 7); console.log("set");',
          test_script: [
            'pm.test("status is 200", function () { pm.response.to.have.status(200); });',
            'pm.test("path has 8", function () { pm.expect(pm.response.json().path).to.include("8"); });',
            'pm.environment.set("seen_path", pm.response.json().path);',
          ].join('\n'),
        });
        await page.getByTestId('subtab-pre-request').click();
        await env.waitFor(async () => (await page.getByTestId('pre-request-editor').locator('.view-lines').innerText()).includes('pm.environment.set'), 'the script in its editor');
        assert.match(await page.getByTestId('subtab-pre-request').innerText(), /Pre-request ●/);
        const seen = await send(page, fixture, '/items/7');
        assert.ok(seen, 'the URL was sent with id 7');
        assert.equal(await page.getByTestId('tests-badge').innerText(), '1/2');
        await page.getByTestId('view-tests').click();
        const text = await page.getByTestId('tests-view').innerText();
        assert.match(text, /Assertions Summary 1 passed of 2 total/);
        assert.match(text, /Pass\s*status is 200/);
        assert.match(text, /Fail\s*path has 8/);
        assert.match(text, /expected string to include "8"/);
        assert.deepEqual(await envVariables(envId), { id: '7', seen_path: '/items/7' });
      });
    },
  },
  {
    name: 'main road: a chaining rule feeds the next send; an endless test script ends as an error',
    engine: 'running',
    run: async (env) => {
      const envId = await activeEnvironment('E2E Chaining');
      await withMainPage(env, async ({ page, fixture }) => {
        await reloadEnvironments(page);
        await typeUrl(page, `${fixture.url}/token`);
        await setFields(page, {
          settings: JSON.stringify({ chaining_rules: [{ id: 'r1', enabled: true, variable_name: 'token', source: 'json_body', property_path: 'token', target_scope: 'environment' }] }),
          test_script: 'pm.test("first", function () {}); while (true) {}',
        });
        assert.equal(await page.getByTestId('subtab-chaining').innerText(), 'Chaining (1)');
        await send(page, fixture, '/token');
        assert.equal(await page.getByTestId('tests-badge').innerText(), '1/2');
        await page.getByTestId('view-tests').click();
        assert.match(await page.getByTestId('tests-view').innerText(), /Script Execution\s*Syntax or Runtime Error: Script exceeded the time limit/);
        assert.equal((await envVariables(envId)).token, 'abc123');

        await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
        await typeUrl(page, `${fixture.url}/items/{{token}}`);
        await env.waitFor(async () => (await page.getByTestId('url-preview-text').innerText()) === `${fixture.url}/items/abc123`, 'the preview of the chained value');
        assert.ok(await send(page, fixture, '/items/abc123'));
      });
    },
  },
  {
    name: 'main road: a pasted curl command fills the editor and sends as written',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        await page.getByTestId('url-input').fill(`curl -X PUT '${fixture.url}/echo' -H 'X-A: 1' -H 'Authorization: Bearer tok9' -d '{"a":1}'`);
        assert.equal(await page.getByTestId('method-select').inputValue(), 'PUT');
        assert.equal(await page.getByTestId('url-input').inputValue(), `${fixture.url}/echo`);
        // -d without a content type is a form post, as curl sends it.
        assert.equal(await page.getByTestId('subtab-headers').innerText(), 'Headers (3)');
        assert.equal(await page.getByTestId('subtab-auth').innerText(), 'Auth ●');
        await page.getByTestId('subtab-body').click();
        assert.ok(await page.locator('input[name="body-kind"][value="raw"]').isChecked());
        const seen = await send(page, fixture, '/echo');
        assert.equal(seen.method, 'PUT');
        assert.equal(seen.headers['x-a'], '1');
        assert.equal(seen.headers.authorization, 'Bearer tok9');
        assert.equal(seen.body.toString(), '{"a":1}');
        assert.equal(seen.headers['content-type'], 'application/x-www-form-urlencoded');
        assert.equal(await page.getByTestId('curl-paste-notes').count(), 0);
      }),
  },
  {
    name: 'main road: a pasted curl command that names files says which could not be read',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        await page.getByTestId('url-input').fill(`curl '${fixture.url}/echo' -F 'doc=@report.pdf' -F 'kind=pdf'`);
        const notes = page.getByTestId('curl-paste-notes');
        await notes.waitFor();
        assert.match(await notes.innerText(), /"report\.pdf".*could not be read here/);
        const seen = await send(page, fixture, '/echo');
        assert.equal(seen.method, 'POST');
        assert.match(seen.headers['content-type'], /^multipart\/form-data; boundary=/);
        assert.ok(!seen.body.toString().includes('@report.pdf'));
        // Another address takes the message away.
        await typeUrl(page, `${fixture.url}/other`);
        await notes.waitFor({ state: 'detached' });

        await page.getByTitle('Import cURL or Postman Collection').click();
        await page.getByTestId('import-mode-curl').click();
        await page.getByTestId('import-curl-text').fill(`curl --data-binary @body.json ${fixture.url}/echo`);
        await page.getByTestId('import-curl-button').click();
        assert.match(await page.getByTestId('import-success').innerText(), /^cURL imported into active request successfully! The file "body\.json" .*could not be read here/);
        // The dialog stays open for the message to be read.
        await page.getByTestId('dialog-import').waitFor();
        assert.equal(await page.evaluate(() => { const s = window.__ombrix.tabs.getState(); return s.tabs.find((t) => t.id === s.activeTabId).request.body; }), '');
      }),
  },
  {
    name: 'main road: every body kind reaches the server as sent',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        const dir = mkdtempSync(join(tmpdir(), 'ombrix-body-'));
        const filePath = join(dir, 'hello.txt');
        writeFileSync(filePath, 'file-content-42');
        const binPath = join(dir, 'blob.png');
        writeFileSync(binPath, Buffer.from([0, 1, 2, 250, 255]));

        await typeUrl(page, `${fixture.url}/echo`);
        await page.getByTestId('method-select').selectOption('POST');
        // A new tab carries a JSON content type; the form kinds bring their own.
        await page.getByTestId('subtab-headers').click();
        await page.getByTestId('kv-row').first().getByTitle('Remove').click();
        assert.equal(await page.getByTestId('subtab-headers').innerText(), 'Headers');
        await page.getByTestId('subtab-body').click();
        const kind = (k) => page.locator(`input[name="body-kind"][value="${k}"]`).check();

        // none
        await kind('none');
        assert.match(await page.getByTestId('body-editor').innerText(), /This request does not have a body/);
        let seen = await send(page, fixture, '/echo');
        assert.equal(seen.body.length, 0);

        // url-encoded
        await kind('x-www-form-urlencoded');
        let field = page.getByTestId('form-field').first();
        await field.getByPlaceholder('Key').fill('a');
        await field.getByPlaceholder('Value').fill('1 2');
        await page.getByRole('button', { name: 'Add Field' }).click();
        field = page.getByTestId('form-field').nth(1);
        await field.getByPlaceholder('Key').fill('b');
        await field.getByPlaceholder('Value').fill('x&y');
        seen = await send(page, fixture, '/echo');
        assert.match(seen.headers['content-type'], /application\/x-www-form-urlencoded/);
        assert.deepEqual(Object.fromEntries(new URLSearchParams(seen.body.toString())), { a: '1 2', b: 'x&y' });

        // form-data with a file
        await kind('form-data');
        field = page.getByTestId('form-field').nth(1);
        await field.locator('select').selectOption('file');
        await field.getByTestId('form-file-input').setInputFiles(filePath);
        await env.waitFor(async () => (await field.innerText()).includes('hello.txt'), 'the picked file name');
        seen = await send(page, fixture, '/echo');
        assert.match(seen.headers['content-type'], /^multipart\/form-data; boundary=/);
        const multipart = seen.body.toString();
        assert.match(multipart, /name="a"\r\n\r\n1 2\r\n/);
        assert.match(multipart, /name="b"; filename="hello.txt"/);
        assert.match(multipart, /file-content-42/);

        // raw, as XML through the format menu
        await kind('raw');
        await page.getByTestId('raw-format').click();
        await page.getByRole('button', { name: 'XML' }).click();
        await setFields(page, { body: '<a>1</a>' });
        seen = await send(page, fixture, '/echo');
        assert.equal(seen.headers['content-type'], 'application/xml');
        assert.equal(seen.body.toString(), '<a>1</a>');

        // raw JSON, with the JSON tools
        await page.getByTestId('raw-format').click();
        await page.getByRole('button', { name: 'JSON' }).click();
        await setFields(page, { body: '{ "a" : [1, 2] }' });
        await page.getByRole('button', { name: 'Minify' }).click();
        seen = await send(page, fixture, '/echo');
        assert.equal(seen.headers['content-type'], 'application/json');
        assert.equal(seen.body.toString(), '{"a":[1,2]}');
        await setFields(page, { body: '{oops' });
        await page.getByRole('button', { name: 'Prettify' }).click();
        assert.match(await page.getByTestId('json-tool-message').innerText(), /^Invalid JSON: /);

        // GraphQL
        await kind('GraphQL');
        await page.getByTestId('graphql-query').locator('.view-lines').waitFor();
        await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          const body = JSON.stringify({ query: '{ me { id } }', variables: { n: 1 } }, null, 2);
          s.updateActiveField('body', body);
        });
        await env.waitFor(async () => (await page.getByTestId('graphql-query').locator('.view-lines').innerText()).includes('me'), 'the query in its editor');
        await page.getByTestId('graphql-variables').locator('.view-lines').waitFor();
        seen = await send(page, fixture, '/echo');
        assert.deepEqual(JSON.parse(seen.body.toString()), { query: '{ me { id } }', variables: { n: 1 } });
        assert.match(seen.headers['content-type'], /application\/json/);
        // binary
        await kind('binary');
        await page.getByTestId('binary-file-input').setInputFiles(binPath);
        await env.waitFor(async () => (await page.getByTestId('binary-body').innerText()).includes('blob.png (0 KB)'), 'the picked binary file');
        seen = await send(page, fixture, '/echo');
        assert.deepEqual([...seen.body], [0, 1, 2, 250, 255]);
        assert.equal(seen.headers['content-type'], 'image/png');

      }),
  },
  {
    name: 'main road: an event stream is split into its events and filtered',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        await typeUrl(page, `${fixture.url}/sse`);
        await send(page, fixture, '/sse');
        await page.getByTestId('sse-view').waitFor();
        assert.equal(await page.getByTestId('sse-count').innerText(), 'Stream Events 3 of 3 events');
        assert.deepEqual(await page.getByTestId('sse-event-name').allInnerTexts(), ['greeting', 'message', 'error']);
        const cards = await page.getByTestId('sse-event').allInnerTexts();
        assert.match(cards[0], /#1/);
        assert.match(cards[0], /id: 1/);
        assert.match(cards[0], /"hello": "world"/);
        assert.match(cards[2], /retry: 3000ms/);
        await page.getByTestId('sse-filter').fill('PLAIN');
        assert.equal(await page.getByTestId('sse-count').innerText(), 'Stream Events 1 of 3 events');
        assert.match(await page.getByTestId('sse-event').first().innerText(), /#2/);
        await page.getByTestId('sse-filter').fill('nothing-like-this');
        assert.match(await page.getByTestId('sse-view').innerText(), /No SSE events match your filter/);
      }),
  },
  {
    name: 'main road: an event stream that never ends shows what arrived before the time-out, marked cut',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        await typeUrl(page, `${fixture.url}/sse-open`);
        await setFields(page, { settings: JSON.stringify({ timeout_ms: 1500 }) });
        await send(page, fixture, '/sse-open');
        await page.getByTestId('sse-view').waitFor();
        assert.equal(await page.getByTestId('response-error').count(), 0);
        assert.equal(await page.getByTestId('sse-count').innerText(), 'Stream Events 2 of 2 events');
        assert.equal(await page.getByTestId('response-truncated').innerText(), 'stream cut off');
      }),
  },
  {
    name: 'main road: an HTML answer is previewed with its scripts not running',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        await typeUrl(page, `${fixture.url}/html`);
        await send(page, fixture, '/html');
        assert.equal(await page.getByTestId('body-language').innerText(), 'HTML');
        await page.getByTestId('mode-preview').click();
        const frame = page.frameLocator('iframe[title="Response HTML Preview"]');
        assert.equal(await frame.locator('#m').innerText(), 'static');
        assert.equal(await page.getByTestId('response-preview').getAttribute('sandbox'), 'allow-same-origin');
        assert.equal(await page.evaluate(() => window.__fromFrame), undefined);
      }),
  },
  {
    name: 'url bar: coloured references, completion, chips and the masked preview',
    engine: 'running',
    run: async (env) => {
      await activeEnvironment('E2E Vars', [
        { key: 'base_url', value: 'http://127.0.0.1:1', enabled: true },
        { key: 'api_key', value: 'k-secret', enabled: true, is_secret: true },
        { key: 'empty', value: '', enabled: true },
      ]);
      await withMainPage(env, async ({ page }) => {
        await reloadEnvironments(page);
        const input = page.getByTestId('url-input');
        await input.fill('');
        assert.equal(await page.getByTestId('url-preview').count(), 0);
        await input.click();
        await page.keyboard.type('{{ba');
        const list = page.getByTestId('variable-suggestions');
        await list.waitFor();
        assert.match(await list.innerText(), /Variables & Dynamic Mock Helpers \d+ found/);
        assert.match(await page.getByTestId('variable-suggestion').first().innerText(), /\{\{base_url\}\}/);
        await page.keyboard.press('ArrowUp');
        const selected = await page.getByTestId('variable-suggestion').evaluateAll((els) => els.map((e) => e.getAttribute('aria-selected')));
        assert.equal(selected.at(-1), 'true', 'ArrowUp on the first highlights the last');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        assert.equal(await input.inputValue(), '{{base_url}}');
        assert.equal(await input.evaluate((el) => el.selectionStart), 12);
        assert.equal(await list.count(), 0);
        await page.keyboard.type('/x?k={{api_key}}&t={{$timestamp}}&n={{nope}}&e={{empty}}');
        await page.keyboard.press('Escape');
        assert.equal(
          await page.getByTestId('url-preview-text').innerText(),
          'http://127.0.0.1:1/x?k=••••••&t=<$timestamp>&n={{nope}}&e=',
        );
        const chips = page.getByTestId('variable-chip');
        assert.deepEqual(await chips.evaluateAll((els) => els.map((e) => [e.dataset.name, e.dataset.resolved])), [
          ['base_url', 'true'],
          ['api_key', 'true'],
          ['$timestamp', 'true'],
          ['nope', 'false'],
          ['empty', 'true'],
        ]);
        await chips.nth(1).hover();
        const card = page.getByTestId('variable-card');
        assert.match(await card.innerText(), /Resolved/);
        assert.match(await card.innerText(), /Scope: Environment \(E2E Vars\)/);
        assert.match(await card.innerText(), /Current Value: •••••• \(secret\)/);
        await chips.nth(3).hover();
        assert.match(await card.innerText(), /Unresolved[\s\S]*Not found in active environment or globals/);
        await chips.nth(2).hover();
        assert.match(await card.innerText(), /Dynamic Mock[\s\S]*Dynamic Generator \(Generated at runtime\)/);
        assert.equal(await page.locator('[data-testid="url-highlight"] [data-resolved="false"]').innerText(), '{{nope}}');

        // Parameter table: completion in a cell, renaming keeps a row in its place.
        await page.getByTestId('subtab-params').click();
        for (let i = 0; i < 3; i++) {
          await page.getByRole('button', { name: 'Add Param' }).click();
          await page.getByTestId('kv-row').last().getByPlaceholder('Key').fill(`p${i}`);
        }
        await page.getByTestId('kv-row').first().getByPlaceholder('Value').click();
        await page.keyboard.type('{{emp');
        assert.match(await page.getByTestId('variable-suggestions').innerText(), /Variables & Helpers \d+ found[\s\S]*<empty>/);
        await page.keyboard.press('Tab');
        await page.getByTestId('kv-row').first().getByPlaceholder('Key').fill('z');
        // The rename lands after a render; on a loaded machine that can trail the fill.
        const readKeys = () => page.getByTestId('kv-row').evaluateAll((rows) => rows.map((r) => r.querySelector('input').value));
        await env.waitFor(async () => JSON.stringify(await readKeys()) === JSON.stringify(['z', 'p1', 'p2']), 'the renamed key').catch(() => {});
        assert.deepEqual(await readKeys(), ['z', 'p1', 'p2']);
        assert.equal(await page.getByTestId('subtab-params').innerText(), 'Params (3)');
        const params = await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          return JSON.parse(s.tabs.find((t) => t.id === s.activeTabId).request.params);
        });
        assert.deepEqual(Object.entries(params), [
          ['z', '{{empty}}'],
          ['p1', ''],
          ['p2', ''],
        ]);

        // Settings: a cleared timeout stores 0; reset keeps the rules.
        await page.getByTestId('subtab-settings').click();
        await page.getByLabel('Request timeout in ms').fill('1500');
        await page.getByLabel('Request timeout in ms').fill('');
        await page.getByRole('switch', { name: 'Disable cookie jar' }).click();
        const settings = () =>
          page.evaluate(() => {
            const s = window.__ombrix.tabs.getState();
            return JSON.parse(s.tabs.find((t) => t.id === s.activeTabId).request.settings);
          });
        assert.deepEqual(await settings(), { timeout_ms: 0, disable_cookie_jar: true });
        assert.equal(await page.getByTestId('subtab-settings').innerText(), 'Settings ●');
        await page.getByRole('button', { name: 'Reset to Defaults' }).click();
        assert.deepEqual(await settings(), {});

        // The code editors complete references too.
        await page.getByTestId('subtab-body').click();
        await page.locator('input[name="body-kind"][value="raw"]').check();
        const editor = page.getByTestId('raw-body-editor');
        await editor.locator('.view-lines').click();
        await page.keyboard.type('{{ba');
        const widget = page.locator('.suggest-widget.visible');
        await widget.waitFor();
        assert.match(await widget.innerText(), /\{\{base_url\}\}/);
      });
    },
  },
  {
    name: 'request editor: a saved request with a body opens on Body; Save stores the edit; rename and favourite',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page }) => {
        const base = { workspace_id: 'local-default', collection_id: null, method: 'POST', headers: '{}', auth: '{"type":"none"}', pre_request_script: '', test_script: '', settings: '{}' };
        const { id } = await engineJson('POST', '/api/requests', { ...base, name: 'With body', url: 'http://127.0.0.1:1/a', params: '{}', body_type: 'raw', body: '{"a":1}' });
        const { id: id2 } = await engineJson('POST', '/api/requests', { ...base, name: 'With params', url: 'http://127.0.0.1:1/b', params: '{"q":"1"}', body_type: 'raw', body: 'x' });
        const saved = await engineJson('GET', '/api/requests?workspace_id=local-default');
        await page.evaluate((r) => window.__ombrix.tabs.getState().openRequestTab(r), saved.find((r) => r.id === id));
        assert.equal(await page.getByTestId('subtab-body').getAttribute('aria-selected'), 'true');
        await page.getByTestId('subtab-auth').click();
        await page.evaluate((r) => window.__ombrix.tabs.getState().openRequestTab(r), saved.find((r) => r.id === id2));
        assert.equal(await page.getByTestId('subtab-auth').getAttribute('aria-selected'), 'true', 'a chosen sub-tab other than params stays');

        await page.evaluate((r) => window.__ombrix.tabs.getState().openRequestTab(r), saved.find((r) => r.id === id));
        await typeUrl(page, 'http://127.0.0.1:1/edited');
        await page.getByTestId('auth-type').selectOption('basic');
        await page.getByLabel('Username').fill('ann');
        await page.getByTestId('auth-type').selectOption('bearer');
        await page.getByPlaceholder('Bearer token string or {{token}}').fill('{{tok}}');
        await page.getByTestId('save-button').click();
        await env.waitFor(async () => (await engineJson('GET', '/api/requests?workspace_id=local-default')).find((r) => r.id === id).url === 'http://127.0.0.1:1/edited', 'the saved edit');
        const after = (await engineJson('GET', '/api/requests?workspace_id=local-default')).find((r) => r.id === id);
        assert.deepEqual(JSON.parse(after.auth), { type: 'bearer', username: 'ann', token: '{{tok}}' });
        await env.waitFor(
          () => page.evaluate(() => { const s = window.__ombrix.tabs.getState(); return s.tabs.find((t) => t.id === s.activeTabId).isDirty === false; }),
          'the tab to be clean',
        );

        const name = page.getByTestId('request-name');
        await name.fill('Renamed body');
        await name.press('Enter');
        await env.waitFor(async () => (await engineJson('GET', '/api/requests?workspace_id=local-default')).find((r) => r.id === id).name === 'Renamed body', 'the rename');
        await page.getByTestId('request-editor').getByTitle('Favorite request').click();
        await page.getByTestId('request-editor').getByTitle('Unfavorite request').waitFor();

        // A tab never saved opens the save dialog instead.
        await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
        await page.getByTestId('save-button').click();
        assert.equal(await page.evaluate(() => window.__ombrix.dialogs.getState().openDialog?.name), 'saveRequest');
      }),
  },
  {
    name: 'request editor: socket addresses switch the layout and back; a typed "curl x" reads x as curl does',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page }) => {
        await page.getByTestId('url-input').fill('wss://127.0.0.1:1/socket');
        await page.getByTestId('websocket-panel').waitFor();
        assert.equal(await page.getByTestId('ws-method').inputValue(), 'WS');
        await page.getByTestId('ws-method').selectOption('GET');
        await page.getByTestId('method-select').waitFor();
        assert.equal(await page.getByTestId('url-input').inputValue(), 'https://127.0.0.1:1/socket');
        await page.getByTestId('method-select').selectOption('WS');
        await page.getByTestId('websocket-panel').waitFor();
        assert.equal(await page.getByTestId('url-input').inputValue(), 'wss://127.0.0.1:1/socket');
        await page.getByTestId('ws-method').selectOption('POST');
        const input = page.getByTestId('url-input');
        await input.fill('');
        await input.click();
        await page.keyboard.type('curl x');
        assert.equal(await input.inputValue(), 'http://x');
        assert.equal(await page.getByTestId('method-select').inputValue(), 'GET');
      }),
  },
  {
    name: 'main road: a 5 MB JSON answer is formatted off the page thread and drawn in Pretty',
    engine: 'running',
    run: (env) =>
      withMainPage(env, async ({ page, fixture }) => {
        await typeUrl(page, `${fixture.url}/big`);
        await send(page, fixture, '/big');
        const lines = page.getByTestId('response-pretty').locator('.view-lines');
        await lines.waitFor({ timeout: 20_000 });
        await env.waitFor(async () => (await lines.innerText()).replace(/\u00a0/g, ' ').includes('"items": ['), 'the formatted big body', 20_000);
        assert.equal(await page.getByTestId('body-language').innerText(), 'JSON');
        assert.match(await page.getByTestId('response-size').innerText(), /^5\d{3}\.\d KB$/);
      }),
  },
];
