// What the benchmarks share: the real engine on port 4040 with a fresh database (run them
// under the port lock), the browser tests' build in Debian's Chromium, and a frame-gap probe.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveStatic } from '../e2e/servers.mjs';

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const short = process.argv.includes('--short') || process.env.OMBRIX_BENCH_SHORT === '1';
const engineBin = resolve(uiDir, process.env.OMBRIX_ENGINE_BIN || '../build/bin/ombrix-desktop-engine');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

/** Starts the engine and waits for /health; the answer stops it and removes its folder. */
export async function startEngine(prefix) {
  if (!existsSync(engineBin)) throw new Error(`engine binary not found at ${engineBin} (set OMBRIX_ENGINE_BIN)`);
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const child = spawn(engineBin, ['-port', '4040', '-db', join(dir, 't.db')], { stdio: ['ignore', 'ignore', 'ignore'] });
  const end = Date.now() + 120_000;
  for (;;) {
    try {
      if ((await fetch('http://127.0.0.1:4040/health')).ok) break;
    } catch {
      /* not up yet */
    }
    if (Date.now() > end) throw new Error('the engine did not answer /health');
    await sleep(50);
  }
  return async () => {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    rmSync(dir, { recursive: true, force: true });
  };
}

/** The browser tests' build (it reaches the stores through window.__ombrix), served on loopback. */
export async function serveTestBuild() {
  if (!existsSync(join(uiDir, 'dist-e2e/index.html'))) {
    const r = spawnSync('npm', ['run', 'build', '--', '--mode', 'e2e', '--outDir', 'dist-e2e'], { cwd: uiDir, stdio: 'inherit' });
    if (r.status !== 0) throw new Error('npm run build failed');
  }
  return serveStatic(join(uiDir, 'dist-e2e'));
}

export const launchBrowser = () =>
  chromium.launch({
    executablePath: process.env.OMBRIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // Outside hosts fail to resolve: unlike a route on the context, this sends no request through
    // the driver, which would add a round trip to every request measured.
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'],
  });

/**
 * The page in a fresh context, past the first-run wizard, once `ready` (a selector) is drawn.
 * `routed` puts a route on the context as the e2e suites do, to compare against; `frameProbe: false`
 * leaves out the frame-gap probe.
 */
export async function openPage(browser, site, { viewport = { width: 1400, height: 900 }, ready = '[data-testid=app]', routed = false, frameProbe = true } = {}) {
  const context = await browser.newContext({ viewport });
  if (routed) await context.route('**/*', (route) => (['127.0.0.1', 'localhost'].includes(new URL(route.request().url()).hostname) ? route.continue() : route.abort()));
  await context.addInitScript(() => localStorage.setItem('ombrix_onboarded', 'true'));
  // The probe asks for every frame; a page that times no frames can go without it.
  if (frameProbe) await context.addInitScript(installFrameProbe);
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.locator(ready).first().waitFor();
  return { context, page };
}

// In the page from its first script: the gaps between frames (how long the page stopped
// answering). `__frames.start()` begins a measurement, `__frames.stop()` ends it with the
// longest gap since the start, the frame still open included.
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
  };
}
