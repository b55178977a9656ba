// What an import asks of the engine: one create per folder and one save per request, each after
// the previous one has answered, in the document's order and under the ids the engine answered,
// the workspace read back once at the end, not per save; and where a refused call stops it.
import assert from 'node:assert/strict';
import { engineJson, withPage } from './harness.mjs';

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

// Requests before, between and after folders, two levels deep.
function nestedDocument(name) {
  const req = (n) => ({ name: `Ordq ${n}`, request: { method: 'GET', url: `https://api.example.com/ordq/${n}` } });
  const item = [req('A'), { name: 'Ordq F1', item: [req('B'), { name: 'Ordq F2', item: [req('C')] }, req('D')] }, req('E'), { name: 'Ordq F3', item: [req('F')] }];
  return { info: { name, schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item };
}

// The stores in document order, each as [what, name, the name of the folder it went into].
const NESTED_STORES = [
  ['folder', null, null],
  ['request', 'Ordq A', null],
  ['folder', 'Ordq F1', null],
  ['request', 'Ordq B', 'Ordq F1'],
  ['folder', 'Ordq F2', 'Ordq F1'],
  ['request', 'Ordq C', 'Ordq F2'],
  ['request', 'Ordq D', 'Ordq F1'],
  ['request', 'Ordq E', null],
  ['folder', 'Ordq F3', null],
  ['request', 'Ordq F', 'Ordq F3'],
];

// In the page before any script: every store with its body and answer; `window.__refuse`
// ({ path, nth }) answers that call 500 without the engine seeing it.
function recordStores() {
  const orig = window.fetch;
  window.__stores = [];
  window.__refuse = null;
  const seen = {};
  window.fetch = async (input, init) => {
    const url = new URL(String(input), location.href);
    if (url.port !== '4040' || init?.method !== 'POST' || (url.pathname !== '/api/collections' && url.pathname !== '/api/requests')) return orig(input, init);
    const entry = { path: url.pathname, body: JSON.parse(init.body) };
    window.__stores.push(entry);
    seen[url.pathname] = (seen[url.pathname] ?? 0) + 1;
    if (window.__refuse?.path === url.pathname && window.__refuse.nth === seen[url.pathname]) {
      entry.refused = true;
      return new Response(JSON.stringify({ error: 'refused' }), { status: 500, headers: { 'Content-Type': 'application/json' } });
    }
    const res = await orig(input, init);
    entry.id = (await res.clone().json()).id;
    return res;
  };
}

/** The stores as [what, name, folder name], folder ids resolved through the creates' answers. */
function storesByName(stores, topName) {
  const names = new Map();
  return stores.map((s) => {
    const folder = s.path === '/api/collections';
    const parent = folder ? s.body.parent_id : s.body.collection_id;
    const under = names.get(parent);
    assert.ok(parent === null || under !== undefined, `${s.body.name} went into ${parent}, an id no create answered`);
    if (folder) names.set(s.id, s.body.parent_id === null ? null : s.body.name);
    return [folder ? 'folder' : 'request', folder && s.body.name === topName ? null : s.body.name, under ?? null];
  });
}

async function importNested(page, name) {
  await page.getByTitle('Import cURL or Postman Collection').click();
  await page.getByTestId('import-mode-file').click();
  await page.getByTestId('import-file-input').setInputFiles({ name: 'nested.postman_collection.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(nestedDocument(name))) });
  const box = page.getByTestId('import-success').or(page.getByTestId('import-error')).first();
  await box.waitFor();
  return { kind: await box.getAttribute('data-testid'), text: await box.innerText() };
}

importCallsTests.push(
  {
    name: 'import calls: a nested collection is stored in document order, each part under the id its folder was answered, and the tree shows it in that order',
    engine: 'running',
    run: (env) =>
      withPage(env, { setUp: (page) => page.addInitScript(recordStores) }, async ({ page }) => {
        assert.deepEqual(await importNested(page, 'Ordq Import'), { kind: 'import-success', text: 'Successfully imported Collection "Ordq Import" (6 requests)!' });
        const stores = await page.evaluate(() => window.__stores);
        assert.equal(stores[0].body.name, 'Ordq Import');
        assert.equal(stores[0].body.parent_id, null);
        assert.deepEqual(storesByName(stores, 'Ordq Import'), NESTED_STORES);

        // Searched, every folder on the way is open: child folders first, then the folder's requests.
        await page.getByTestId('dialog-import').waitFor({ state: 'detached' });
        await page.getByTestId('tree-search').fill('ordq');
        const rows = page.getByTestId('tree').locator('[data-testid=tree-folder] span[title], [data-testid=tree-request] span[title]');
        await env.waitFor(async () => (await rows.allInnerTexts()).includes('Ordq E'), 'the imported requests in the tree');
        assert.deepEqual(await rows.allInnerTexts(), ['Ordq Import', 'Ordq F1', 'Ordq F2', 'Ordq C', 'Ordq B', 'Ordq D', 'Ordq F3', 'Ordq F', 'Ordq A', 'Ordq E']);
      }),
  },
  {
    name: 'import calls: a create or save refused mid-way stops the import with its message, and nothing after it is sent',
    engine: 'running',
    run: async (env) => {
      const cases = [
        // the third save (Ordq C) and the third create (Ordq F2) refused
        { top: 'Ordq Refused Save', refuse: { path: '/api/requests', nth: 3 }, message: 'Failed to import file: Failed to save request', sent: 6 },
        { top: 'Ordq Refused Folder', refuse: { path: '/api/collections', nth: 3 }, message: 'Failed to import file: Failed to create collection', sent: 5 },
      ];
      for (const c of cases) {
        await withPage(env, { setUp: (page) => page.addInitScript(recordStores) }, async ({ page }) => {
          await page.evaluate((r) => (window.__refuse = r), c.refuse);
          assert.deepEqual(await importNested(page, c.top), { kind: 'import-error', text: c.message }, c.top);
          const stores = await page.evaluate(() => window.__stores);
          assert.equal(stores.length, c.sent, `${c.top}: calls made`);
          assert.ok(stores.at(-1).refused, `${c.top}: the refused call is the last one made`);
          assert.deepEqual(storesByName(stores, c.top), NESTED_STORES.slice(0, c.sent), c.top);
          assert.equal(await page.getByTestId('import-progress').count(), 0, `${c.top}: no progress shown once it stopped`);
          // What the engine stored before the refusal stays.
          const cols = await engineJson('GET', '/api/collections?workspace_id=local-default');
          const top = cols.find((x) => x.name === c.top && !x.parent_id);
          const reqs = await engineJson('GET', '/api/requests?workspace_id=local-default');
          const held = new Set(cols.filter((x) => x.id === top.id || x.parent_id === top.id || cols.some((p) => p.parent_id === top.id && p.id === x.parent_id)).map((x) => x.id));
          const stored = reqs.filter((r) => held.has(r.collection_id)).map((r) => r.name).sort();
          const expected = stores.filter((s) => s.path === '/api/requests' && !s.refused).map((s) => s.body.name).sort();
          assert.deepEqual(stored, expected, `${c.top}: requests stored`);
        });
      }
    },
  },
);
