// The page's cost as what the user has done grows, each aim printed beside a floor measured in
// the same run: a send with 0 and 100 big history rows against the page's own fetch of the same
// execute call; 1 MB and 5 MB answers sent and drawn in Pretty against the same sends in Raw and
// against the page's own fetch, with the longest frame gap; a switch to a tab answered by a send; heap and DOM nodes with 50 answered tabs against the fresh
// page; a URL-bar keystroke against a bare input on the same page; the tree drawn and a search
// keystroke at 5,000 and 20,000 saved requests against the idle frame; a keystroke in the body
// editor and in the URL bar with the 20,000 requests open, against a bare input; imports of 1,000
// and 5,000 requests against the same engine calls replayed from Node and, with bare fetch, from
// the page. Prints numbers; asserts nothing.
// `--short` runs fewer rounds and smaller workspaces.
import { createServer } from 'node:http';
import { ENGINE, closeServer, createRequest, listen, listsToTreeDrawn, median, openBenchPage, pool, runBench, short, startEngine } from '../testkit/index.mjs';

const ROUNDS = short ? 3 : 8;
const TREE_SIZES = short ? [2000, 5000] : [5000, 20000];
const IMPORT_SIZES = short ? [200] : [1000, 5000];
// Digits that leave out some of the tree's requests: every URL holds "%20", so a 2 or a 0
// matches them all and changes nothing drawn.
const NARROWING_KEYS = '13456789';

function jsonOfSize(bytes, tag) {
  const items = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const item = { id: i, name: `item-${i}`, tags: ['a', 'b'], score: i * 1.5, note: 'lorem ipsum dolor sit amet' };
    size += JSON.stringify(item).length + 1;
    items.push(item);
  }
  return JSON.stringify({ tag, items });
}

// Each body begins with its "tag"; "?tag=" replaces it, so every send's answer carries a mark
// of its own and the answer shown before never counts as the new one drawn.
async function startAnswers() {
  const bodies = { '/small': JSON.stringify({ tag: 'small', ok: true }), '/1mb': jsonOfSize(1 << 20, 'one'), '/5mb': jsonOfSize(5 << 20, 'five') };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let body = bodies[url.pathname] ?? '{}';
    const tag = url.searchParams.get('tag');
    if (tag && body.startsWith('{"tag":')) body = JSON.stringify({ tag }).slice(0, -1) + body.slice(body.indexOf(','));
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' }).end(body);
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}`, bodies, close: () => closeServer(server) };
}

const execute = (url) =>
  fetch(`${ENGINE}/api/requests/execute`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ workspace_id: 'local-default', method: 'GET', url, headers: {}, params: {}, body_type: 'none', body: '', auth: { type: 'none' } }),
  }).then((r) => r.json());

// In the page, before its scripts: keeps the last execute call the page posted, so the floor
// sends the very same request with the page's own fetch.
function recordExecute() {
  const orig = window.fetch;
  window.fetch = (input, init) => {
    if (String(input).endsWith('/api/requests/execute')) window.__posted = init.body;
    return orig(input, init);
  };
  window.__pageFetch = async () => {
    const t0 = performance.now();
    const res = await orig('http://127.0.0.1:4040/api/requests/execute', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: window.__posted });
    await res.json();
    return performance.now() - t0;
  };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

// In the page: helpers the measurements share.
function installHelpers() {
  const w = window;
  w.__activeTab = () => {
    const s = w.__ombrix.tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId);
  };
  w.__nextFrame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  // Resolves with the time from t0 to the frame after `check()` first holds.
  // Gives NaN after 60 s, so a view that never shows what is waited for ends the bench's wait.
  w.__until = (check, t0) =>
    new Promise((res) => {
      const tick = () => {
        if (check()) requestAnimationFrame(() => res(performance.now() - t0));
        else if (performance.now() - t0 > 60_000) res(NaN);
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  w.__prettyText = () => (document.querySelector('[data-testid="response-pretty"] .view-lines')?.textContent ?? '').replace(/\u00a0/g, ' ');
  w.__rawText = () => document.querySelector('[data-testid="response-raw"]')?.textContent?.slice(0, 200) ?? '';
}

let tags = 0;

// In the page: a real send of `url` tagged `tag`, timed from the click to the frame after the
// one in which the tag is first drawn in the given mode; the frame gap counted up to then, and
// in Pretty also the time until the editor holds the whole text.
function sendTagged({ url, tag, mode }) {
  window.__ombrix.tabs.getState().updateActiveField('url', url);
  window.__frames.start();
  const t0 = performance.now();
  document.querySelector('[data-testid="send-button"]').click();
  const drawn = mode === 'raw' ? () => window.__rawText().includes(`"tag":"${tag}"`) : () => window.__prettyText().includes(`"tag": "${tag}"`);
  const filled = () => mode === 'raw' || !document.querySelector('[data-testid="response-pretty"] [aria-busy="true"]');
  return window.__until(drawn, t0).then((ms) => window.__until(filled, t0).then((all) => ({ ms, all, gap: window.__frames.stop() })));
}

const send = (page, url, mode) => {
  const tag = `t${++tags}`;
  return page.evaluate(sendTagged, { url: `${url}?tag=${tag}`, tag, mode });
};

async function sendSection(browser, site, answers) {
  console.log('send to drawn, small answer (Raw), against the page fetching the same execute call');
  const run = async (label) => {
    const { context, page } = await openBenchPage(browser, site, { ready: '[data-testid=request-editor]' });
    await page.evaluate(installHelpers);
    await page.evaluate(recordExecute);
    await send(page, answers.url + '/small', 'pretty');
    await page.getByTestId('mode-raw').click();
    const page_ = [];
    const floor = [];
    for (let i = 0; i < ROUNDS; i++) {
      page_.push((await send(page, answers.url + '/small', 'raw')).ms);
      floor.push(await page.evaluate(() => window.__pageFetch()));
    }
    const heap = await heapAndNodes(page);
    await context.close();
    const p = median(page_);
    const f = median(floor);
    console.log(`  ${label.padEnd(28)} page ${fmt(p)}, the page's fetch of the same call ${fmt(f)} (${ratio(p, f)}), heap ${heap.heapMb.toFixed(1)} MB`);
    return p;
  };
  const empty = await run('0 big history rows');
  for (let i = 0; i < 100; i++) await execute(answers.url + '/1mb');
  const full = await run('100 big history rows');
  console.log(`  aim: no slower with 100 big rows: ${ratio(full, empty)} of the send with none`);
}

