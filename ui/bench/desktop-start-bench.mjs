// The desktop window's start: the real shell (build/bin/ombrix) under Xvfb, from starting the
// program to the first frame with its first screen drawn (the request bar's Send button in the
// page), against a bare web view window with the same web settings (ombrix-bare-window) showing
// a one-line page, measured the same way in the same run. The page is reached from outside
// through WebKit's remote inspector, as the shell's smoke test does. Once reached, a look waits
// in the page for the first frame where the screen is drawn, so the probe's own delay counts
// only when the page was drawn before the probe reached it; the page's first contentful paint
// (kept by the page itself) is printed too. Every wait has a limit: a start that does not draw
// is reported and the run goes on. One untimed start of each first (caches, the first-run
// wizard), then the timed ones; each shell start gets its engine stopped before the next.
// Prints; asserts nothing. Run inside `unshare -n` (port 4040 must be free).
// OMBRIX_SHELL_BIN names another shell to measure (beside its bare window and engine).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { median, short, sleep, uiDir } from '../testkit/index.mjs';
import { descendants, exeOf, freePort, inspect, startXvfb, windowEnv } from './desktop.mjs';

const shellBin = resolve(uiDir, process.env.OMBRIX_SHELL_BIN || '../build/bin/ombrix');
const bareBin = join(dirname(shellBin), 'ombrix-bare-window');
const engineName = 'ombrix-desktop-engine';
const ROUNDS = short ? 2 : 7;
// Generous: a loaded machine starts a web view in seconds, not minutes.
const START_LIMIT_MS = 90_000;
const BARE_PAGE = 'data:text/html,<title>bare</title><p data-testid="bare">A bare window</p>';

const withLimit = (promise, ms, what) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms).unref())]);

// In the page: the wall-clock time of the first frame in which `drawn` holds (looked at in every
// frame and on every change of the page, for at most `waitMs`), with the first contentful paint.
const look = (drawn, waitMs) => `new Promise((resolve) => {
  const paint = () => {
    const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
    return e ? performance.timeOrigin + e.startTime : null;
  };
  const holds = () => { try { return !!(${drawn}); } catch { return false; } };
  if (holds()) return resolve({ drawn: Date.now(), early: true, fcp: paint() });
  const t0 = Date.now();
  let done = false;
  const finish = (v) => { if (!done) { done = true; observer.disconnect(); resolve(v); } };
  const frame = () => {
    if (done) return;
    if (holds()) return finish({ drawn: Date.now(), early: false, fcp: paint() });
    if (Date.now() - t0 > ${waitMs}) return finish(null);
    requestAnimationFrame(frame);
  };
  // A page not drawn yet may get no frames: changes of the page are looked at too.
  const observer = new MutationObserver(() => { if (holds()) requestAnimationFrame(frame); });
  observer.observe(document, { childList: true, subtree: true });
  requestAnimationFrame(frame);
  setTimeout(frame, ${waitMs} + 50);
})`;

async function stopProcess(child) {
  if (child.exitCode === null && !child.signalCode) child.kill();
  await withLimit(new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once('exit', r))), 20_000, 'the window to end').catch(() => child.kill('SIGKILL'));
}

async function startOnce(bin, args, env, drawn, prepare) {
  const port = await freePort();
  const t0 = Date.now();
  const child = spawn(bin, args, { cwd: env.HOME, env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }, stdio: ['ignore', 'ignore', 'ignore'] });
  let engines = [];
  const watch = setInterval(() => {
    for (const p of descendants(child.pid)) if (!engines.includes(p) && exeOf(p) === engineName) engines.push(p);
  }, 200);
  let page = null;
  try {
    page = await withLimit(inspect(port), START_LIMIT_MS, `${basename(bin)}: the inspector`);
    for (;;) {
      // A look sent while the page's first script context is replaced gets no answer at all: each
      // waits in the page a short while and is sent again when it has no answer soon after.
      const at = await withLimit(page.evaluate(look(drawn, 2000)), 6000, 'a look').catch(() => null);
      if (at) {
        if (prepare) await withLimit(page.evaluate(prepare), 15_000, 'the preparation').catch(() => {});
        return { drawn: at.drawn - t0, early: at.early, fcp: at.fcp === null ? null : at.fcp - t0 };
      }
      if (Date.now() - t0 > START_LIMIT_MS) throw new Error(`${basename(bin)}: not drawn after ${START_LIMIT_MS} ms`);
      await sleep(50);
    }
  } finally {
    clearInterval(watch);
    page?.close();
    for (const p of descendants(child.pid)) if (!engines.includes(p) && exeOf(p) === engineName) engines.push(p);
    await stopProcess(child);
    // The shell leaves its engine running; nothing else would end it, and the next start needs the port.
    for (const p of engines) {
      try {
        process.kill(p);
      } catch {
        /* ended already */
      }
    }
    const until = Date.now() + 20_000;
    for (const p of engines) while (Date.now() < until && existsSync(`/proc/${p}`) && !readFileSync(`/proc/${p}/stat`, 'utf8').includes(') Z')) await sleep(20);
  }
}

