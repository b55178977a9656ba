// Time from pressing Send to the answer drawn, against the engine's own execute call for
// the same request made directly, for a small answer and for a 5 MB JSON answer (Pretty).
// Prints numbers and ratios; asserts nothing. `--short` runs a few rounds only.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startFixtureServer } from '../e2e/fixtureServer.mjs';
import { serveStatic } from '../e2e/servers.mjs';
import { median, sleep, startEngine } from './engine.mjs';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const short = process.argv.includes('--short') || process.env.OMBRIX_BENCH_SHORT === '1';
const engineBin = resolve(uiDir, process.env.OMBRIX_ENGINE_BIN || '../build/bin/ombrix-desktop-engine');
const ENGINE = 'http://127.0.0.1:4040';
const rounds = { small: short ? 5 : 30, big: short ? 1 : 5 };


const startEngineHere = () => startEngine(engineBin, 'ombrix-ui-bench-');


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
    let last = performance.now();
    let longest = 0;
    const t0 = performance.now();
    document.querySelector('[data-testid="send-button"]').click();
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      const t = active();
      const lines = document.querySelector('[data-testid="response-pretty"] .view-lines');
      if (t && !t.isExecuting && t.response && t.response.executed_at !== prev && lines && lines.textContent.length > 0) {
        requestAnimationFrame(() => resolve({ ms: performance.now() - t0, longestFrameGap: Math.max(longest, performance.now() - last), error: t.error ?? null }));
        return;
      }
      if (t && t.error) return resolve({ ms: performance.now() - t0, longestFrameGap: longest, error: t.error });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

async function main() {
  // The browser tests' build: it reaches the stores through window.__ombrix.
  if (!existsSync(join(uiDir, 'dist-e2e/index.html'))) {
    const r = spawnSync('npm', ['run', 'build', '--', '--mode', 'e2e', '--outDir', 'dist-e2e'], { cwd: uiDir, stdio: 'inherit' });
    if (r.status !== 0) throw new Error('npm run build failed');
  }
  const stopEngine = await startEngineHere();
  const fixture = await startFixtureServer();
  const site = await serveStatic(join(uiDir, 'dist-e2e'));
  const browser = await chromium.launch({
    executablePath: process.env.OMBRIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
    await context.route('**/*', (route) => (['127.0.0.1', 'localhost'].includes(new URL(route.request().url()).hostname) ? route.continue() : route.abort()));
    await context.addInitScript(() => localStorage.setItem('ombrix_onboarded', 'true'));
    const page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.getByTestId('request-editor').waitFor();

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