async function heapAndNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  await cdp.detach();
  return { heapMb: m.JSHeapUsedSize / 1048576, nodes: m.Nodes };
}

async function bigAnswerSection(browser, site, answers) {
  console.log('big answers sent and drawn: Pretty against Raw and against the page fetching the same execute call');
  const { context, page } = await openBenchPage(browser, site, { ready: '[data-testid=request-editor]' });
  await page.evaluate(installHelpers);
  await page.evaluate(recordExecute);
  // The editor's code loads once per page, with the first answer shown in Pretty: timed on its
  // own, so the answers below are timed as every later one is.
  const cold = await send(page, answers.url + '/small', 'pretty');
  console.log(`  first small answer in Pretty, the editor's code loaded with it: ${fmt(cold.ms)}`);
  for (const [label, path] of [['1 MB', '/1mb'], ['5 MB', '/5mb']]) {
    const fetchMs = [];
    const raw = [];
    const pretty = [];
    const whole = [];
    let gap = 0;
    for (let i = 0; i < (short ? 2 : 3); i++) {
      await page.getByTestId('mode-raw').click();
      raw.push((await send(page, answers.url + path, 'raw')).ms);
      fetchMs.push(await page.evaluate(() => window.__pageFetch()));
      await page.getByTestId('mode-pretty').click();
      const p = await send(page, answers.url + path, 'pretty');
      pretty.push(p.ms);
      whole.push(p.all);
      gap = Math.max(gap, p.gap);
    }
    const f = median(fetchMs);
    const r = median(raw);
    const p = median(pretty);
    console.log(`  ${label}: Pretty ${fmt(p)}, Raw ${fmt(r)} (${ratio(p, r)}; aim 2x), page fetch ${fmt(f)} (${ratio(p, f)}); whole text in the editor ${fmt(median(whole))}; longest frame gap in Pretty up to then ${fmt(gap)} (aim 200 ms)`);
  }

  // A switch between two tabs that both hold a 1 MB answer of their own send, in Pretty.
  const ids = [];
  const marks = [];
  for (let n = 0; n < 2; n++) {
    await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
    ids.push(await page.evaluate(() => window.__ombrix.tabs.getState().activeTabId));
    const tag = `tab${++tags}`;
    marks.push(`"tag": "${tag}"`);
    await page.evaluate(sendTagged, { url: `${answers.url}/1mb?tag=${tag}`, tag, mode: 'pretty' });
  }
  const switches = [];
  let gap = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const to = i % 2;
    const r = await page.evaluate(
      ([id, marker]) => {
        window.__frames.start();
        const t0 = performance.now();
        window.__ombrix.tabs.getState().selectTab(id);
        return window.__until(() => window.__prettyText().includes(marker), t0).then((ms) => ({ ms, gap: window.__frames.stop() }));
      },
      [ids[to], marks[to]],
    );
    switches.push(r.ms);
    gap = Math.max(gap, r.gap);
  }
  const frame = await page.evaluate(() => window.__frames.idle());
  console.log(`  switch to a tab with a 1 MB answer: ${fmt(median(switches))} median (aim 100 ms; idle frame ${fmt(frame)}), longest frame gap ${fmt(gap)}`);
  await context.close();
}

