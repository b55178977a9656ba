// Form bodies as a server reads them, and the Raw view of a big answer, against the real
// engine and a loopback fixture server.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFixtureServer } from './fixtureServer.mjs';

async function withPage(env, viewport, fn) {
  const fixture = await startFixtureServer();
  const context = await env.browser.newContext({ viewport });
  await context.addInitScript(() => localStorage.setItem('ombrix_onboarded', 'true'));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(env.pageUrl);
  await page.getByTestId('request-editor').waitFor();
  try {
    await fn({ page, fixture });
  } finally {
    await context.close();
    await fixture.close();
  }
  assert.deepEqual(errors, [], 'uncaught errors on the page');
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
];
