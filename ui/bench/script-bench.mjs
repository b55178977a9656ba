// Sends whose scripts run long (a memory bomb, an endless loop, fifty 1 MB log lines): the
// longest gap between frames while the send runs, against the same send without a script
// measured in the same run (the floor). Prints; asserts nothing. `--short` runs one round.
import { inTurns, medianOf, onBenchPage, runBench, short } from '../testkit/index.mjs';

const rounds = short ? 1 : 3;

const cases = {
  'no script (floor)': '',
  'memory bomb': 'var keep = []; for (;;) keep.push(new Uint8Array(65536));',
  'while (true)': 'while (true) {}',
  '50 x 1 MB console.log': 'var s = new Array(1048577).join("x"); for (var i = 0; i < 50; i++) console.log(s + i);',
};

// In the page: sets the pre-request script, clicks Send, waits for the answer (carried by a
// new `executed_at`) and two more frames; the time and the longest frame gap.
function timedSend(script) {
  const tabs = window.__ombrix.tabs;
  const active = () => {
    const s = tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId);
  };
  tabs.getState().updateActiveField('pre_request_script', script);
  const before = active().response?.executed_at ?? null;
  return new Promise((resolve) => {
    window.__frames.start();
    const t0 = performance.now();
    document.querySelector('[data-testid=send-button]').click();
    const tick = () => {
      const t = active();
      if (t.isExecuting || !t.response || t.response.executed_at === before) return requestAnimationFrame(tick);
      const ms = performance.now() - t0;
      const failed = t.response.test_results?.find((r) => !r.passed)?.error ?? '';
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms, frameGap: window.__frames.stop(), failed })));
    };
    requestAnimationFrame(tick);
  });
}

runBench(
  ({ browser, site }) =>
    onBenchPage(browser, site, { viewport: { width: 1200, height: 800 }, ready: '[data-testid=request-editor]' }, async (page) => {
      await page.getByTestId('url-input').fill('http://127.0.0.1:4040/health');
      await page.keyboard.press('Escape');
      const got = await inTurns(rounds, cases, (script) => page.evaluate(timedSend, script));
      const floorGap = medianOf(got['no script (floor)'], 'frameGap');
      console.log(`script bench (${short ? 'short' : 'full'} mode): pre-request scripts, ${rounds} round(s), medians`);
      for (const [label, xs] of Object.entries(got)) {
        const ms = medianOf(xs, 'ms');
        const gap = medianOf(xs, 'frameGap');
        console.log(
          `  ${label.padEnd(24)} answered in ${ms.toFixed(0).padStart(6)} ms, frame gap ${gap.toFixed(0).padStart(5)} ms ` +
            `(floor ${floorGap.toFixed(0)} ms)${xs[0].failed ? `; script ended: ${xs[0].failed.slice(0, 60)}` : ''}`,
        );
      }
      console.log('  aim: no frame gap over 200 ms while any of these scripts runs');
    }),
  { prefix: 'ombrix-ui-script-bench-' },
);
