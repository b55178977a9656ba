// Typing work against a heavy page, in the browser tests' build on the real engine:
//  - Ctrl+S on a saved request while the workspace holds 12 MB of request bodies, until the
//    side panel's list holds what was saved and the page has drawn it; baseline: the same save
//    posted by the page itself (the engine's own round trip), and a full read of the lists;
//  - the longest gap between frames while a loopback WebSocket server sends 2,000 frames, until
//    the log shows them all;
//  - a change of the log's filter over 4,000 messages, until the log is drawn again, with the
//    longest frame gap meanwhile.
// The frame baseline is the page's idle frame interval in the same run. Aims: a save under
// 100 ms and no frame gap over 100 ms. Prints numbers and ratios; asserts nothing.
// `--short` runs fewer rounds; OMBRIX_BENCH_DIST names another build of the page to measure
// (an older one, for a before-and-after).
import { createServer } from 'node:http';
import { resolve } from 'node:path';
import { WebSocketServer } from 'ws';
import { createFolder, createRequest, launchBenchBrowser, median, openBenchPage, pool, serveStatic, serveTestBuild, short, startEngine } from '../testkit/index.mjs';

const ROUNDS = short ? 3 : 10;
const BODY_BYTES = 200 * 1024;
const BODIES = 60; // 60 x 200 KiB = 12 MiB
const BURST = 2000;

async function seed() {
  const folders = await pool(['Heavy A', 'Heavy B', 'Heavy C'], 3, (n) => createFolder(n));
  const body = JSON.stringify({ data: 'x'.repeat(BODY_BYTES - 12) });
  await pool(Array.from({ length: BODIES }, (_, i) => i), 8, (i) => createRequest(`Heavy ${i}`, folders[i % 3], { method: 'POST', body_type: 'raw', body }));
  return createRequest('Saved by key', folders[0], { body: 'small' });
}

/** "burst N from K" is answered with N small JSON text frames counting on from K. */
async function startBurstServer() {
  const http = createServer();
  const wss = new WebSocketServer({ server: http });
  wss.on('connection', (socket) =>
    socket.on('message', (data) => {
      const m = /^burst (\d+) from (\d+)$/.exec(data.toString('utf8'));
      if (!m) return;
      for (let i = Number(m[2]); i < Number(m[2]) + Number(m[1]); i++) socket.send(JSON.stringify({ seq: i, text: `frame-${i}` }));
    }),
  );
  const port = await new Promise((r) => http.listen(0, '127.0.0.1', () => r(http.address().port)));
  return {
    url: `ws://127.0.0.1:${port}/burst`,
    close: () =>
      new Promise((r) => {
        for (const c of wss.clients) c.terminate();
        wss.close(() => http.close(r));
      }),
  };
}

// In the page: helpers that wait on frames, never on fixed times.
function installHelpers() {
  const w = window;
  w.__frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  w.__idleFrame = () =>
    new Promise((res) => {
      const ts = [];
      const step = (t) => {
        ts.push(t);
        if (ts.length < 31) requestAnimationFrame(step);
        else res((ts[ts.length - 1] - ts[0]) / (ts.length - 1));
      };
      requestAnimationFrame(step);
    });
  // Resolves at the first frame in which `check` holds, with the time since `t0`; NaN once
  // `limit` ms have passed without it, so no wait of the bench can hang.
  w.__until = (check, t0, limit = 60_000) =>
    new Promise((res) => {
      const step = () => (check() ? res(performance.now() - t0) : performance.now() - t0 > limit ? res(NaN) : requestAnimationFrame(step));
      step();
    });
  w.__logText = () => document.querySelector('[data-testid="ws-log"]')?.textContent ?? '';
  w.__count = () => document.querySelector('[data-testid="ws-count"]')?.textContent ?? '';
}

const fmt = (ms) => (Number.isNaN(ms) ? 'not reached within its limit' : `${ms.toFixed(1)} ms`);
// Medians and maxima of the waits that ended; how many did not is said beside them.
const reached = (xs) => xs.filter((x) => !Number.isNaN(x));
const lost = (xs) => (xs.length - reached(xs).length ? `, ${xs.length - reached(xs).length} of ${xs.length} not reached within its limit` : '');

