// Reading a long curl command: time per header for commands of 1,000 to 100,000 -H options.
// The floor is the per-header time of the shortest command in the same run; a reader that is
// linear in the command's length prints ratios near 1. Asserts nothing.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'esbuild';
import { short, uiDir } from '../testkit/index.mjs';

const dir = mkdtempSync(join(tmpdir(), 'ombrix-curl-bench-'));
const out = join(dir, 'curl.mjs');
await build({ entryPoints: [join(uiDir, 'src/formats/curl.ts')], bundle: true, format: 'esm', platform: 'node', outfile: out, logLevel: 'silent' });
const { parseCurl } = await import(pathToFileURL(out).href);

const command = (n) => {
  const parts = ['curl https://h.test/x'];
  for (let i = 0; i < n; i++) parts.push(`-H 'X-H${i}: value ${i}'`);
  return parts.join(' \\\n  ');
};

function perHeader(n) {
  const text = command(n);
  const rounds = n >= 50_000 ? 1 : n <= 1_000 ? 9 : 3;
  const times = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    const parsed = parseCurl(text);
    times.push(performance.now() - t0);
    if (Object.keys(parsed.headers).length !== n) throw new Error(`expected ${n} headers`);
  }
  return Math.min(...times) / n;
}

const sizes = short ? [1_000, 10_000, 30_000] : [1_000, 10_000, 100_000];
perHeader(sizes[0]); // warm-up
const floor = perHeader(sizes[0]);
for (const n of sizes) {
  const t = perHeader(n);
  console.log(`[curl-bench] ${n} headers: ${(t * n).toFixed(1)} ms, ${(t * 1000).toFixed(2)} µs per header, ${(t / floor).toFixed(2)}x the floor (${sizes[0]} headers)`);
}
rmSync(dir, { recursive: true, force: true });
