// The response viewer's Raw view with a 5 MB JSON answer: switching to Raw, unwrapping its
// lines and going back to Pretty, each with the longest main-thread task and the longest gap
// between frames, against a click that draws nothing new (pressing the mode already shown),
// measured the same way in the same run. Prints; asserts nothing. `--short` runs one round.
import { inTurns, medianOf, onBenchPage, runBench, short, startFixtureServer } from '../testkit/index.mjs';

const rounds = short ? 1 : 5;

// Inside the page: click `selector`, wait until `doneSelector` shows (and, when given, the
// Raw view's blocks are drawn with the wanted white-space), then two more frames so the work
// that drew the result is counted.
function clickAndWait([selector, doneSelector, whiteSpace]) {
  return new Promise((resolve) => {
    const m = { longest: 0 };
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) m.longest = Math.max(m.longest, e.duration);
    });
    observer.observe({ type: 'longtask' });
    window.__frames.start();
    const t0 = performance.now();
    document.querySelector(selector).click();
    const ready = () => {
      const el = document.querySelector(doneSelector);
      if (!el) return false;
      if (!whiteSpace) return true;
      return getComputedStyle(el).whiteSpace === whiteSpace && el.querySelector('[data-start]') !== null;
    };
    const tick = () => {
      if (!ready()) return requestAnimationFrame(tick);
      const ms = performance.now() - t0;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          for (const e of observer.takeRecords()) m.longest = Math.max(m.longest, e.duration);
          observer.disconnect();
          resolve({ ms, longestTask: m.longest, frameGap: window.__frames.stop() });
        }),
      );
    };
    requestAnimationFrame(tick);
  });
}

runBench(
  async ({ browser, site, defer }) => {
    const fixture = await startFixtureServer();
    defer(() => fixture.close());
    await onBenchPage(browser, site, { viewport: { width: 1200, height: 800 }, ready: '[data-testid=request-editor]' }, async (page) => {
      await page.evaluate((u) => window.__ombrix.tabs.getState().updateActiveField('url', u), `${fixture.url}/big`);
      await page.getByTestId('send-button').click();
      await page.getByTestId('response-pretty').locator('.view-lines').waitFor({ timeout: 60_000 });
      const size = await page.evaluate(() => {
        const s = window.__ombrix.tabs.getState();
        return s.tabs.find((t) => t.id === s.activeTabId).response.body.length;
      });

      const steps = {
        'same mode again (floor)': ['[data-testid="mode-pretty"]', '[data-testid="response-pretty"] .view-lines'],
        'to Raw': ['[data-testid="mode-raw"]', '[data-testid="response-raw"]', 'pre-wrap'],
        'Raw, wrap off': ['[title="Wrap Lines Enabled"]', '[data-testid="response-raw"]', 'pre'],
        'Raw, wrap on': ['[title="Wrap Lines Disabled"]', '[data-testid="response-raw"]', 'pre-wrap'],
        'back to Pretty': ['[data-testid="mode-pretty"]', '[data-testid="response-pretty"] .view-lines'],
      };
      const got = await inTurns(rounds, steps, (args) => page.evaluate(clickAndWait, args));
      const floorGap = medianOf(got['same mode again (floor)'], 'frameGap');
      console.log(`raw bench (${short ? 'short' : 'full'} mode): a ${(size / 1e6).toFixed(1)} MB JSON answer, ${rounds} round(s), medians`);
      for (const [label, xs] of Object.entries(got)) {
        const ms = medianOf(xs, 'ms');
        const task = medianOf(xs, 'longestTask');
        const gap = medianOf(xs, 'frameGap');
        console.log(
          `  ${label.padEnd(24)} drawn in ${ms.toFixed(0).padStart(5)} ms, longest task ${task.toFixed(0).padStart(4)} ms, ` +
            `frame gap ${gap.toFixed(0).padStart(4)} ms (${(gap / Math.max(1, floorGap)).toFixed(1)}x the floor's gap)`,
        );
      }
      console.log('  aim: to Raw and wrap off with no task over 200 ms and no frame gap over 400 ms');
    });
  },
  { prefix: 'ombrix-ui-raw-bench-' },
);
