// The desktop window's start: the real shell (build/bin/ombrix) under Xvfb, from starting the
// program to its first screen drawn (the Send button there, past the first-run wizard, with the
// engine it starts answering), against a bare web view window with the same web settings
// (ombrix-bare-window) showing a one-line page, measured the same way in the same run. Each is
// started several times in its own home (one untimed start first, which also finishes the
// wizard), and the median is printed: the time until the page says it is drawn, and the page's
// own first contentful paint where the web view reports one. Prints; asserts nothing.
// Run inside `unshare -n` (port 4040 must be free). OMBRIX_SHELL_BIN names another shell.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { median, short, sleep, uiDir } from './common.mjs';
import { descendants, exeOf, freePort, inspect, startXvfb, windowEnv } from './desktop.mjs';

const shellBin = resolve(uiDir, process.env.OMBRIX_SHELL_BIN || '../build/bin/ombrix');
const bareBin = join(dirname(shellBin), 'ombrix-bare-window');
const engineName = 'ombrix-desktop-engine';
const ROUNDS = short ? 3 : 7;
const BARE_PAGE = 'data:text/html,<title>bare</title><p>A bare window</p>';

// In the page: once `drawn` holds, two frames later, the wall-clock time of that frame and of
// the first contentful paint (when the web view reports paint times).
const whenDrawn = (drawn) => `new Promise((resolve) => {
  const look = () => {
    if (!(${drawn})) return setTimeout(look, 10);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      resolve({ drawn: Date.now(), fcp: fcp ? performance.timeOrigin + fcp.startTime : null });
    }));
  };
  look();
})`;

async function startOnce(bin, args, env, drawn, prepare) {
  const port = await freePort();
  const t0 = Date.now();
  const child = spawn(bin, args, { cwd: env.HOME, env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }, stdio: ['ignore', 'ignore', 'ignore'] });
  const stop = async () => {
    const engines = descendants(child.pid).filter((p) => exeOf(p) === engineName);
    child.kill();
    await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once('exit', r)));
    // The shell leaves its engine running; nothing else would end it.
    for (const p of engines) process.kill(p);
    for (const p of engines) while (existsSync(`/proc/${p}`) && !readFileSync(`/proc/${p}/stat`, 'utf8').includes(') Z')) await sleep(20);
  };
  try {
    const page = await inspect(port);
    // The page may be replaced while it loads (a reload, a navigation): each look starts afresh.
    let at = null;
    for (let i = 0; !at; i++) {
      at = await page.evaluate(whenDrawn(drawn)).catch(() => null);
      if (!at && i > 100) throw new Error(`${basename(bin)}: the page was not drawn`);
      if (!at) await sleep(50);
    }
    if (prepare) await page.evaluate(prepare).catch(() => {});
    page.close();
    return { drawn: at.drawn - t0, fcp: at.fcp === null ? null : at.fcp - t0 };
  } finally {
    await stop();
  }
}

async function series(label, bin, args, work, display, drawn, prepare) {
  const { env } = windowEnv(work, display);
  await startOnce(bin, args, env, drawn.first ?? drawn.ready, prepare);
  const runs = [];
  for (let i = 0; i < ROUNDS; i++) runs.push(await startOnce(bin, args, env, drawn.ready));
  const d = median(runs.map((r) => r.drawn));
  const fcps = runs.map((r) => r.fcp).filter((v) => v !== null);
  const fcp = fcps.length ? median(fcps) : null;
  console.log(`  ${label.padEnd(40)} drawn after ${d.toFixed(0).padStart(5)} ms${fcp !== null ? `, first contentful paint ${fcp.toFixed(0)} ms` : ''} (median of ${ROUNDS}; ${runs.map((r) => r.drawn).join(', ')})`);
  return { drawn: d, fcp };
}

async function main() {
  if (!existsSync(shellBin) || !existsSync(bareBin)) {
    console.log(`desktop start bench: skipped, ${shellBin} or ${bareBin} is not built (scripts/build.sh)`);
    return;
  }
  const work = mkdtempSync(join(tmpdir(), 'ombrix-desktop-start-'));
  const x = await startXvfb(work);
  try {
    console.log(`desktop start bench (${short ? 'short' : 'full'} mode): ${shellBin}`);
    const bare = await series('bare window, same web settings (floor)', bareBin, [BARE_PAGE], work, x.display, { ready: `document.readyState === 'complete'` });
    const shell = await series('the shell, to its first screen', shellBin, [], work, x.display, {
      // The first start shows the first-run wizard; it is finished there, as a user does once.
      first: `document.readyState === 'complete' && !!document.querySelector('#root > *')`,
      ready: `!!document.querySelector('[data-testid=send-button]') && !document.querySelector('[role=dialog]')`,
    }, `(localStorage.setItem('ombrix_onboarded', 'true'), 1)`);
    console.log(`  the shell's first screen is drawn ${(shell.drawn / bare.drawn).toFixed(2)}x the bare window's time, ${(shell.drawn - bare.drawn).toFixed(0)} ms later`);
  } finally {
    x.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error('[bench] failed:', err?.stack ?? err);
  process.exitCode = 1;
});
