// Debian's Chromium through playwright-core, and the page opened in a fresh context of it.
import { chromium } from 'playwright-core';

export const LOOPBACK = new Set(['127.0.0.1', 'localhost']);

/**
 * `unresolvedOffsite` makes outside hosts fail to resolve: unlike a route on the context, this
 * sends no request through the driver, which would add a round trip to every request a bench
 * times.
 */
export const launchBrowser = ({ unresolvedOffsite = false } = {}) =>
  chromium.launch({
    executablePath: process.env.OMBRIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
      ...(unresolvedOffsite ? ['--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'] : []),
    ],
  });

/**
 * The page at `url` in a fresh context. Page storage is seeded once per tab, so a reload sees
 * what the page itself stored. `offsite` says what happens to requests off loopback: 'refuse'
 * aborts and records them, 'watch' only records them (with interception on, the browser's
 * cross-origin preflights are answered by the driver itself, so a test that must see them reach
 * a server only watches), 'ignore' neither. `setUp(page, context)` runs before the page loads,
 * for listeners that must see its first requests. `frameProbe` installs the frame-gap probe
 * before the page's scripts. The page is ready once every test id of `waitFor` is drawn, or
 * `ready` (a selector) when given. Gives the page, its context, and the off-site requests and
 * uncaught errors seen so far (lists that keep filling).
 */
export async function openPage(
  browser,
  url,
  {
    viewport = { width: 1400, height: 900 },
    context: contextOptions = {},
    storage = {},
    onboarded = true,
    clock = false,
    offsite: offsiteMode = 'refuse',
    waitFor = ['app'],
    ready,
    frameProbe = false,
    setUp,
  } = {},
) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  // Waits end on their state; the limit is only for a page that never gets there, and a machine
  // at a load of 60 draws slowly.
  context.setDefaultTimeout(120_000);
  const offsite = [];
  if (offsiteMode === 'refuse') {
    await context.route('**/*', (route) => {
      const u = new URL(route.request().url());
      if (LOOPBACK.has(u.hostname)) return route.continue();
      offsite.push(u.href);
      return route.abort();
    });
  } else if (offsiteMode === 'watch') {
    context.on('request', (r) => {
      const u = new URL(r.url());
      if (!LOOPBACK.has(u.hostname)) offsite.push(u.href);
    });
  }
  const seed = { ...(onboarded ? { ombrix_onboarded: 'true' } : {}), ...storage };
  await context.addInitScript((values) => {
    if (sessionStorage.getItem('__e2e_seeded')) return;
    for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
    sessionStorage.setItem('__e2e_seeded', '1');
  }, seed);
  // The probe asks for every frame; a page that times no frames goes without it.
  if (frameProbe) await context.addInitScript(installFrameProbe);
  const page = await context.newPage();
  if (clock) {
    // A paused fake clock: page timers fire only when a test moves time on.
    const t0 = new Date('2026-01-01T00:00:00Z');
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(new Date(t0.getTime() + 1000));
  }
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  if (setUp) await setUp(page, context);
  await page.goto(url);
  if (ready) await page.locator(ready).first().waitFor();
  else for (const id of waitFor) await page.getByTestId(id).waitFor();
  return { page, context, offsite, errors };
}

// In the page from its first script: the gaps between frames (how long the page stopped
// answering). `__frames.start()` begins a measurement, `__frames.stop()` ends it with the
// longest gap since the start, the frame still open included. `__frames.idle()` gives the
// mean interval of the next 30 frames: the page's own idle frame, a floor for what it draws.
export function installFrameProbe() {
  const m = { last: performance.now(), longest: 0, on: false };
  const tick = () => {
    const now = performance.now();
    if (m.on) m.longest = Math.max(m.longest, now - m.last);
    m.last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__frames = {
    start() {
      m.on = true;
      m.longest = 0;
      m.last = performance.now();
    },
    stop() {
      m.on = false;
      return Math.max(m.longest, performance.now() - m.last);
    },
    idle: () =>
      new Promise((res) => {
        const ts = [];
        const step = (t) => {
          ts.push(t);
          if (ts.length < 31) requestAnimationFrame(step);
          else res((ts[ts.length - 1] - ts[0]) / (ts.length - 1));
        };
        requestAnimationFrame(step);
      }),
  };
}
