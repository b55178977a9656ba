// What the user set stays as set, against the real engine: the runner's selection, Stop and
// chained variables, mock delays, cookie expiries and paths, and an answer cut at the limit.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { blankRequest, createRequest } from '../testkit/seed.mjs';
import { activeEnvironment, clickSend, closeServer, createCollection, engineJson, listen, openRunner, reloadStores, resultNames, setDelay, shot, waitCompleted, withPage } from './harness.mjs';

const W = 'local-default';

/** Records each path; "/hold" waits for `release()`; "/big" is 3 MB. */
async function startTarget() {
  const seen = [];
  const held = [];
  let released = false;
  let arrived = () => {};
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    seen.push(url.pathname + url.search);
    const json = (body) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    if (url.pathname === '/hold') {
      if (released) return json({ held: false });
      held.push(() => json({ held: true }));
      arrived();
      return;
    }
    if (url.pathname === '/token') return json({ token: 'tok-7f3a' });
    if (url.pathname === '/big') return res.writeHead(200, { 'Content-Type': 'text/plain' }).end('x'.repeat(3 * 1024 * 1024));
    return json({ path: url.pathname });
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}`,
    seen,
    /** Resolves once a request waits at "/hold". */
    holding: () => new Promise((r) => (held.length > 0 ? r() : (arrived = r))),
    /** Answers the waiting requests, and every later one at once. */
    release: () => {
      released = true;
      held.splice(0).forEach((answer) => answer());
    },
    close: () => {
      held.splice(0).forEach((answer) => answer());
      return closeServer(server);
    },
  };
}

const jarOf = async (domain) => (await engineJson('GET', `/api/cookies?domain=${encodeURIComponent(domain)}`)) ?? [];

export const keptAsWrittenTests = [
  {
    name: 'kept: Stop during the first of two iterations ends the whole run',
    engine: 'running',
    run: async (env) => {
      const target = await startTarget();
      try {
        const root = await createCollection('Stop Twice');
        await createRequest('Held', root.id, { url: `${target.url}/hold` });
        await createRequest('After', root.id, { url: `${target.url}/after` });
        await withPage(env, {}, async ({ page }) => {
          await reloadStores(page);
          await openRunner(page, root.id);
          await setDelay(page, 0);
          await page.getByTestId('runner-iterations').fill('2');
          const holding = target.holding();
          await page.getByTestId('runner-run').click();
          await holding;
          await page.getByTestId('runner-stop').click();
          target.release();
          await waitCompleted(env, page);
          assert.deepEqual(await resultNames(page), ['Held']);
          assert.deepEqual(target.seen, ['/hold'], 'nothing was sent after the stop, in this iteration or the next');
        });
      } finally {
        await target.close();
      }
    },
  },
  {
    name: 'kept: the runner sends the next request only once the chained variable is stored',
    engine: 'running',
    run: async (env) => {
      const target = await startTarget();
      try {
        const envId = await activeEnvironment('Chain Env', [{ key: 'tok', value: 'stale', enabled: true }]);
        const root = await createCollection('Chain Now');
        await createRequest('Login', root.id, {
          url: `${target.url}/token`,
          settings: JSON.stringify({ chaining_rules: [{ id: 'r1', enabled: true, variable_name: 'tok', source: 'json_body', property_path: 'token' }] }),
        });
        await createRequest('Use', root.id, { url: `${target.url}/use?t={{tok}}` });
        await withPage(env, {}, async ({ page }) => {
          await reloadStores(page);
          await openRunner(page, root.id);
          // No delay: nothing but the chaining itself stands between the two sends.
          await setDelay(page, 0);
          await page.getByTestId('runner-run').click();
          await waitCompleted(env, page);
          assert.deepEqual(target.seen, ['/token', '/use?t=tok-7f3a']);
          const stored = (await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.id === envId);
          assert.equal(JSON.parse(stored.variables).find((v) => v.key === 'tok').value, 'tok-7f3a');
        });
      } finally {
        await target.close();
      }
    },
  },
  {
    name: 'kept: the runner selects every request again when reopened on the same folder',
    engine: 'running',
    run: async (env) => {
      const root = await createCollection('Pick Three');
      for (const name of ['One', 'Two', 'Three']) await createRequest(name, root.id);
      await withPage(env, {}, async ({ page }) => {
        await reloadStores(page);
        await openRunner(page, root.id);
        await page.getByTestId('dialog-runner').waitFor();
        assert.equal(await page.getByTestId('runner-count').innerText(), 'Requests (3/3)');
        await page.getByTestId('runner-requests').getByText('Two').click();
        assert.equal(await page.getByTestId('runner-count').innerText(), 'Requests (2/3)');
        await page.getByTestId('runner-close').click();
        await page.getByTestId('dialog-runner').waitFor({ state: 'detached' });
        await openRunner(page, root.id);
        await page.getByTestId('dialog-runner').waitFor();
        assert.equal(await page.getByTestId('runner-count').innerText(), 'Requests (3/3)');
        const ticked = await page.getByTestId('runner-requests').locator('input[type=checkbox]').evaluateAll((els) => els.map((e) => e.checked));
        assert.deepEqual(ticked, [true, true, true]);
      });
    },
  },
  {
    name: 'kept: a mock route delay of 120 saves as typed and a negative one as 0',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await page.getByTitle('Local Mock Servers').click();
        const dialog = page.getByTestId('dialog-mock-servers');
        await dialog.waitFor();
        await dialog.getByRole('button', { name: 'New Mock Server' }).click();
        const create = page.getByTestId('mock-create-form');
        await create.getByPlaceholder('e.g. Payments API').fill('Delays');
        await create.getByRole('spinbutton').fill('75');
        await create.getByRole('button', { name: 'Create Mock Server' }).click();
        await create.waitFor({ state: 'detached' });
        const server = (await engineJson('GET', `/api/mock-servers?workspace_id=${W}`)).find((s) => s.name === 'Delays');
        assert.equal(server.delay_ms, 75);

        for (const [path, typed, saved] of [
          ['/odd', '120', 120],
          ['/negative', '-30', 0],
        ]) {
          await dialog.getByRole('button', { name: 'Add Route' }).click();
          const form = page.getByTestId('mock-route-form');
          await form.getByPlaceholder('/api/v1/users or /users/:id').fill(path);
          await form.locator('input[type=number]').nth(1).fill(typed);
          if (path === '/odd') await shot(page, 'mock-route-delay');
          await form.getByRole('button', { name: 'Save Route' }).click();
          await form.waitFor({ state: 'detached' });
          await env.waitFor(async () => (await engineJson('GET', `/api/mock-servers/${server.id}/routes`)).some((r) => r.path === path), `the route ${path} stored`);
          const route = (await engineJson('GET', `/api/mock-servers/${server.id}/routes`)).find((r) => r.path === path);
          assert.equal(route.delay_ms, saved, `${path} typed as ${typed}`);
        }
      }),
  },
  {
    name: 'kept: a cookie edit keeps its expiry and a row delete removes only that path',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await engineJson('DELETE', '/api/cookies?clear_all=true');
        const expires = new Date(Date.now() + 3600_000).toISOString().replace(/\.\d+Z$/, 'Z');
        await engineJson('POST', '/api/cookies', { name: 'timed', value: 'v1', domain: 'keep.test', path: '/', expires });
        await engineJson('POST', '/api/cookies', { name: 'plain', value: 'root', domain: 'keep.test', path: '/' });
        await engineJson('POST', '/api/cookies', { name: 'plain', value: 'deep', domain: 'keep.test', path: '/x' });
        await page.getByTitle('Manage Cookies').click();
        const dialog = page.getByTestId('dialog-cookies');
        await dialog.waitFor();
        await env.waitFor(async () => (await page.getByTestId('cookie-row').count()) === 3, 'the three cookies listed');

        const row = (text) => page.getByTestId('cookie-row').filter({ hasText: text });
        await row('timed').getByTitle('Edit Cookie').click();
        const form = page.getByTestId('cookie-form');
        await form.getByPlaceholder('Cookie value...').fill('v2');
        await form.getByRole('button', { name: 'Save Cookie' }).click();
        await form.waitFor({ state: 'detached' });
        await env.waitFor(async () => (await jarOf('keep.test')).some((c) => c.name === 'timed' && c.value === 'v2'), 'the edit stored');
        const timed = (await jarOf('keep.test')).find((c) => c.name === 'timed');
        assert.equal(timed.expires, expires, 'the edit kept the expiry');

        await row('deep').getByTitle('Delete Cookie').click();
        await env.waitFor(async () => !(await jarOf('keep.test')).some((c) => c.name === 'plain' && c.path === '/x'), 'the /x cookie deleted');
        const left = (await jarOf('keep.test')).map((c) => `${c.name} ${c.path}`).sort();
        assert.deepEqual(left, ['plain /', 'timed /']);
      }),
  },
  {
    name: 'kept: an answer cut at Max response size says so beside its size',
    engine: 'running',
    run: async (env) => {
      const target = await startTarget();
      try {
        await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'] }, async ({ page }) => {
          const open = (id, url) =>
            page.evaluate(
              (r) => window.__ombrix.tabs.getState().openRequestTab(r),
              blankRequest({ id, name: 'Big', url, settings: '{"max_response_size_mb":1}' }),
            );
          await open('cut-big', `${target.url}/big`);
          await clickSend(page);
          assert.equal(await page.getByTestId('response-size').innerText(), '1024.0 KB');
          assert.equal(await page.getByTestId('response-truncated').innerText(), 'truncated at Max response size');
          const sameRow = await page.getByTestId('response-truncated').evaluate((el) => el.parentElement === document.querySelector('[data-testid=response-size]').parentElement);
          assert.equal(sameRow, true, 'the note sits beside the size');
          await shot(page, 'response-truncated');

          await open('cut-small', `${target.url}/small`);
          await clickSend(page);
          assert.equal(await page.getByTestId('response-status').innerText(), '200 OK');
          assert.equal(await page.getByTestId('response-truncated').count(), 0, 'a whole answer has no note');
        });
      } finally {
        await target.close();
      }
    },
  },
];
