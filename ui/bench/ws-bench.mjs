// The WebSocket panel under one big text frame (4 / 16 / 64 MiB) and a burst of 200,000 small
// ones: the longest gap between frames until the message is drawn and the renderer's memory
// (proportional set size of Chromium's renderer processes) over what it was before, against a
// 10-byte message measured the same way in the same run; then a letter typed into the filter
// over the burst's log against the same letter typed into the compose box; last a steady feed
// (10,000 small messages a second for 5 s), the panel's mean frame against the page's own bare
// socket taking the same feed. Prints; asserts nothing. `--short` leaves out the 16 MiB message
// and sends 50,000 small frames; `--feed-only` runs the steady feed alone.
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';
import { launchBenchBrowser, openBenchPage, serveTestBuild, short, sleep, startEngine } from '../testkit/index.mjs';

const MiB = 1024 * 1024;
const sizes = short ? [4, 64] : [4, 16, 64];
const burst = short ? 50_000 : 200_000;
const feedOnly = process.argv.includes('--feed-only');
const FEED_RATE = 10_000;
const FEED_SECONDS = 5;

/** The renderer processes below the browser (Playwright starts it from this process). */
function renderers(browserPid) {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const c of kids.get(pid) ?? []) {
      try {
        if (readFileSync(`/proc/${c}/cmdline`, 'utf8').includes('--type=renderer')) out.push(c);
      } catch {
        /* gone */
      }
      walk(c);
    }
  };
  walk(browserPid);
  return out;
}

/** CPU time (user and system, in ms) the renderers have used so far. */
function rendererCpuMs(browserPid) {
  let ticks = 0;
  for (const pid of renderers(browserPid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      /* gone */
    }
  }
  return ticks * 10;
}

function rendererPss(browserPid) {
  let kb = 0;
  for (const pid of renderers(browserPid)) {
    try {
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return kb * 1024;
}

// In the page: asks the server for a message and waits until the log holds `count` messages
// and two more frames are drawn; the time and the longest gap between frames.
function askAndWait([ask, count]) {
  // Kept and dropped messages together.
  const counted = () =>
    Number(/\((\d+)\)/.exec(document.querySelector('[data-testid=ws-count]')?.textContent ?? '')?.[1] ?? -1) +
    Number(/^(\d+)/.exec(document.querySelector('[data-testid=ws-dropped]')?.textContent ?? '')?.[1] ?? 0);
  return new Promise((resolve) => {
    window.__frames.start();
    const t0 = performance.now();
    window.__benchSocket.send(ask);
    const tick = () => {
      if (counted() < count) return requestAnimationFrame(tick);
      const ms = performance.now() - t0;
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms, frameGap: window.__frames.stop() })));
    };
    requestAnimationFrame(tick);
  });
}

// In the page: counts frames from the ask until `done()` holds and two more frames are drawn;
// the mean and the longest frame.
function feedAndCount([ask, count, bare]) {
  const counted = () =>
    Number(/\((\d+)\)/.exec(document.querySelector('[data-testid=ws-count]')?.textContent ?? '')?.[1] ?? -1) +
    Number(/^(\d+)/.exec(document.querySelector('[data-testid=ws-dropped]')?.textContent ?? '')?.[1] ?? 0);
  let got = 0;
  if (bare) window.__benchSocket.onmessage = () => void got++;
  const done = bare ? () => got >= count : () => counted() >= count;
  return new Promise((resolve) => {
    let frames = 0;
    let longest = 0;
    let last = performance.now();
    const t0 = last;
    window.__benchSocket.send(ask);
    const tick = (now) => {
      frames++;
      longest = Math.max(longest, now - last);
      last = now;
      if (!done()) return requestAnimationFrame(tick);
      if (bare) window.__benchSocket.onmessage = null;
      resolve({ mean: (now - t0) / frames, longest, ms: now - t0 });
    };
    requestAnimationFrame(tick);
  });
}

