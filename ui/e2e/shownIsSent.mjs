// What the page shows about a send is what the send does: variable previews against what a
// loopback server received, extraction and script writes that went nowhere, and edits that
// replace what they edit.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { blankRequest } from '../testkit/seed.mjs';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { createServer } from 'node:http';
import { activeEnvironment, clickSend, closeServer, engineJson, listen, openSavedRequest, withPage } from './harness.mjs';

const SHOTS = process.env.OMBRIX_E2E_SHOTS;

/** Screenshots at both window sizes, when the run asks for them. */
export async function shot(page, name) {
  if (!SHOTS) return;
  const was = page.viewportSize();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.screenshot({ path: join(SHOTS, `${name}-1200.png`) });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.screenshot({ path: join(SHOTS, `${name}-900.png`) });
  await page.setViewportSize(was);
}

/**
 * A team server for the sync tests: sign-in (with the browser's cross-origin preflight), pull
 * and push. `state.push` sets the push answer: 200, 500, or 409 with `state.conflicts`; with
 * `state.updates` the pull has a teammate's folder, so every remote check finds changes.
 */
async function startTeam() {
  const state = { token: 'team-tok-51', push: 200, updates: false, conflicts: [], calls: [] };
  const server = createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': req.headers.origin ?? '*', 'Access-Control-Allow-Methods': 'GET, POST, OPTIONS', 'Access-Control-Allow-Headers': 'Content-Type' };
    const json = (status, body) => res.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
      state.calls.push({ method: req.method, path, bearer: req.headers.authorization ?? '' });
      if (path === '/api/v1/auth/login') {
        const body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
        return json(200, { token: state.token, user: { email: body.email, name: 'Dana Team' } });
      }
      if (path === '/api/v1/sync/pull') {
        const now = Date.now();
        const mate = { id: 'team-col-51', workspace_id: 'local-default', parent_id: null, name: 'From the team', description: null, sort_order: 0, created_by: 'mate', visibility: 'team', created_at: now, updated_at: now, version: 3, deleted_at: null };
        return json(200, { collections: state.updates ? [mate] : [], requests: [], environments: [] });
      }
      if (path === '/api/v1/sync/push') {
        if (state.push === 409) return json(409, { conflicts: state.conflicts });
        if (state.push !== 200) return json(state.push, { error: 'team server broke' });
        return json(200, { versions: [] });
      }
      return json(404, { error: 'not found' });
    });
  });
  const port = await listen(server);
  const count = (path) => state.calls.filter((c) => c.path === path).length;
  return { url: `http://127.0.0.1:${port}`, state, count, close: () => closeServer(server) };
}

const toLocal = () => engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: 'local-default' }).catch(() => {});

/** The top-most element at the centre of a locator is the locator's own (nothing covers it). */
async function notCovered(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return top !== null && el.contains(top);
  });
}

const NO_ENV = 'No active environment: activate one, or extract to Globals.';

/** No environment active, as after "No Environment" (the engine outlives single tests). */
async function noActiveEnvironment() {
  for (const e of await engineJson('GET', '/api/environments?workspace_id=local-default')) {
    if (e.is_active === 1) await engineJson('POST', '/api/environments', { ...e, is_active: 0 });
  }
}

async function withFixturePage(env, fn, opts = {}) {
  await noActiveEnvironment();
  const fixture = await startFixtureServer();
  try {
    await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'], ...opts }, ({ page, context }) => fn({ page, context, fixture }));
  } finally {
    await fixture.close();
  }
}

const rule = (id, variable_name, property_path, target_scope) => ({ id, enabled: true, variable_name, source: 'json_body', property_path, target_scope, description: '' });

