// The desktop window's memory with big answers: the real shell (build/bin/ombrix, the page it
// has compiled in) under Xvfb, with the real engine it starts beside it, driven from outside
// through WebKit's remote inspector as a user would (clicks and typing into the page).
// Two runs, each in a fresh shell and home:
//  - ten tabs, each answered with its own 1 MB JSON from a loopback server;
//  - ten 1 MB answers sent one after another in one tab.
// For each it prints the proportional set size (Pss, /proc/PID/smaps_rollup) of the shell and
// each of WebKit's processes at idle, right after the answers, after a pause (what the page's
// collector gives back by itself) and after a forced collection (what is still held). Every
// process is counted, the engine the shell starts included (also shown on its own). Aims: ten
// tabs add at most 100 MB over idle, one tab stays within 150 MB of idle, and the idle shell,
// 5 s after its page is up and again once left alone as long as the answers are, is at most
// 1.3x (whole Pss) and 1.2x (anonymous Pss) a bare web view window with the same web settings
// (ombrix-bare-window) measured at the same times in the same run. Prints; asserts nothing.
// Run inside `unshare -n` (port 4040 must be free). OMBRIX_SHELL_BIN names another shell
// (beside its engine) to measure, e.g. one built from an older commit, for a before-and-after.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { short, sleep, uiDir } from '../testkit/index.mjs';
import { anonKb, descendants, exeOf, freePort, inspect, PAGE_HELPERS, pssKb, startXvfb, windowEnv } from './desktop.mjs';

const shellBin = resolve(uiDir, process.env.OMBRIX_SHELL_BIN || '../build/bin/ombrix');
const ANSWER_BYTES = 1024 * 1024;
const ANSWERS = 10;
const PAUSE_MS = short ? 15_000 : 30_000;
// `--idle-only`: the idle against the bare window (5 s and the pause later), no answers.
const idleOnly = process.argv.includes('--idle-only');
const AIM_TABS_MB = 100;
const AIM_ONE_TAB_MB = 150;

/** A 1 MB JSON answer per path, each its own text; its first key names it. */
function answerFor(name) {
  const items = [];
  let size = 40 + name.length;
  for (let i = 0; size < ANSWER_BYTES; i++) {
    const item = { index: i, name: `${name}-item-${i}`, value: (i * 7919) % 100000, tags: ['alpha', 'beta', 'gamma'], ok: i % 3 === 0 };
    size += JSON.stringify(item).length + 1;
    items.push(item);
  }
  return JSON.stringify({ answer: name, items });
}

