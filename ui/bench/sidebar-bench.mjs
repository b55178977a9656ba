// The side panel with a big workspace: 5,000 requests in 200 folders (one folder of 500),
// made through the engine's API. Times the first draw of the tree once the lists arrive,
// expanding the 500-request folder, and a keystroke in the search field until the filtered
// tree is drawn, with the longest gap between frames meanwhile. The baseline is the page's
// own idle frame interval in the same run. Prints numbers and ratios; asserts nothing.
// `--short` runs fewer rounds.
import { createFolder, createRequest, listsToTreeDrawn, median, onBenchPage, pool, runBench, short } from '../testkit/index.mjs';

const ROUNDS = short ? 3 : 10;
const FOLDERS = 200;
const REQUESTS = 5000;
const BIG = 500;

async function seed() {
  const names = Array.from({ length: FOLDERS }, (_, i) => (i === 0 ? 'Big folder' : `Folder ${String(i).padStart(3, '0')}`));
  const ids = await pool(names, 8, (n) => createFolder(n));
  const plan = [];
  for (let i = 0; i < BIG; i++) plan.push([`Big request ${i}`, ids[0]]);
  for (let i = 0; plan.length < REQUESTS; i++) plan.push([`Request ${i} alpha`, ids[1 + (i % (FOLDERS - 1))]]);
  await pool(plan, 16, ([n, f]) => createRequest(n, f));
  return ids[0];
}

// In the page: "wait for the first frame that paints a changed tree" (a frame callback sees
// the new DOM; the paint follows that callback).
function installProbe() {
  const w = window;
  w.__treeText = () => document.querySelector('[data-testid="tree"]')?.textContent ?? '';
  w.__untilDrawn = (before, t0) =>
    new Promise((res) => {
      const check = () => {
        if (w.__treeText() !== before) res(performance.now() - t0);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
}

runBench(
  async ({ browser, site }) => {
    const s0 = performance.now();
    const bigId = await seed();
    console.log(`sidebar bench (${short ? 'short' : 'full'} mode): ${REQUESTS} requests in ${FOLDERS} folders, seeded in ${((performance.now() - s0) / 1000).toFixed(1)} s`);

    await onBenchPage(browser, site, { ready: '[data-testid=tree-folder]' }, async (page) => {
      const loadToDrawn = await page.evaluate(() => performance.now());
      await page.evaluate(installProbe);
      const frame = await page.evaluate(() => window.__frames.idle());

      // First draw: the full lists arrive in the store, until the tree is drawn.
      const draws = [];
      for (let i = 0; i < ROUNDS; i++) draws.push(await page.evaluate(listsToTreeDrawn));

      // Expanding the 500-request folder, and collapsing it again between rounds.
      const expands = [];
      const chevron = page.locator(`[data-testid=tree-folder][data-id="${bigId}"] button[title]`).first();
      for (let i = 0; i < ROUNDS; i++) {
        const before = await page.evaluate(() => window.__treeText());
        await chevron.evaluate((el) => {
          window.__t0 = performance.now();
          el.click();
        });
        expands.push(await page.evaluate((b) => window.__untilDrawn(b, window.__t0), before));
        await chevron.click();
        await page.waitForFunction(() => document.querySelectorAll('[data-testid=tree-request]').length < 100);
      }

      // A keystroke in the search field until the filtered tree is drawn.
      const keys = [];
      const search = page.getByTestId('tree-search');
      await search.evaluate((el) => el.addEventListener('keydown', () => (window.__t0 = performance.now()), true));
      for (let i = 0; i < ROUNDS; i++) {
        await search.fill('');
        await page.waitForFunction(() => document.querySelectorAll('[data-testid=tree-folder]').length > 10);
        const before = await page.evaluate(() => window.__treeText());
        await search.press(String(i % 10));
        keys.push(await page.evaluate((b) => window.__untilDrawn(b, window.__t0), before));
      }
      const gap = await page.evaluate(() => window.__frames.stop());

      const d = median(draws);
      const e = median(expands);
      const k = median(keys);
      console.log(`  idle frame interval (baseline)           ${frame.toFixed(1)} ms`);
      console.log(`  page load to tree drawn                  ${loadToDrawn.toFixed(0)} ms`);
      console.log(`  lists arrive to tree drawn (${ROUNDS} rounds)    ${d.toFixed(1)} ms median (${(d / frame).toFixed(1)}x frame), max ${Math.max(...draws).toFixed(1)} ms`);
      console.log(`  expand the ${BIG}-request folder             ${e.toFixed(1)} ms median (${(e / frame).toFixed(1)}x frame), max ${Math.max(...expands).toFixed(1)} ms`);
      console.log(`  search keystroke to filtered tree        ${k.toFixed(1)} ms median (${(k / frame).toFixed(1)}x frame), max ${Math.max(...keys).toFixed(1)} ms`);
      console.log(`  longest frame gap while measuring        ${gap.toFixed(0)} ms`);
    });
  },
  { prefix: 'ombrix-ui-sidebar-bench-' },
);
