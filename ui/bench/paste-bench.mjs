// A 1 MB JSON paste into the raw body editor against the same paste into a plain textarea on the
// same page (the floor), both with a real Ctrl+V: the time until the user sees the text (for the
// editor: in the tab's request and its last lines drawn in the editor's view, where the cursor
// lands), the longest gap between frames (against the floor and against an absolute 200 ms), and
// the next key after it (drawn too); and the browser's own part of any paste (the textarea's
// paste read and dropped). Prints; asserts nothing. `--short` runs one round.
import { launchBenchBrowser, median, openBenchPage, serveTestBuild, short, startEngine } from '../testkit/index.mjs';

const rounds = short ? 1 : 3;

// Words that appear only in the text's last item, a few lines above its end: once the editor's
// view shows them, the pasted text is drawn where the cursor ended.
const LAST_MARK = 'end-of-the-pasted-text';
const LIMIT_MS = 200;

// Pretty-printed JSON of about `target` characters; its last item's note is LAST_MARK.
function bigJson(target) {
  const item = (i, last) => ({ id: i, name: `item number ${i}`, tags: ['alpha', 'beta', 'gamma'], price: i * 1.25, nested: { ok: i % 2 === 0, note: last ? LAST_MARK : 'x'.repeat(20) } });
  const make = (n) => JSON.stringify({ items: Array.from({ length: n }, (_, i) => item(i, i === n - 1)) }, null, 2);
  const n = Math.floor((1000 * target) / make(1000).length);
  return make(n);
}

// In the page: starts the frame probe and the clock just before the key press.
const arm = () => {
  window.__frames.start();
  window.__t0 = performance.now();
};

// In the page: resolves once `done()` holds, then two frames later, with the time and the gap.
function settle(doneSource) {
  const done = new Function(`return (${doneSource})();`);
  return new Promise((resolve) => {
    const tick = () => {
      if (!done()) return requestAnimationFrame(tick);
      const ms = performance.now() - window.__t0;
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms, frameGap: window.__frames.stop() })));
    };
    tick();
  });
}

const bodyLength = () => {
  const s = window.__ombrix.tabs.getState();
  return (s.tabs.find((t) => t.id === s.activeTabId)?.request?.body ?? '').length;
};
// What the editor's view draws (only the lines on screen are in the page).
const drawnText = () => document.querySelector('[data-testid=raw-body-editor] .view-lines')?.textContent ?? '';

async function main() {
  const { stop: stopEngine } = await startEngine({ prefix: 'ombrix-ui-paste-bench-' });
  const site = await serveTestBuild();
  const browser = await launchBenchBrowser();
  const text = bigJson(977_791);
  const results = { textarea: [], editor: [], 'next key (editor)': [], 'next key (textarea)': [], 'paste read and dropped': [] };
  try {
    for (let r = 0; r < rounds; r++) {
      const { context, page } = await openBenchPage(browser, site, { viewport: { width: 1200, height: 800 }, ready: '[data-testid=request-editor]' });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url });
      await page.evaluate((t) => navigator.clipboard.writeText(t), text);

      // The floor: a textarea over the page.
      await page.evaluate(() => {
        const ta = document.createElement('textarea');
        ta.id = 'bench-floor';
        ta.style.cssText = 'position:fixed;left:10px;top:10px;width:400px;height:200px;z-index:99999';
        document.body.appendChild(ta);
      });
      await page.locator('#bench-floor').click();
      await page.evaluate(arm);
      await page.keyboard.press('Control+V');
      results.textarea.push(await page.evaluate(settle, `() => document.getElementById('bench-floor').value.length === ${text.length}`));
      await page.evaluate(arm);
      await page.keyboard.press('a');
      results['next key (textarea)'].push(await page.evaluate(settle, `() => document.getElementById('bench-floor').value.length === ${text.length + 1}`));
      // The browser's own cost of a paste: the same textarea, its paste read and dropped.
      await page.evaluate(() => {
        const ta = document.getElementById('bench-floor');
        ta.value = '';
        ta.addEventListener('paste', (e) => {
          window.__pastedLength = e.clipboardData.getData('text/plain').length;
          e.preventDefault();
        });
      });
      await page.locator('#bench-floor').click();
      await page.evaluate(arm);
      await page.keyboard.press('Control+V');
      results['paste read and dropped'].push(await page.evaluate(settle, `() => window.__pastedLength === ${text.length}`));
      await page.evaluate(() => document.getElementById('bench-floor').remove());

      await page.evaluate(() => window.__ombrix.tabs.getState().updateActiveField('method', 'POST'));
      await page.getByTestId('subtab-body').click();
      await page.locator('input[name="body-kind"][value="raw"]').check();
      const editor = page.getByTestId('raw-body-editor');
      await editor.locator('.view-lines').click();
      await page.evaluate(arm);
      await page.keyboard.press('Control+V');
      results.editor.push(await page.evaluate(settle, `() => (${bodyLength})() === ${text.length} && (${drawnText})().includes('${LAST_MARK}')`));
      // The key lands at the end, after the closing brace: drawn once the last line reads '}a'.
      await page.evaluate(arm);
      await page.keyboard.press('a');
      results['next key (editor)'].push(
        await page.evaluate(settle, `() => (${bodyLength})() === ${text.length + 1} && [...document.querySelectorAll('[data-testid=raw-body-editor] .view-line')].some((l) => l.textContent === '}a')`),
      );
      await context.close();
    }
    const med = (k, f) => median(results[k].map((x) => x[f]));
    console.log(`paste bench (${short ? 'short' : 'full'} mode): a ${(text.length / 1e6).toFixed(2)} MB JSON paste, ${rounds} round(s), medians`);
    for (const [label, floor] of [['editor', 'textarea'], ['next key (editor)', 'next key (textarea)']]) {
      console.log(
        `  ${label.padEnd(20)} ${med(label, 'ms').toFixed(0).padStart(6)} ms, frame gap ${med(label, 'frameGap').toFixed(0).padStart(5)} ms; ` +
          `floor (${floor}) ${med(floor, 'ms').toFixed(0)} ms, gap ${med(floor, 'frameGap').toFixed(0)} ms: ${(med(label, 'ms') / Math.max(1, med(floor, 'ms'))).toFixed(2)}x; ` +
          `frame gap ${(med(label, 'frameGap') / LIMIT_MS).toFixed(2)}x of ${LIMIT_MS} ms`,
      );
    }
    const gaps = results.editor.map((x) => x.frameGap.toFixed(0)).join(', ');
    console.log(`  the editor's paste, longest frame per round: ${gaps} ms (limit ${LIMIT_MS} ms, over it in ${results.editor.filter((x) => x.frameGap > LIMIT_MS).length} of ${rounds})`);
    const dropped = (f) => med('paste read and dropped', f).toFixed(0);
    console.log(`  the browser's own part: a paste read and dropped ${dropped('ms')} ms, frame gap ${dropped('frameGap')} ms`);
    console.log(`  aim: the paste drawn within 2x the textarea, no frame gap over ${LIMIT_MS} ms`);
  } finally {
    await browser.close();
    await site.close();
    await stopEngine();
  }
}

main().catch((err) => {
  console.error('[bench] failed:', err?.stack ?? err);
  process.exitCode = 1;
});