async function startAnswerServer() {
  const server = createServer((req, res) => {
    const name = decodeURIComponent(req.url.slice(1)) || 'answer';
    const body = answerFor(name);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  });
  const port = await new Promise((r) => server.listen(0, '127.0.0.1', () => r(server.address().port)));
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

const bareBin = join(dirname(shellBin), 'ombrix-bare-window');

/**
 * The floor: a bare web view window with the shell's web settings showing an empty page, its
 * Pss with WebKit's processes once it has settled as the shell's idle is taken.
 */
async function bareIdle(work, display, settled) {
  const { env, home } = windowEnv(work, display);
  const bare = spawn(bareBin, ['about:blank'], { cwd: home, env, stdio: ['ignore', 'ignore', 'ignore'] });
  const total = () => {
    const pids = [bare.pid, ...descendants(bare.pid)];
    const byName = new Map();
    for (const pid of pids) {
      // The window's own process under the shell's name, to set the two side by side.
      const name = pid === bare.pid ? basename(shellBin) : exeOf(pid);
      const kb = byName.get(name) ?? { pss: 0, anon: 0 };
      byName.set(name, { pss: kb.pss + pssKb(pid), anon: kb.anon + anonKb(pid) });
    }
    const sum = (f) => [...byName.values()].reduce((a, b) => a + b[f], 0);
    return { total: sum('pss'), anon: sum('anon'), byName };
  };
  try {
    await sleep(5000);
    const early = total();
    if (!settled) return { early };
    await sleep(PAUSE_MS);
    return { early, settled: total() };
  } finally {
    bare.kill();
    await new Promise((r) => (bare.exitCode !== null || bare.signalCode ? r() : bare.once('exit', r)));
  }
}

async function startShell(work, display) {
  const { env, home } = windowEnv(work, display);
  const port = await freePort();
  env.WEBKIT_INSPECTOR_HTTP_SERVER = `127.0.0.1:${port}`;
  const shell = spawn(shellBin, [], { cwd: home, env, stdio: ['ignore', 'ignore', 'ignore'] });
  const page = await inspect(port);
  // The page may be replaced while it loads: each look is a fresh evaluation.
  const waitFor = async (condition, what) => {
    for (let i = 0; ; i++) {
      if (await page.evaluate(condition).catch(() => false)) return;
      if (i > 300) throw new Error(`waited too long for ${what}`);
      await sleep(100);
    }
  };
  await waitFor(`document.readyState === 'complete'`, 'the page to load');
  // Past the first-run wizard, as a user who has finished it once.
  await page.evaluate(`(localStorage.setItem('ombrix_onboarded', 'true'), 1)`);
  await page.evaluate(`(location.reload(), 1)`).catch(() => {});
  await waitFor(`document.readyState === 'complete' && !!document.querySelector('[data-testid=send-button]') && !document.querySelector('[role=dialog]')`, 'the page after its reload');
  await page.evaluate(PAGE_HELPERS);
  const engineBin = join(dirname(shellBin), 'ombrix-desktop-engine');
  const processes = () => descendants(shell.pid);
  const stop = async () => {
    page.close();
    const engines = processes().filter((p) => exeOf(p) === basename(engineBin));
    shell.kill();
    await new Promise((r) => (shell.exitCode !== null || shell.signalCode ? r() : shell.once('exit', r)));
    // The shell leaves its engine running; nothing else would end it.
    for (const p of engines) process.kill(p);
    for (const p of engines) while (existsSync(`/proc/${p}`) && !readFileSync(`/proc/${p}/stat`, 'utf8').includes(') Z')) await sleep(50);
  };
  return { page, shellPid: shell.pid, processes, stop, engineName: basename(engineBin) };
}

/** Pss of the shell and every process below it, the engine included (and also given apart). */
function measure(shell) {
  const byName = new Map();
  let engine = 0;
  let anon = 0;
  for (const pid of [shell.shellPid, ...shell.processes()]) {
    const name = exeOf(pid);
    const kb = pssKb(pid);
    const an = anonKb(pid);
    if (name === shell.engineName) engine += kb;
    const was = byName.get(name) ?? { pss: 0, anon: 0 };
    byName.set(name, { pss: was.pss + kb, anon: was.anon + an });
    anon += an;
  }
  const total = [...byName.values()].reduce((a, b) => a + b.pss, 0);
  return { byName, total, engine, anon };
}

const AIM_IDLE_WHOLE = 1.3;
const AIM_IDLE_ANON = 1.2;
function againstBare(label, m, bare) {
  console.log(
    `  ${label.padEnd(34)} ${mb(bare.total).padStart(7)} (floor); the shell's idle is ${(m.total / bare.total).toFixed(2)}x (aim ${AIM_IDLE_WHOLE}x); ` +
      `anonymous ${mb(bare.anon)}, the shell's ${(m.anon / bare.anon).toFixed(2)}x (aim ${AIM_IDLE_ANON}x)`,
  );
  // Where the difference is: each process's whole and anonymous Pss, the shell's beside the bare window's.
  const names = new Set([...m.byName.keys(), ...bare.byName.keys()]);
  const side = (n) => {
    const s = m.byName.get(n) ?? { pss: 0, anon: 0 };
    const b = bare.byName.get(n) ?? { pss: 0, anon: 0 };
    return `${n} ${mb(s.pss)}/${mb(b.pss)} (anonymous ${mb(s.anon)}/${mb(b.anon)})`;
  };
  console.log(`  ${''.padEnd(34)} shell/bare: ${[...names].map(side).join(', ')}`);
}

const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
function report(label, m, idle) {
  const parts = [...m.byName].map(([n, kb]) => `${n} ${mb(kb.pss)}`).join(', ');
  const over = idle ? `, ${(m.total - idle.total) / 1024 >= 0 ? '+' : ''}${((m.total - idle.total) / 1024).toFixed(0)} MB over idle` : '';
  const anonOver = idle ? ` ${m.anon >= idle.anon ? '+' : ''}${((m.anon - idle.anon) / 1024).toFixed(0)}` : '';
  console.log(`  ${label.padEnd(34)} ${mb(m.total).padStart(7)}${over}  (${parts}; anonymous ${mb(m.anon)}${anonOver}; of the whole, the engine ${mb(m.engine)})`);
}

async function settle(shell) {
  // A few frames and the worker's answers: the page is drawn and waiting.
  await shell.page.evaluate(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);
}

// With `settled`, the idle is also taken once the page has been left alone as long as the
// answers are (what start-up leaves behind is given back by then), beside the bare window's.
async function run(title, work, display, answers, body, aimMb, settled = false) {
  const bare = existsSync(bareBin) ? await bareIdle(work, display, settled) : null;
  const floor = bare?.early.total ?? null;
  const shell = await startShell(work, display);
  try {
    console.log(title);
    await sleep(5000);
    const idle = measure(shell);
    report('idle', idle);
    if (floor !== null) againstBare('bare window, same web settings', idle, bare.early);
    else console.log(`  bare window not built (${bareBin}): no floor for the idle`);
    let settledIdle = null;
    if (settled) {
      await sleep(PAUSE_MS);
      const later = measure(shell);
      settledIdle = later;
      report(`idle, ${PAUSE_MS / 1000} s later`, later);
      if (bare) againstBare(`bare window ${PAUSE_MS / 1000} s later`, later, bare.settled);
    }
    if (idleOnly) return;
    const t0 = performance.now();
    await body(shell.page, answers);
    await settle(shell);
    const after = measure(shell);
    report(`after the answers (${((performance.now() - t0) / 1000).toFixed(1)} s)`, after, idle);
    await sleep(PAUSE_MS);
    const later = measure(shell);
    report(`${PAUSE_MS / 1000} s later`, later, idle);
    await shell.page.gc();
    await sleep(2000);
    const collected = measure(shell);
    report('after a forced collection', collected, idle);
    const added = (later.total - idle.total) / 1024;
    const overSettled = settledIdle ? `, ${((later.total - settledIdle.total) / 1024).toFixed(0)} MB over the settled idle` : '';
    const anonAdded = `; anonymous +${((later.anon - idle.anon) / 1024).toFixed(0)} MB${settledIdle ? `, +${((later.anon - settledIdle.anon) / 1024).toFixed(0)} MB over the settled idle` : ''}`;
    console.log(`  aim: at most ${aimMb} MB over idle; ${PAUSE_MS / 1000} s later ${added.toFixed(0)} MB (${(added / aimMb).toFixed(2)}x the aim${overSettled}${anonAdded}), right after ${((after.total - idle.total) / 1024).toFixed(0)} MB`);
  } finally {
    await shell.stop();
  }
}

async function main() {
  if (!existsSync(shellBin)) {
    console.log(`desktop memory bench: skipped, ${shellBin} is not built (scripts/build.sh)`);
    return;
  }
  const work = mkdtempSync(join(tmpdir(), 'ombrix-desktop-memory-'));
  const x = await startXvfb(work);
  const answers = await startAnswerServer();
  try {
    console.log(`desktop memory bench (${short ? 'short' : 'full'} mode): ${shellBin}, ${ANSWERS} answers of ${ANSWER_BYTES / 1024} KiB of JSON`);
    await run(
      `ten tabs, each with its own answer:`,
      work,
      x.display,
      answers,
      async (page) => {
        for (let i = 0; i < ANSWERS; i++) {
          if (i > 0) await page.evaluate('window.__newTab()');
          await page.evaluate(`window.__send(${JSON.stringify(`${answers.url}/tab-${i}`)}, 'tab-${i}')`);
        }
      },
      AIM_TABS_MB,
      true,
    );
    if (!idleOnly) await run(
      `ten answers one after another in one tab:`,
      work,
      x.display,
      answers,
      async (page) => {
        for (let i = 0; i < ANSWERS; i++) await page.evaluate(`window.__send(${JSON.stringify(`${answers.url}/send-${i}`)}, 'send-${i}')`);
      },
      AIM_ONE_TAB_MB,
    );
  } finally {
    await answers.close();
    x.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error('[bench] failed:', err?.stack ?? err);
  process.exitCode = 1;
});
