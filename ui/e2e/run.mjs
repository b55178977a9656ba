// Browser tests of the built page: Debian's Chromium through playwright-core, the real
// engine on port 4040 with a temporary database, and loopback fixtures. Run it under the
// port lock (see package.json) so no other suite uses 4040 meanwhile.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveStatic } from './servers.mjs';
import { tests } from './tests.mjs';
import { mainRoadTests } from './mainRoad.mjs';
import { everydayTests } from './everyday.mjs';
import { filesTests } from './files.mjs';
import { toolsTests } from './tools.mjs';
import { bodiesAndRawTests } from './bodiesAndRaw.mjs';
import { navigationTests } from './navigation.mjs';
import { remoteModeTests } from './remoteMode.mjs';
import { workspaceTests } from './workspace.mjs';
import { shownTextsTests } from './shownTexts.mjs';
import { importCallsTests } from './importCalls.mjs';
import { importMessagesTests } from './importMessages.mjs';
import { desktopTests } from './desktop.mjs';
import { keptAsWrittenTests } from './keptAsWritten.mjs';
import { typedWorkTests } from './typedWork.mjs';
import { keptWorkTests } from './keptWork.mjs';
import { dialogsAndLayoutTests } from './dialogsAndLayout.mjs';
import { scaleTests } from './scale.mjs';
import { heavyInputTests } from './heavyInput.mjs';
import { shownIsSentTests } from './shownIsSent.mjs';
import { plainWordsTests } from './plainWords.mjs';
import { whatHappenedTests } from './whatHappened.mjs';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const distDir = join(uiDir, 'dist');
// The browser tests' build: the production page plus its stores on window.
const testDistDir = join(uiDir, 'dist-e2e');
const ENGINE_PORT = 4040;
const engineBin = resolve(uiDir, process.env.OMBRIX_ENGINE_BIN || '../build/bin/ombrix-desktop-engine');
const chromiumBin = process.env.OMBRIX_CHROMIUM || '/usr/bin/chromium';
const only = process.env.OMBRIX_E2E_ONLY;

function newestMtime(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return Math.max(st.mtimeMs, ...readdirSync(path).map((n) => newestMtime(join(path, n))));
}

function ensureBuilt(dir, extra) {
  const page = join(dir, 'index.html');
  const sources = Math.max(newestMtime(join(uiDir, 'src')), newestMtime(join(uiDir, 'index.html')), statSync(join(uiDir, 'vite.config.ts')).mtimeMs);
  if (existsSync(page) && existsSync(join(dir, 'monaco/vs/loader.js')) && statSync(page).mtimeMs >= sources) return;
  console.log(`[e2e] building ${dir}`);
  const r = spawnSync('npm', ['run', 'build', '--', ...extra], { cwd: uiDir, stdio: 'inherit' });
  if (r.status !== 0) throw new Error('npm run build failed');
}

const portOpen = (port) =>
  new Promise((res) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => (s.destroy(), res(true)));
    s.once('error', () => res(false));
  });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, what, ms = 120_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** The real engine on 4040 with a fresh database; stop() ends it and removes the folder. */
async function startEngine() {
  if (!existsSync(engineBin)) throw new Error(`engine binary not found at ${engineBin} (set OMBRIX_ENGINE_BIN)`);
  const dir = mkdtempSync(join(tmpdir(), 'ombrix-ui-e2e-'));
  const child = spawn(engineBin, ['-port', String(ENGINE_PORT), '-db', join(dir, 't.db')], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const keep = (d) => (log = (log + d).slice(-4000));
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exited = false;
  child.once('exit', () => (exited = true));
  try {
    await waitFor(async () => {
      if (exited) throw new Error(`engine exited early:\n${log}`);
      try {
        return (await fetch(`http://127.0.0.1:${ENGINE_PORT}/health`)).ok;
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
      await waitFor(async () => !(await portOpen(ENGINE_PORT)), 'port 4040 to be free', 60_000);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// OMBRIX_E2E_SHARD=i/n runs the i-th of n shares (from 0): whole suites, each in turn to the
// share with the fewest tests so far, so shares on separate engines split the work evenly.
function shareOf(suites) {
  const m = process.env.OMBRIX_E2E_SHARD?.match(/^(\d+)\/(\d+)$/);
  if (!m) return suites;
  const [mine, n] = [Number(m[1]), Number(m[2])];
  const loads = new Array(n).fill(0);
  return suites.filter((s) => {
    const k = loads.indexOf(Math.min(...loads));
    loads[k] += s.length;
    return k === mine;
  });
}

async function main() {
  ensureBuilt(distDir, []);
  ensureBuilt(testDistDir, ['--mode', 'e2e', '--outDir', 'dist-e2e']);
  // Builds the pages only, so that shares started side by side do not each build them.
  if (process.argv.includes('--build-only')) return;
  if (await portOpen(ENGINE_PORT)) throw new Error('port 4040 is taken; another engine is running outside the lock');
  const site = await serveStatic(testDistDir);
  const productionSite = await serveStatic(distDir);
  const browser = await chromium.launch({
    executablePath: chromiumBin,
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  let engine = null;
  const env = {
    pageUrl: `${site.url}/index.html`,
    productionPageUrl: `${productionSite.url}/index.html`,
    enginePort: ENGINE_PORT,
    async engineUp() {
      if (!engine) engine = await startEngine();
      return engine;
    },
    async engineDown() {
      if (engine) await engine.stop();
      engine = null;
    },
    browser,
    waitFor,
    sleep,
  };

  let passed = 0;
  let failed = 0;
  const suites = [
    tests,
    mainRoadTests,
    everydayTests,
    filesTests,
    toolsTests,
    bodiesAndRawTests,
    navigationTests,
    remoteModeTests,
    workspaceTests,
    shownTextsTests,
    importCallsTests,
    importMessagesTests,
    desktopTests,
    heavyInputTests,
    keptAsWrittenTests,
    typedWorkTests,
    keptWorkTests,
    dialogsAndLayoutTests,
    scaleTests,
    shownIsSentTests,
    plainWordsTests,
    whatHappenedTests,
  ];
  const selected = shareOf(suites).flat().filter((t) => !only || t.name.includes(only));
  try {
    for (const t of selected) {
      const started = Date.now();
      try {
        if (t.engine === 'running') await env.engineUp();
        else await env.engineDown();
        await t.run(env);
        passed++;
        console.log(`  ✓ ${t.name} (${Date.now() - started} ms)`);
      } catch (err) {
        failed++;
        console.log(`  ✗ ${t.name}\n    ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n    ')}`);
        if (engine) console.log(`    engine log tail:\n${engine.log().split('\n').slice(-8).join('\n')}`);
      }
    }
  } finally {
    await env.engineDown().catch((e) => console.error('[e2e] stopping the engine:', e));
    await browser.close();
    await site.close();
    await productionSite.close();
  }
  console.log(`\ne2e: ${passed} passed, ${failed} failed`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed > 0 || selected.length === 0 ? 1 : 0;
}

main().catch((err) => {
  console.error('[e2e] harness failure:', err?.stack ?? err);
  console.log('0 passed, 1 failed');
  process.exitCode = 1;
});