async function tabsSection(browser, site) {
  console.log('heap and DOM nodes with 50 answered tabs (100 KB answers), against the fresh page');
  const { context, page } = await openBenchPage(browser, site, { ready: '[data-testid=request-editor]' });
  await page.evaluate(installHelpers);
  const before = await heapAndNodes(page);
  for (let i = 0; i < 50; i++) {
    await page.evaluate((n) => {
      window.__ombrix.tabs.getState().createNewTab();
      const body = JSON.stringify({ tab: n, pad: 'x'.repeat(100 * 1024) });
      const s = window.__ombrix.tabs.getState();
      s.patchTab(s.activeTabId, { response: { status_code: 200, status_text: 'OK', duration_ms: 1, response_size_bytes: body.length, headers: {}, body, executed_at: n, test_results: [] } });
    }, i);
    await page.evaluate(() => window.__nextFrame());
  }
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  const after = await heapAndNodes(page);
  console.log(`  fresh page: heap ${before.heapMb.toFixed(1)} MB, ${before.nodes} nodes; 50 answered tabs: heap ${after.heapMb.toFixed(1)} MB (+${(after.heapMb - before.heapMb).toFixed(1)} MB for ${(50 * 0.1).toFixed(1)} MB of answers), ${after.nodes} nodes (${ratio(after.nodes, before.nodes)})`);
  await context.close();
}

// In the page: a bare input beside the page's own fields, and the times of every key pressed.
function installKeyProbe() {
  const bare = document.createElement('input');
  bare.id = 'bare-input';
  bare.style.cssText = 'position:fixed;left:0;bottom:0;width:200px;z-index:99';
  document.body.appendChild(bare);
  window.__keyTimes = [];
  // From the key press to the frame that follows its handling, and to the end of that frame's
  // work (a message posted from the frame runs once it is painted). The main thread's work is
  // the key's handling (up to the input event's last listener, the window's, after the page's)
  // plus that frame's, without the wait for the frame between them.
  let handled = 0;
  let frameAt = 0;
  window.addEventListener('input', () => (handled = performance.now() - window.__k0));
  const afterFrame = new MessageChannel();
  afterFrame.port1.onmessage = () => {
    const t = window.__keyTimes.at(-1);
    t.painted = performance.now() - window.__k0;
    t.work = handled + (performance.now() - frameAt);
  };
  window.addEventListener('keydown', () => (window.__k0 = performance.now()), true);
  const arrived = () =>
    requestAnimationFrame(() => {
      frameAt = performance.now();
      window.__keyTimes.push({ frame: frameAt - window.__k0 });
      afterFrame.port2.postMessage(0);
    });
  window.addEventListener('input', arrived, true);
  // The code editor takes keys through an EditContext where the browser has one: its text
  // arrives as a "textupdate" there, with no input event. This listener comes after the
  // editor's own, so it sees the key handled.
  window.__watchEditContext = (el) =>
    el.editContext?.addEventListener('textupdate', () => {
      handled = performance.now() - window.__k0;
      arrived();
    });
}

