// The tools beside the main road, in the built page against the real engine: the WebSocket
// client against a loopback echo server, examples and extraction, chaining saves, the cookie
// and mock-server managers, and the conflict dialog against a fake team server.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { WebSocketServer } from 'ws';
import { PNG, startFixtureServer } from '../testkit/fixtureServer.mjs';
import { ENGINE, activeEnvironment, clickSend as sendAndWait, closeServer, closedPort as deadPort, engineJson, envVariables, listen, openSavedRequest, pageCaughtUp, withPage } from './harness.mjs';

const SHOTS = process.env.OMBRIX_E2E_SHOTS;

/** Echoes text frames; "binary please" is answered with a 5-byte binary frame. */
async function startEchoServer() {
  const http = createServer();
  const wss = new WebSocketServer({ server: http, handleProtocols: (protocols) => [...protocols][0] ?? false });
  const upgrades = [];
  const closes = [];
  wss.on('connection', (socket, req) => {
    upgrades.push({ url: req.url, protocol: req.headers['sec-websocket-protocol'] ?? null });
    socket.on('message', (data, isBinary) => {
      const text = data.toString('utf8');
      if (!isBinary && text === 'binary please') socket.send(Buffer.from([1, 2, 3, 254, 255]), { binary: true });
      else socket.send(isBinary ? data : text, { binary: isBinary });
    });
    socket.on('close', (code, reason) => closes.push({ code, reason: reason.toString('utf8') }));
  });
  const port = await listen(http);
  return {
    port,
    upgrades,
    closes,
    close: () =>
      new Promise((r) => {
        for (const c of wss.clients) c.terminate();
        wss.close(() => http.close(r));
      }),
  };
}

async function withToolsPage(env, fn, { storage = {} } = {}) {
  const fixture = await startFixtureServer();
  const executes = [];
  const setUp = (page) =>
    page.on('request', (r) => {
      if (r.url().endsWith('/api/requests/execute')) executes.push(r.url());
    });
  try {
    await withPage(env, { viewport: { width: 1200, height: 800 }, storage, waitFor: ['app', 'request-editor'], setUp }, ({ page }) => fn({ page, fixture, executes }));
  } finally {
    await fixture.close();
  }
}

/** Screenshots at both window sizes, when the run asks for them. */
async function shot(page, name) {
  if (!SHOTS) return;
  await page.screenshot({ path: join(SHOTS, `${name}-1200.png`) });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.screenshot({ path: join(SHOTS, `${name}-900.png`) });
  await page.setViewportSize({ width: 1200, height: 800 });
}

const activeTab = (page) =>
  page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return { id: t.id, isDirty: t.isDirty, request: t.request, response: t.response ?? null };
  });

async function typeUrl(page, url) {
  await page.getByTestId('url-input').fill(url);
  await page.keyboard.press('Escape');
}

const storedRequest = async (id) => (await engineJson('GET', '/api/requests?workspace_id=local-default')).find((r) => r.id === id);

const jar = async () => (await engineJson('GET', '/api/cookies')).cookies ?? {};

