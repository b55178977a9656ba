// The collection runner over N saved GET requests (delay 0, a one-line test script each) to a
// local keep-alive server, against the same N execute calls made directly to the engine
// from Node in the same run; then the longest frame gap while the long result list scrolls.
// Prints numbers and ratios; asserts nothing. `--short` runs fewer requests.
import { createServer } from 'node:http';
import { closeServer, createFolder, createRequest, engineJson, listen, onBenchPage, runBench, short } from '../testkit/index.mjs';

const W = 'local-default';
const N = short ? 200 : 1000;
const LONG_ITERATIONS = short ? 2 : 20;
const TEST_SCRIPT = 'pm.test("ok", function () { pm.response.to.have.status(200); });';

async function startTarget() {
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => res.writeHead(200, { 'Content-Type': 'application/json', Connection: 'keep-alive' }).end('{"ok":true}'));
  });
  server.keepAliveTimeout = 60_000;
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}`, close: () => closeServer(server) };
}

// What the runner posts for one saved request (no settings).
const executeBody = (url, i) => ({
  workspace_id: W,
  request_id: `r${i}`,
  name: `GET ${i}`,
  method: 'GET',
  url,
  headers: {},
  params: {},
  body_type: 'none',
  body: '',
  auth: { type: 'none' },
  pre_request_script: '',
  test_script: TEST_SCRIPT,
  variables: {},
});

// Inside the page: start the run and wait for "Completed", tracking the longest frame gap.
function runAndWait() {
  return new Promise((resolve) => {
    window.__frames.start();
    const t0 = performance.now();
    document.querySelector('[data-testid="runner-run"]').click();
    const tick = () => {
      if (document.querySelector('[data-testid="runner-completed"]')) {
        resolve({ ms: performance.now() - t0, longestFrameGap: window.__frames.stop(), rows: document.querySelector('[data-testid="runner-filter-all"]').textContent });
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// Scrolls the result list top to bottom in steps, one step a frame; the longest frame gap.
function scrollList() {
  return new Promise((resolve) => {
    const box = document.querySelector('[data-testid="runner-results"]');
    const steps = 60;
    let i = 0;
    window.__frames.start();
    const tick = () => {
      if (i > steps) return resolve({ longestFrameGap: window.__frames.stop(), drawn: box.querySelectorAll('[data-testid="runner-result"]').length });
      box.scrollTop = ((box.scrollHeight - box.clientHeight) * i) / steps;
      i++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

runBench(
  async ({ browser, site, defer }) => {
    const target = await startTarget();
    defer(() => target.close());
    const colId = await createFolder('Bench');
    const url = `${target.url}/ping`;
    for (let i = 0; i < N; i++) await createRequest(`GET ${i}`, colId, { url, test_script: TEST_SCRIPT });

    // Baseline: the same execute calls, one after another, straight from Node.
    for (let i = 0; i < 20; i++) await engineJson('POST', '/api/requests/execute', executeBody(url, i));
    const d0 = performance.now();
    for (let i = 0; i < N; i++) await engineJson('POST', '/api/requests/execute', executeBody(url, i));
    const direct = performance.now() - d0;

    await onBenchPage(browser, site, {}, async (page) => {
      await page.evaluate(async (id) => {
        const ws = window.__ombrix.workspace.getState();
        await ws.loadData();
        window.__ombrix.workspace.getState().setRunningCollection(window.__ombrix.workspace.getState().collections.find((c) => c.id === id));
      }, colId);
      await page.getByTestId('dialog-runner').waitFor();
      await page.getByTestId('runner-delay').evaluate((el) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '0');
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
      // The same calls made by the page with plain fetch: the browser's own cost of the call.
      const pageFetch = await page.evaluate(
        async ([body, n]) => {
          const t0 = performance.now();
          for (let i = 0; i < n; i++) {
            const r = await fetch('http://127.0.0.1:4040/api/requests/execute', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
            await r.json();
          }
          return performance.now() - t0;
        },
        [executeBody(url, 0), N],
      );
      const run = await page.evaluate(runAndWait);

      console.log(`runner bench (${short ? 'short' : 'full'} mode)`);
      console.log(`  ${N} saved GET requests, delay 0, one test each (${run.rows})`);
      console.log(`    engine execute from Node, one by one  ${(direct / N).toFixed(2)} ms per request (${direct.toFixed(0)} ms)`);
      console.log(`    same calls by the page with fetch      ${(pageFetch / N).toFixed(2)} ms per request (${(pageFetch / direct).toFixed(2)}x direct)`);
      console.log(`    collection runner in the page          ${(run.ms / N).toFixed(2)} ms per request (${run.ms.toFixed(0)} ms)`);
      console.log(`    ratio ${(run.ms / direct).toFixed(2)}x direct, ${(run.ms / pageFetch).toFixed(2)}x page fetch (aim 2x); the runner adds ${((run.ms - pageFetch) / N).toFixed(2)} ms per request over the page's fetch; longest frame gap ${run.longestFrameGap.toFixed(0)} ms`);

      // The long list: the same plan over several iterations, then scrolled through.
      await page.getByTestId('runner-iterations').fill(String(LONG_ITERATIONS));
      const long = await page.evaluate(runAndWait);
      const scroll = await page.evaluate(scrollList);
      console.log(`  ${N * LONG_ITERATIONS} results (${LONG_ITERATIONS} iterations): ${(long.ms / (N * LONG_ITERATIONS)).toFixed(2)} ms per request, longest frame gap during the run ${long.longestFrameGap.toFixed(0)} ms`);
      console.log(`    scrolling the list top to bottom: longest frame gap ${scroll.longestFrameGap.toFixed(0)} ms, ${scroll.drawn} rows drawn at a time`);
    });
  },
  { prefix: 'ombrix-runner-bench-' },
);
