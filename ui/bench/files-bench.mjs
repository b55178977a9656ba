// Importing through the dialog: Postman collections of 1,000 and 5,000 requests (folders of 20)
// and an OpenAPI document of 500 operations, into the real engine, then exporting the collection.
// Baseline: the same saves posted to the engine directly from here, one after another.
// Prints times, time per request stored, ratios and the longest frame gap; asserts nothing.
// ROUTED=1 puts a route on the browser context as the e2e suites do: every request then makes a
// round trip through the driver, which costs several times a save.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBenchPage, runBench, short, startEngine } from '../testkit/index.mjs';

const PER_FOLDER = 20;
// Short mode keeps the smaller collection only.
const SIZES = short ? [1000] : [1000, 5000];
const OPERATIONS = 500;
const rounds = short ? 1 : 3;
// The round of the median total, for records of several figures.
const median2 = (xs) => [...xs].sort((a, b) => a.wire + a.between - b.wire - b.between)[Math.floor((xs.length - 1) / 2)];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

function collectionDocument(folders) {
  const item = [];
  for (let f = 0; f < folders; f++) {
    const requests = [];
    for (let r = 0; r < PER_FOLDER; r++) {
      requests.push({
        name: `Request ${f}-${r}`,
        request: {
          method: r % 2 ? 'POST' : 'GET',
          header: [{ key: 'Accept', value: 'application/json' }, { key: 'X-Trace', value: `t-${f}-${r}` }],
          url: { raw: `https://api.example.com/f${f}/items/${r}?page=1`, query: [{ key: 'page', value: '1' }] },
          body: r % 2 ? { mode: 'raw', raw: JSON.stringify({ folder: f, item: r, tags: ['a', 'b'] }), options: { raw: { language: 'json' } } } : undefined,
          auth: { type: 'bearer', bearer: [{ key: 'token', value: '{{token}}', type: 'string' }] },
        },
        event: [{ listen: 'test', script: { type: 'text/javascript', exec: ['pm.test("ok", () => {});'] } }],
      });
    }
    item.push({ name: `Folder ${f}`, item: requests });
  }
  return { info: { name: 'Bench Collection', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item };
}

function openApiDocument() {
  const paths = {};
  for (let i = 0; i < OPERATIONS / 2; i++) {
    const tag = `tag${i % 25}`;
    paths[`/things${i}/{id}`] = {
      parameters: [{ name: 'id', in: 'path', required: true, schema: { type: 'string' } }],
      get: { tags: [tag], summary: `Get thing ${i}`, parameters: [{ name: 'q', in: 'query', schema: { type: 'string', default: 'x' } }] },
      post: {
        tags: [tag],
        operationId: `postThing${i}`,
        requestBody: { content: { 'application/json': { schema: { type: 'object', properties: { name: { type: 'string' }, n: { type: 'integer' }, at: { type: 'string', format: 'date-time' }, list: { type: 'array', items: { type: 'string' } } } } } } },
      },
    };
  }
  return { openapi: '3.0.3', info: { title: 'Bench API' }, servers: [{ url: 'https://api.example.com/v1/' }], paths };
}

// Inside the page: paste the text, press "Import Data", wait for the success message, and
// track the longest gap between frames meanwhile.
function importThroughDialog(text) {
  return new Promise((resolve) => {
    const area = document.querySelector('[data-testid="import-json-text"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(area, text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    window.__frames.start();
    const t0 = performance.now();
    requestAnimationFrame(() => {
      document.querySelector('[data-testid="import-json-button"]').click();
      const tick = () => {
        const ok = document.querySelector('[data-testid="import-success"]');
        const err = document.querySelector('[data-testid="import-error"]');
        if (ok || err) return resolve({ ms: performance.now() - t0, longestFrameGap: window.__frames.stop(), message: (ok ?? err).textContent });
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  });
}

// From the resource timeline: the time the page's engine calls were on the wire, and the time
// the page spent between one call's answer and the next call.
const engineCallSplit = () => {
  const calls = performance.getEntriesByType('resource').filter((e) => e.name.startsWith('http://127.0.0.1:4040/api/'));
  let wire = 0;
  let between = 0;
  calls.forEach((e, i) => {
    wire += e.duration;
    if (i > 0) between += Math.max(0, e.startTime - calls[i - 1].responseEnd);
  });
  return { calls: calls.length, wire, between };
};

/** Posts the recorded save bodies again, one after another, from here or from the page. */
async function replay(bodies) {
  const t0 = performance.now();
  for (const body of bodies) {
    const res = await fetch('http://127.0.0.1:4040/api/requests', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    if (!res.ok) throw new Error(`save failed: ${res.status}`);
    await res.arrayBuffer();
  }
  return performance.now() - t0;
}

// One size: `rounds` rounds, each on an engine of its own; the OpenAPI document with the first
// size only, as its size does not change.
async function measure(browser, site, total, withOpenApi) {
  const folders = total / PER_FOLDER;
  const collectionText = JSON.stringify(collectionDocument(folders));
  const results = { split: [], replaySplit: [], pageFetch: [], collectionFile: [], collection: [], openapi: [], export: [], direct: [], gap: 0 };
  const tmp = mkdtempSync(join(tmpdir(), 'ombrix-files-bench-doc-'));
  const collectionFile = join(tmp, 'bench.postman_collection.json');
  writeFileSync(collectionFile, collectionText);
  try {
    for (let round = 0; round < rounds; round++) {
      const engine = await startEngine({ prefix: 'ombrix-files-bench-' });
      try {
        const { context, page } = await openBenchPage(browser, site, { routed: !!process.env.ROUTED });

        // Record the saves the importer posts, to replay them as baselines.
        await page.evaluate(() => {
          const orig = window.fetch;
          window.__saves = [];
          window.fetch = (input, init) => {
            if (String(input).endsWith('/api/requests') && init?.method === 'POST') window.__saves.push(init.body);
            return orig(input, init);
          };
          window.__restoreFetch = () => (window.fetch = orig);
        });

        // The file picker: the way a large collection usually arrives.
        await page.getByTitle('Import cURL or Postman Collection').click();
        await page.getByTestId('import-mode-file').click();
        await page.evaluate(() => (performance.setResourceTimingBufferSize(100_000), performance.clearResourceTimings()));
        await page.evaluate(() => window.__frames.start());
        const t0 = performance.now();
        await page.getByTestId('import-file-input').setInputFiles(collectionFile);
        await page.getByTestId('import-success').or(page.getByTestId('import-error')).first().waitFor({ timeout: 300_000 });
        results.collectionFile.push(performance.now() - t0);
        results.split.push(await page.evaluate(engineCallSplit));
        results.gap = Math.max(results.gap, await page.evaluate(() => window.__frames.stop()));
        const fileMessage = await page.getByTestId('import-success').or(page.getByTestId('import-error')).first().innerText();
        if (!fileMessage.startsWith('Successfully')) throw new Error(`import failed: ${fileMessage}`);
        await page.getByTestId('dialog-import').waitFor({ state: 'detached' });

        const saves = await page.evaluate((n) => (window.__restoreFetch(), window.__saves.slice(0, n)), total);
        results.direct.push(await replay(saves));
        await page.evaluate(() => performance.clearResourceTimings());
        results.pageFetch.push(await page.evaluate(replay, saves));
        results.replaySplit.push(await page.evaluate(engineCallSplit));

        // Pasted text, for the collection and the OpenAPI document.
        const pasted = [['collection', collectionText], ...(withOpenApi ? [['openapi', JSON.stringify(openApiDocument())]] : [])];
        for (const [kind, text] of pasted) {
          await page.getByTitle('Import cURL or Postman Collection').click();
          await page.getByTestId('import-mode-json').click();
          const r = await page.evaluate(importThroughDialog, text);
          if (!r.message.startsWith('Successfully')) throw new Error(`import failed: ${r.message}`);
          results[kind].push(r.ms);
          results.gap = Math.max(results.gap, r.longestFrameGap);
          await page.getByTestId('dialog-import').waitFor({ state: 'detached' });
        }
        results.export.push(
          await page.evaluate((last) => {
            const { files, workspace } = window.__ombrix;
            const ws = workspace.getState();
            const col = ws.collections.find((c) => c.name === 'Bench Collection' && !c.parent_id);
            const t0 = performance.now();
            const text = JSON.stringify(files.exportCollectionV21(col, ws.requests, ws.collections), null, 2);
            const ms = performance.now() - t0;
            if (!text.includes(last)) throw new Error('export is missing requests');
            return ms;
          }, `Request ${folders - 1}-${PER_FOLDER - 1}`),
        );
        await context.close();
      } finally {
        await engine.stop();
      }
    }
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
  return results;
}

function report(total, results) {
  const folders = total / PER_FOLDER;
  const cf = median(results.collectionFile);
  const pf = median(results.pageFetch);
  const d = median(results.direct);
  const c = median(results.collection);
  const e = median(results.export);
  console.log(`  ${total} requests in ${folders} folders`);
  console.log(`  the importer's ${total} saves posted again from here   ${d.toFixed(0)} ms (${(d / total).toFixed(2)} ms per request)`);
  console.log(`  the same saves posted by the page with fetch     ${pf.toFixed(0)} ms (${(pf / total).toFixed(2)} ms per request, ${(pf / d).toFixed(2)}x)`);
  const rp = median2(results.replaySplit);
  console.log(`    ${rp.calls} calls: ${rp.wire.toFixed(0)} ms on the wire, ${rp.between.toFixed(0)} ms in the page between calls`);
  console.log(`  Postman collection file, ${total} requests in ${folders} folders  ${cf.toFixed(0)} ms (${(cf / total).toFixed(2)} ms per request stored, ${(cf / d).toFixed(2)}x direct, ${(cf / pf).toFixed(2)}x page fetch)`);
  const sp = median2(results.split);
  console.log(`    its ${sp.calls} engine calls: ${sp.wire.toFixed(0)} ms on the wire, ${sp.between.toFixed(0)} ms in the page between calls`);
  console.log(`  the same collection pasted as text             ${c.toFixed(0)} ms (${(c / total).toFixed(2)} ms per request stored, ${(c / d).toFixed(2)}x direct)`);
  if (results.openapi.length) {
    const o = median(results.openapi);
    console.log(`  OpenAPI document, ${OPERATIONS} operations             ${o.toFixed(0)} ms (${(o / OPERATIONS).toFixed(2)} ms per request stored, ${(o / OPERATIONS / (d / total)).toFixed(2)}x direct per request)`);
  }
  console.log(`  export of the ${total} requests (build + JSON text)    ${e.toFixed(1)} ms (${((e * 1000) / total).toFixed(1)} us per request)`);
  console.log(`  longest frame gap while the dialog worked       ${results.gap.toFixed(0)} ms`);
}

runBench(
  async ({ browser, site }) => {
    console.log(`files bench (${short ? 'short' : 'full'} mode, ${rounds} round${rounds > 1 ? 's' : ''}, medians)`);
    for (const [i, total] of SIZES.entries()) report(total, await measure(browser, site, total, i === 0));
  },
  { engine: false },
);