async function main() {
  const { stop: stopEngine } = await startEngine({ prefix: 'ombrix-ui-ws-bench-' });
  const site = await serveTestBuild();
  const http = createServer();
  const wss = new WebSocketServer({ server: http });
  // The panel's socket asks; the answers go to every open socket (the panel's one).
  // The answers go to the other open socket (the panel's), or with "self" to the asker only.
  wss.on('connection', (ws) => {
    ws.on('message', (raw) => {
      const [what, n, self] = String(raw).split(' ');
      const to = self ? [ws] : [...wss.clients].filter((c) => c !== ws);
      if (what === 'size') for (const c of to) c.send(n === '0' ? 'tiny hello' : 'z'.repeat(Number(n) * MiB));
      if (what === 'burst') for (const c of to) for (let i = 0; i < Number(n); i++) c.send(`{"n":${i},"text":"burst frame"}`);
      // `n` messages a second for FEED_SECONDS, sent as they fall due every few milliseconds.
      if (what === 'feed') {
        const total = Number(n) * FEED_SECONDS;
        const t0 = performance.now();
        let sent = 0;
        const tick = () => {
          const due = Math.min(total, Math.floor(((performance.now() - t0) / 1000) * Number(n)));
          for (; sent < due; sent++) for (const c of to) c.send(`{"n":${sent},"text":"feed frame","at":${Date.now()}}`);
          if (sent < total) setTimeout(tick, 4);
        };
        tick();
      }
    });
  });
  const port = await new Promise((r) => http.listen(0, '127.0.0.1', () => r(http.address().port)));
  const browser = await launchBenchBrowser();
  // Playwright starts the browser from this process: its renderers are below it.
  const browserPid = process.pid;
  try {
    const { context, page } = await openBenchPage(browser, site, { viewport: { width: 1200, height: 800 }, ready: '[data-testid=request-editor]' });
    await page.getByTestId('url-input').fill(`ws://127.0.0.1:${port}/`);
    await page.keyboard.press('Escape');
    await page.getByTestId('ws-connect').click();
    await page.getByTestId('ws-state').filter({ hasText: 'Connected' }).waitFor();
    // A second socket of the page's own asks the server, so the panel only receives.
    await page.evaluate((u) => new Promise((r) => ((window.__benchSocket = new WebSocket(u)).onopen = r)), `ws://127.0.0.1:${port}/`);
    const cdp = await context.newCDPSession(page);
    const settled = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await sleep(1000);
      return browserPid ? rendererPss(browserPid) : NaN;
    };

    console.log(`ws bench (${short ? 'short' : 'full'} mode${feedOnly ? ', steady feed only' : ''})`);
    if (!feedOnly) await bigAndBurst(page, settled);
    await steadyFeed(page, browserPid);
    await context.close();
  } finally {
    await browser.close();
    for (const c of wss.clients) c.terminate();
    wss.close();
    http.close();
    await site.close();
    await stopEngine();
  }
}

async function steadyFeed(page, browserPid) {
  const total = FEED_RATE * FEED_SECONDS;
  await page.getByPlaceholder('Filter payload...').fill('');
  const clear = page.getByTitle('Hapus semua log pesan');
  if (await clear.isEnabled()) await clear.click();
  // The floor: the page's own second socket takes the same feed and only counts it.
  // The renderers' CPU time beside the frames: on a busy machine the frames of both slow down,
  // the work the page does for each message does not.
  const fed = async (ask, bareSocket) => {
    const cpu0 = rendererCpuMs(browserPid);
    const r = await page.evaluate(feedAndCount, [ask, total, bareSocket]);
    return { ...r, cpu: rendererCpuMs(browserPid) - cpu0 };
  };
  const bare = await fed(`feed ${FEED_RATE} self`, true);
  const panel = await fed(`feed ${FEED_RATE}`, false);
  const line = (label, r) =>
    console.log(`  ${label.padEnd(44)} mean frame ${r.mean.toFixed(1).padStart(5)} ms, longest ${r.longest.toFixed(0).padStart(4)} ms, done in ${r.ms.toFixed(0)} ms, renderer CPU ${r.cpu} ms`);
  console.log(`  steady feed, ${FEED_RATE} msg/s for ${FEED_SECONDS} s:`);
  line('bare socket in the same page (floor)', bare);
  line('the panel', panel);
  console.log(`  the panel's mean frame is ${(panel.mean / bare.mean).toFixed(2)}x the bare socket's (aim 1.5x); its renderer CPU ${(panel.cpu / Math.max(1, bare.cpu)).toFixed(2)}x`);
}

