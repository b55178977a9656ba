// The desktop window's memory with big answers: the real shell (build/bin/ombrix, the page it
// has compiled in) under Xvfb, with the real engine it starts beside it, driven from outside
// through WebKit's remote inspector as a user would (clicks and typing into the page).
// Two runs, each in a fresh shell and home:
//  - ten tabs, each answered with its own 1 MB JSON from a loopback server;
//  - ten 1 MB answers sent one after another in one tab.
// For each it prints the proportional set size (Pss, /proc/PID/smaps_rollup) of the shell and
// each of WebKit's processes at idle, right after the answers, after a pause (what the page's
// collector gives back by itself) and after a forced collection (what is still held). The
// engine is printed apart and is not counted. Aims: ten tabs add at most 100 MB over idle, one
// tab stays within 150 MB of idle, and the idle shell is at most 1.15x a bare web view window
// with the same web settings (ombrix-bare-window) measured in the same run; the first run also
// prints both once left alone as long as the answers are. Prints; asserts nothing.
// Run inside `unshare -n` (port 4040 must be free). OMBRIX_SHELL_BIN names another shell
// (beside its engine) to measure, e.g. one built from an older commit, for a before-and-after.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, chmodSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import WebSocket from 'ws';
import { short, sleep, uiDir } from './common.mjs';

const shellBin = resolve(uiDir, process.env.OMBRIX_SHELL_BIN || '../build/bin/ombrix');
const ANSWER_BYTES = 1024 * 1024;
const ANSWERS = 10;
const PAUSE_MS = short ? 15_000 : 30_000;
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

async function startXvfb(work) {
  const { openSync, closeSync } = await import('node:fs');
  const displayFile = join(work, 'display');
  const fd = openSync(displayFile, 'w');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', fd] });
  closeSync(fd);
  for (let i = 0; i < 100; i++) {
    const d = readFileSync(displayFile, 'utf8').trim();
    if (d) return { display: `:${d}`, stop: () => xvfb.kill() };
    await sleep(100);
  }
  xvfb.kill();
  throw new Error('Xvfb did not start');
}

