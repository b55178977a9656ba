// Form bodies as a server reads them, and the Raw view of a big answer, against the real
// engine and a loopback fixture server.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFixtureServer } from './fixtureServer.mjs';
import { withPage as withBuiltPage } from './harness.mjs';

async function withPage(env, viewport, fn) {
  const fixture = await startFixtureServer();
  try {
    await withBuiltPage(env, { viewport, offsite: 'ignore', waitFor: ['request-editor'] }, ({ page }) => fn({ page, fixture }));
  } finally {
    await fixture.close();
  }
}

async function send(page, fixture, path) {
  const before = fixture.received.length;
  await page.getByTestId('send-button').click();
  await page.waitForFunction(() => {
    const s = window.__ombrix.tabs.getState();
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t && !t.isExecuting && (t.error || t.response);
  }, undefined, { timeout: 30_000 });
  const error = await page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)?.error ?? null;
  });
  assert.equal(error, null, 'the send failed');
  assert.ok(fixture.received.length > before, 'the fixture got the request');
  return fixture.last(path);
}

/** Splits a multipart/form-data body by the boundary its content type names, as a server does. */
function parseMultipart(contentType, body) {
  const m = /;\s*boundary=("?)([^";]+)\1/i.exec(contentType ?? '');
  assert.ok(m, `no boundary in ${contentType}`);
  assert.match(contentType, /^multipart\/form-data\s*;/i);
  const delim = `--${m[2]}`;
  const text = body.toString('latin1');
  assert.ok(text.startsWith(`${delim}\r\n`), 'the body starts with the boundary');
  assert.ok(text.endsWith(`\r\n${delim}--\r\n`), 'the body ends with the closing boundary');
  const inner = text.slice(delim.length + 2, text.length - delim.length - 6);
  return inner.split(`\r\n${delim}\r\n`).map((part) => {
    const [head, ...rest] = part.split('\r\n\r\n');
    const disposition = /content-disposition: form-data; name="([^"]*)"(?:; filename="([^"]*)")?/i.exec(head);
    assert.ok(disposition, `a part without a disposition: ${head}`);
    return { name: disposition[1], filename: disposition[2], content: rest.join('\r\n\r\n') };
  });
}

const kind = (page, k) => page.locator(`input[name="body-kind"][value="${k}"]`).check();
const headerRows = (page) =>
  page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    return JSON.parse(s.tabs.find((t) => t.id === s.activeTabId).request.headers || '{}');
  });

async function fillField(page, i, key, value) {
  const field = page.getByTestId('form-field').nth(i);
  await field.getByPlaceholder('Key').fill(key);
  await field.getByPlaceholder('Value').fill(value);
}

/** The longest main-thread task and the longest gap between frames while `action` runs until `done`. */
async function measureFrames(page, action, done) {
  await page.evaluate(() => {
    const m = { longest: 0, gap: 0, last: performance.now(), on: true };
    window.__frames = m;
    m.observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) m.longest = Math.max(m.longest, e.duration);
    });
    m.observer.observe({ type: 'longtask' });
    const tick = (t) => {
      m.gap = Math.max(m.gap, t - m.last);
      m.last = t;
      if (m.on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await action();
  await done();
  // Two more frames, so the work that drew the result is counted too.
  return page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const m = window.__frames;
            m.on = false;
            for (const e of m.observer.takeRecords()) m.longest = Math.max(m.longest, e.duration);
            m.observer.disconnect();
            resolve({ longest: Math.round(m.longest), gap: Math.round(m.gap) });
          }),
        ),
      ),
  );
}