async function bigAndBurst(page, settled) {
  {
    let count = 0;
    const floor = await page.evaluate(askAndWait, ['size 0', ++count]);
    console.log(`  10 B message (floor)      drawn in ${floor.ms.toFixed(0).padStart(6)} ms, frame gap ${floor.frameGap.toFixed(0).padStart(5)} ms`);
    // The browser's own cost of a big text frame: the page's second socket takes it and only
    // reads its length.
    const bare = await page.evaluate((mb) => new Promise((resolve) => {
      window.__frames.start();
      const t0 = performance.now();
      window.__benchSocket.onmessage = (e) => {
        const ms = performance.now() - t0;
        void e.data.length;
        requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms, frameGap: window.__frames.stop() })));
      };
      window.__benchSocket.send(`size ${mb} self`);
    }), sizes.at(-1));
    console.log(`  ${sizes.at(-1)} MiB, bare socket (floor) taken in ${bare.ms.toFixed(0).padStart(6)} ms, frame gap ${bare.frameGap.toFixed(0).padStart(5)} ms`);
    for (const mb of sizes) {
      await page.getByTitle('Hapus semua log pesan').click();
      count = 0;
      const before = await settled();
      const got = await page.evaluate(askAndWait, [`size ${mb}`, ++count]);
      const after = await settled();
      console.log(
        `  ${String(mb).padStart(2)} MiB message           drawn in ${got.ms.toFixed(0).padStart(6)} ms, frame gap ${got.frameGap.toFixed(0).padStart(5)} ms ` +
          `(floor ${floor.frameGap.toFixed(0)} ms); renderer memory +${((after - before) / MiB).toFixed(0)} MiB = ${((after - before) / (mb * MiB)).toFixed(2)}x the message`,
      );
    }
    await page.getByTitle('Hapus semua log pesan').click();
    const b = await page.evaluate(askAndWait, [`burst ${burst}`, burst]);
    console.log(`  ${burst} small frames    log full in ${b.ms.toFixed(0).padStart(6)} ms, frame gap ${b.frameGap.toFixed(0).padStart(5)} ms; ${await page.getByTestId('ws-dropped').innerText()}`);

    // A letter typed into the filter, against the same letter typed into the compose box.
    const typed = async (selector, check) => {
      await page.locator(selector).click();
      await page.evaluate(() => window.__frames.start());
      const t0 = Date.now();
      await page.keyboard.press('b');
      await page.waitForFunction(check, null, { timeout: 120_000 });
      return { ms: Date.now() - t0, frameGap: await page.evaluate(() => window.__frames.stop()) };
    };
    const compose = await typed('[data-testid=ws-compose]', () => document.querySelector('[data-testid=ws-compose]').value.endsWith('b'));
    const filter = await typed('input[placeholder="Filter payload..."]', () => document.querySelector('input[placeholder="Filter payload..."]').value === 'b' && document.querySelector('[data-testid=ws-message]') !== null);
    console.log(`  a letter in the filter     drawn in ${filter.ms.toFixed(0).padStart(6)} ms, frame gap ${filter.frameGap.toFixed(0).padStart(5)} ms; floor (the compose box) ${compose.ms} ms, gap ${compose.frameGap.toFixed(0)} ms`);
    console.log('  aim: no frame gap over 200 ms for a 64 MiB message, renderer memory under 3x the message');
  }
}

main().catch((err) => {
  console.error('[bench] failed:', err?.stack ?? err);
  process.exitCode = 1;
});
