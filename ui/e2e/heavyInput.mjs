// Big and hostile input: scripts on their own thread, big WebSocket messages, answers too big
// for the page and long imports.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { gzipSync } from 'node:zlib';
import { WebSocketServer } from 'ws';
import { closeServer, engineJson, listen, withPage } from './harness.mjs';

// Answers "big" with one 4 MiB text frame (its marker past the part that is drawn) and
// "many N" with N small frames.
async function startBurstServer() {
  const http = createServer();
  const wss = new WebSocketServer({ server: http });
  const big = JSON.stringify({ fill: 'y'.repeat(4 * 1024 * 1024 - 40), end: 'MARKER-END' });
  wss.on('connection', (ws) => {
    ws.on('message', (raw) => {
      const text = String(raw);
      if (text === 'big') ws.send(big);
      const many = /^many (\d+)$/.exec(text);
      if (many) for (let i = 0; i < Number(many[1]); i++) ws.send(`frame-${i} of the burst`);
    });
  });
  const port = await listen(http);
  return { port, big, close: async () => { for (const c of wss.clients) c.terminate(); wss.close(); await closeServer(http); } };
}

// What a script can see, written into its results: the names the page hides, the interpreter's
// own globals, `pm` and the request or answer it is given.
const PROBE = String.raw`
var names = ["fetch","XMLHttpRequest","localStorage","sessionStorage","document","setTimeout","setInterval","setImmediate",
  "requestAnimationFrame","Worker","WebSocket","location","navigator","window","globalThis","self","global","top","parent",
  "importScripts","structuredClone","queueMicrotask","RTCPeerConnection","crypto","pm","console","eval","JSON","Math","Date",
  "Promise","WebAssembly","Intl","TextEncoder","atob","btoa","postMessage","close","onmessage","Function"];
var seen = {};
names.forEach(function (n) { try { seen[n] = eval("typeof " + n); } catch (e) { seen[n] = "error " + e.message; } });
seen.global = Object.getOwnPropertyNames(Function("return this")()).sort();
seen.pm = Object.keys(pm).sort();
seen.env = pm.environment.toObject ? pm.environment.toObject() : pm.environment.get("base");
seen.request = pm.request;
if (pm.response) seen.response = { code: pm.response.code, status: pm.response.status, headers: pm.response.headers, text: pm.response.text(), json: pm.response.json() };
pm.environment.set("seen", JSON.stringify(seen));
pm.environment.set("base", "changed");
console.log("probe", seen.pm, 3, null);
if (pm.test) { pm.test("ok", function () { pm.expect(1).to.equal(1); }); pm.test("bad", function () { pm.expect(1).to.equal(2); }); }
throw new Error("stray after " + Object.keys(seen).length);
`;