/**
 * Keys pressed in each of `fields` (name to locator; `bare` is the bare input, the floor), a few
 * in one field, then as many in the next, in turns that start each time at the next field, so
 * a busy spell of the machine weighs on all alike; each key's times, by field.
 */
async function keyTimes(page, fields) {
  const key = async (i) => {
    const before = await page.evaluate(() => window.__keyTimes.length);
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.waitForFunction((k) => window.__keyTimes.length > k && window.__keyTimes.at(-1).painted !== undefined, before);
    return page.evaluate(() => window.__keyTimes.at(-1));
  };
  // The focus moves two frames before the first key of a turn.
  const turn = async (field, n) => {
    await field.focus();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const out = [];
    for (let i = 0; i < n; i++) out.push(await key(i));
    return out;
  };
  const all = Object.entries({ ...fields, bare: page.locator('#bare-input') });
  for (const [, field] of all) await turn(field, 3);
  const turns = short ? 10 : 20;
  const times = Object.fromEntries(all.map(([name]) => [name, []]));
  for (let i = 0; i < turns; i++) {
    for (let j = 0; j < all.length; j++) {
      const [name, field] = all[(i + j) % all.length];
      times[name].push(...(await turn(field, 5)));
    }
  }
  return times;
}

/** Each field's medians against the bare input's, per figure. */
function printKeys(times, labels) {
  const names = { frame: 'to the next frame', painted: 'to painted', work: 'main-thread work' };
  for (const [what, label] of Object.entries(names)) {
    const b = median(times.bare.map((t) => t[what]));
    const fields = Object.entries(labels).map(([name, shown]) => {
      const m = median(times[name].map((t) => t[what]));
      return `${shown} ${fmt(m)} (${ratio(m, b)}; aim 2x)`;
    });
    console.log(`  ${label.padEnd(18)} ${fields.join(', ')}, bare input ${fmt(b)}, medians of ${times.bare.length}`);
  }
}

async function typingSection(browser, site) {
  console.log('a keystroke drawn: the URL bar against a bare input on the same page, keys taken in turns');
  const { context, page } = await openBenchPage(browser, site, { ready: '[data-testid=url-input]' });
  await page.evaluate(installKeyProbe);
  const times = await keyTimes(page, { url: page.locator('[data-testid=url-input]') });
  await context.close();
  printKeys(times, { url: 'URL bar' });
}

// The saved requests made so far; `seedTo` adds the rest, so every section can run alone.
let seeded = 0;
async function seedTo(size) {
  const plan = Array.from({ length: Math.max(0, size - seeded) }, (_, i) => `Tree request ${seeded + i} alpha`);
  await pool(plan, 16, (n) => createRequest(n, null, { body: 'x'.repeat(400) }));
  seeded = Math.max(seeded, size);
}

async function bodyTypingSection(browser, site) {
  const size = TREE_SIZES.at(-1);
  console.log(`a keystroke drawn with ${size} saved requests open: the body editor and the URL bar against a bare input on the same page, keys taken in turns`);
  await seedTo(size);
  const { context, page } = await openBenchPage(browser, site, { ready: '[data-testid=tree-request]' });
  await page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    s.updateActiveField('method', 'POST');
    s.updateActiveField('body_type', 'raw');
    s.updateActiveField('body', JSON.stringify({ name: 'bench', items: Array.from({ length: 20 }, (_, i) => ({ id: i, tag: `t${i}` })) }, null, 2));
  });
  await page.getByTestId('subtab-body').click();
  const lines = page.getByTestId('raw-body-editor').locator('.view-lines');
  await lines.waitFor();
  // The caret at the end of the text, where the keys go.
  await lines.click();
  await page.keyboard.press('ControlOrMeta+End');
  await page.evaluate(installKeyProbe);
  // Where the editor takes its keys: an element with an EditContext, or a text area without one.
  const body = page.getByTestId('raw-body-editor').locator('.native-edit-context, textarea').first();
  await body.evaluate((el) => window.__watchEditContext(el));
  const times = await keyTimes(page, { body, url: page.locator('[data-testid=url-input]') });
  await context.close();
  printKeys(times, { body: 'body editor', url: 'URL bar' });
}