export const bodiesAndRawTests = [
  {
    name: 'form bodies: a new tab sent as form-data or url-encoded arrives readable',
    engine: 'running',
    run: (env) =>
      withPage(env, { width: 1200, height: 800 }, async ({ page, fixture }) => {
        const filePath = join(mkdtempSync(join(tmpdir(), 'ombrix-form-')), 'notes.txt');
        writeFileSync(filePath, 'file body\r\n--not-a-boundary\r\n');
        await page.getByTestId('url-input').fill(`${fixture.url}/echo`);
        await page.keyboard.press('Escape');
        await page.getByTestId('method-select').selectOption('POST');
        await page.getByTestId('subtab-body').click();
        assert.equal((await headerRows(page))['Content-Type'], 'application/json', 'a new tab starts with the JSON type');

        // form-data straight from a new tab: the JSON type goes, the engine's multipart one applies.
        await kind(page, 'form-data');
        assert.deepEqual(await headerRows(page), {});
        await fillField(page, 0, 'title', 'a & b');
        await page.getByRole('button', { name: 'Add Field' }).click();
        const file = page.getByTestId('form-field').nth(1);
        await file.getByPlaceholder('Key').fill('upload');
        await file.locator('select').selectOption('file');
        await file.getByTestId('form-file-input').setInputFiles(filePath);
        await env.waitFor(async () => (await file.innerText()).includes('notes.txt'), 'the picked file name');
        let seen = await send(page, fixture, '/echo');
        assert.deepEqual(parseMultipart(seen.headers['content-type'], seen.body), [
          { name: 'title', filename: undefined, content: 'a & b' },
          { name: 'upload', filename: 'notes.txt', content: 'file body\r\n--not-a-boundary\r\n' },
        ]);

        // A bare multipart type written by the user gets the body's boundary from the engine.
        await page.evaluate(() => window.__ombrix.tabs.getState().updateActiveField('headers', JSON.stringify({ 'content-type': 'multipart/form-data' })));
        seen = await send(page, fixture, '/echo');
        assert.equal(parseMultipart(seen.headers['content-type'], seen.body).length, 2);

        // url-encoded drops the multipart type; its own type stays when chosen again.
        await kind(page, 'x-www-form-urlencoded');
        assert.deepEqual(await headerRows(page), {});
        seen = await send(page, fixture, '/echo');
        assert.equal(seen.headers['content-type'], 'application/x-www-form-urlencoded');
        assert.deepEqual(Object.fromEntries(new URLSearchParams(seen.body.toString())), { title: 'a & b', upload: 'notes.txt' });
        await page.evaluate(() =>
          window.__ombrix.tabs.getState().updateActiveField('headers', JSON.stringify({ 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8', 'X-Keep': '1' })),
        );
        await kind(page, 'raw');
        await kind(page, 'x-www-form-urlencoded');
        assert.deepEqual(await headerRows(page), { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8', 'X-Keep': '1' });
      }),
  },
  {
    name: 'raw view: switching a 5 MB JSON answer to Raw keeps the page drawing',
    engine: 'running',
    run: (env) =>
      withPage(env, { width: 1200, height: 800 }, async ({ page, fixture }) => {
        await page.getByTestId('url-input').fill(`${fixture.url}/big`);
        await page.keyboard.press('Escape');
        await send(page, fixture, '/big');
        const pretty = page.getByTestId('response-pretty').locator('.view-lines');
        await pretty.waitFor({ timeout: 30_000 });
        await env.sleep(500);
        const body = await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          return s.tabs.find((t) => t.id === s.activeTabId).response.body;
        });
        assert.ok(body.length > 5_000_000);

        const raw = page.getByTestId('response-raw');
        const toRaw = await measureFrames(
          page,
          () => page.getByTestId('mode-raw').click(),
          () => raw.waitFor(),
        );
        const rawText = await raw.evaluate((el) => el.textContent);
        assert.equal(rawText.length, body.length, 'Raw holds the whole body');
        assert.equal(rawText, body);
        // A selection across the edge of two blocks copies the body's own text, with no added line break.
        const copied = await raw.evaluate((el) => {
          const blocks = el.querySelectorAll('[data-start]');
          const range = document.createRange();
          range.setStart(blocks[0].firstChild, 100);
          range.setEnd(blocks[2].firstChild, 50);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
          const data = new DataTransfer();
          el.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
          return { text: data.getData('text/plain'), from: 100, to: Number(blocks[2].dataset.start) + 50, blocks: blocks.length };
        });
        assert.ok(copied.blocks > 100, `the body is drawn in ${copied.blocks} blocks`);
        assert.equal(copied.text, body.slice(copied.from, copied.to));
        const unwrap = await measureFrames(
          page,
          () => page.getByTitle('Wrap Lines Enabled').click(),
          () => page.getByTitle('Wrap Lines Disabled').waitFor(),
        );
        const back = await measureFrames(
          page,
          () => page.getByTestId('mode-pretty').click(),
          () => pretty.waitFor(),
        );
        console.log(`    to Raw: longest task ${toRaw.longest} ms, frame gap ${toRaw.gap} ms; wrap off: ${unwrap.longest}/${unwrap.gap} ms; back to Pretty: ${back.longest}/${back.gap} ms`);
        // Before, laying out the whole body at once took 1.4 s and more; the mended view stays far below.
        for (const [what, m] of [['to Raw', toRaw], ['wrap off', unwrap]]) {
          assert.ok(m.longest < 200, `${what}: a main-thread task of ${m.longest} ms`);
          assert.ok(m.gap < 400, `${what}: a frame gap of ${m.gap} ms`);
        }
      }),
  },
];