export const shownIsSentTests = [
  {
    name: 'shown is sent: the URL preview and chips match what a loopback server receives',
    engine: 'running',
    run: (env) =>
      withFixturePage(env, async ({ page, fixture }) => {
        await activeEnvironment('Dev', [
          { key: 'base', value: fixture.url, enabled: true },
          { key: 'off', value: 'offval', enabled: false },
        ]);
        await page.evaluate(() => window.__ombrix.environment.getState().loadEnvironments());
        const input = page.getByTestId('url-input');
        await input.click();
        await page.keyboard.press('Control+A');
        await page.keyboard.press('Delete');
        // Typed key by key; the completion list takes Enter and Tab, so Escape closes it before "&".
        for (const piece of ['{{base}}/v06?ts={{timestamp}}', '&sp={{ base }}', '&off={{off}}', '&g={{$timestamp}}']) {
          await page.keyboard.type(piece);
          await page.keyboard.press('Escape');
        }
        const preview = await page.getByTestId('url-preview-text').innerText();
        const chips = await page.getByTestId('variable-chip').evaluateAll((els) => els.map((e) => [e.dataset.name, e.dataset.resolved]));
        assert.deepEqual(chips, [
          ['base', 'true'],
          ['timestamp', 'false'],
          [' base ', 'false'],
          ['off', 'false'],
          ['$timestamp', 'true'],
        ]);

        await page.getByTestId('variable-chip').filter({ hasText: '{{off}}' }).hover();
        const card = page.getByTestId('variable-card');
        await card.waitFor();
        assert.match(await card.innerText(), /Unresolved[\s\S]*Disabled: not sent/);
        assert.doesNotMatch(await card.innerText(), /offval/);
        await shot(page, 'shown-is-sent-url-preview');
        await page.mouse.move(0, 0);

        await clickSend(page);
        const got = fixture.last('/v06');
        assert.ok(got, 'the request arrived');
        const arrived = decodeURIComponent(`${fixture.url}${got.path}${got.query}`);
        // The preview, with its one generated value standing for any number, is what arrived.
        const pattern = new RegExp('^' + preview.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace('<\\$timestamp>', '\\d+') + '$');
        assert.match(arrived, pattern, `preview ${preview} against arrived ${arrived}`);
        assert.doesNotMatch(preview, /offval/, 'a disabled variable is not previewed with its value');

        // The completion says a disabled variable is not sent.
        await input.click();
        await page.keyboard.press('End');
        await page.keyboard.type('&x={{of');
        const row = page.getByTestId('variable-suggestion').filter({ hasText: '{{off}}' });
        assert.match(await row.innerText(), /disabled: not sent/);
      }),
  },
  {
    name: 'shown is sent: Extract Now names the refused rule and where each value went',
    engine: 'running',
    run: (env) =>
      withFixturePage(env, async ({ page, fixture }) => {
        await openSavedRequest(page, {
          name: 'Extract both',
          url: `${fixture.url}/token`,
          settings: JSON.stringify({ chaining_rules: [rule('r1', 'token', 'token', 'environment'), rule('r2', 'gtok', 'token', 'globals')] }),
        });
        await clickSend(page);
        await page.getByTestId('subtab-chaining').click();
        await page.getByTestId('extract-now').click();
        const message = page.getByTestId('chaining-message');
        await message.waitFor();
        const text = await message.innerText();
        assert.match(text, /^Successfully extracted 1 variable to Globals\b/);
        assert.ok(text.includes(`token: ${NO_ENV}`), text);
        assert.doesNotMatch(text, /Active Environment/);
        const globals = await page.evaluate(() => window.__ombrix.environment.getState().globals.map((v) => [v.key, v.value]));
        assert.deepEqual(globals, [['gtok', 'abc123']]);
        await shot(page, 'shown-is-sent-extract-now');
      }),
  },
  {
    name: 'shown is sent: script and chaining writes with no active environment are reported among the tests',
    engine: 'running',
    run: (env) =>
      withFixturePage(env, async ({ page, fixture }) => {
        await openSavedRequest(page, {
          name: 'Writes nowhere',
          url: `${fixture.url}/token`,
          test_script: "pm.environment.set('k', 'v');\npm.test('status is 200', () => pm.response.to.have.status(200));",
          settings: JSON.stringify({ chaining_rules: [rule('r1', 'chain_token', 'token', 'environment')] }),
        });
        await clickSend(page);
        await page.getByTestId('view-tests').click();
        const results = await page.getByTestId('test-result').allInnerTexts();
        assert.ok(results.some((r) => /Pass[\s\S]*status is 200/.test(r)), results.join('\n'));
        const unkept = results.filter((r) => r.includes(NO_ENV));
        assert.equal(unkept.length, 2, results.join('\n'));
        assert.match(unkept[0], /Fail[\s\S]*\bk\b/);
        assert.match(unkept[1], /Fail[\s\S]*chain_token/);
        assert.match(await page.getByTestId('tests-badge').innerText(), /^1\/3$/);
        await shot(page, 'shown-is-sent-no-env-writes');
      }),
  },

  {
    name: 'shown is sent: editing a cookie path in the cookie manager replaces the cookie and keeps its SameSite',
    engine: 'running',
    run: async (env) => {
      // Sets the cookie as a server does, and records the Cookie header of every later request.
      const seen = [];
      const server = createServer((req, res) => {
        seen.push({ url: req.url, cookie: req.headers.cookie ?? '' });
        if (req.url === '/set') res.setHeader('Set-Cookie', 'lax=1; Path=/; HttpOnly; SameSite=Lax');
        res.writeHead(200, { 'Content-Type': 'text/plain' }).end('ok');
      });
      const port = await listen(server);
      try {
        await engineJson('DELETE', '/api/cookies?clear_all=true');
        await withPage(env, { viewport: { width: 1200, height: 800 }, waitFor: ['app', 'request-editor'] }, async ({ page }) => {
          await page.getByTestId('url-input').fill(`http://127.0.0.1:${port}/set`);
          await clickSend(page);
          const jar = async () => (await engineJson('GET', '/api/cookies')).cookies['127.0.0.1'] ?? [];
          assert.deepEqual((await jar()).map((c) => [c.name, c.path, c.same_site, c.http_only]), [['lax', '/', 'Lax', true]]);

          await page.getByTitle('Manage Cookies').click();
          const dialog = page.getByTestId('dialog-cookies');
          await dialog.waitFor();
          await page.getByTestId('cookie-domain').filter({ hasText: '127.0.0.1' }).click();
          await dialog.getByTitle('Edit Cookie').click();
          const form = page.getByTestId('cookie-form');
          await form.getByLabel('Path', { exact: true }).fill('/p');
          await shot(page, 'shown-is-sent-cookie-edit');
          await form.getByRole('button', { name: 'Save Cookie' }).click();
          await form.waitFor({ state: 'detached' });
          await env.waitFor(async () => (await jar()).some((c) => c.path === '/p'), 'the edited cookie');
          assert.deepEqual((await jar()).map((c) => [c.name, c.value, c.path, c.same_site, c.http_only]), [['lax', '1', '/p', 'Lax', true]]);
          await env.waitFor(async () => (await page.getByTestId('cookie-row').count()) === 1, 'one cookie listed');
          await page.keyboard.press('Escape');

          await page.getByTestId('url-input').fill(`http://127.0.0.1:${port}/p/x`);
          await clickSend(page);
          assert.equal(seen.at(-1).cookie, 'lax=1', 'one cookie goes out');
        });
      } finally {
        await closeServer(server);
      }
    },
  },

  {
    name: 'shown is sent: a history entry whose bodies were cut says so and is not sent as if whole',
    engine: 'running',
    run: (env) =>
      withFixturePage(env, async ({ page, fixture }) => {
        const body = 'u'.repeat(300 * 1024);
        await engineJson('POST', '/api/requests/execute', { workspace_id: 'local-default', method: 'POST', url: `${fixture.url}/big`, headers: {}, params: {}, body_type: 'text', body, auth: { type: 'none' }, name: 'cut both' });
        const arrivedBefore = fixture.received.filter((r) => r.path === '/big').length;
        assert.equal(arrivedBefore, 1);
        await page.getByTestId('pane-history').click();
        await page.getByTestId('history-card').filter({ hasText: 'cut both' }).first().click();
        const cut = page.getByTestId('response-history-cut');
        await cut.waitFor();
        assert.match(await cut.innerText(), /cut in History/);
        // Beside the size, on the same row.
        const [a, b] = [await page.getByTestId('response-size').boundingBox(), await cut.boundingBox()];
        assert.ok(Math.abs(a.y - b.y) < a.height, 'the mark sits beside the size');
        await shot(page, 'shown-is-sent-history-cut');

        await page.getByTestId('send-button').click();
        await page.getByText(/Not sent: History kept only the first 256 KB of this request body/).first().waitFor();
        // A send that was not refused would have arrived by the time the page answered.
        await page.waitForFunction(() => {
          const s = window.__ombrix.tabs.getState();
          return s.tabs.find((t) => t.id === s.activeTabId)?.isExecuting === false;
        });
        assert.equal(fixture.received.filter((r) => r.path === '/big').length, 1, 'the cut body was not sent');
      }),
  },

  {
    name: "shown is sent: the banner's Refresh after a failed sync says so and keeps the banner",
    engine: 'running',
    run: async (env) => {
      const team = await startTeam();
      team.state.push = 500;
      // The page's own check raises the banner (and every later check keeps it up).
      team.state.updates = true;
      try {
        await engineJson('POST', '/api/config/sync', { mode: 'onprem', server_url: team.url, auth_token: '', workspace_id: 'local-default' });
        await withPage(env, { viewport: { width: 1200, height: 800 }, storage: { ombrix_mode: 'onprem', ombrix_server_url: team.url } }, async ({ page }) => {
          const banner = page.getByTestId('remote-banner');
          await banner.waitFor();
          const pushes = team.count('/api/v1/sync/push');
          await banner.getByRole('button', { name: 'Refresh' }).click();
          const error = page.getByTestId('sync-error');
          await error.waitFor();
          assert.ok(team.count('/api/v1/sync/push') > pushes, 'the sync reached the team server');
          assert.match(await error.innerText(), /Sync failed: .*500/);
          assert.ok(await banner.isVisible(), 'the banner stays: nothing was refreshed');
          assert.ok(await notCovered(banner.getByRole('button', { name: 'Refresh' })));
          await shot(page, 'shown-is-sent-refresh-failed');
        });
      } finally {
        await toLocal();
        await team.close();
      }
    },
  },
  {
    name: 'shown is sent: header Sync on a conflict opens the conflict dialog, and its failure notice covers no control',
    engine: 'running',
    run: async (env) => {
      const team = await startTeam();
      // The page's own check raises the banner (and every later check keeps it up).
      team.state.updates = true;
      try {
        await engineJson('POST', '/api/config/sync', { mode: 'onprem', server_url: team.url, auth_token: '', workspace_id: 'local-default' });
        await withPage(env, { viewport: { width: 1200, height: 800 }, storage: { ombrix_mode: 'onprem', ombrix_server_url: team.url } }, async ({ page }) => {
          // A failure first, with the banner up: the notice leaves the banner's Refresh free.
          team.state.push = 500;
          await page.getByTestId('remote-banner').waitFor();
          await page.getByTestId('sync-button').click();
          await page.getByTestId('sync-error').waitFor();
          assert.ok(await notCovered(page.getByTestId('remote-banner').getByRole('button', { name: 'Refresh' })), 'the notice covers Refresh');
          assert.ok(await notCovered(page.getByTestId('sync-button')));

          // A refused push: the conflict dialog, each time the header Sync meets it.
          const made = await engineJson('POST', '/api/collections', { name: 'Edited here', workspace_id: 'local-default' });
          team.state.push = 409;
          team.state.conflicts = [{ kind: 'collection', id: made.id, name: 'Edited here', base_version: 0, server_version: 2 }];
          const dialog = page.getByTestId('dialog-conflicts');
          for (let round = 0; round < 2; round++) {
            await page.getByTestId('sync-button').click();
            await dialog.waitFor();
            assert.deepEqual(await page.getByTestId('conflict-item').allInnerTexts(), ['Edited here\ncollection']);
            assert.equal(await page.getByTestId('sync-error').count(), 0, 'a conflict is not shown as a failure');
            if (round === 0) await shot(page, 'shown-is-sent-header-conflict');
            await dialog.getByRole('button', { name: 'Decide later' }).click();
            await dialog.waitFor({ state: 'detached' });
          }
          await engineJson('DELETE', `/api/collections/${encodeURIComponent(made.id)}`);
        });
      } finally {
        await toLocal();
        await team.close();
      }
    },
  },
  {
    name: 'shown is sent: after the engine restarts the page sends its stored sync configuration, at start and when it finds the engine back',
    engine: 'running',
    run: async (env) => {
      const team = await startTeam();
      const config = () => engineJson('GET', '/api/config/sync');
      try {
        await withPage(env, { viewport: { width: 1200, height: 800 }, offsite: 'watch' }, async ({ page }) => {
          // Signed in on-premise through the settings, as a user does.
          await page.getByTestId('settings-button').click();
          const settings = page.getByTestId('dialog-settings');
          await settings.getByTestId('settings-nav-sync').click();
          await settings.getByTestId('mode-card-onprem').click();
          await settings.getByTestId('onprem-url').fill(team.url);
          await settings.getByRole('button', { name: 'Save URL' }).click();
          await settings.getByTestId('settings-notice').getByText('On-premise URL saved successfully').waitFor();
          await settings.getByTestId('settings-nav-account').click();
          await page.getByLabel('Email address').fill('dana@corp.test');
          await page.getByLabel('Password').fill('pw');
          await page.getByRole('button', { name: 'Sign In', exact: true }).click();
          await page.getByTestId('account-card').getByText('On-Premise Authenticated').waitFor();
          await settings.getByRole('button', { name: 'Done' }).click();
          await page.evaluate(() => window.__ombrix.tokenWritesSettled());
          const bearer = `Bearer ${team.state.token}`;
          const syncsWithSession = async () => {
            const before = team.state.calls.length;
            await engineJson('GET', '/api/remote/status').catch(() => null);
            return team.state.calls.slice(before).some((c) => c.path === '/api/v1/sync/pull' && c.bearer === bearer);
          };
          assert.ok(await syncsWithSession(), 'the engine syncs with the session');

          // The engine restarts while the page stays open: a send finds it gone, then it is back.
          await env.engineDown();
          await env.engineUp();
          assert.equal((await config()).mode, 'local', 'a restarted engine starts local');
          await env.engineDown();
          await page.getByTestId('send-button').click();
          const lost = page.getByTestId('engine-unreachable');
          await lost.waitFor();
          assert.match(await lost.innerText(), /engine is not reachable/);
          await page.getByText(/The engine is not reachable/).first().waitFor();
          assert.equal(await page.getByText('Failed to fetch').count(), 0);
          await shot(page, 'shown-is-sent-engine-lost');
          await env.engineUp();
          await lost.waitFor({ state: 'detached', timeout: 30_000 });
          await env.waitFor(async () => (await config()).mode === 'onprem', 'the page to send its configuration to the engine that came back');
          assert.equal((await config()).server_url, team.url);
          assert.ok(await syncsWithSession(), 'the engine that came back syncs with the session');

          // Restarted again, then the page is loaded afresh: it sends its configuration at start.
          await env.engineDown();
          await env.engineUp();
          await page.reload();
          await page.getByTestId('app').waitFor();
          await env.waitFor(async () => (await config()).mode === 'onprem', 'the page to send its configuration at start');
          assert.ok(await syncsWithSession(), 'synced with the session after the reload');
          assert.equal(await page.getByTestId('mode-badge').innerText(), 'On-Premise');
        });
      } finally {
        await toLocal();
        await team.close();
      }
    },
  },

  {
    name: 'shown is sent: Export Collections delivers every top collection as its own file and counts them',
    engine: 'running',
    run: async (env) => {
      const made = [];
      for (let i = 0; i < 15; i++) made.push((await engineJson('POST', '/api/collections', { name: `Export Many ${String(i).padStart(2, '0')}`, workspace_id: 'local-default' })).id);
      try {
        const tops = (await engineJson('GET', '/api/collections?workspace_id=local-default')).filter((c) => !c.parent_id);
        await withPage(env, { viewport: { width: 1200, height: 800 }, context: { acceptDownloads: true } }, async ({ page }) => {
          const downloads = [];
          page.on('download', (d) => downloads.push(d.suggestedFilename()));
          await page.getByTestId('settings-button').click();
          await page.getByTestId('settings-nav-data').click();
          await page.getByRole('button', { name: 'Export Collections' }).click();
          const notice = page.getByTestId('settings-notice');
          await notice.getByText(`Exported ${tops.length} collection(s) in Postman v2.1 format`).waitFor({ timeout: 120_000 });
          await env.waitFor(async () => downloads.length >= tops.length, 'every file', 30_000);
          assert.deepEqual(downloads.sort(), tops.map((c) => `${c.name.replace(/\s+/g, '_')}.postman_collection.json`).sort());
          await shot(page, 'shown-is-sent-export-all');
        });
      } finally {
        for (const id of made) await engineJson('DELETE', `/api/collections/${encodeURIComponent(id)}`);
      }
    },
  },

  {
    name: 'shown is sent: small ones — loading at start, no match, OPTIONS fits, a new collection in view, the export notice, drawn icons',
    engine: 'running',
    run: async (env) => {
      const made = [];
      for (let i = 0; i < 125; i++) made.push((await engineJson('POST', '/api/collections', { name: `Many ${String(i).padStart(3, '0')}`, workspace_id: 'local-default' })).id);
      const { id: optionsId } = await engineJson('POST', '/api/requests', blankRequest({ name: 'Preflight check', method: 'OPTIONS', url: 'http://127.0.0.1:9/x' }));
      // The first listing of the requests waits until the test has looked at the panel.
      let release;
      const held = new Promise((r) => (release = r));
      const setUp = (page) =>
        page.route(/\/api\/requests\?/, async (route) => {
          await held;
          await route.continue().catch(() => {});
        });
      try {
        await withPage(env, { viewport: { width: 900, height: 600 }, onboarded: false, waitFor: ['app'], setUp }, async ({ page }) => {
          // The wizard's footer draws its settings mark as an icon, not an emoji.
          const footer = page.getByTestId('wizard-footer');
          await footer.waitFor();
          assert.doesNotMatch(await footer.innerText(), /\u2699/);
          assert.equal(await footer.locator('svg').count(), 1);
          await page.getByTestId('tree-loading').waitFor();
          assert.equal(await page.getByTestId('tree-empty').count(), 0, 'no "No requests found" while loading');
          await shot(page, 'shown-is-sent-loading');
          release();
          await page.getByTestId('tree-loading').waitFor({ state: 'detached' });
          await page.unroute(/\/api\/requests\?/);
          await page.evaluate(() => localStorage.setItem('ombrix_onboarded', 'true'));
          await page.reload();
          await page.getByTestId('tree-folder').first().waitFor();

          // OPTIONS fits its place in the side panel.
          await page.getByTestId('tree-search').fill('Preflight');
          const label = page.getByTestId('tree-request').filter({ hasText: 'Preflight check' }).getByTestId('method-label');
          await label.waitFor();
          assert.equal(await label.innerText(), 'OPTIONS');
          const fit = await label.evaluate((el) => [el.scrollWidth, el.clientWidth]);
          assert.ok(fit[0] <= fit[1], `OPTIONS is cut: ${fit[0]}px in ${fit[1]}px`);

          // A search that matches nothing says so.
          await page.getByTestId('tree-search').fill('zz-nothing-like-this');
          const none = page.getByTestId('tree-no-match');
          await none.waitFor();
          assert.match(await none.innerText(), /No match for "zz-nothing-like-this"/);
          await shot(page, 'shown-is-sent-no-match');
          await page.getByTestId('tree-search').fill('');

          // A new collection among 125 others is drawn in view.
          page.once('dialog', (d) => void d.accept('Zz Newest'));
          await page.getByTitle('New Collection').click();
          const row = page.getByTestId('tree-folder').filter({ has: page.getByTitle('Zz Newest', { exact: true }) });
          await row.waitFor();
          const [box, tree] = [await row.boundingBox(), await page.getByTestId('tree').boundingBox()];
          assert.ok(box.y >= tree.y && box.y + box.height <= tree.y + tree.height, `the new row at ${box.y} is outside the panel ${tree.y}..${tree.y + tree.height}`);
          made.push((await engineJson('GET', '/api/collections?workspace_id=local-default')).find((c) => c.name === 'Zz Newest').id);
          await shot(page, 'shown-is-sent-new-collection');

          // The save dialog's folder choice carries an icon, not an emoji.
          await page.keyboard.press('Control+s');
          const folder = page.getByTestId('save-folder');
          await folder.waitFor();
          assert.ok((await folder.locator('option').allInnerTexts()).every((t) => !t.includes('\u{1F4C1}')));
          assert.equal(await folder.locator('xpath=..').locator('svg').count(), 1);
          await page.keyboard.press('Escape');
        });

        // With no collections, the export says so as a notice, not as a success.
        await withPage(
          env,
          { viewport: { width: 1200, height: 800 }, setUp: (page) => page.route(/\/api\/collections\?/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '[]' })) },
          async ({ page }) => {
            await page.getByTestId('settings-button').click();
            await page.getByTestId('settings-nav-data').click();
            await page.getByRole('button', { name: 'Export Collections' }).click();
            const notice = page.getByTestId('settings-notice');
            await notice.getByText('No collections available to export').waitFor();
            assert.equal(await notice.getAttribute('data-kind'), 'info');
            assert.doesNotMatch(await notice.getAttribute('class'), /green/);
          },
        );

        // A mock route whose headers do not read is refused with a message, by the page and by the engine.
        const server = await engineJson('POST', '/api/mock-servers', { name: 'Headers check', workspace_id: 'local-default' });
        const refused = await fetch(`http://127.0.0.1:4040/api/mock-servers/${server.id}/routes`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ method: 'GET', path: '/x', headers: '{oops' }) });
        assert.equal(refused.status, 400);
        assert.match((await refused.json()).error, /headers must be a JSON object/);
        await withPage(env, { viewport: { width: 1200, height: 800 } }, async ({ page }) => {
          await page.getByTitle('Local Mock Servers').click();
          const dialog = page.getByTestId('dialog-mock-servers');
          await dialog.getByText('Headers check').first().click();
          await dialog.getByRole('button', { name: 'Add Route' }).click();
          const form = page.getByTestId('mock-route-form');
          await form.getByPlaceholder('/api/v1/users or /users/:id').fill('/bad-headers');
          await form.locator('input.font-mono').nth(1).fill('{"X-Env": mock}');
          await form.getByRole('button', { name: 'Save Route' }).click();
          await page.getByTestId('mock-route-error').getByText(/Response Headers must be a JSON object/).waitFor();
          assert.ok(await form.isVisible(), 'the form stays open with what was typed');
          await shot(page, 'shown-is-sent-mock-headers');
          assert.deepEqual(await engineJson('GET', `/api/mock-servers/${server.id}/routes`), []);
        });
        await engineJson('DELETE', `/api/mock-servers/${server.id}`);
      } finally {
        release?.();
        for (const id of made) await engineJson('DELETE', `/api/collections/${encodeURIComponent(id)}`).catch(() => {});
        await engineJson('DELETE', `/api/requests/${encodeURIComponent(optionsId)}`).catch(() => {});
      }
    },
  },
];
