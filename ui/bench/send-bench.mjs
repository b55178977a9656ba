// Time from pressing Send to the new answer drawn, each beside its floor measured in the same
// run: the page's own fetch of the same execute call (and the engine called from Node). Every
// answer carries a mark of its own send, and a send counts as drawn once the frame that first
// shows that mark has been drawn, so the answer shown before it never counts.
//  - a small answer, drawn in Pretty and in Raw; aim: within 3x the page's fetch;
//  - a 5 MB JSON answer in Pretty, to its first lines drawn;
//  - a 1 MB send right after a 48 MB answer against the same send after a small answer, in
//    interleaved rounds; aim: as fast (within 1.25x).
// The execute call's own time is read from the browser's network events (request sent to its
// last byte in), apart from when the page's script gets to see its answer; the CORS preflights
// among the calls are counted. Prints numbers and ratios; asserts nothing. `--short` runs a
// few rounds only.
import { createServer } from 'node:http';
import { ENGINE, bigJson, launchBenchBrowser, median, openBenchPage, serveTestBuild, short, startEngine } from '../testkit/index.mjs';

const rounds = { small: short ? 5 : 30, big: short ? 2 : 5, after: short ? 2 : 4 };

/** Answers "/<size>?m=<mark>" with JSON whose first member is the mark. */
async function startMarkedAnswers() {
  const rest = { small: '"ok":true}', big: bigJson(5 << 20).slice(1), one: bigJson(1 << 20).slice(1), huge: bigJson(48 << 20).slice(1) };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const body = `{"mark":"${url.searchParams.get('m')}",` + (rest[url.pathname.slice(1)] ?? rest.small);
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

async function direct(request) {
  const t0 = performance.now();
  const res = await fetch(`${ENGINE}/api/requests/execute`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request) });
  const answer = await res.json();
  if (!res.ok) throw new Error(`execute failed: ${JSON.stringify(answer).slice(0, 200)}`);
  return performance.now() - t0;
}

// The same execute call made by the page with plain fetch: the engine plus the browser's
// own cost of the call (its cross-origin preflight included), without any of the UI.
async function pageFetch(request) {
  const t0 = performance.now();
  const res = await fetch('http://127.0.0.1:4040/api/requests/execute', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request) });
  await res.json();
  return performance.now() - t0;
}

