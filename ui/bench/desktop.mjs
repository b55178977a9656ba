// What the desktop benches share: an Xvfb display, a fresh home per window, the processes
// below a window and their memory, and the page reached through WebKit's remote inspector.
import { spawn } from 'node:child_process';
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:http';
import { basename, join } from 'node:path';
import WebSocket from 'ws';
import { sleep } from '../testkit/index.mjs';

/** A free loopback port, for the inspector's server. */
export const freePort = () =>
  new Promise((r) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => r(p));
    });
  });

export async function startXvfb(work) {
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

export function childrenOf(pid) {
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
export const descendants = (pid) => childrenOf(pid).flatMap((c) => [c, ...descendants(c)]);
export const exeOf = (pid) => {
  try {
    return basename(readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return '?';
  }
};
export function pssKb(pid, field = 'Pss') {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
// A process's share of the libraries' pages falls and rises as other programs on the machine
// map the same ones (other web views): the anonymous part (Pss_Anon) is the process's own.
export const anonKb = (pid) => pssKb(pid, 'Pss_Anon');

/** The page, reached through WebKit's remote inspector: evaluates expressions, forces a collection. */
export async function inspect(port) {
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
  // A call sent to a page that is then replaced is never answered: it fails instead.
  const dropCallsTo = (gone) => {
    for (const [id, p] of pending) {
      if (p.target !== gone) continue;
      pending.delete(id);
      p.res({ error: { message: 'the page was replaced' } });
    }
  };
  const targetReady = new Promise((res) => {
    ws.on('message', (data) => {
      const m = JSON.parse(data.toString());
      // A navigation may put the page in a new target: the newest one is the page.
      if (m.method === 'Target.targetCreated' && m.params.targetInfo.type === 'page') {
        const old = target;
        target = m.params.targetInfo.targetId;
        if (old !== null) dropCallsTo(old);
        res();
      } else if (m.method === 'Target.didCommitProvisionalTarget') {
        target = m.params.newTargetId;
        dropCallsTo(m.params.oldTargetId);
      } else if (m.method === 'Target.targetDestroyed') {
        dropCallsTo(m.params.targetId);
      } else if (m.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(m.params.message);
        const p = inner.id !== undefined && pending.get(inner.id);
        if (p) {
          pending.delete(inner.id);
          p.res(inner);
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
      pending.set(id, { res, target });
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
export const PAGE_HELPERS = `(() => {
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
export function windowEnv(work, display) {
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