export const toolsTests = [
  {
    name: 'tools: WebSocket client talks to an echo server at the resolved address',
    engine: 'running',
    run: async (env) => {
      const echo = await startEchoServer();
      const dead = await deadPort();
      const globals = JSON.stringify([
        { key: 'ws.host', value: `127.0.0.1:${echo.port}`, enabled: true },
        { key: 'room', value: 'a$&b$1', enabled: true },
      ]);
      try {
        await withToolsPage(
          env,
          async ({ page, executes }) => {
            await typeUrl(page, 'ws://{{ws.host}}/echo/{{room}}/{{$randomUUID}}');
            const panel = page.getByTestId('websocket-panel');
            await panel.waitFor();
            assert.equal(await page.getByTestId('ws-method').inputValue(), 'WS');
            assert.equal(await page.getByTestId('ws-state').innerText(), 'Disconnected');
            assert.match(await page.getByTestId('ws-log').innerText(), /Sambungkan ke server WebSocket untuk mulai mengirim dan menerima pesan\./);
            assert.equal(await page.getByTestId('ws-send').isDisabled(), true);

            await page.getByTestId('ws-protocols').fill('chat, json');
            await page.getByTestId('ws-connect').click();
            await env.waitFor(async () => (await page.getByTestId('ws-state').innerText()) === 'Connected', 'the socket to open');
            assert.equal(echo.upgrades.length, 1);
            assert.match(echo.upgrades[0].url, /^\/echo\/a\$&b\$1\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
            assert.equal(echo.upgrades[0].protocol, 'chat, json');
            assert.equal(await page.getByTestId('ws-protocols').isDisabled(), true);
            assert.equal(await page.getByTestId('url-input').isDisabled(), true);
            await shot(page, 'ws-connected');

            // Ctrl+Enter in the compose box sends there, once, and sends no HTTP request.
            const compose = page.getByTestId('ws-compose');
            await compose.fill('  héllo €  ');
            await compose.press('Control+Enter');
            await env.waitFor(async () => (await page.getByTestId('ws-message').count()) === 2, 'the echo');
            const rows = page.getByTestId('ws-message');
            assert.match(await rows.nth(0).innerText(), /SENT[\s\S]*10 B/);
            assert.match(await rows.nth(1).innerText(), /RECV[\s\S]*10 B/);
            assert.deepEqual(await page.getByTestId('ws-payload').allInnerTexts(), ['héllo €', 'héllo €']);
            assert.equal(await compose.inputValue(), '  héllo €  ', 'the compose box keeps its text');

            await compose.fill('{"type":"ping","n":1}');
            await page.getByTestId('ws-send').click();
            await env.waitFor(async () => (await rows.count()) === 4, 'the JSON echo');
            assert.match(await rows.nth(3).innerText(), /RECV[\s\S]*21 B[\s\S]*\[JSON\][\s\S]*"type": "ping"/);

            await compose.fill('binary please');
            await page.getByTestId('ws-send').click();
            await env.waitFor(async () => (await rows.count()) === 6, 'the binary frame');
            assert.match(await rows.nth(5).innerText(), /RECV[\s\S]*5 B[\s\S]*\[Binary data\]/);
            assert.equal(await page.getByTestId('ws-count').innerText(), 'Messages (6)');

            // Filters
            await page.getByRole('button', { name: 'Sent', exact: true }).click();
            assert.equal(await rows.count(), 3);
            await page.getByPlaceholder('Filter payload...').fill('PING');
            assert.equal(await rows.count(), 1);
            await page.getByRole('button', { name: 'Received', exact: true }).click();
            assert.equal(await rows.count(), 1);
            await page.getByPlaceholder('Filter payload...').fill('nothing like it');
            assert.match(await page.getByTestId('ws-log').innerText(), /Belum ada pesan WebSocket\s+Ketik pesan di bawah dan klik Kirim untuk memulai interaksi\./);
            await page.getByPlaceholder('Filter payload...').fill('');
            await page.getByRole('button', { name: 'All', exact: true }).click();
            await shot(page, 'ws-log');

            await page.getByTestId('ws-connect').click();
            await env.waitFor(() => echo.closes.length === 1, 'the close at the server');
            assert.deepEqual(echo.closes[0], { code: 1000, reason: 'User disconnected' });
            await env.waitFor(async () => (await page.getByTestId('ws-state').innerText()) === 'Disconnected', 'the panel to show it');
            assert.equal(await page.getByTestId('ws-send').isDisabled(), true);
            await page.getByTitle('Hapus semua log pesan').click();
            assert.equal(await page.getByTestId('ws-count').innerText(), 'Messages (0)');
            assert.deepEqual(executes, [], 'nothing went through the engine');

            // A dead port
            await typeUrl(page, `ws://127.0.0.1:${dead}/nobody`);
            await page.getByTestId('ws-protocols').fill('');
            await page.getByTestId('ws-connect').click();
            await page.getByTestId('ws-error').waitFor();
            assert.equal(await page.getByTestId('ws-error').innerText(), 'WebSocket connection failed. Verify URL and server availability.');
            await env.waitFor(async () => (await page.getByTestId('ws-connect').innerText()).trim() === 'Connect', 'the button to read Connect');
            await shot(page, 'ws-error');

            // Leaving the WebSocket layout drops the socket and the log.
            await typeUrl(page, 'ws://{{ws.host}}/again');
            await page.getByTestId('ws-connect').click();
            await env.waitFor(async () => (await page.getByTestId('ws-state').innerText()) === 'Connected', 'the second socket');
            await compose.fill('x');
            await page.getByTestId('ws-send').click();
            await env.waitFor(async () => (await rows.count()) === 2, 'the echo of x');
            // Another WebSocket tab keeps the panel's socket and log; so does coming back.
            const first = await page.evaluate(() => {
              const s = window.__ombrix.tabs.getState();
              const other = { id: 'temp-ws-2', title: 'Socket 2', method: 'WS', isDirty: false, request: { ...s.tabs.find((t) => t.id === s.activeTabId).request, id: '', name: 'Socket 2', url: 'wss://other.test/s' } };
              const firstId = s.activeTabId;
              window.__ombrix.tabs.setState({ tabs: [...s.tabs, other], activeTabId: other.id });
              return firstId;
            });
            await env.waitFor(async () => (await page.getByTestId('url-input').inputValue()) === 'wss://other.test/s', 'the other tab');
            assert.equal(await page.getByTestId('ws-state').innerText(), 'Connected');
            assert.equal(await page.getByTestId('ws-count').innerText(), 'Messages (2)');
            await page.evaluate((id) => window.__ombrix.tabs.getState().selectTab(id), first);
            assert.equal(echo.closes.length, 1);
            await page.getByTestId('ws-method').selectOption('GET');
            await page.getByTestId('method-select').waitFor();
            await env.waitFor(() => echo.closes.length === 2, 'the socket to close with the panel');
            await page.getByTestId('method-select').selectOption('WS');
            await page.getByTestId('websocket-panel').waitFor();
            assert.equal(await page.getByTestId('ws-state').innerText(), 'Disconnected');
            assert.equal(await page.getByTestId('ws-count').innerText(), 'Messages (0)');
            assert.deepEqual(executes, []);
          },
          { storage: { ombrix_global_variables: globals } },
        );
      } finally {
        await echo.close();
      }
    },
  },
  {
    name: 'tools: WebSocket client says how the server ended the connection, and nothing when the user did',
    engine: 'running',
    run: async (env) => {
      // "close CODE REASON" is answered with that close; "drop" ends the connection without a close frame.
      const http = createServer();
      const wss = new WebSocketServer({ server: http });
      wss.on('connection', (socket) =>
        socket.on('message', (data) => {
          const [what, code, ...reason] = data.toString('utf8').split(' ');
          if (what === 'close' && code) socket.close(Number(code), reason.join(' '));
          else if (what === 'close') socket.close();
          else if (what === 'drop') socket.terminate();
        }),
      );
      const port = await listen(http);
      try {
        await withToolsPage(env, async ({ page }) => {
          await typeUrl(page, `ws://127.0.0.1:${port}/closing`);
          const compose = page.getByTestId('ws-compose');
          const state = page.getByTestId('ws-state');
          const connect = async () => {
            await page.getByTestId('ws-connect').click();
            await env.waitFor(async () => (await state.innerText()) === 'Connected', 'the socket to open');
            assert.equal(await page.getByTestId('ws-closed').count(), 0, 'a new connection has no close note');
          };
          const cases = [
            ['close 4001 going away for maintenance', 'Closed by the server: code 4001, reason "going away for maintenance"'],
            ['close 1001', 'Closed by the server: code 1001'],
            ['close', 'Closed by the server without a close code'],
            ['drop', 'Connection lost without a close frame (code 1006)'],
          ];
          for (const [ask, shown] of cases) {
            await connect();
            await compose.fill(ask);
            await page.getByTestId('ws-send').click();
            await env.waitFor(async () => (await state.innerText()) === 'Disconnected', `the close after "${ask}"`);
            assert.equal(await page.getByTestId('ws-closed').innerText(), shown);
            assert.equal(await page.getByTestId('ws-error').count(), 0, 'a server close is no error');
          }
          await shot(page, 'ws-closed-by-server');
          // The user's own Disconnect leaves no note.
          await connect();
          await page.getByTestId('ws-connect').click();
          await env.waitFor(async () => (await state.innerText()) === 'Disconnected', 'the user close');
          assert.equal(await page.getByTestId('ws-closed').count(), 0);
        });
      } finally {
        for (const c of wss.clients) c.terminate();
        await new Promise((r) => wss.close(() => http.close(r)));
      }
    },
  },
  {
    name: 'tools: a binary answer is shown as what it is and kept without garbage',
    engine: 'running',
    run: async (env) => {
      await withToolsPage(env, async ({ page, fixture }) => {
        const id = await openSavedRequest(page, { name: 'Logo', url: `${fixture.url}/png` });
        await sendAndWait(page);
        const note = `[Binary answer: image/png, ${PNG.length} bytes]`;
        const binary = page.getByTestId('response-binary');
        await binary.waitFor();
        assert.match(await binary.innerText(), new RegExp(`^Binary answer\\s+image/png\\s+0\\.1 KB \\(${PNG.length} bytes\\)$`));
        assert.equal(await page.getByTestId('response-pretty').count(), 0, 'no editor draws the bytes');
        assert.equal(await page.getByTestId('body-language').count(), 0);
        // The bytes came whole; Copy has no text to hold.
        const { response } = await activeTab(page);
        assert.ok(Buffer.from(response.body_base64, 'base64').equals(PNG));
        assert.equal(await page.getByTestId('response-copy').isDisabled(), true);
        await shot(page, 'binary-answer');

        await page.getByRole('button', { name: 'Save as Example' }).click();
        const dialog = page.getByTestId('dialog-save-example');
        await dialog.waitFor();
        assert.match(await dialog.innerText(), new RegExp(`Body Preview[\\s\\S]*${note.replace(/[[\]().]/g, '\\$&')}`));
        await dialog.getByRole('button', { name: 'Save Example' }).click();
        await dialog.waitFor({ state: 'detached' });
        const examples = JSON.parse((await storedRequest(id)).settings).examples;
        assert.equal(examples.length, 1);
        assert.equal(examples[0].body, note);
        const history = await engineJson('GET', '/api/history?workspace_id=local-default&limit=5');
        const row = history.find((h) => h.url === `${fixture.url}/png`);
        assert.ok(row, 'the send is in the history');
        assert.equal(row.response_body, note);

        // A text answer next in the same tab is drawn as text again.
        await page.getByTestId('url-input').fill(`${fixture.url}/small`);
        await page.keyboard.press('Escape');
        await sendAndWait(page);
        await page.getByTestId('response-pretty').waitFor();
        assert.equal(await page.getByTestId('response-binary').count(), 0);
        assert.equal(await page.getByTestId('response-copy').isDisabled(), false);
      });
    },
  },
  {
    name: 'tools: Save as Example and Extract to Variable from a real answer',
    engine: 'running',
    run: async (env) => {
      const envId = await activeEnvironment('E2E Tools', [{ key: 'keep', value: 'k', enabled: true }]);
      await withToolsPage(env, async ({ page, fixture }) => {
        await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
        const id = await openSavedRequest(page, { name: 'Token call', url: `${fixture.url}/token` });
        await sendAndWait(page);

        await page.getByRole('button', { name: 'Save as Example' }).click();
        const dialog = page.getByTestId('dialog-save-example');
        await dialog.waitFor();
        assert.equal(await page.getByTestId('example-name').inputValue(), '200 OK');
        assert.match(await dialog.innerText(), /Body Preview[\s\S]*abc123/);
        await shot(page, 'save-example');
        await page.getByTestId('example-name').fill('  Token OK  ');
        await dialog.getByRole('button', { name: 'Save Example' }).click();
        await dialog.waitFor({ state: 'detached' });
        const saved = await storedRequest(id);
        const examples = JSON.parse(saved.settings).examples;
        assert.equal(examples.length, 1);
        assert.deepEqual(
          { name: examples[0].name, status: examples[0].status_code, body: JSON.parse(examples[0].body), request_id: examples[0].request_id },
          { name: 'Token OK', status: 200, body: { token: 'abc123', success: true }, request_id: id },
        );
        assert.equal((await activeTab(page)).isDirty, false);

        await page.getByRole('button', { name: 'Extract to Variable' }).click();
        const extract = page.getByTestId('dialog-extract-variable');
        await extract.waitFor();
        assert.equal(await page.getByTestId('extract-path').inputValue(), 'token');
        assert.equal(await page.getByTestId('extract-name').inputValue(), 'token');
        assert.equal(await page.getByTestId('extract-preview').innerText(), 'abc123');
        await page.getByTestId('extract-path').fill('nope.deeper');
        assert.equal(await page.getByTestId('extract-name').inputValue(), 'deeper');
        assert.equal(await page.getByTestId('extract-preview').innerText(), 'Property "nope.deeper" was not found in response body');
        assert.equal(await page.getByTestId('extract-apply').isDisabled(), true);
        await page.getByTestId('extract-path').fill('token');
        await page.getByTestId('extract-name').fill('session_token');
        await shot(page, 'extract-variable');
        await page.getByTestId('extract-apply').click();
        await extract.waitFor({ state: 'detached' });
        assert.deepEqual(await envVariables(envId), { keep: 'k', session_token: 'abc123' });
        const rules = JSON.parse((await storedRequest(id)).settings).chaining_rules;
        assert.deepEqual(
          rules.map((r) => ({ n: r.variable_name, s: r.source, p: r.property_path, t: r.target_scope, e: r.enabled })),
          [{ n: 'session_token', s: 'json_body', p: 'token', t: 'environment', e: true }],
        );
        assert.equal(JSON.parse((await storedRequest(id)).settings).examples.length, 1, 'the example stays');

        // The editor's sub-tabs show both.
        await page.getByTestId('subtab-examples').click();
        assert.match(await page.getByTestId('examples-panel').innerText(), /Saved Examples \(1\)[\s\S]*200[\s\S]*Token OK/);
        await page.getByTestId('example-edit-name').fill('');
        await page.getByTestId('example-save').click();
        await env.waitFor(async () => JSON.parse((await storedRequest(id)).settings).examples[0].name === '200 OK', 'the emptied name saved as code and text');
        await page.getByRole('button', { name: 'Preview in Viewer' }).click();
        await page.getByRole('button', { name: 'Loaded!' }).waitFor();
        await shot(page, 'examples-panel');
        await page.getByTestId('subtab-chaining').click();
        assert.match(await page.getByTestId('rule-preview').innerText(), /Preview:\s*abc123/);
        await shot(page, 'chaining-panel');
      });
    },
  },
  {
    name: 'tools: examples panel creates, edits and deletes examples on the engine',
    engine: 'running',
    run: (env) =>
      withToolsPage(env, async ({ page, fixture }) => {
        const confirms = [];
        page.on('dialog', (d) => {
          confirms.push(d.message());
          void d.accept();
        });
        const id = await openSavedRequest(page, { name: 'Examples here', method: 'POST', url: `${fixture.url}/x` });
        const examples = async () => JSON.parse((await storedRequest(id)).settings || '{}').examples ?? [];
        await page.getByTestId('subtab-examples').click();
        const panel = page.getByTestId('examples-panel');
        assert.match(await panel.innerText(), /Belum ada Response Example/);
        await panel.getByRole('button', { name: 'Buat Example Baru' }).click();
        await env.waitFor(async () => (await examples()).length === 1, 'the new example stored');
        const [made] = await examples();
        assert.deepEqual(
          [made.name, made.status_code, made.response_size_bytes, made.original_request, 'response_time_ms' in made],
          ['200 OK Example', 200, 26, { method: 'POST', url: `${fixture.url}/x` }, false],
        );
        assert.equal(await page.getByTestId('example-edit-name').inputValue(), '200 OK Example');
        await page.getByTestId('example-edit-status').fill('0');
        await page.getByTestId('example-edit-status-text').fill('');
        await page.getByTestId('example-save').click();
        await env.waitFor(async () => (await examples())[0]?.status_text === 'OK' && (await examples())[0]?.status_code === 200, 'status 0 saved as 200 OK');
        await panel.getByTitle('Tambah Example Baru').click();
        await env.waitFor(async () => (await examples()).length === 2, 'a second example');
        await panel.getByTitle('Hapus example ini').click();
        await env.waitFor(async () => (await examples()).length === 1, 'the delete');
        assert.deepEqual(confirms, ['Are you sure you want to delete this example?']);
        assert.equal(await page.getByTestId('example-row').count(), 1);
        // The engine holds the row before the page has read the save's answer and marked the tab clean.
        await env.waitFor(async () => !(await activeTab(page)).isDirty, 'the tab to end clean');
      }),
  },
  {
    name: 'tools: ten fast chaining edits with the first save held back leave the last text on the engine',
    engine: 'running',
    run: (env) =>
      withToolsPage(env, async ({ page, fixture }) => {
        const id = await openSavedRequest(page, { name: 'Chained', url: `${fixture.url}/token` });
        let inFlight = 0;
        let maxInFlight = 0;
        let posts = 0;
        let release;
        const held = new Promise((r) => (release = r));
        await page.route('**/api/requests', async (route) => {
          if (route.request().method() !== 'POST') return route.continue();
          posts++;
          inFlight++;
          maxInFlight = Math.max(maxInFlight, inFlight);
          if (posts === 1) await held;
          const res = await route.fetch();
          inFlight--;
          await route.fulfill({ response: res });
        });
        await page.getByTestId('subtab-chaining').click();
        await page.getByRole('button', { name: 'Add Rule' }).click();
        const path = page.getByTestId('rule-path');
        await path.waitFor();
        await path.pressSequentially('data.items', { delay: 0 });
        assert.equal(await path.inputValue(), 'data.items');
        release();
        await env.waitFor(async () => {
          const rules = JSON.parse((await storedRequest(id)).settings || '{}').chaining_rules ?? [];
          return rules.length === 1 && rules[0].property_path === 'data.items';
        }, 'the last text on the engine');
        await env.waitFor(async () => !(await activeTab(page)).isDirty, 'the tab to end clean');
        assert.equal(maxInFlight, 1, 'one save in flight at a time');
        assert.ok(posts < 11, `older copies were skipped (${posts} saves)`);
        await pageCaughtUp(page);
        assert.equal(inFlight, 0, 'no save still on its way');
        assert.equal(JSON.parse((await storedRequest(id)).settings).chaining_rules[0].property_path, 'data.items', 'nothing older landed later');
      }),
  },
  {
    name: 'tools: cookie manager adds, edits, deletes and clears through the engine',
    engine: 'running',
    run: (env) =>
      withToolsPage(env, async ({ page }) => {
        await engineJson('DELETE', '/api/cookies?clear_all=true');
        await engineJson('POST', '/api/cookies', { name: 'pre', value: 'set', domain: 'other.test', path: '/' });
        const confirms = [];
        page.on('dialog', (d) => {
          confirms.push(d.message());
          void d.accept();
        });
        await page.getByTitle('Manage Cookies').click();
        const dialog = page.getByTestId('dialog-cookies');
        await dialog.waitFor();
        await env.waitFor(async () => (await page.getByTestId('cookie-domain').count()) === 1, 'the jar listing');
        await dialog.getByTitle('Add Domain').click();
        await page.getByTestId('add-domain-input').fill('HTTPS://Shop.Example.TEST/cart?x=1');
        await dialog.getByRole('button', { name: 'Add', exact: true }).click();
        assert.deepEqual(await page.getByTestId('cookie-domain').allInnerTexts(), ['other.test\n1', 'shop.example.test\n0']);
        assert.match(await page.getByTestId('cookie-domain-title').innerText(), /shop\.example\.test \(0 cookies\)/);

        await dialog.getByRole('button', { name: 'Add First Cookie' }).click();
        const form = page.getByTestId('cookie-form');
        assert.equal(await form.getByRole('textbox').first().inputValue(), 'shop.example.test');
        await form.getByPlaceholder('e.g. session_id').fill('sid');
        // An empty value is refused by the form itself.
        await form.getByRole('button', { name: 'Save Cookie' }).click();
        assert.equal(await form.isVisible(), true);
        await form.getByPlaceholder('Cookie value...').fill('v1');
        await form.getByText('HttpOnly').click();
        await shot(page, 'cookie-form');
        await form.getByRole('button', { name: 'Save Cookie' }).click();
        await form.waitFor({ state: 'detached' });
        await env.waitFor(async () => (await page.getByTestId('cookie-row').count()) === 1, 'the new cookie');
        let c = (await jar())['shop.example.test'];
        assert.deepEqual(c.map((x) => [x.name, x.value, x.path, x.http_only, x.secure]), [['sid', 'v1', '/', true, false]]);

        await dialog.getByTitle('Edit Cookie').click();
        assert.equal(await form.getByPlaceholder('Cookie value...').inputValue(), 'v1');
        await form.getByPlaceholder('Cookie value...').fill('v2');
        await form.getByRole('button', { name: 'Save Cookie' }).click();
        await env.waitFor(async () => ((await jar())['shop.example.test'] ?? []).some((x) => x.value === 'v2'), 'the edit');
        c = (await jar())['shop.example.test'];
        assert.deepEqual(c.map((x) => [x.name, x.value]), [['sid', 'v2']]);
        await page.getByPlaceholder('Search domains or cookies...').fill('V2');
        assert.deepEqual(await page.getByTestId('cookie-domain').allInnerTexts(), ['shop.example.test\n1']);
        await page.getByPlaceholder('Search domains or cookies...').fill('');
        await shot(page, 'cookies');

        await dialog.getByTitle('Delete Cookie').click();
        await env.waitFor(async () => !(await jar())['shop.example.test'], 'the delete');
        assert.deepEqual(Object.keys(await jar()), ['other.test']);

        // Clear Domain removes that domain only.
        await engineJson('POST', '/api/cookies', { name: 'a', value: '1', domain: 'shop.example.test', path: '/' });
        await engineJson('POST', '/api/cookies', { name: 'b', value: '2', domain: 'shop.example.test', path: '/x' });
        await dialog.getByTitle('Refresh Cookies').click();
        await page.getByTestId('cookie-domain').filter({ hasText: 'shop.example.test' }).click();
        await env.waitFor(async () => (await page.getByTestId('cookie-row').count()) === 2, 'two cookies listed');
        await dialog.getByRole('button', { name: 'Clear Domain' }).click();
        await env.waitFor(async () => !(await jar())['shop.example.test'], 'the domain cleared');
        assert.deepEqual(Object.keys(await jar()), ['other.test']);
        assert.equal(confirms.at(-1), 'Clear all cookies for domain "shop.example.test"?');

        await dialog.getByRole('button', { name: 'Clear All Jar' }).click();
        await env.waitFor(async () => Object.keys(await jar()).length === 0, 'the jar cleared');
        assert.equal(confirms.at(-1), 'Are you sure you want to clear ALL cookies across all domains?');
        // The jar is empty on the engine before the dialog has read it back.
        await env.waitFor(async () => /No domains found\.[\s\S]*Select or Add a Domain/.test(await dialog.innerText()), 'the empty jar drawn');

        // Domains that are blank or dots only never send a delete without a domain, which
        // the engine would read as "clear the whole jar".
        for (const domain of ['.', '..']) await engineJson('POST', '/api/cookies', { name: 'odd', value: '1', domain, path: '/' });
        await engineJson('POST', '/api/cookies', { name: 'keep', value: '1', domain: 'keep.test', path: '/' });
        await dialog.getByTitle('Refresh Cookies').click();
        await env.waitFor(async () => (await page.getByTestId('cookie-domain').count()) === Object.keys(await jar()).length, 'the odd domains listed');
        const odd = Object.keys(await jar()).filter((d) => d !== 'keep.test');
        assert.ok(odd.length > 0, 'the engine keeps the odd domains');
        for (let i = 0; i < odd.length; i++) {
          await page.getByTestId('cookie-domain').nth(i).click();
          assert.equal(await dialog.getByRole('button', { name: 'Clear Domain' }).isDisabled(), true, `Clear Domain for ${JSON.stringify(odd[i])}`);
        }
        assert.ok((await jar())['keep.test'], 'the other domains stay');
      }),
  },
  {
    name: 'tools: a mock server made in the manager answers real calls and stops when switched off',
    engine: 'running',
    run: (env) =>
      withToolsPage(env, async ({ page }) => {
        await page.getByTitle('Local Mock Servers').click();
        const dialog = page.getByTestId('dialog-mock-servers');
        await dialog.waitFor();
        // Escape closes a form over the dialog, and only that form.
        await dialog.getByRole('button', { name: 'New Mock Server' }).click();
        await page.getByTestId('mock-create-form').waitFor();
        await page.keyboard.press('Escape');
        await page.getByTestId('mock-create-form').waitFor({ state: 'detached' });
        assert.equal(await dialog.isVisible(), true);
        await dialog.getByRole('button', { name: 'New Mock Server' }).click();
        const create = page.getByTestId('mock-create-form');
        await create.getByPlaceholder('e.g. Payments API').fill('  Users API  ');
        await create.getByRole('spinbutton').fill('');
        await create.getByRole('button', { name: 'Create Mock Server' }).click();
        await create.waitFor({ state: 'detached' });
        assert.equal(await page.getByTestId('mock-server-name').innerText(), 'Users API');
        const base = await page.getByTestId('mock-base-url').innerText();
        assert.match(base, /^http:\/\/127\.0\.0\.1:4040\/mock\/[^/]+\/$/);
        const server = (await engineJson('GET', '/api/mock-servers?workspace_id=local-default')).find((s) => base.includes(`/mock/${s.id}/`));
        assert.equal(server.delay_ms, 0);

        await dialog.getByRole('button', { name: 'Add Route' }).click();
        const form = page.getByTestId('mock-route-form');
        await form.getByPlaceholder('/api/v1/users or /users/:id').fill(' /users/:id ');
        await form.locator('input[type=number]').first().fill('201');
        await form.locator('textarea').fill('{"id":"7","ok":true}');
        await shot(page, 'mock-route-form');
        await form.getByRole('button', { name: 'Save Route' }).click();
        await form.waitFor({ state: 'detached' });
        await env.waitFor(async () => (await page.getByTestId('mock-route').count()) === 1, 'the route row');
        assert.match(await page.getByTestId('mock-route').innerText(), /GET\s+\/users\/:id\s+201\s+-/);

        const res = await fetch(base + 'users/7');
        assert.equal(res.status, 201);
        assert.equal(res.headers.get('x-ombrix-mock'), 'true');
        assert.deepEqual(await res.json(), { id: '7', ok: true });

        await page.getByTestId('mock-view-logs').click();
        await dialog.getByRole('button', { name: 'Refresh Logs' }).click();
        await env.waitFor(async () => (await page.getByTestId('mock-log').count()) === 1, 'the call in the log');
        assert.match(await page.getByTestId('mock-log').innerText(), /GET\s+\/users\/7\s+201\s+\d+ms\s+127\.0\.0\.1/);
        assert.equal(await page.getByTestId('mock-view-logs').innerText(), 'Live Request Logs (1)');
        await shot(page, 'mock-logs');

        await page.getByTestId('mock-switch').click();
        await env.waitFor(async () => (await page.getByTestId('mock-switch').innerText()) === 'Stopped', 'the switch');
        const off = await fetch(base + 'users/7');
        assert.equal(off.status, 503);
        const after = (await engineJson('GET', '/api/mock-servers?workspace_id=local-default')).find((s) => s.id === server.id);
        assert.deepEqual([after.name, after.is_active, after.delay_ms], ['Users API', 0, 0]);

        await page.getByTestId('mock-view-routes').click();
        await dialog.getByRole('button', { name: 'Test' }).click();
        await dialog.waitFor({ state: 'detached' });
        const tab = await activeTab(page);
        assert.equal(tab.request.url, base + 'users/:id');
        assert.equal(tab.request.name, 'Mock: GET /users/:id');
      }),
  },
  {
    name: 'tools: a mock server linked to a collection gets routes only from "Sync from Collection", again on each press',
    engine: 'running',
    run: async (env) => {
      const col = await engineJson('POST', '/api/collections', { name: 'Mocked Col', workspace_id: 'local-default', parent_id: null });
      for (const [method, url] of [['GET', 'http://api.test/v1/items'], ['POST', 'http://api.test/v1/items/{{id}}']]) {
        await engineJson('POST', '/api/requests', { workspace_id: 'local-default', collection_id: col.id, name: `${method} items`, method, url, headers: '{}', params: '{}', body_type: 'none', body: '', auth: '{"type":"none"}', settings: '{}' });
      }
      await withToolsPage(env, async ({ page }) => {
        const alerts = [];
        page.on('dialog', (d) => {
          alerts.push(d.message());
          void d.accept();
        });
        await page.evaluate(() => window.__ombrix.workspace.getState().loadData());
        await page.evaluate((id) => window.__ombrix.dialogs.getState().showDialog({ name: 'mockServers', collectionId: id }), col.id);
        const dialog = page.getByTestId('dialog-mock-servers');
        await dialog.waitFor();
        await dialog.getByRole('button', { name: 'New Mock Server' }).click();
        const create = page.getByTestId('mock-create-form');
        assert.equal(await create.getByRole('combobox').inputValue(), col.id, 'the collection it was opened from');
        await create.getByPlaceholder('e.g. Payments API').fill('Linked');
        await create.getByText('Auto-generate mock routes from collection requests').click();
        await create.getByRole('button', { name: 'Create Mock Server' }).click();
        await create.waitFor({ state: 'detached' });
        // The form closes before the list and the new server's routes are loaded again: until
        // then the server picked before (from an earlier test, with routes) is still drawn.
        await env.waitFor(async () => (await page.getByTestId('mock-server-name').innerText()) === 'Linked', 'the new server shown');
        await env.waitFor(async () => /No mock routes defined/.test(await dialog.innerText()), 'the new server without routes');
        assert.equal(await page.getByTestId('mock-route').count(), 0);
        await dialog.getByRole('button', { name: 'Sync from Collection' }).click();
        await env.waitFor(async () => (await page.getByTestId('mock-route').count()) === 2, 'the generated routes');
        await dialog.getByRole('button', { name: 'Sync from Collection' }).click();
        await env.waitFor(async () => (await page.getByTestId('mock-route').count()) === 4, 'the routes generated again');
        assert.deepEqual(alerts, ['Generated 2 mock route(s) from collection requests!', 'Generated 2 mock route(s) from collection requests!']);
        assert.equal(await page.getByTestId('mock-view-routes').innerText(), 'Endpoints / Routes (4)');
      });
    },
  },
  {
    name: 'tools: a late list answer in the mock server dialog does not bring back the list from before a create',
    engine: 'running',
    run: async (env) => {
      const col = await engineJson('POST', '/api/collections', { name: 'Late Col', workspace_id: 'local-default', parent_id: null });
      await engineJson('POST', '/api/mock-servers', { name: `Earlier ${Date.now()}`, workspace_id: 'local-default', collection_id: col.id });
      await withToolsPage(env, async ({ page }) => {
        // The list asked for on opening is answered at once but handed to the page only after the create.
        let held = null;
        await page.route('**/api/mock-servers**', (route) => {
          const req = route.request();
          if (!held && req.method() === 'GET' && new URL(req.url()).pathname === '/api/mock-servers') {
            held = route.fetch().then((response) => ({ route, response }));
            return;
          }
          return route.continue();
        });
        await page.evaluate(() => window.__ombrix.workspace.getState().loadData());
        await page.evaluate((id) => window.__ombrix.dialogs.getState().showDialog({ name: 'mockServers', collectionId: id }), col.id);
        const dialog = page.getByTestId('dialog-mock-servers');
        await dialog.waitFor();
        await env.waitFor(() => held !== null, 'the list request to be held');
        await dialog.getByRole('button', { name: 'New Mock Server' }).click();
        const create = page.getByTestId('mock-create-form');
        await create.getByPlaceholder('e.g. Payments API').fill('Fresh');
        await create.getByRole('button', { name: 'Create Mock Server' }).click();
        await create.waitFor({ state: 'detached' });
        await env.waitFor(async () => (await page.getByTestId('mock-server-name').innerText()) === 'Fresh', 'the new server shown');

        const { route, response } = await held;
        const late = page.waitForResponse((r) => r.request() === route.request());
        await route.fulfill({ response });
        await late;
        await pageCaughtUp(page);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
        assert.equal(await page.getByTestId('mock-server-name').innerText(), 'Fresh', 'the late answer changed the selection');
        assert.ok((await dialog.innerText()).includes('Fresh'), 'the new server stays in the list');
      });
    },
  },
  {
    name: 'tools: a refused push opens the conflict dialog and "Keep my changes" resolves with mine',
    engine: 'running',
    run: async (env) => {
      const pushes = [];
      let refused = false;
      const requestId = (await engineJson('POST', '/api/requests', { workspace_id: 'local-default', name: 'Conflicted', method: 'GET', url: 'http://x.test', headers: '{}', params: '{}', body_type: 'none', body: '', auth: '{"type":"none"}', settings: '{}' })).id;
      const team = createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
          const url = new URL(req.url, 'http://x');
          const send = (status, body) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
          if (url.pathname === '/api/v1/sync/push') {
            pushes.push(JSON.parse(Buffer.concat(chunks).toString('utf8')));
            if (!refused) {
              refused = true;
              return send(409, { conflicts: [{ kind: 'request', id: requestId, name: 'Conflicted', server_version: 7 }] });
            }
            return send(200, { versions: [] });
          }
          if (url.pathname === '/api/v1/sync/pull') {
            // Changes wait on the server until the first push was refused.
            return send(200, { collections: [], requests: refused ? [] : [{ id: 'remote-only' }], environments: [] });
          }
          return send(404, { error: 'not here' });
        });
      });
      const port = await listen(team);
      await engineJson('POST', '/api/config/sync', { mode: 'cloud', server_url: `http://127.0.0.1:${port}`, auth_token: 't', workspace_id: 'local-default' });
      try {
        await withToolsPage(
          env,
          async ({ page }) => {
            const posted = [];
            page.on('request', (r) => {
              if (r.url().endsWith('/api/sync/resolve')) posted.push(r.postData());
            });
            await page.getByTestId('remote-banner').waitFor();
            await page.getByRole('button', { name: 'Refresh' }).click();
            const dialog = page.getByTestId('dialog-conflicts');
            await dialog.waitFor();
            assert.match(await dialog.innerText(), /Sync conflict detected[\s\S]*Choose how to resolve them:[\s\S]*Conflicted\s*request/);
            await shot(page, 'conflicts');
            await dialog.getByRole('button', { name: 'Keep my changes (overwrite server)' }).click();
            await dialog.waitFor({ state: 'detached' });
            assert.deepEqual(posted.map((p) => JSON.parse(p)), [{ strategy: 'mine' }]);
            assert.equal(pushes.length, 2);
            const item = pushes[1].requests.find((r) => r.id === requestId);
            assert.equal(item.base_version, 7);
            assert.deepEqual(await page.evaluate(() => window.__ombrix.sync.getState().conflicts), []);
          },
          { storage: { ombrix_mode: 'cloud', ombrix_server_url: `http://127.0.0.1:${port}` } },
        );
      } finally {
        await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: '' });
        await new Promise((r) => team.close(r));
      }
    },
  },
  {
    name: 'tools: Pretty, the extraction preview and chaining keep numbers and repeated keys as the answer wrote them',
    engine: 'running',
    run: async (env) => {
      const answer = '{"id":12345678901234567890,"price":1.10,"dup":1,"dup":2}';
      const seen = [];
      const server = createServer((req, res) => {
        seen.push(`${req.method} ${req.url}`);
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(req.url === '/orders' ? answer : '{}');
      });
      const port = await listen(server);
      const envId = await activeEnvironment('E2E As Written');
      try {
        await withToolsPage(env, async ({ page }) => {
          await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
          const rules = [{ id: 'r1', enabled: true, variable_name: 'chain_id', source: 'json_body', property_path: 'id', target_scope: 'environment' }];
          await openSavedRequest(page, { name: 'Make order', method: 'POST', url: `http://127.0.0.1:${port}/orders`, settings: JSON.stringify({ chaining_rules: rules }) });
          await sendAndWait(page);
          const pretty = page.getByTestId('response-pretty');
          await env.waitFor(async () => (await pretty.locator('.view-lines').innerText().catch(() => '')).includes('"dup"'), 'Pretty to draw the answer');
          const drawn = (await pretty.locator('.view-lines').innerText()).replace(/\u00a0/g, ' ');
          for (const line of ['"id": 12345678901234567890,', '"price": 1.10,', '"dup": 1,', '"dup": 2']) assert.ok(drawn.includes(line), `Pretty shows ${line} (drawn: ${JSON.stringify(drawn)})`);
          await shot(page, 'pretty-as-written');
          await env.waitFor(async () => (await envVariables(envId)).chain_id !== undefined, 'the chained value to be stored');
          assert.equal((await envVariables(envId)).chain_id, '12345678901234567890');

          await page.getByRole('button', { name: 'Extract to Variable' }).click();
          await page.getByTestId('extract-path').fill('price');
          assert.equal(await page.getByTestId('extract-preview').innerText(), '1.10');
          await page.getByRole('button', { name: 'Cancel' }).click();

          await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
          await openSavedRequest(page, { name: 'Drop order', method: 'DELETE', url: `http://127.0.0.1:${port}/orders/{{chain_id}}` });
          await sendAndWait(page);
          assert.deepEqual(seen, ['POST /orders', 'DELETE /orders/12345678901234567890']);
        });
      } finally {
        await closeServer(server);
      }
    },
  },
];
