// The real engine on port 4040 with a fresh database, for the benchmarks (run under the port lock).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

/** Starts `engineBin` and waits for /health; the answer stops it and removes its folder. */
export async function startEngine(engineBin, prefix) {
  if (!existsSync(engineBin)) throw new Error(`engine binary not found at ${engineBin} (set OMBRIX_ENGINE_BIN)`);
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const child = spawn(engineBin, ['-port', '4040', '-db', join(dir, 't.db')], { stdio: ['ignore', 'ignore', 'ignore'] });
  const end = Date.now() + 10_000;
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