// Inside the page: set the URL, press Send, and wait for the frame that first shows the
// answer's mark. Every animation-frame callback (the editor draws in its own) is followed by a
// look at the answer: a mark found during a frame's callbacks is painted by that frame, and the
// send counts as drawn when the frame's work is done (the first task after it). The start of
// the next frame is kept too. Tracks the longest gap between frames meanwhile. Gives up after
// 120 s (error "not drawn").
function sendAndWait({ url, mark, mode }) {
  window.__ombrix.tabs.getState().updateActiveField('url', url);
  return new Promise((resolve) => {
    const store = window.__ombrix.tabs;
    const active = () => store.getState().tabs.find((t) => t.id === store.getState().activeTabId);
    const shown = () => {
      const el = document.querySelector(mode === 'raw' ? '[data-testid="response-raw"]' : '[data-testid="response-pretty"] .view-lines');
      return (el?.textContent ?? '').slice(0, 4000).replace(/\u00a0/g, ' ');
    };
    const want = mode === 'raw' ? `"mark":"${mark}"` : `"mark": "${mark}"`;
    let settled = false;
    // When the answer is put on the tab (the send's script is done with it).
    const unsubscribe = store.subscribe(() => {
      const t = active();
      if (window.__call && window.__call[1] === null && t && !t.isExecuting) window.__call[1] = performance.now() - t0;
    });
    const finish = (r) => {
      settled = true;
      unsubscribe();
      window.__drawWatch = null;
      resolve({ ...r, call: window.__call, longestFrameGap: window.__frames.stop() });
    };
    window.__frames.start();
    const t0 = performance.now();
    window.__sendStart = t0;
    window.__call = null;
    window.__drawWatch = {
      check: () => shown().includes(want),
      drawn: () => {
        const ms = performance.now() - t0;
        window.__rawRequestAnimationFrame(() => finish({ ms, nextFrameMs: performance.now() - t0, error: null }));
      },
    };
    document.querySelector('[data-testid="send-button"]').click();
    const tick = () => {
      if (settled || !window.__drawWatch || window.__drawWatch.hit) return;
      const t = active();
      if (t && t.error && !t.isExecuting) return finish({ ms: performance.now() - t0, error: t.error });
      if (performance.now() - t0 > 120_000) return finish({ ms: NaN, error: 'not drawn in 120 s' });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// In the page before the sends: each animation-frame callback is followed (after its
// microtasks) by the waiting send's look at the answer.
function installDrawWatch() {
  const raf = window.requestAnimationFrame.bind(window);
  window.__rawRequestAnimationFrame = raf;
  window.__drawWatch = null;
  window.requestAnimationFrame = (cb) =>
    raf((ts) => {
      try {
        cb(ts);
      } finally {
        queueMicrotask(() => {
          const w = window.__drawWatch;
          if (!w || w.hit || !w.check()) return;
          w.hit = true;
          const ch = new MessageChannel();
          ch.port1.onmessage = () => w.drawn();
          ch.port2.postMessage(0);
        });
      }
    });
}

/** The page's execute calls as the browser's network events give them: request sent to last byte in, and the preflights. */
async function watchExecuteCalls(page) {
  const cdp = await page.context().newCDPSession(page);
  const open = new Map();
  const calls = { done: [], preflights: 0 };
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!e.request.url.endsWith('/api/requests/execute')) return;
    if (e.request.method === 'OPTIONS' || e.type === 'Preflight') calls.preflights++;
    else if (e.request.method === 'POST') open.set(e.requestId, e.timestamp);
  });
  cdp.on('Network.loadingFinished', (e) => {
    const t = open.get(e.requestId);
    if (t === undefined) return;
    open.delete(e.requestId);
    calls.done.push((e.timestamp - t) * 1000);
  });
  await cdp.send('Network.enable');
  return {
    /** What was finished since the last take: the calls' times and the preflights sent. */
    take() {
      const out = { times: calls.done, preflights: calls.preflights };
      calls.done = [];
      calls.preflights = 0;
      return out;
    },
  };
}

let marks = 0;
const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  const { stop: stopEngine } = await startEngine({ prefix: 'ombrix-ui-bench-' });
  const answers = await startMarkedAnswers();
  const site = await serveTestBuild();
  const browser = await launchBenchBrowser();
  try {
    const { context, page } = await openBenchPage(browser, site, { viewport: { width: 1500, height: 950 }, ready: '[data-testid=request-editor]' });
    const send = async (path, mode) => {
      const mark = `m-${++marks}`;
      const r = await page.evaluate(sendAndWait, { url: `${answers.url}${path}?m=${mark}`, mark, mode });
      if (r.error) throw new Error(`send of ${path} failed: ${r.error}`);
      return r;
    };
    const setMode = async (mode) => {
      await page.getByTestId(`mode-${mode}`).click();
      await page.getByTestId(`mode-${mode}`).waitFor();
    };
    // Keeps the exact execute call the UI makes, so the floors send the same request (the
    // editor's sends carry settings).
    await page.evaluate(() => {
      const orig = window.fetch;
      window.fetch = (input, init) => {
        if (!String(input).endsWith('/api/requests/execute')) return orig(input, init);
        window.__posted = JSON.parse(init.body);
        // When the send's own execute call went out, from the click; the answer's arrival on the tab follows.
        window.__call = [performance.now() - window.__sendStart, null];
        return orig(input, init);
      };
    });
    await page.evaluate(installDrawWatch);
    const network = await watchExecuteCalls(page);
    console.log(`send bench (${short ? 'short' : 'full'} mode)`);
    await send('/small', 'pretty');
    for (const [label, path, mode, n, aim] of [
      ['small answer (Pretty)', '/small', 'pretty', rounds.small, 3],
      ['small answer (Raw)', '/small', 'raw', rounds.small, 3],
      ['5 MB JSON answer (Pretty, first lines)', '/big', 'pretty', rounds.big, null],
    ]) {
      await setMode(mode);
      await send(path, mode);
      const posted = await page.evaluate(() => window.__posted);
      const base = [];
      const inPage = [];
      const ui = [];
      const calls = [];
      const nextFrame = [];
      const net = { fetch: [], ui: [], fetchPreflights: 0, uiPreflights: 0 };
      let gap = 0;
      // Interleaved, so a busy spell of the machine weighs on the floor and the figure alike.
      for (let i = 0; i < n; i++) {
        base.push(await direct(posted));
        network.take();
        inPage.push(await page.evaluate(pageFetch, posted));
        const f = network.take();
        net.fetch.push(...f.times);
        net.fetchPreflights += f.preflights;
        const r = await send(path, mode);
        const u = network.take();
        net.ui.push(...u.times);
        net.uiPreflights += u.preflights;
        ui.push(r.ms);
        nextFrame.push(r.nextFrameMs);
        if (r.call && r.call[1] !== null) calls.push([...r.call, r.ms]);
        gap = Math.max(gap, r.longestFrameGap);
      }
      const b = median(base);
      const f = median(inPage);
      const u = median(ui);
      console.log(`  ${label} (${n} rounds, medians):`);
      console.log(`    engine execute, called from Node     ${fmt(b)}`);
      console.log(`    same call by the page with fetch     ${fmt(f)} (${(f / b).toFixed(2)}x) (floor)`);
      console.log(`    Send to the new answer drawn         ${fmt(u)} (${(u / f).toFixed(2)}x page fetch${aim ? `; aim ${aim}x` : ''}, ${(u / b).toFixed(2)}x Node)`);
      console.log(`    the UI adds over the page's fetch    ${fmt(u - f)}; longest frame gap ${gap.toFixed(0)} ms`);
      const nf = median(nextFrame);
      console.log(`    to the start of the frame after it   ${fmt(nf)} (${(nf / f).toFixed(2)}x page fetch)`);
      if (calls.length) {
        const before = median(calls.map((c) => c[0]));
        const call = median(calls.map((c) => c[1] - c[0]));
        const after = median(calls.map((c) => c[2] - c[1]));
        console.log(`    of which: click to the execute call ${fmt(before)}, the call to its answer on the tab ${fmt(call)}, from there to drawn ${fmt(after)}`);
      }
      if (net.ui.length && net.fetch.length) {
        console.log(`    the execute call on the network      page's fetch ${fmt(median(net.fetch))}, in the send ${fmt(median(net.ui))}; preflights ${net.fetchPreflights} / ${net.uiPreflights} in ${n} calls each`);
      }
    }

    // A 1 MB send after a small answer, and after a 48 MB one, in turns.
    await setMode('pretty');
    const afterSmall = [];
    const afterHuge = [];
    const split = (r) => (r.call && r.call[1] !== null ? `${r.call[0].toFixed(0)}+${(r.call[1] - r.call[0]).toFixed(0)}+${(r.ms - r.call[1]).toFixed(0)}` : '?');
    const splits = { small: [], huge: [] };
    for (let i = 0; i < rounds.after; i++) {
      await send('/small', 'pretty');
      const a = await send('/one', 'pretty');
      afterSmall.push(a.ms);
      splits.small.push(split(a));
      await send('/huge', 'pretty');
      const b = await send('/one', 'pretty');
      afterHuge.push(b.ms);
      splits.huge.push(split(b));
    }
    const s = median(afterSmall);
    const h = median(afterHuge);
    console.log(`  1 MB send (Pretty, first lines), ${rounds.after} interleaved rounds, medians:`);
    console.log(`    right after a small answer (floor)   ${fmt(s)}  [${afterSmall.map((x) => x.toFixed(0)).join(', ')}]`);
    console.log(`    right after a 48 MB answer           ${fmt(h)} (${(h / s).toFixed(2)}x; aim 1.25x)  [${afterHuge.map((x) => x.toFixed(0)).join(', ')}]`);
    console.log(`    each as click to call + the call to its answer on the tab + to drawn, ms: after small [${splits.small.join(', ')}], after 48 MB [${splits.huge.join(', ')}]`);
    await context.close();
  } finally {
    await browser.close();
    await site.close();
    await answers.close();
    await stopEngine();
  }
}

main().catch((err) => {
  console.error('[bench] failed:', err?.stack ?? err);
  process.exitCode = 1;
});