async function main() {
  const { stop: stopEngine } = await startEngine({ prefix: 'ombrix-ui-shell-bench-' });
  const site = process.env.OMBRIX_BENCH_DIST ? await serveStatic(resolve(process.env.OMBRIX_BENCH_DIST)) : await serveTestBuild();
  const browser = await launchBenchBrowser();
  const ws = await startBurstServer();
  try {
    const s0 = performance.now();
    const id = await seed();
    console.log(`shell bench (${short ? 'short' : 'full'} mode): ${BODIES} request bodies of ${BODY_BYTES / 1024} KiB (${((BODIES * BODY_BYTES) / 1024 / 1024).toFixed(0)} MiB), seeded in ${((performance.now() - s0) / 1000).toFixed(1)} s`);

    const { context, page } = await openBenchPage(browser, site, { viewport: { width: 1200, height: 800 }, ready: '[data-testid=tree-folder]' });
    await page.evaluate(installHelpers);
    const frame = await page.evaluate(() => window.__idleFrame());

    // --- Save with a 12 MB workspace ---
    const record = await page.evaluate(async (rid) => {
      const ws = window.__ombrix.workspace;
      await ws.getState().loadData();
      const r = ws.getState().requests.find((x) => x.id === rid);
      window.__ombrix.tabs.getState().openRequestTab(r);
      return r;
    }, id);
    const direct = [];
    const reads = [];
    const saves = [];
    const saveGaps = [];
    for (let i = 0; i < ROUNDS; i++) {
      direct.push(
        await page.evaluate(async (r) => {
          const t0 = performance.now();
          const res = await fetch('http://127.0.0.1:4040/api/requests', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(r) });
          await res.json();
          return performance.now() - t0;
        }, record),
      );
      reads.push(
        await page.evaluate(async () => {
          const t0 = performance.now();
          await window.__ombrix.workspace.getState().loadData();
          return performance.now() - t0;
        }),
      );
      const [t, gap] = await page.evaluate(
        async ([rid, n]) => {
          const tabs = window.__ombrix.tabs;
          const url = `http://127.0.0.1:9/saved-${n}-${Date.now()}`;
          tabs.getState().updateActiveField('url', url);
          await window.__frame();
          await window.__frame();
          window.__frames.start();
          const t0 = performance.now();
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
          const active = () => tabs.getState().tabs.find((x) => x.id === tabs.getState().activeTabId);
          const took = await window.__until(() => !active().isDirty && window.__ombrix.workspace.getState().requests.find((r) => r.id === rid)?.url === url, t0);
          return [took, window.__frames.stop()];
        },
        [id, i],
      );
      saves.push(t);
      saveGaps.push(gap);
    }
    const sv = median(reached(saves));
    const dp = median(direct);
    const rd = median(reads);
    console.log(`  idle frame interval (baseline)             ${fmt(frame)}`);
    console.log(`  save posted by the page itself (baseline)  ${fmt(dp)} median`);
    console.log(`  full read of the lists (${((BODIES * BODY_BYTES) / 1024 / 1024).toFixed(0)} MiB of bodies)  ${fmt(rd)} median (${(rd / dp).toFixed(1)}x the post)`);
    console.log(`  Ctrl+S to saved and listed (${ROUNDS} rounds)     ${fmt(sv)} median (${(sv / dp).toFixed(2)}x the post, ${(sv / frame).toFixed(1)}x frame), max ${fmt(Math.max(...reached(saves)))}${lost(saves)}; aim under 100 ms`);
    console.log(`  longest frame gap during a save            ${fmt(Math.max(...saveGaps))} (${(Math.max(...saveGaps) / frame).toFixed(1)}x frame); aim under 100 ms`);

    // --- WebSocket burst ---
    await page.getByTestId('url-input').fill(ws.url);
    await page.keyboard.press('Escape');
    await page.getByTestId('websocket-panel').waitFor();
    await page.getByTestId('ws-connect').click();
    await page.getByTestId('ws-state').getByText('Connected', { exact: true }).waitFor();
    const burst = async (from, expected) => {
      await page.getByTestId('ws-compose').fill(`burst ${BURST} from ${from}`);
      return page.evaluate(async (want) => {
        window.__frames.start();
        const t0 = performance.now();
        document.querySelector('[data-testid="ws-send"]').click();
        const took = await window.__until(() => window.__count() === `Messages (${want})`, t0);
        return [took, window.__frames.stop()];
      }, String(expected));
    };
    const [b1, g1] = await burst(0, BURST + 1);
    const [b2, g2] = await burst(BURST, 2 * (BURST + 1));
    console.log(`  ${BURST}-frame burst into an empty log          all shown in ${fmt(b1)}, longest frame gap ${fmt(g1)} (${(g1 / frame).toFixed(1)}x frame); aim under 100 ms`);
    console.log(`  ${BURST}-frame burst onto ${BURST + 1} messages        all shown in ${fmt(b2)}, longest frame gap ${fmt(g2)} (${(g2 / frame).toFixed(1)}x frame); aim under 100 ms`);

    // --- Filter changes over 4,000 messages ---
    const filter = page.getByPlaceholder('Filter payload...');
    await filter.evaluate((el) => el.addEventListener('keydown', () => (window.__t0 = performance.now()), true));
    const changes = [];
    const gaps = [];
    const rounds = Math.max(2, Math.floor(ROUNDS / 2));
    for (let i = 0; i < rounds; i++) {
      for (const key of [String(i % 10), 'Backspace']) {
        const before = await page.evaluate(() => window.__logText());
        await page.evaluate(() => window.__frames.start());
        await filter.press(key);
        const [t, gap] = await page.evaluate(async (b) => {
          const took = await window.__until(() => window.__logText() !== b, window.__t0, 20_000);
          return [took, window.__frames.stop()];
        }, before);
        changes.push(t);
        gaps.push(gap);
      }
    }
    const fc = median(reached(changes));
    console.log(`  filter keystroke over ${2 * (BURST + 1)} messages (${changes.length}) ${fmt(fc)} median to drawn (${(fc / frame).toFixed(1)}x frame), max ${fmt(Math.max(...reached(changes)))}${lost(changes)}`);
    console.log(`  longest frame gap during a filter change   ${fmt(Math.max(...gaps))} (${(Math.max(...gaps) / frame).toFixed(1)}x frame); aim under 100 ms`);
    await context.close();
  } finally {
    await ws.close();
    await browser.close();
    await site.close();
    await stopEngine();
  }
}

main().catch((err) => {
  console.error('[bench] failed:', err?.stack ?? err);
  process.exitCode = 1;
});
