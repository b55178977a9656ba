// An answer too big for the page (a gzipped JSON of 300 MB, 1000 MB in the full run, with
// "Max response size" raised above it): the time until the viewer shows the status line and
// what happened, and the longest gap between frames, against the page's own fetch of the same
// execute call read to its end and dropped (the floor), in the same run. Prints; asserts nothing.
import { createServer } from 'node:http';
import { gzipSync } from 'node:zlib';
import { closeServer, listen, onBenchPage, runBench, short } from '../testkit/index.mjs';

const MiB = 1024 * 1024;
const mb = short ? 300 : 1000;

runBench(
  async ({ browser, site, defer }) => {
    // Zeros compress well: the packed body is made once.
    const body = Buffer.concat([Buffer.from('{"data":"'), Buffer.alloc(mb * MiB - 11, 0x30), Buffer.from('"}')]);
    const packed = gzipSync(body, { level: 1 });
    const http = createServer((req, res) => {
      if (req.url === '/small') return res.end('{"ok":true}');
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip', 'Content-Length': packed.length });
      res.end(packed);
    });
    const port = await listen(http);
    defer(() => closeServer(http));
    await onBenchPage(browser, site, { viewport: { width: 1200, height: 800 }, ready: '[data-testid=request-editor]' }, async (page) => {
      // A small answer first, so the viewer's editor is loaded before anything is measured.
      await page.getByTestId('url-input').fill(`http://127.0.0.1:${port}/small`);
      await page.keyboard.press('Escape');
      await page.getByTestId('send-button').click();
      await page.getByTestId('response-status').waitFor();
      await page.locator('[data-testid=response-pretty] .view-lines').waitFor();
      const url = `http://127.0.0.1:${port}/bomb`;
      await page.getByTestId('url-input').fill(url);
      await page.keyboard.press('Escape');
      const settings = JSON.stringify({ max_response_size_mb: mb + 100 });
      await page.evaluate((s) => window.__ombrix.tabs.getState().updateActiveField('settings', s), settings);

      const floor = await page.evaluate(
        async ([u, s]) => {
          window.__frames.start();
          const t0 = performance.now();
          const res = await fetch('http://127.0.0.1:4040/api/requests/execute', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ workspace_id: 'local-default', request_id: '', name: 'bench', method: 'GET', url: u, headers: {}, params: {}, body_type: 'none', body: '', auth: { type: 'none' }, settings: JSON.parse(s), variables: {} }),
          });
          const reader = res.body.getReader();
          let bytes = 0;
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            bytes += value.byteLength;
          }
          return { ms: performance.now() - t0, frameGap: window.__frames.stop(), bytes };
        },
        [url, settings],
      );

      const got = await page.evaluate(
        () =>
          new Promise((resolve) => {
            window.__frames.start();
            const t0 = performance.now();
            document.querySelector('[data-testid=send-button]').click();
            const tick = () => {
              const el = document.querySelector('[data-testid=response-too-large]');
              const s = window.__ombrix.tabs.getState();
              const t = s.tabs.find((x) => x.id === s.activeTabId);
              if (!el && !(t && !t.isExecuting && t.error)) return requestAnimationFrame(tick);
              const ms = performance.now() - t0;
              requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms, frameGap: window.__frames.stop(), shown: el?.textContent ?? `error: ${t.error}` })));
            };
            requestAnimationFrame(tick);
          }),
      );
      console.log(`big answer bench (${short ? 'short' : 'full'} mode): a ${mb} MB JSON answer (gzipped on the wire)`);
      console.log(`  the page's fetch, read and dropped (floor)  ${floor.ms.toFixed(0).padStart(6)} ms, frame gap ${floor.frameGap.toFixed(0).padStart(5)} ms (${(floor.bytes / MiB).toFixed(0)} MiB read)`);
      console.log(
        `  Send until the viewer says what happened     ${got.ms.toFixed(0).padStart(6)} ms, frame gap ${got.frameGap.toFixed(0).padStart(5)} ms: ` +
          `${(got.ms / floor.ms).toFixed(2)}x the floor; shown: ${got.shown}`,
      );
      console.log('  aim: the status line, the headers and the start of the body with what happened, no transport error');
    });
  },
  { prefix: 'ombrix-ui-big-answer-bench-' },
);
