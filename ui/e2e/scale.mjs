// The side panel's lists as they grow: history and saved requests read without bodies, a
// record read in full when its tab opens, a filter that shows only the answer to the text in
// the box, a list that cannot be read, and a long history drawn a screenful at a time. Big
// answers in Pretty: each tab's own text, whole, after switching between more tabs than the
// viewer keeps editors for, and after a new answer arrives while the last is still going in.
import assert from 'node:assert/strict';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { engineJson, withPage } from './harness.mjs';
import { createFolder, createRequest } from '../testkit/seed.mjs';

const HISTORY_BODY_KEYS = ['body', 'pre_request_script', 'test_script', 'response_headers', 'response_body'];
const REQUEST_BODY_KEYS = ['body', 'pre_request_script', 'test_script', 'headers', 'params', 'auth', 'settings', 'body_type'];

/**
 * The page with every engine call recorded. A list asked for with `summary=true` reaches the page
 * without the bodies even from an engine that still sends them, so the tests see what the page
 * does with a summary list either way.
 */
async function withScalePage(env, fn, { extraRoute } = {}) {
  const calls = [];
  const setUp = async (page, context) => {
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.port === '4040') calls.push(`${r.method()} ${u.pathname}${u.search}`);
    });
    await context.route(/127\.0\.0\.1:4040\/api\/(history|requests)\?.*summary=true/, async (route) => {
      const res = await route.fetch();
      const list = await res.json();
      const keys = new URL(route.request().url()).pathname === '/api/history' ? HISTORY_BODY_KEYS : REQUEST_BODY_KEYS;
      const rows = Array.isArray(list) ? list.map((row) => Object.fromEntries(Object.entries(row).filter(([k]) => !keys.includes(k)))) : list;
      await route.fulfill({ response: res, json: rows });
    });
    if (extraRoute) await extraRoute(page, context);
  };
  await withPage(env, { viewport: { width: 1400, height: 900 }, setUp }, ({ page, context }) => fn({ page, context, calls }));
}

const send = (url, extra = {}) =>
  engineJson('POST', '/api/requests/execute', { workspace_id: 'local-default', method: 'GET', url, headers: {}, params: {}, body_type: 'none', body: '', auth: { type: 'none' }, ...extra });

const card = (page, text) => page.getByTestId('history-card').filter({ hasText: text });
const requestRow = (page, name) => page.getByTestId('tree-request').filter({ has: page.getByTitle(name, { exact: true }) });
const shownText = async (locator) => (await locator.innerText()).replace(/\u00a0/g, ' ');

// In the page: each engine answer is noted once the page has read its body and the reading
// code has run on, so a test can wait for an answer to have been handled.
function noteHandledAnswers() {
  window.__handled = [];
  const real = window.fetch;
  window.fetch = async (...args) => {
    const res = await real(...args);
    const url = String(args[0]);
    const read = res.json.bind(res);
    res.json = async () => {
      const v = await read();
      setTimeout(() => window.__handled.push(url));
      return v;
    };
    return res;
  };
}


