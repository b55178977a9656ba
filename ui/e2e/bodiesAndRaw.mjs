// Form bodies as a server reads them, and the Raw view of a big answer, against the real
// engine and a loopback fixture server.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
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
    name: 'raw view: a 5 MB JSON answer switched to Raw is drawn in blocks, whole',
    engine: 'running',
    // How long the switch takes is measured by ui/bench/raw-bench.mjs; this checks what is drawn.
    run: (env) =>
      withPage(env, { width: 1200, height: 800 }, async ({ page, fixture }) => {
        await page.getByTestId('url-input').fill(`${fixture.url}/big`);
        await page.keyboard.press('Escape');
        await send(page, fixture, '/big');
        const pretty = page.getByTestId('response-pretty').locator('.view-lines');
        await pretty.waitFor({ timeout: 30_000 });
        const body = await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          return s.tabs.find((t) => t.id === s.activeTabId).response.body;
        });
        assert.ok(body.length > 5_000_000);

        const raw = page.getByTestId('response-raw');
        await page.getByTestId('mode-raw').click();
        await raw.locator('[data-start]').first().waitFor({ timeout: 30_000 });
        // The blocks hold the body in order, each once: nothing lost, nothing doubled.
        const drawn = () =>
          raw.evaluate((el) => {
            const blocks = [...el.querySelectorAll('[data-start]')];
            let next = 0;
            let inOrder = true;
            for (const b of blocks) {
              if (Number(b.dataset.start) !== next || b.textContent.length !== Number(b.dataset.end) - next) inOrder = false;
              next = Number(b.dataset.end);
            }
            return { blocks: blocks.length, inOrder, end: next, text: el.textContent, wraps: getComputedStyle(el).whiteSpace };
          });
        let view = await drawn();
        assert.ok(view.blocks > 100, `the body is drawn in ${view.blocks} blocks`);
        assert.ok(view.inOrder, 'each block starts where the one before it ends');
        assert.equal(view.end, body.length);
        assert.equal(view.text.length, body.length, 'Raw holds the whole body');
        assert.equal(view.text, body);
        assert.equal(view.wraps, 'pre-wrap');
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
          return { text: data.getData('text/plain'), from: 100, to: Number(blocks[2].dataset.start) + 50 };
        });
        assert.equal(copied.text, body.slice(copied.from, copied.to));

        // Lines unwrapped: drawn again in blocks, still the whole body.
        await page.getByTitle('Wrap Lines Enabled').click();
        await page.getByTitle('Wrap Lines Disabled').waitFor();
        await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="response-raw"]')).whiteSpace === 'pre');
        view = await drawn();
        assert.ok(view.blocks > 100, `unwrapped, the body is drawn in ${view.blocks} blocks`);
        assert.ok(view.inOrder, 'unwrapped, each block starts where the one before it ends');
        assert.equal(view.text, body);

        await page.getByTestId('mode-pretty').click();
        await pretty.waitFor({ timeout: 30_000 });
      }),
  },
];