export const heavyInputTests = [
  {
    name: 'scripts on their own thread: a script sees what it saw in the page, and the page answers while one runs',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const compared = await page.evaluate(async (probe) => {
          const { inPage, onThread } = window.__ombrix.scripts;
          await inPage.loadScriptRuntime();
          const vars = { base: 'http://x', n: '1' };
          const answer = { status_code: 201, status_text: 'Created', duration_ms: 5, response_size_bytes: 9, headers: { 'X-A': ['1', '2'] }, body: '{"a":[1,2]}', executed_at: 0 };
          const view = { url: '{{base}}/p', method: 'PUT', headers: { h: 'v' }, body: 'raw' };
          const cases = {
            test: [probe, answer],
            pre: [probe, view],
            syntax: ['let = = ;', view],
            loop: ['pm.environment.set("a","1"); for(;;){}', view],
            // Half again the memory ceiling; the time limit out of reach, so the memory check ends it.
            bomb: ['var keep = []; for (var n = 0; n < 192 * 1048576; n += 65536) keep.push(new Uint8Array(65536));', view, 600_000],
          };
          const out = {};
          for (const [name, [script, arg, limit]] of Object.entries(cases)) {
            const pageVars = { ...vars };
            const threadVars = { ...vars };
            const here = name === 'test' ? inPage.runTestScript(script, arg, pageVars) : inPage.runPreRequestScript(script, pageVars, arg, limit);
            const there = name === 'test' ? await onThread.runTestScriptOffPage(script, arg, threadVars) : await onThread.runPreRequestScriptOffPage(script, threadVars, arg, limit);
            out[name] = { here, there, pageVars, threadVars };
          }
          return out;
        }, PROBE);
        for (const [name, { here, there, pageVars, threadVars }] of Object.entries(compared)) {
          assert.deepEqual(there, here, `${name}: the script thread's result differs from the page's`);
          assert.deepEqual(threadVars, pageVars, `${name}: the variables after the run differ`);
        }
        // The probe really looked: the hidden names read as undefined, the answer was seen.
        const seen = JSON.parse(compared.test.here.environmentUpdates.seen);
        assert.equal(seen.fetch, 'undefined');
        assert.equal(seen.crypto, 'undefined');
        assert.equal(JSON.parse(compared.pre.here.environmentUpdates.seen).crypto, 'object');
        assert.deepEqual(seen.response.json, { a: [1, 2] });
        assert.equal(compared.test.here.testResults.at(-1).name, 'Script Execution');
        assert.match(compared.loop.there.error, /time limit/);
        assert.equal(compared.bomb.there.error, 'out of memory');

        // A send whose script loops: the page goes on answering while it runs, so it is seen busy
        // before the engine is called; the send then ends with the script's time-limit failure.
        await page.evaluate(() => {
          const calls = (window.__executeCalls = []);
          const real = window.fetch;
          window.fetch = (input, init) => {
            if (String(input.url ?? input).includes('/api/execute')) calls.push(Date.now());
            return real(input, init);
          };
          const t = window.__ombrix.tabs.getState();
          t.updateActiveField('url', 'http://127.0.0.1:4040/health');
          t.updateActiveField('pre_request_script', 'while (true) {}');
        });
        await page.getByTestId('send-button').click();
        const during = await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          return { executing: s.tabs.find((t) => t.id === s.activeTabId).isExecuting, executeCalls: window.__executeCalls.length };
        });
        assert.deepEqual(during, { executing: true, executeCalls: 0 }, 'the page was held up by the script');
        await page.waitForFunction(() => {
          const s = window.__ombrix.tabs.getState();
          const t = s.tabs.find((x) => x.id === s.activeTabId);
          return !t.isExecuting && t.response;
        }, null, { timeout: 60_000 });
        const results = await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          return s.tabs.find((x) => x.id === s.activeTabId).response.test_results;
        });
        assert.equal(results.length, 1);
        assert.equal(results[0].passed, false);
        assert.match(results[0].error, /Script exceeded the time limit of 3000 ms/);
      }),
  },
  {
    name: 'WebSocket log: a big message is drawn cut and copies whole; the log keeps the newest messages and says how many went',
    engine: 'running',
    run: async (env) => {
      const server = await startBurstServer();
      try {
        await withPage(env, {}, async ({ page, context }) => {
          await context.grantPermissions(['clipboard-read', 'clipboard-write']);
          await page.getByTestId('url-input').fill(`ws://127.0.0.1:${server.port}/`);
          await page.keyboard.press('Escape');
          await page.getByTestId('ws-connect').click();
          await env.waitFor(async () => (await page.getByTestId('ws-state').innerText()) === 'Connected', 'the socket to open');
          const compose = page.getByTestId('ws-compose');
          const sendText = async (t) => {
            await compose.fill(t);
            await page.getByTestId('ws-send').click();
          };
          await sendText('big');
          await env.waitFor(async () => (await page.getByTestId('ws-count').innerText()) === 'Messages (2)', 'the big message');
          // The log scrolls to its end: the big message is drawn, the short one above it may not be.
          const row = page.locator('[data-testid=ws-message][data-direction=received]');
          const drawn = await row.getByTestId('ws-payload').evaluate((el) => el.textContent.length);
          assert.ok(drawn > 0 && drawn <= 64 * 1024, `the payload is drawn with ${drawn} characters`);
          assert.equal(await row.getByTestId('ws-size').innerText(), `${server.big.length} B`);
          assert.match(await row.getByTestId('ws-cut').innerText(), /Showing the first 64 KB of 4\.0 MB/);
          await row.getByTitle('Copy message payload').click();
          assert.equal(await page.evaluate(() => navigator.clipboard.readText()), server.big, 'the copy is the whole message');

          // The filter looks through the whole of a kept message, past what is drawn.
          const filter = page.getByPlaceholder('Filter payload...');
          await filter.fill('marker-end');
          await env.waitFor(async () => (await page.getByTestId('ws-message').count()) === 1, 'the filtered log');
          assert.equal(await page.getByTestId('ws-message').first().getAttribute('data-direction'), 'received');
          await filter.fill('');

          // 2 + 1 + 6000 messages: the newest 5000 stay.
          await sendText('many 6000');
          await env.waitFor(async () => (await page.getByTestId('ws-count').innerText()) === 'Messages (5000)', 'the log to fill');
          await env.waitFor(async () => (await page.getByTestId('ws-dropped').count()) === 1, 'the dropped note');
          assert.equal(await page.getByTestId('ws-dropped').innerText(), '1003 older messages dropped');
          await filter.fill('FRAME-5999 of');
          await env.waitFor(async () => (await page.getByTestId('ws-message').count()) === 1, 'the newest frame alone');
          await filter.fill('frame-2 of');
          await env.waitFor(async () => (await page.getByTestId('ws-log').innerText()).includes('Belum ada pesan WebSocket'), 'a dropped frame to be gone');
          await filter.fill('');
          await page.getByTitle('Hapus semua log pesan').click();
          assert.equal(await page.getByTestId('ws-dropped').count(), 0, 'clearing the log clears the note');
        });
      } finally {
        await server.close();
      }
    },
  },
  {
    name: 'an answer too big for the page: the status line, the headers and the start of the body, with what happened',
    engine: 'running',
    run: async (env) => {
      // 160 MB of JSON, sent gzipped; the engine unpacks it.
      const mb = 160;
      const packed = gzipSync(Buffer.from(`{"data":"${'0'.repeat(mb * 1024 * 1024 - 11)}"}`), { level: 1 });
      const http = createServer((req, res) => {
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip', 'X-Big': 'yes', 'Content-Length': packed.length });
        res.end(packed);
      });
      const port = await listen(http);
      try {
        await withPage(env, {}, async ({ page }) => {
          await page.getByTestId('url-input').fill(`http://127.0.0.1:${port}/bomb`);
          await page.keyboard.press('Escape');
          await page.evaluate(() => window.__ombrix.tabs.getState().updateActiveField('settings', JSON.stringify({ max_response_size_mb: 300 })));
          await page.getByTestId('send-button').click();
          await page.waitForFunction(() => {
            const s = window.__ombrix.tabs.getState();
            const t = s.tabs.find((x) => x.id === s.activeTabId);
            return !t.isExecuting && (t.response || t.error);
          }, null, { timeout: 180_000 });
          const got = await page.evaluate(() => {
            const s = window.__ombrix.tabs.getState();
            const t = s.tabs.find((x) => x.id === s.activeTabId);
            return { error: t.error, status: t.response?.status_code, headers: t.response?.headers, size: t.response?.response_size_bytes, start: t.response?.body.slice(0, 12), length: t.response?.body.length };
          });
          assert.equal(got.error, null);
          assert.equal(got.status, 200);
          assert.deepEqual(got.headers['X-Big'], ['yes']);
          assert.equal(got.size, mb * 1024 * 1024);
          assert.equal(got.start, '{"data":"000');
          assert.ok(got.length > 0 && got.length <= 256 * 1024, `the page keeps ${got.length} characters of the body`);
          assert.equal(
            await page.getByTestId('response-too-large').innerText(),
            `The answer is ${mb} MB, too large to show here; it was received and kept in the history up to 256 KB. The start of its body is shown.`,
          );
          assert.equal(await page.getByTestId('response-status').innerText(), '200 OK');
          const history = await engineJson('GET', '/api/history?workspace_id=local-default');
          assert.ok(history.some((h) => h.url === `http://127.0.0.1:${port}/bomb`), 'the send is in the history');
        });
      } finally {
        await closeServer(http);
      }
    },
  },
  {
    name: 'a long OpenAPI import: progress of the total while it runs, the collection named once it is complete, and a stop part-way said and left marked',
    engine: 'running',
    run: async (env) => {
      const paths = Object.fromEntries(Array.from({ length: 300 }, (_, i) => [`/items/${i}`, { get: { summary: `Item ${i}` } }]));
      const doc = (title) => JSON.stringify({ openapi: '3.0.0', info: { title }, servers: [{ url: 'http://127.0.0.1:5050' }], paths });
      // Saves past the `refuseFrom`th are refused, as an engine that went away would.
      const refusing = (page) =>
        page.addInitScript(() => {
          const real = window.fetch;
          let saves = 0;
          window.fetch = (input, init) => {
            const url = String(input.url ?? input);
            if (window.__refuseFrom && init?.method === 'POST' && url.endsWith('/api/requests') && ++saves >= window.__refuseFrom) return Promise.reject(new TypeError('Failed to fetch'));
            return real(input, init);
          };
        });
      const importText = async (page, text) => {
        await page.getByTitle('Import cURL or Postman Collection').click();
        await page.getByTestId('import-mode-json').click();
        await page.getByTestId('import-json-text').fill(text);
        await page.getByTestId('import-json-button').click();
      };
      await withPage(env, { setUp: refusing }, async ({ page }) => {
        await importText(page, doc('Long Import'));
        const progress = page.getByTestId('import-progress');
        await env.waitFor(async () => /^Processing\.\.\. \d+ of 300 requests saved$/.test(await progress.innerText().catch(() => '')), 'the progress of the total', 60_000);
        await page.getByTestId('import-success').waitFor({ timeout: 120_000 });
        assert.equal(await page.getByTestId('import-success').innerText(), 'Successfully imported OpenAPI collection "Long Import" (300 requests)!');
        const cols = await engineJson('GET', '/api/collections?workspace_id=local-default');
        assert.deepEqual(cols.filter((c) => c.name.startsWith('Long Import')).map((c) => c.name), ['Long Import']);

        await page.getByTestId('dialog-import').waitFor({ state: 'detached' });
        await page.evaluate(() => (window.__refuseFrom = 121));
        await importText(page, doc('Cut Import'));
        await page.getByTestId('import-error').waitFor({ timeout: 120_000 });
        assert.equal(
          await page.getByTestId('import-error').innerText(),
          'Failed to import: The import stopped after 120 of 300 requests (The engine is not reachable (127.0.0.1:4040). The page reconnects as soon as it answers again.); what was made is in the collection "Cut Import (incomplete import)".',
        );
        const after = await engineJson('GET', '/api/collections?workspace_id=local-default');
        const cut = after.find((c) => c.name === 'Cut Import (incomplete import)');
        assert.ok(cut, 'the stopped import left its collection marked');
        const reqs = await engineJson('GET', '/api/requests?workspace_id=local-default');
        assert.equal(reqs.filter((r) => r.collection_id === cut.id).length, 120);
      });
    },
  },
];
