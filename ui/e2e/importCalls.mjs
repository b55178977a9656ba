// What a large import asks of the engine: one create per folder and one save per request, each
// after the previous one has answered, and the workspace read back once at the end, not per save.
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const FOLDERS = 6;
const PER_FOLDER = 5;

function collectionDocument() {
  const item = [];
  for (let f = 0; f < FOLDERS; f++) {
    const requests = [];
    for (let r = 0; r < PER_FOLDER; r++) {
      requests.push({ name: `Call ${f}-${r}`, request: { method: 'POST', url: `https://api.example.com/f${f}/${r}`, body: { mode: 'raw', raw: '{"n":1}' } } });
    }
    // Every other folder one level deeper, so the walk's nesting is part of the count.
    item.push(f % 2 ? { name: `Outer ${f}`, item: [{ name: `Folder ${f}`, item: requests }] } : { name: `Folder ${f}`, item: requests });
  }
  return { info: { name: 'Counted Calls', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item };
}

// In the page before any script: every engine call is logged with how many were in flight when
// it started.
function recordEngineCalls() {
  const orig = window.fetch;
  let inFlight = 0;
  window.__engineCalls = [];
  window.fetch = (input, init) => {
    const url = new URL(String(input), location.href);
    if (url.port !== '4040') return orig(input, init);
    window.__engineCalls.push({ call: `${init?.method ?? 'GET'} ${url.pathname}`, alongside: inFlight });
    inFlight++;
    return orig(input, init).finally(() => inFlight--);
  };
}

export const importCallsTests = [
  {
    name: 'import calls: a collection file is stored one call after another, and read back once',
    engine: 'running',
    run: async (env) => {
      await withPage(env, { setUp: (page) => page.addInitScript(recordEngineCalls) }, async ({ page }) => {
        await page.getByTitle('Import cURL or Postman Collection').click();
        await page.getByTestId('import-mode-file').click();
        await page.evaluate(() => (window.__engineCalls.length = 0));
        await page.getByTestId('import-file-input').setInputFiles({ name: 'counted.postman_collection.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(collectionDocument())) });
        await page.getByTestId('import-success').waitFor();
        assert.equal(await page.getByTestId('import-success').innerText(), `Successfully imported Collection "Counted Calls" (${FOLDERS * PER_FOLDER} requests)!`);
        // Let the reload after the import land before reading the log.
        await page.getByTestId('dialog-import').waitFor({ state: 'detached' });
        const calls = await page.evaluate(() => window.__engineCalls);

        const stores = calls.filter((c) => c.call === 'POST /api/collections' || c.call === 'POST /api/requests');
        const folders = FOLDERS + Math.floor(FOLDERS / 2);
        assert.equal(stores.filter((c) => c.call === 'POST /api/collections').length, 1 + folders);
        assert.equal(stores.filter((c) => c.call === 'POST /api/requests').length, FOLDERS * PER_FOLDER);
        assert.deepEqual(
          stores.filter((c) => c.alongside > 0),
          [],
          'a create or save started while another engine call was still open',
        );

        // The workspace is read for the name check before and once after, never between saves
        // (the sync check on its timer may come at any time, so only these reads are counted).
        const first = calls.indexOf(stores[0]);
        const last = calls.lastIndexOf(stores.at(-1));
        const reads = (part) => part.map((c) => c.call).filter((c) => c === 'GET /api/collections' || c === 'GET /api/requests');
        assert.deepEqual(reads(calls.slice(0, first)), ['GET /api/collections']);
        assert.deepEqual(reads(calls.slice(first, last + 1)), []);
        assert.deepEqual(reads(calls.slice(last + 1)).sort(), ['GET /api/collections', 'GET /api/requests']);
      });
    },
  },
];