function childrenOf(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(d));
    } catch {
      /* ended meanwhile */
    }
  }
  return out;
}
const descendants = (pid) => childrenOf(pid).flatMap((c) => [c, ...descendants(c)]);
const exeOf = (pid) => {
  try {
    return basename(readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return '?';
  }
};
function pssKb(pid, field = 'Pss') {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
// A process's share of the libraries' pages falls and rises as other programs on the machine
// map the same ones (other web views): the anonymous part (Pss_Anon) is the process's own.
const anonKb = (pid) => pssKb(pid, 'Pss_Anon');

/** The page, reached through WebKit's remote inspector: evaluates expressions, forces a collection. */
async function inspect(port) {
  let list = '';
  for (let i = 0; i < 600 && !/\/socket\/\d+\/\d+\/WebPage/.test(list); i++) {
    try {
      list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
    } catch {
      /* not up yet */
    }
    if (!/\/socket\/\d+\/\d+\/WebPage/.test(list)) await sleep(100);
  }
  const path = /\/socket\/\d+\/\d+\/WebPage/.exec(list)?.[0];
  if (!path) throw new Error('the inspector lists no page');
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`, { maxPayload: 0 });
  let target = null;
  let nextId = 1;
  const pending = new Map();
  const targetReady = new Promise((res) => {
    ws.on('message', (data) => {
      const m = JSON.parse(data.toString());
      // A navigation may put the page in a new target: the newest one is the page.
      if (m.method === 'Target.targetCreated' && m.params.targetInfo.type === 'page') {
        target = m.params.targetInfo.targetId;
        res();
      } else if (m.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(m.params.message);
        const p = inner.id !== undefined && pending.get(inner.id);
        if (p) {
          pending.delete(inner.id);
          p(inner);
        }
      }
    });
  });
  await new Promise((res, rej) => {
    ws.once('open', res);
    ws.once('error', rej);
  });
  await targetReady;
  const call = (method, params = {}) =>
    new Promise((res) => {
      const id = nextId++;
      pending.set(id, res);
      ws.send(JSON.stringify({ id: nextId++, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
    });
  const evaluate = async (expression) => {
    const r = await call('Runtime.evaluate', { expression: `(async () => (${expression}\n))()`, emulateUserGesture: true });
    if (r.error || r.result.wasThrown) throw new Error(JSON.stringify(r.error ?? r.result.result));
    const a = await call('Runtime.awaitPromise', { promiseObjectId: r.result.result.objectId, returnByValue: true });
    if (a.error || a.result.wasThrown) throw new Error(JSON.stringify(a.error ?? a.result.result));
    return a.result.result.value;
  };
  return { evaluate, gc: () => call('Heap.gc'), close: () => ws.close() };
}

// In the page: a user's steps, each waiting on what the page draws, never on a fixed time.
const PAGE_HELPERS = `(() => {
  const w = window;
  const q = (s) => document.querySelector(s);
  w.__until = (check, limit = 60000) => new Promise((res, rej) => {
    const t0 = performance.now();
    const step = () => { let v; try { v = check(); } catch { v = false; }
      if (v) res(v); else if (performance.now() - t0 > limit) rej(new Error('waited too long for ' + check)); else setTimeout(step, 50); };
    step();
  });
  w.__typeUrl = (url) => {
    const input = q('[data-testid=url-input]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, url);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  // Sent and shown: the status is drawn, nothing is being formatted, and the editor shows the answer's name.
  w.__send = async (url, name) => {
    w.__typeUrl(url);
    await new Promise((r) => requestAnimationFrame(r));
    q('[data-testid=send-button]').click();
    await w.__until(() => !q('[data-testid=response-executing]') && q('[data-testid=response-status]')?.textContent.startsWith('200')
      && !document.body.textContent.includes('Formatting...') && (q('[data-testid=response-pretty]')?.textContent ?? '').includes(name));
    return name;
  };
  w.__newTab = async () => {
    const n = document.querySelectorAll('[data-testid=tab]').length;
    q('[data-testid=new-tab]').click();
    await w.__until(() => document.querySelectorAll('[data-testid=tab]').length === n + 1);
  };
  return 'ready';
})()`;

/** A fresh home and the display for a window of its own. */
function windowEnv(work, display) {
  const home = mkdtempSync(join(work, 'home-'));
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) mkdirSync(env[k], { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return { env, home };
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
    return { total: pids.reduce((sum, pid) => sum + pssKb(pid), 0), anon: pids.reduce((sum, pid) => sum + anonKb(pid), 0) };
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
  const port = await new Promise((r) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => r(p));
    });
  });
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

/** Pss of the shell and its processes, the engine apart. */
function measure(shell) {
  const byName = new Map();
  let engine = 0;
  let anon = 0;
  for (const pid of [shell.shellPid, ...shell.processes()]) {
    const name = exeOf(pid);
    const kb = pssKb(pid);
    if (name === shell.engineName) engine += kb;
    else {
      byName.set(name, (byName.get(name) ?? 0) + kb);
      anon += anonKb(pid);
    }
  }
  const total = [...byName.values()].reduce((a, b) => a + b, 0);
  return { byName, total, engine, anon };
}

const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
function report(label, m, idle) {
  const parts = [...m.byName].map(([n, kb]) => `${n} ${mb(kb)}`).join(', ');
  const over = idle ? `, ${(m.total - idle.total) / 1024 >= 0 ? '+' : ''}${((m.total - idle.total) / 1024).toFixed(0)} MB over idle` : '';
  const anonOver = idle ? ` ${m.anon >= idle.anon ? '+' : ''}${((m.anon - idle.anon) / 1024).toFixed(0)}` : '';
  console.log(`  ${label.padEnd(34)} ${mb(m.total).padStart(7)}${over}  (${parts}; anonymous ${mb(m.anon)}${anonOver}; engine apart ${mb(m.engine)})`);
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
    if (floor !== null) console.log(`  bare window, same web settings      ${mb(floor).padStart(7)} (floor); the shell's idle is ${(idle.total / floor).toFixed(2)}x (aim 1.15x); anonymous ${mb(bare.early.anon)}, the shell's ${(idle.anon / bare.early.anon).toFixed(2)}x`);
    else console.log(`  bare window not built (${bareBin}): no floor for the idle`);
    let settledIdle = null;
    if (settled) {
      await sleep(PAUSE_MS);
      const later = measure(shell);
      settledIdle = later;
      report(`idle, ${PAUSE_MS / 1000} s later`, later);
      if (bare) console.log(`  bare window ${PAUSE_MS / 1000} s later              ${mb(bare.settled.total).padStart(7)}; the shell's settled idle is ${(later.total / bare.settled.total).toFixed(2)}x; anonymous ${mb(bare.settled.anon)}, the shell's ${(later.anon / bare.settled.anon).toFixed(2)}x`);
    }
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
    await run(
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
