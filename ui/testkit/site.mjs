// The built page: `dist` (the production page) and `dist-e2e` (the same page with its stores on
// window.__ombrix), built again when the sources are newer, and served on loopback.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveStatic } from './servers.mjs';

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const distDir = join(uiDir, 'dist');
export const testDistDir = join(uiDir, 'dist-e2e');

function newestMtime(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return Math.max(st.mtimeMs, ...readdirSync(path).map((n) => newestMtime(join(path, n))));
}

/** Builds `dir` unless it holds a page newer than the sources. */
export function ensureBuilt(dir) {
  const page = join(dir, 'index.html');
  const sources = Math.max(newestMtime(join(uiDir, 'src')), newestMtime(join(uiDir, 'index.html')), statSync(join(uiDir, 'vite.config.ts')).mtimeMs);
  if (existsSync(page) && existsSync(join(dir, 'monaco/vs/loader.js')) && statSync(page).mtimeMs >= sources) return;
  console.log(`[testkit] building ${dir}`);
  const extra = resolve(dir) === testDistDir ? ['--mode', 'e2e', '--outDir', 'dist-e2e'] : [];
  const r = spawnSync('npm', ['run', 'build', '--', ...extra], { cwd: uiDir, stdio: 'inherit' });
  if (r.status !== 0) throw new Error('npm run build failed');
}

/** The browser tests' build, built when missing or older than the sources, served on loopback. */
export async function serveTestBuild() {
  ensureBuilt(testDistDir);
  return serveStatic(testDistDir);
}