async function treeSection(browser, site) {
  console.log('the tree: page load to drawn, lists arriving to drawn and a search keystroke, against the idle frame');
  // The floor: the same page load with no saved request, to the request editor drawn.
  const f0 = Date.now();
  const bare = await openBenchPage(browser, site, { ready: '[data-testid=request-editor]' });
  const floorLoad = Date.now() - f0;
  await bare.context.close();
  console.log(`  page load with no saved request: ${floorLoad} ms`);
  for (const size of TREE_SIZES) {
    await seedTo(size);
    const t0 = Date.now();
    const { context, page } = await openBenchPage(browser, site, { ready: '[data-testid=tree-request]' });
    const load = Date.now() - t0;
    await page.evaluate(installHelpers);
    const frame = await page.evaluate(() => window.__frames.idle());
    const draws = [];
    for (let i = 0; i < ROUNDS; i++) draws.push(await page.evaluate(listsToTreeDrawn));
    const search = page.getByTestId('tree-search');
    // On the window, so the time is taken whatever element holds the field.
    await page.evaluate(() => window.addEventListener('keydown', () => (window.__t0 = performance.now()), true));
    // The rows in view and the height of all rows: a key that keeps the rows in view (all of
    // them match) still changes how many rows there are.
    await page.evaluate(() => {
      window.__treeShown = () => {
        const tree = document.querySelector('[data-testid=tree]');
        return `${tree.textContent}|${tree.firstElementChild?.style.height ?? ''}`;
      };
    });
    const keys = [];
    for (let i = 0; i < ROUNDS; i++) {
      await search.fill('');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=tree-request]').length > 10);
      const before = await page.evaluate(() => window.__treeShown());
      await search.press(NARROWING_KEYS[i % NARROWING_KEYS.length]);
      keys.push(await page.evaluate((b) => window.__until(() => window.__treeShown() !== b, window.__t0), before));
    }
    const drawn = keys.filter((k) => !Number.isNaN(k));
    const lost = keys.length - drawn.length ? `, ${keys.length - drawn.length} of ${keys.length} not drawn in 60 s` : '';
    console.log(`  ${String(size).padStart(6)} requests: page load to tree ${load} ms (aim 2000 ms; ${ratio(load, floorLoad)} of the empty load), lists to drawn ${fmt(median(draws))}, search keystroke ${fmt(median(drawn))}${lost} (aim 50 ms; idle frame ${fmt(frame)})`);
    await context.close();
  }
}

