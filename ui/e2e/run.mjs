// Browser tests of the built page: Debian's Chromium through playwright-core, the real
// engine on port 4040 with a temporary database, and loopback fixtures, all set up by the test
// kit (../testkit). Run it under the port lock (see package.json) so no other suite uses 4040
// meanwhile.
import { distDir, ENGINE_PORT, ensureBuilt, launchBrowser, portOpen, serveStatic, sleep, startEngine, testDistDir, waitFor } from '../testkit/index.mjs';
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

const only = process.env.OMBRIX_E2E_ONLY;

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
  ensureBuilt(distDir);
  ensureBuilt(testDistDir);
  // Builds the pages only, so that shares started side by side do not each build them.
  if (process.argv.includes('--build-only')) return;
  if (await portOpen(ENGINE_PORT)) throw new Error('port 4040 is taken; another engine is running outside the lock');
  const site = await serveStatic(testDistDir);
  const productionSite = await serveStatic(distDir);
  const browser = await launchBrowser();
  let engine = null;
  const env = {
    pageUrl: `${site.url}/index.html`,
    productionPageUrl: `${productionSite.url}/index.html`,
    enginePort: ENGINE_PORT,
    async engineUp() {
      if (!engine) engine = await startEngine({ prefix: 'ombrix-ui-e2e-', keepLog: true });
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
