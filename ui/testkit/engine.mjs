// The real engine from Node: started on port 4040 with a database of its own in a temporary
// folder, and reached through its API as the page reaches it.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { uiDir } from './site.mjs';

export const ENGINE_PORT = 4040;
export const ENGINE = `http://127.0.0.1:${ENGINE_PORT}`;
const engineBin = resolve(uiDir, process.env.OMBRIX_ENGINE_BIN || '../build/bin/ombrix-desktop-engine');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` until it holds; fails after `ms` with what was awaited. */
export async function waitFor(check, what, ms = 120_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export const portOpen = (port) =>
  new Promise((res) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => (s.destroy(), res(true)));
    s.once('error', () => res(false));
  });

export async function engineJson(method, path, body) {
  const res = await fetch(ENGINE + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/**
 * The engine on 4040 with a fresh database, once it answers /health. `keepLog` keeps the tail of
 * its output for `log()` (benches leave it out, so reading the output costs nothing while they
 * time). `stop()` ends it, waits for the port to be free and removes the folder.
 */
export async function startEngine({ prefix = 'ombrix-ui-engine-', keepLog = false } = {}) {
  if (!existsSync(engineBin)) throw new Error(`engine binary not found at ${engineBin} (set OMBRIX_ENGINE_BIN)`);
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const child = spawn(engineBin, ['-port', String(ENGINE_PORT), '-db', join(dir, 't.db')], { stdio: ['ignore', keepLog ? 'pipe' : 'ignore', keepLog ? 'pipe' : 'ignore'] });
  let log = '';
  if (keepLog) {
    const keep = (d) => (log = (log + d).slice(-4000));
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
  }
  let exited = false;
  child.once('exit', () => (exited = true));
  try {
    await waitFor(async () => {
      if (exited) throw new Error(`engine exited early:\n${log}`);
      try {
        return (await fetch(`${ENGINE}/health`)).ok;
      } catch {
        return false;
      }
    }, 'the engine to answer /health');
  } catch (err) {
    child.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
    throw err;
  }
  return {
    log: () => log,
    stop: async () => {
      if (!exited) {
        child.kill('SIGTERM');
        await waitFor(() => exited, 'the engine to end', 5000).catch(() => child.kill('SIGKILL'));
      }
      await waitFor(async () => !(await portOpen(ENGINE_PORT)), `port ${ENGINE_PORT} to be free`, 60_000);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
