// Time from pressing Send to the answer drawn, against the engine's own execute call for
// the same request made directly, for a small answer and for a 5 MB JSON answer (Pretty).
// Prints numbers and ratios; asserts nothing. `--short` runs a few rounds only.
import { startFixtureServer } from '../e2e/fixtureServer.mjs';
import { ENGINE } from '../e2e/harness.mjs';
import { launchBrowser, median, openPage, serveTestBuild, short, startEngine } from './common.mjs';

const rounds = { small: short ? 5 : 30, big: short ? 1 : 5 };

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

// Inside the page: press Send, wait until the new answer is drawn in Pretty mode, and track
// the longest gap between frames meanwhile (how long the page stopped answering).
function sendAndWait() {
  return new Promise((resolve) => {
    const store = window.__ombrix.tabs;
    const active = () => store.getState().tabs.find((t) => t.id === store.getState().activeTabId);
    const prev = active()?.response?.executed_at ?? null;
    window.__frames.start();
    const t0 = performance.now();
    document.querySelector('[data-testid="send-button"]').click();
    const tick = () => {
      const t = active();
      const lines = document.querySelector('[data-testid="response-pretty"] .view-lines');
      if (t && !t.isExecuting && t.response && t.response.executed_at !== prev && lines && lines.textContent.length > 0) {
        requestAnimationFrame(() => resolve({ ms: performance.now() - t0, longestFrameGap: window.__frames.stop(), error: t.error ?? null }));
        return;
      }
      if (t && t.error) return resolve({ ms: performance.now() - t0, longestFrameGap: window.__frames.stop(), error: t.error });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

async function main() {
  const stopEngine = await startEngine('ombrix-ui-bench-');
  const fixture = await startFixtureServer();
  const site = await serveTestBuild();
  const browser = await launchBrowser();
  try {
    const { context, page } = await openPage(browser, site, { viewport: { width: 1500, height: 950 }, ready: '[data-testid=request-editor]' });

    console.log(`send bench (${short ? 'short' : 'full'} mode)`);
    for (const [label, path, n] of [
      ['small answer', '/small', rounds.small],
      ['5 MB JSON answer (Pretty)', '/big', rounds.big],
    ]) {
      const url = fixture.url + path;
      // Warm the page and the editor, and keep the exact execute call the UI makes, so the
      // baselines send the same request (the editor's sends carry settings).
      await page.evaluate((u) => window.__ombrix.tabs.getState().updateActiveField('url', u), url);
      await page.evaluate(() => {
        const orig = window.fetch;
        window.fetch = (input, init) => {
          if (String(input).endsWith('/api/requests/execute')) window.__posted = JSON.parse(init.body);
          return orig(input, init);
        };
        window.__restoreFetch = () => (window.fetch = orig);
      });
      await page.evaluate(sendAndWait);
      const posted = await page.evaluate(() => (window.__restoreFetch(), window.__posted));
      await direct(posted);
      const base = [];
      for (let i = 0; i < n; i++) base.push(await direct(posted));
      const inPage = [];
      for (let i = 0; i < n; i++) inPage.push(await page.evaluate(pageFetch, posted));
      const ui = [];
      let gap = 0;
      for (let i = 0; i < n; i++) {
        const r = await page.evaluate(sendAndWait);
        if (r.error) throw new Error(`send failed: ${r.error}`);
        ui.push(r.ms);
        gap = Math.max(gap, r.longestFrameGap);
      }
      const b = median(base);
      const f = median(inPage);
      const u = median(ui);
      console.log(`  ${label} (${n} rounds, medians):`);
      console.log(`    engine execute, called directly      ${b.toFixed(1)} ms`);
      console.log(`    same call by the page with fetch     ${f.toFixed(1)} ms (${(f / b).toFixed(2)}x)`);
      console.log(`    Send to answer drawn                 ${u.toFixed(1)} ms (${(u / b).toFixed(2)}x direct, ${(u / f).toFixed(2)}x page fetch)`);
      console.log(`    the UI adds over the page's fetch    ${(u - f).toFixed(1)} ms; longest frame gap ${gap.toFixed(0)} ms`);
    }
    await context.close();
  } finally {
    await browser.close();
    await site.close();
    await fixture.close();
    await stopEngine();
  }
}

main().catch((err) => {
  console.error('[bench] failed:', err?.stack ?? err);
  process.exitCode = 1;
});