function collectionDocument(n) {
  const item = [];
  for (let f = 0; f < 10; f++) {
    const requests = [];
    for (let r = 0; r < n / 10; r++) requests.push({ name: `Imp ${f}-${r}`, request: { method: 'POST', url: `https://api.example.com/f${f}/${r}`, body: { mode: 'raw', raw: '{"n":1}' } } });
    item.push({ name: `Imp folder ${f}`, item: requests });
  }
  return { info: { name: `Import bench ${Date.now()}`, schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item };
}

// In the page before any script: every engine store call with its body, and a folder's answer
// id (the replays need it; a save's answer is left to the page, so the log adds no body read).
// Also the time of the file pick and of the result message drawn, to time the import in the page.
function recordStores() {
  const orig = window.fetch;
  window.__stores = [];
  window.fetch = (input, init) => {
    const url = new URL(String(input), location.href);
    const store = url.port === '4040' && init?.method === 'POST' && (url.pathname === '/api/collections' || url.pathname === '/api/requests');
    if (!store) return orig(input, init);
    const entry = { path: url.pathname, body: init.body };
    window.__stores.push(entry);
    return orig(input, init).then((res) => {
      if (url.pathname === '/api/collections') void res.clone().json().then((answer) => (entry.id = answer.id));
      return res;
    });
  };
  // The result is awaited through an observer: a wait that polls each frame would draw frames
  // the page alone would not.
  document.addEventListener('change', () => (window.__picked = performance.now()), true);
  window.__result = new Promise((resolve) => {
    new MutationObserver(() => {
      const shown = document.querySelector('[data-testid=import-success], [data-testid=import-error]');
      if (shown) resolve({ ms: performance.now() - window.__picked, error: shown.dataset.testid === 'import-error' ? shown.textContent : null });
    }).observe(document, { subtree: true, childList: true });
  });
}

// The recorded calls again, in order, each folder's new id put where the page used its own.
// Runs in Node and, as a second floor, in the page with nothing but fetch.
async function replayStores(stores, engine) {
  const ids = new Map();
  const t0 = performance.now();
  for (const s of stores) {
    let body = s.body;
    for (const [from, to] of ids) body = body.split(from).join(to);
    const res = await fetch(engine + s.path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    const answer = await res.json();
    if (s.path === '/api/collections') ids.set(s.id, answer.id);
  }
  return performance.now() - t0;
}

async function importOf(browser, site, size) {
  const { context, page } = await openBenchPage(browser, site, { frameProbe: false });
  await page.addInitScript(recordStores);
  await page.reload();
  await page.getByTestId('app').waitFor();
  await page.getByTitle('Import cURL or Postman Collection').click();
  await page.getByTestId('import-mode-file').click();
  const doc = JSON.stringify(collectionDocument(size));
  const t0 = performance.now();
  await page.getByTestId('import-file-input').setInputFiles({ name: 'bench.postman_collection.json', mimeType: 'application/json', buffer: Buffer.from(doc) });
  // From the file pick to the message in the page, without the driver's file transfer.
  const result = await page.evaluate(() => window.__result);
  const driverMs = performance.now() - t0;
  if (result.error !== null) throw new Error(`the import failed: ${result.error}`);
  const pageMs = result.ms;
  const stores = await page.evaluate(() => window.__stores);
  const nodeMs = await replayStores(stores, ENGINE);
  const bareMs = await page.evaluate(([fn, list, engine]) => new Function(`return (${fn})`)()(list, engine), [replayStores.toString(), stores, ENGINE]);
  await context.close();
  const perCall = (ms) => `${(ms / stores.length).toFixed(2)} ms a call`;
  console.log(`  ${size} requests: page ${fmt(pageMs)} (${perCall(pageMs)}; ${fmt(driverMs)} with the driver's file transfer), Node ${fmt(nodeMs)} (${perCall(nodeMs)}), bare page fetch ${fmt(bareMs)} (${perCall(bareMs)})`);
  console.log(`  ${size} requests: page ${ratio(pageMs, nodeMs)} of Node (aim 1.5x; ${ratio(driverMs, nodeMs)} with the transfer), bare page fetch ${ratio(bareMs, nodeMs)} of Node, page ${ratio(pageMs, bareMs)} of bare page fetch`);
}

// Each size on an engine of its own, so what the other sections saved weighs on no import.
async function importSection(browser, site, engine) {
  console.log(`imports of ${IMPORT_SIZES.join(' and ')} requests, each into a fresh engine: the page against the same engine calls replayed from Node and from the page with bare fetch`);
  for (const size of IMPORT_SIZES) {
    await engine.restart();
    await importOf(browser, site, size);
  }
}

runBench(
  async ({ browser, site, defer }) => {
    let engine = await startEngine({ prefix: 'ombrix-ui-scale-bench-' });
    const shared = {
      async restart() {
        await engine.stop();
        seeded = 0;
        engine = await startEngine({ prefix: 'ombrix-ui-scale-bench-' });
      },
    };
    defer(() => engine.stop());
    const answers = await startAnswers();
    defer(() => answers.close());
    console.log(`scale bench (${short ? 'short' : 'full'} mode); the desktop window's PSS is not measured here`);
    // OMBRIX_BENCH_ONLY picks sections by name: typing, answers, tabs, send, tree, body-typing, import.
    // The import runs last: it starts engines of its own.
    const only = process.env.OMBRIX_BENCH_ONLY?.split(',');
    const sections = [
      ['typing', () => typingSection(browser, site)],
      ['answers', () => bigAnswerSection(browser, site, answers)],
      ['tabs', () => tabsSection(browser, site)],
      ['send', () => sendSection(browser, site, answers)],
      ['tree', () => treeSection(browser, site)],
      ['body-typing', () => bodyTypingSection(browser, site)],
      ['import', () => importSection(browser, site, shared)],
    ];
    for (const [name, run] of sections) if (!only || only.includes(name)) await run();
  },
  { engine: false },
);