async function series(label, bin, args, work, display, drawn, prepare) {
  const { env } = windowEnv(work, display);
  const warm = await startOnce(bin, args, env, drawn, prepare).catch((e) => ({ error: e.message }));
  console.log(`  ${label}: untimed first start ${warm.error ? `failed (${warm.error})` : `drawn after ${warm.drawn} ms`}`);
  const runs = [];
  for (let i = 0; i < ROUNDS; i++) {
    try {
      runs.push(await startOnce(bin, args, env, drawn));
    } catch (e) {
      console.log(`  ${label}: start ${i + 1} failed: ${e.message}`);
    }
  }
  if (!runs.length) return null;
  // A page drawn before the probe reached it gives only a bound: its live times are the figure
  // where there are any.
  const live = runs.filter((r) => !r.early);
  const d = median((live.length ? live : runs).map((r) => r.drawn));
  const fcps = runs.map((r) => r.fcp).filter((v) => v !== null);
  const fcp = fcps.length ? median(fcps) : null;
  console.log(
    `  ${label.padEnd(40)} ${fcp !== null ? `first contentful paint ${fcp.toFixed(0).padStart(5)} ms (${fcps.map((v) => v.toFixed(0)).join(', ')}), ` : ''}` +
      `first screen drawn ${live.length ? '' : 'by '}${d.toFixed(0)} ms (${runs.map((r) => `${r.drawn}${r.early ? ' or sooner' : ''}`).join(', ')}; median of ${live.length ? `the ${live.length} seen as drawn` : runs.length})`,
  );
  return { drawn: d, fcp };
}

async function main() {
  if (!existsSync(shellBin) || !existsSync(bareBin)) {
    console.log(`desktop start bench: skipped, ${shellBin} or ${bareBin} is not built (scripts/build.sh)`);
    return;
  }
  const work = mkdtempSync(join(tmpdir(), 'ombrix-desktop-start-'));
  console.log(`desktop start bench (${short ? 'short' : 'full'} mode): ${shellBin}, ${ROUNDS} timed start(s) each`);
  const x = await startXvfb(work);
  try {
    const bare = await series('bare window, same web settings (floor)', bareBin, [BARE_PAGE], work, x.display, `document.querySelector('[data-testid=bare]')`);
    // The first-run wizard is finished in the untimed start, as a user does once; the first
    // screen counts as drawn with the request bar there, wizard or not.
    const shell = await series('the shell, to its first screen', shellBin, [], work, x.display, `document.querySelector('[data-testid=send-button]')`, `(localStorage.setItem('ombrix_onboarded', 'true'), 1)`);
    // The bare page's one line is its first contentful paint: that is its drawn screen.
    const floor = bare?.fcp ?? bare?.drawn;
    if (floor && shell) {
      console.log(`  the shell's first screen is drawn ${(shell.drawn / floor).toFixed(2)}x the bare window's time (${(shell.drawn - floor).toFixed(0)} ms later)`);
      if (shell.fcp !== null) console.log(`  first contentful paint: ${(shell.fcp / floor).toFixed(2)}x the bare window's (${(shell.fcp - floor).toFixed(0)} ms later)`);
    }
  } finally {
    x.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

// A probe left waiting on a window that never answered would keep the process alive.
main()
  .catch((err) => {
    console.error('[bench] failed:', err?.stack ?? err);
    process.exitCode = 1;
  })
  .finally(() => process.exit());