// In the page: answers made there (megabytes need not cross from the test), each with the text
// Pretty must show for it, and ways to put one into the active tab and read what Pretty holds.
function installAnswers() {
  const items = (n, tag) => Array.from({ length: n }, (_, i) => ({ id: i, tag, name: `item-${i}`, tags: ['a', 'b'], note: 'lorem ipsum dolor sit amet' }));
  const json = (v) => ({ type: 'application/json', body: JSON.stringify(v), pretty: JSON.stringify(v, null, 2), language: 'JSON' });
  const lines = Array.from({ length: 8000 }, (_, i) => `plain line ${i} of the big text answer, not JSON at all`).join('\n');
  window.__answers = {
    bigA: json({ tag: 'bigA', items: items(12000, 'A') }),
    bigB: json({ tag: 'bigB', items: items(12000, 'B') }),
    small: json({ tag: 'small', ok: true }),
    text: { type: 'text/plain', body: lines, pretty: lines, language: 'PLAINTEXT' },
    // Unformatted on purpose: a body that does not parse is shown as it came.
    broken: { type: 'application/json', body: `{"tag":"broken",${'"x":1,'.repeat(60000)}`, pretty: `{"tag":"broken",${'"x":1,'.repeat(60000)}`, language: 'JSON' },
  };
  window.__put = (name) => {
    const a = window.__answers[name];
    const s = window.__ombrix.tabs.getState();
    s.patchTab(s.activeTabId, { response: { status_code: 200, status_text: 'OK', duration_ms: 1, response_size_bytes: a.body.length, headers: { 'Content-Type': [a.type] }, body: a.body, executed_at: Date.now() + Math.random(), test_results: [] }, isExecuting: false, error: null });
  };
  // The whole text of the editor shown in Pretty, once all of it is in; null until then.
  window.__prettyModelText = async () => {
    const monaco = await window.__ombrix.loadMonaco();
    const node = document.querySelector('[data-testid="response-pretty"] .monaco-editor');
    if (!node || node.closest('[aria-busy="true"]')) return null;
    const model = monaco.editor.getModel(monaco.Uri.parse(node.getAttribute('data-uri')));
    return model ? model.getValue() : null;
  };
}

/** Waits until Pretty holds the whole text of answer `name`, then checks its label and first line. */
async function expectPretty(env, page, name, what) {
  let got = null;
  await env.waitFor(async () => (got = await page.evaluate(() => window.__prettyModelText())) !== null, `the editor to hold a whole text (${what})`, 60_000);
  const want = await page.evaluate((n) => window.__answers[n].pretty, name);
  assert.ok(got === want, `${what}: Pretty shows the text of "${name}" (${got.length} characters shown, ${want.length} wanted, starting ${JSON.stringify(got.slice(0, 40))})`);
  assert.equal(await page.getByTestId('body-language').innerText(), await page.evaluate((n) => window.__answers[n].language, name), `${what}: language`);
  const drawn = (await shownText(page.getByTestId('response-pretty').locator('.view-lines'))).replace(/ /g, '');
  for (const line of want.split('\n').slice(0, 2)) assert.ok(drawn.includes(line.slice(0, 30).replace(/ /g, '')), `${what}: its first lines are drawn`);
}

export const scaleTests = [
  {
    name: 'scale: a damaged database file is named above the tree instead of an empty tree',
    engine: 'running',
    run: async (env) => {
      // The engine's words for a file it found damaged, on /health and on the lists it cannot read.
      const said = 'The database file /home/u/.ombrix/ombrix.db is damaged (database disk image is malformed): changes are refused until it is repaired or replaced';
      const setUp = async (page, context) => {
        await context.route(/127\.0\.0\.1:4040\/health$/, async (route) => {
          const res = await route.fetch();
          await route.fulfill({ response: res, json: { ...(await res.json()), database_error: said } });
        });
        await context.route(/127\.0\.0\.1:4040\/api\/requests\?/, (route) => route.fulfill({ status: 500, json: { error: said } }));
      };
      await withPage(env, { viewport: { width: 1200, height: 800 }, setUp }, async ({ page }) => {
        const shown = page.getByTestId('tree-database-error');
        await shown.waitFor();
        assert.equal((await shown.innerText()).trim(), said);
        assert.equal(await page.getByTestId('tree-empty').count(), 0, 'an empty tree is shown beside the message');
        if (process.env.OMBRIX_E2E_SHOTS) await page.screenshot({ path: `${process.env.OMBRIX_E2E_SHOTS}/damaged-1200.png` });
        await page.setViewportSize({ width: 900, height: 600 });
        if (process.env.OMBRIX_E2E_SHOTS) await page.screenshot({ path: `${process.env.OMBRIX_E2E_SHOTS}/damaged-900.png` });
      });
    },
  },
  {
    name: 'scale: the tree search opens matches in collapsed folders in list order, while typing and taking letters back',
    engine: 'running',
    run: async (env) => {
      const top = await createFolder('Zq search top');
      const sub = await createFolder('Zq search sub', top);
      for (const name of ['zqa list', 'zqb other', 'zqa lost']) await createRequest(name, sub);
      await createRequest('zqa loose', null);
      await withScalePage(env, async ({ page }) => {
        const search = page.getByTestId('tree-search');
        await page.locator(`[data-testid=tree-folder][data-id="${top}"]`).waitFor();
        // The names of the rows drawn, top to bottom.
        const rowsAre = (want, step) =>
          page
            .waitForFunction(
              (w) => JSON.stringify([...document.querySelectorAll('[data-testid=tree] [data-testid^=tree-]')].map((el) => el.querySelector(':scope > span[title]')?.title)) === w,
              JSON.stringify(want),
              { timeout: 10_000 },
            )
            .catch(async () => {
              const got = await page.evaluate(() => [...document.querySelectorAll('[data-testid=tree] [data-testid^=tree-]')].map((el) => el.querySelector(':scope > span[title]')?.title));
              assert.deepEqual(got, want, `after ${step}`);
            });
        await search.click();
        const both = ['Zq search top', 'Zq search sub', 'zqa list', 'zqb other', 'zqa lost', 'zqa loose'];
        const a = ['Zq search top', 'Zq search sub', 'zqa list', 'zqa lost', 'zqa loose'];
        await search.press('z');
        await search.press('q');
        await rowsAre(both, '"zq"');
        await search.press('a');
        await rowsAre(a, '"zqa"');
        for (const key of [' ', 'l', 'i']) await search.press(key);
        await rowsAre(['Zq search top', 'Zq search sub', 'zqa list'], '"zqa li"');
        await search.press('Backspace');
        await rowsAre(a, '"zqa l"');
        for (let i = 0; i < 3; i++) await search.press('Backspace');
        await rowsAre(both, '"zq" again');
        // The folders open only for the search: with it gone they are collapsed as stored.
        for (let i = 0; i < 2; i++) await search.press('Backspace');
        const folder = page.locator(`[data-testid=tree-folder][data-id="${top}"]`);
        await page.waitForFunction((id) => document.querySelector(`[data-testid=tree-folder][data-id="${id}"]`)?.dataset.expanded === 'false', top);
        await search.fill('zqb');
        await rowsAre(['Zq search top', 'Zq search sub', 'zqb other'], '"zqb"');
        // A row's buttons come with the pointer over it.
        const row = page.locator('[data-testid=tree-request]').filter({ hasText: 'zqb other' });
        await row.hover();
        await row.getByTitle('Rename request').click();
        assert.equal(await page.getByTestId('tree-rename').inputValue(), 'zqb other');
        await page.keyboard.press('Escape');
        await folder.hover();
        assert.equal(await folder.getByTestId('folder-actions').getByRole('button').count(), 5);
      });
    },
  },
  {
    name: 'scale: the history list comes without bodies, and an opened entry shows its stored request and answer',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await send(fixture.url + '/small?scale-hist=1', { method: 'POST', body_type: 'raw', body: '{"scale":"sent body"}', headers: { 'Content-Type': 'application/json' } });
        await withScalePage(env, async ({ page, calls }) => {
          await page.getByTestId('pane-history').click();
          const c = card(page, '/small?scale-hist=1');
          await c.waitFor();
          // What the card shows: method, title, status, duration in ms, time of day; a day heading with its count.
          assert.equal(await c.locator('[data-testid=method-label]').innerText(), 'POST');
          assert.match(await c.innerText(), /200/);
          assert.match(await c.innerText(), /\d+ms/);
          assert.match(await c.innerText(), /\d{2}:\d{2}/);
          assert.equal(await page.getByTestId('history-group-label').first().innerText(), 'Today');
          assert.match(await page.getByTestId('history-group').first().innerText(), /\(\d+\)/);
          const lists = calls.filter((x) => x.startsWith('GET /api/history?'));
          assert.ok(lists.length > 0 && lists.every((x) => x.includes('summary=true')), `history lists without bodies: ${lists.join(', ')}`);

          await c.click();
          await page.getByTestId('mode-raw').click();
          await env.waitFor(async () => (await shownText(page.getByTestId('response-viewer'))).includes('"ok":true'), 'the stored answer body');
          assert.ok(calls.some((x) => x.startsWith('GET /api/history?') && x.includes('id=')), 'the entry is read by its id');
          await page.getByTestId('subtab-body').click();
          await env.waitFor(async () => (await shownText(page.getByTestId('raw-body-editor').locator('.view-lines'))).includes('"scale":"sent body"'), 'the stored request body');
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'scale: a saved request opened from the summary list shows its body and scripts',
    engine: 'running',
    run: async (env) => {
      await createRequest('Scale full record', null, {
        method: 'POST',
        body_type: 'raw',
        body: '{"kept":"scale body"}',
        pre_request_script: 'pm.environment.set("scalePre", "1");',
        test_script: 'pm.test("scale test", () => {});',
      });
      await withScalePage(env, async ({ page, calls }) => {
        // The tree is windowed: on an engine that other tests filled, the row is found by search.
        await page.getByTestId('tree-search').fill('Scale full');
        const row = requestRow(page, 'Scale full record');
        await row.waitFor();
        const lists = calls.filter((x) => x.startsWith('GET /api/requests?'));
        assert.ok(lists.length > 0 && lists.every((x) => x.includes('summary=true')), `request lists without bodies: ${lists.join(', ')}`);
        await row.click();
        await page.getByTestId('subtab-body').click();
        await env.waitFor(async () => (await shownText(page.getByTestId('raw-body-editor').locator('.view-lines'))).includes('"kept":"scale body"'), 'the body');
        await page.getByTestId('subtab-pre-request').click();
        await env.waitFor(async () => (await shownText(page.getByTestId('pre-request-editor').locator('.view-lines'))).includes('scalePre'), 'the pre-request script');
        await page.getByTestId('subtab-tests').click();
        await env.waitFor(async () => (await shownText(page.getByTestId('tests-editor').locator('.view-lines'))).includes('scale test'), 'the test script');
        assert.ok(calls.some((x) => x.startsWith('GET /api/requests?') && x.includes('id=')), 'the request is read by its id');
        assert.equal(await page.evaluate(() => window.__ombrix.tabs.getState().tabs.find((t) => t.title === 'Scale full record')?.isDirty), false);
      });
    },
  },
  {
    name: 'scale: the history filter shows only the answer to the text in the box when a slow search comes last',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        for (const p of ['/scaleorders/1', '/scaleorders/2']) await send(fixture.url + p);
        // The answer for "scaleordersX" is held until the test lets it go.
        let release;
        const held = new Promise((r) => (release = r));
        const extraRoute = (page, context) =>
          context.route(/127\.0\.0\.1:4040\/api\/history\?.*search=scaleordersX/, async (route) => {
            await held;
            await route.fallback();
          });
        await withScalePage(
          env,
          async ({ page, calls }) => {
            await page.evaluate(noteHandledAnswers);
            await page.getByTestId('pane-history').click();
            const box = page.getByTestId('history-search');
            const asked = (text) => calls.filter((x) => x.includes(`search=${text}&`)).length;
            const handled = (text) => page.evaluate((t) => window.__handled.filter((u) => u.includes(`search=${t}&`)).length, text);
            await box.fill('scaleorders');
            await env.waitFor(async () => (await handled('scaleorders')) === 1, 'the answer for scaleorders');
            await box.press('X');
            await env.waitFor(async () => asked('scaleordersX') === 1, 'the search for scaleordersX to be sent');
            await box.press('Backspace');
            await env.waitFor(async () => (await handled('scaleorders')) === 2, 'the second answer for scaleorders');
            assert.equal(await page.getByTestId('history-card').count(), 2);
            release();
            await page.waitForFunction(() => window.__handled.some((u) => u.includes('search=scaleordersX')));
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            assert.equal(await box.inputValue(), 'scaleorders');
            assert.equal(await page.getByTestId('history-card').count(), 2, 'the late answer for scaleordersX is not shown');
            assert.equal(await page.getByText('No requests in history').count(), 0);
          },
          { extraRoute },
        );
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'scale: a list that cannot be read keeps what was shown and says why',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await createRequest('Scale kept request', null);
        await send(fixture.url + '/small?scale-kept=1');
        let failLists = false;
        const extraRoute = (page, context) =>
          context.route(/127\.0\.0\.1:4040\/api\/(history|requests)\?/, (route) =>
            failLists && route.request().method() === 'GET' ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"too big"}' }) : route.fallback(),
          );
        await withScalePage(
          env,
          async ({ page }) => {
            // The tree is windowed: on an engine that other tests filled, the row is found by search.
            await page.getByTestId('tree-search').fill('Scale kept');
            await requestRow(page, 'Scale kept request').waitFor();
            failLists = true;
            page.once('dialog', (d) => void d.accept('Scale new folder'));
            await page.getByTitle('New Collection').click();
            await env.waitFor(async () => (await page.getByTestId('tree-load-error').count()) === 1, 'the tree says why');
            assert.equal(await page.getByTestId('tree-load-error').innerText(), 'Could not load collections and requests: Failed to fetch requests');
            assert.equal(await requestRow(page, 'Scale kept request').count(), 1, 'the request stays shown');

            failLists = false;
            await page.getByTestId('pane-history').click();
            await card(page, '/small?scale-kept=1').waitFor();
            failLists = true;
            await page.getByTestId('pane-collections').click();
            await page.getByTestId('pane-history').click();
            await env.waitFor(async () => (await page.getByTestId('history-load-error').count()) === 1, 'the history pane says why');
            assert.equal(await page.getByTestId('history-load-error').innerText(), 'Could not load the history: Failed to fetch history');
            assert.equal(await card(page, '/small?scale-kept=1').count(), 1, 'the entry stays shown');

            failLists = false;
            await page.getByTestId('pane-collections').click();
            await page.getByTestId('pane-history').click();
            await page.getByTestId('history-load-error').waitFor({ state: 'detached' });
          },
          { extraRoute },
        );
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'scale: a long history draws a screenful of cards and scrolls to the oldest entry',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        for (let i = 0; i < 100; i++) await send(`${fixture.url}/small?scale-long=${String(i).padStart(3, '0')}`);
        await withScalePage(env, async ({ page }) => {
          await page.getByTestId('pane-history').click();
          await card(page, 'scale-long=099').waitFor();
          const drawn = await page.getByTestId('history-card').count();
          assert.ok(drawn < 60, `only the cards near the view are drawn (${drawn})`);
          // The list holds 100 entries; the oldest the engine lists is drawn once scrolled to the end.
          const oldest = await page.evaluate(() => window.__ombrix.history.getState().history.at(-1));
          await page.getByTestId('history-list').evaluate((el) => (el.scrollTop = el.scrollHeight));
          await card(page, new URL(oldest.url).search).waitFor();
          assert.equal(await card(page, 'scale-long=099').count(), 0, 'the newest card is no longer drawn');
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'scale: each tab shows its own whole Pretty text after switching between more tabs than the viewer keeps',
    engine: 'running',
    run: async (env) => {
      await withScalePage(env, async ({ page }) => {
        await page.evaluate(installAnswers);
        const names = ['bigA', 'small', 'text', 'bigB', 'broken'];
        const tabs = {};
        for (const name of names) {
          await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
          tabs[name] = await page.evaluate(() => window.__ombrix.tabs.getState().activeTabId);
          await page.evaluate((n) => window.__put(n), name);
          await expectPretty(env, page, name, `${name} as it arrived`);
        }
        // Back and forth, so tabs come back both to a kept editor and to one given to another answer.
        for (const name of ['bigB', 'bigA', 'broken', 'small', 'bigA', 'text', 'bigB', 'bigA']) {
          await page.evaluate((id) => window.__ombrix.tabs.getState().selectTab(id), tabs[name]);
          await expectPretty(env, page, name, `back on ${name}`);
        }
        // Through Raw and an empty tab, the editor is put back with the same text.
        await page.getByTestId('mode-raw').click();
        await page.getByTestId('response-raw').waitFor();
        await page.getByTestId('mode-pretty').click();
        await expectPretty(env, page, 'bigA', 'bigA after Raw');
        await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
        await page.getByText('Hit Send (or Cmd+Enter) to execute request').waitFor();
        await page.evaluate((id) => window.__ombrix.tabs.getState().selectTab(id), tabs.bigA);
        await expectPretty(env, page, 'bigA', 'bigA after an empty tab');
      });
    },
  },
  {
    name: 'scale: the wrap switch and a new answer reach the Pretty editor of a tab that was hidden or still filling',
    engine: 'running',
    run: async (env) => {
      await withScalePage(env, async ({ page }) => {
        await page.evaluate(installAnswers);
        const wrapOf = () =>
          page.evaluate(async () => {
            const monaco = await window.__ombrix.loadMonaco();
            const node = document.querySelector('[data-testid="response-pretty"] .monaco-editor');
            const ed = monaco.editor.getEditors().find((e) => e.getContainerDomNode().contains(node));
            return ed.getOption(monaco.editor.EditorOption.wordWrap);
          });
        const first = await page.evaluate(() => window.__ombrix.tabs.getState().activeTabId);
        // A second answer in the same tab while the first is going in: the tab ends with the second.
        // Meanwhile, the line numbers of the later answer keep one width from its first lines to
        // its last (its count of lines gains a digit on the way): a wider gutter would lay out
        // and wrap every line in again.
        const filling = await page.evaluate(async () => {
          const monaco = await window.__ombrix.loadMonaco();
          return new Promise((res) => {
            const busy = () => document.querySelector('[data-testid="response-pretty"] [aria-busy="true"]');
            const gutter = () => {
              const node = document.querySelector('[data-testid="response-pretty"] .monaco-editor');
              const ed = node && monaco.editor.getEditors().find((e) => e.getContainerDomNode().contains(node));
              const model = ed?.getModel();
              return model && model.getLineCount() > 1 && model.getLineContent(2).includes('"tag": "bigB"') ? { width: ed.getLayoutInfo().lineNumbersWidth, lines: model.getLineCount() } : null;
            };
            window.__put('bigA');
            const t0 = performance.now();
            const seen = [];
            let put = false;
            const tick = () => {
              if (!put && busy()) {
                window.__put('bigB');
                put = true;
              } else if (put) {
                const g = gutter();
                if (g) seen.push({ ...g, busy: !!busy() });
                if (g && !busy()) return res({ caught: true, seen });
              }
              if (performance.now() - t0 > 60_000) res({ caught: put, seen });
              else requestAnimationFrame(tick);
            };
            tick();
          });
        });
        assert.ok(filling.caught, 'the first answer was seen going in');
        const whileFilling = filling.seen.filter((g) => g.busy);
        assert.ok(whileFilling.length > 0 && whileFilling[0].lines < 99_999, `the later answer was seen with its first lines only (${JSON.stringify(filling.seen.slice(0, 3))})`);
        const last = filling.seen[filling.seen.length - 1];
        assert.ok(last && last.lines > 99_999 && !last.busy, `the later answer went in whole (${JSON.stringify(last)})`);
        assert.deepEqual([...new Set(filling.seen.map((g) => g.width))], [last.width], 'one line-number width from the first lines to the last');
        await expectPretty(env, page, 'bigB', 'the later answer of one tab');
        await page.evaluate(() => window.__ombrix.tabs.getState().createNewTab());
        await page.evaluate(() => window.__put('text'));
        await expectPretty(env, page, 'text', 'the second tab');
        assert.equal(await wrapOf(), 'on');
        await page.getByTitle('Wrap Lines Enabled').click();
        assert.equal(await wrapOf(), 'off');
        await page.evaluate((id) => window.__ombrix.tabs.getState().selectTab(id), first);
        await expectPretty(env, page, 'bigB', 'the first tab again');
        assert.equal(await wrapOf(), 'off', 'the hidden editor follows the switch');
        await page.getByTitle('Wrap Lines Disabled').click();
        assert.equal(await wrapOf(), 'on');
      });
    },
  },
];
