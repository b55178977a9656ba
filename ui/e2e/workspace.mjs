// Workspace-wide views against the real engine: the collection runner, the settings dialog,
// environments and access, and sign-in with the first-run wizard against a fake team server.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequest as createSeedRequest } from '../testkit/seed.mjs';
import { ENGINE, activeEnvironment, closeServer, closedPort, createCollection, engineJson, listen, openPage as openBuiltPage, openRunner, pageCaughtUp, reloadStores, resultNames, runOn, setDelay, shot, waitCompleted } from './harness.mjs';

const W = 'local-default';


const createRequest = (collectionId, { name = 'Request', ...fields } = {}) => createSeedRequest(name, collectionId, { url: '', ...fields });

/** Answers the runner's requests: JSON echo, a token, a bare 302, and a slow answer. */
async function startTarget() {
  const seen = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    seen.push({ path: url.pathname, query: url.search });
    const json = (status, body) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    if (url.pathname === '/token') return json(200, { token: 'abc123' });
    if (url.pathname === '/moved') return res.writeHead(302, { 'Content-Length': '0' }).end();
    if (url.pathname === '/slow') return setTimeout(() => json(200, { slow: true }), Number(url.searchParams.get('ms') ?? 400));
    return json(200, { path: url.pathname, query: url.search });
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}`, seen, close: () => closeServer(server) };
}

/**
 * A stand-in remote team server: the account routes answer a session or an `error`, with
 * the browser's cross-origin preflight; the sync routes record the bearer they were sent.
 */
async function startTeamServer() {
  const state = { preflights: 0, logins: [], bearers: [], refuse: null, token: 'team-session-token-7f3a9c' };
  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type',
    };
    const json = (status, body) => res.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      if (req.method === 'OPTIONS') {
        state.preflights++;
        return res.writeHead(204, cors).end();
      }
      if (path.startsWith('/api/v1/auth/')) {
        const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
        state.logins.push({ path, body });
        if (state.refuse) return json(401, { error: state.refuse });
        return json(200, { token: state.token, user: { email: body.email ?? `${body.username}@corp`, name: 'Dana Team' } });
      }
      if (path.startsWith('/api/v1/sync/')) {
        state.bearers.push(req.headers.authorization ?? null);
        return json(200, { changes: [], server_time: Date.now(), has_updates: false });
      }
      return json(404, { error: 'not found' });
    });
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}`, state, close: () => closeServer(server) };
}

/** `calls` lists the method and URL of every request the page makes. */
async function openPage(env, { onboarded = true, viewport = { width: 1200, height: 800 }, direct = false } = {}) {
  const calls = [];
  const setUp = (page) => page.on('request', (r) => calls.push({ method: r.method(), url: r.url() }));
  const p = await openBuiltPage(env, { viewport, context: { acceptDownloads: true }, onboarded, offsite: direct ? 'watch' : 'refuse', setUp });
  return { ...p, calls };
}

const withPage = async (env, opts, fn) => runOn(await openPage(env, opts), fn);

const resultTexts = (page) => page.getByTestId('runner-result').allInnerTexts();
async function setIterations(page, n) {
  await page.getByTestId('runner-iterations').fill(String(n));
}


export const workspaceTests = [
  {
    name: 'runner: tree order, delay, scripts, chaining, a bare 302 and a refused connection',
    engine: 'running',
    run: async (env) => {
      const target = await startTarget();
      const downPort = await closedPort();
      try {
        const envId = await activeEnvironment('Runner Env', [{ key: 'base', value: target.url, enabled: true }]);
        const root = await createCollection('Run  Me   Now');
        const sub = await createCollection('Sub', root.id);
        // Created first, yet it runs after the folder's own requests.
        await createRequest(sub.id, { name: 'Moved', url: '{{base}}/moved' });
        await createRequest(root.id, {
          name: 'Login',
          method: 'POST',
          url: '{{base}}/token',
          pre_request_script: 'pm.environment.set("next", "second");',
          test_script: 'pm.test("status ok", function () { pm.response.to.have.status(200); });',
          settings: JSON.stringify({ chaining_rules: [{ id: 'r1', enabled: true, variable_name: 'tok', source: 'json_body', property_path: 'token' }] }),
        });
        await createRequest(root.id, {
          name: 'Use',
          url: '{{base}}/echo/{{next}}?t={{tok}}',
          test_script: 'pm.test("fed", function () { pm.expect(pm.response.json().path).to.eql("/echo/second"); });',
        });
        await createRequest(sub.id, { name: 'Down', url: `http://127.0.0.1:${downPort}/x` });

        await withPage(env, {}, async ({ page, context }) => {
          await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(env.pageUrl).origin });
          await reloadStores(page);
          await openRunner(page, root.id);
          await page.getByTestId('dialog-runner').waitFor();
          assert.equal(await page.getByTestId('runner-count').innerText(), 'Requests (4/4)');
          assert.equal(await page.getByTestId('runner-env').inputValue(), envId);
          await shot(page, 'runner-ready');

          // 3 requests × 2 iterations with 100 ms between requests: four waits.
          await page.getByTestId('runner-requests').getByText('Down').click();
          assert.equal(await page.getByTestId('runner-count').innerText(), 'Requests (3/4)');
          await setIterations(page, 2);
          const t0 = Date.now();
          await page.getByTestId('runner-run').click();
          await waitCompleted(env, page);
          const took = Date.now() - t0;
          assert.ok(took >= 400, `a run with four waits of 100 ms took at least 400 ms (${took} ms)`);
          assert.deepEqual(await resultNames(page), ['Login', 'Use', 'Moved', 'Login', 'Use', 'Moved']);
          assert.equal(await page.getByTestId('runner-progress-text').innerText(), '6 / 6 (100%)');
          assert.equal(await page.getByTestId('runner-assertions').innerText(), '4 / 4');
          const echoes = target.seen.filter((s) => s.path.startsWith('/echo/'));
          assert.deepEqual(echoes.map((s) => s.path + s.query), ['/echo/second?t=abc123', '/echo/second?t=abc123'], 'the pre-request variable and the chained token fed the next URL');
          const stored = (await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.id === envId);
          const vars = Object.fromEntries(JSON.parse(stored.variables).map((v) => [v.key, v.value]));
          assert.equal(vars.tok, 'abc123', 'chaining wrote the environment on the engine');
          assert.equal(vars.next, 'second');
          // A 302 without tests passes, while its status is drawn red.
          const moved = page.getByTestId('runner-result').nth(2);
          assert.equal(await moved.getAttribute('data-failed'), 'false');
          assert.match(await moved.getByTestId('runner-result-status').innerText(), /^302 /);
          assert.match(await moved.getByTestId('runner-result-status').getAttribute('class'), /text-red-500/);
          assert.equal(await page.getByTestId('runner-filter-failed').innerText(), 'Failed (0)');
          assert.equal(await page.getByTestId('runner-rerun-failed').count(), 0, 'nothing failed: no re-run');

          // Every request, no delay: the refused connection is an error row.
          await page.getByRole('button', { name: 'All', exact: true }).click();
          await setDelay(page, 0);
          await page.getByTestId('runner-run').click();
          await waitCompleted(env, page);
          assert.equal((await resultTexts(page)).length, 8);
          const down = page.getByTestId('runner-result').nth(3);
          assert.equal(await down.getAttribute('data-failed'), 'true');
          assert.match(await down.getByTestId('runner-result-status').innerText(), /^ERR Failed$/);
          assert.equal(await page.getByTestId('runner-filter-failed').innerText(), 'Failed (2)');
          await page.getByTestId('runner-result').first().click();
          await page.getByTestId('runner-result-details').getByText('status ok').waitFor();
          await shot(page, 'runner-completed');

          // The report text, whatever the filter shows.
          await page.getByTestId('runner-filter-failed').click();
          assert.equal((await resultTexts(page)).length, 2);
          await page.getByTestId('runner-copy').click();
          await page.getByTestId('runner-copy').getByText('Copied').waitFor();
          const report = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
          assert.equal(report[0], '📋 Ombrix Collection Run Report: Run  Me   Now');
          assert.equal(report[1], 'Environment: Runner Env');
          assert.match(report[2], /^Total Requests: 8 \| Latency: \d+ms$/);
          assert.equal(report[3], 'Assertions: 4/4 passed (100%)');
          assert.equal(report[4], 'Failed Requests: 2');
          assert.equal(report[5], '-'.repeat(40));
          assert.equal(report.length, 14);
          assert.match(report[6], /^\[PASS\] #1 POST Login - 200 \(\d+ms\) \(1\/1 tests\)$/);
          assert.match(report[8], /^\[PASS\] #3 GET Moved - 302 \(\d+ms\)$/);
          assert.equal(report[9], '[FAIL] #4 GET Down - ERR (0ms)');

          // The export file.
          const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('runner-export').click()]);
          assert.match(download.suggestedFilename(), /^ombrix-runner-run-me-now-\d+\.json$/);
          const text = readFileSync(await download.path(), 'utf8');
          const doc = JSON.parse(text);
          assert.deepEqual(Object.keys(doc), ['collection', 'timestamp', 'summary', 'results']);
          assert.equal(doc.summary.totalRequests, 8);
          assert.equal(doc.summary.failedRequests, 2);
          assert.equal(doc.results[3].statusCode, 0);
          assert.ok(doc.results[3].error, 'the error row carries its error text');
          assert.equal('error' in doc.results[0], false);
          assert.ok(text.startsWith('{\n  "collection"'), 'indented by two spaces');

          // Re-run the failed ones: Down once per iteration.
          await page.getByTestId('runner-filter-all').click();
          await page.getByTestId('runner-rerun-failed').click();
          await waitCompleted(env, page);
          assert.deepEqual(await resultNames(page), ['Down', 'Down']);
          assert.equal(await page.getByTestId('runner-progress-text').innerText(), '2 / 2 (100%)');

          // Closed and opened again: the last results are still there.
          await page.getByTestId('runner-close').click();
          assert.equal(await page.getByTestId('dialog-runner').count(), 0);
          await openRunner(page, root.id);
          assert.equal((await resultTexts(page)).length, 2);
          assert.equal(await page.getByTestId('runner-count').innerText(), 'Requests (4/4)');
        });
      } finally {
        await target.close();
      }
    },
  },
  {
    name: 'runner: Stop during the second of five keeps two results',
    engine: 'running',
    run: async (env) => {
      const target = await startTarget();
      try {
        const root = await createCollection('Stop Five');
        for (let i = 1; i <= 5; i++) await createRequest(root.id, { name: `Slow ${i}`, url: `${target.url}/slow?ms=500` });
        await withPage(env, {}, async ({ page }) => {
          await reloadStores(page);
          await openRunner(page, root.id);
          await setDelay(page, 0);
          await page.getByTestId('runner-run').click();
          await env.waitFor(async () => (await resultTexts(page)).length === 1, 'the first result');
          await page.getByTestId('runner-stop').click();
          await waitCompleted(env, page);
          assert.deepEqual(await resultNames(page), ['Slow 1', 'Slow 2']);
          assert.equal(await page.getByTestId('runner-progress-text').innerText(), '2 / 5 (40%)');
          assert.equal(target.seen.filter((s) => s.path === '/slow').length, 2, 'nothing was sent after the stop');
        });
      } finally {
        await target.close();
      }
    },
  },
  {
    name: 'settings: a declined history clear sends no DELETE, the dialog reopens on its last section',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page, calls }) => {
        await page.getByTestId('settings-button').click();
        await page.getByTestId('dialog-settings').waitFor();
        assert.equal(await page.getByTestId('settings-nav-general').getAttribute('aria-current'), 'page');
        await shot(page, 'settings-general');
        await page.getByTestId('setting-timeout').fill('');
        assert.equal(await page.evaluate(() => window.__ombrix.settings.getState().settings.timeout_ms), 0);
        await page.getByTestId('setting-max-size').fill('0');
        assert.equal(await page.evaluate(() => window.__ombrix.settings.getState().settings.max_response_size_mb), 0);
        assert.equal(await page.getByTestId('setting-max-size').inputValue(), '50');
        await page.getByTestId('settings-nav-themes').click();
        await page.getByTestId('monaco-font-18').click();
        await shot(page, 'settings-themes');
        await page.getByTestId('settings-nav-general').click();
        assert.equal(await page.locator('[data-testid^=general-font-][data-selected=true]').count(), 0, '18 px marks none of the five');
        await page.getByTestId('settings-nav-shortcuts').click();
        await shot(page, 'settings-shortcuts');
        await page.getByTestId('settings-nav-data').click();
        let asked = '';
        page.once('dialog', (d) => {
          asked = d.message();
          void d.dismiss();
        });
        await page.getByRole('button', { name: 'Clear History' }).click();
        await env.waitFor(async () => asked !== '', 'the confirmation');
        assert.equal(asked, 'Are you sure you want to clear all request execution history? This cannot be undone.');
        await pageCaughtUp(page);
        assert.deepEqual(calls.filter((c) => c.method === 'DELETE'), [], 'declining sends nothing');
        await shot(page, 'settings-data');
        page.once('dialog', (d) => void d.accept());
        await page.getByRole('button', { name: 'Clear History' }).click();
        await page.getByTestId('settings-notice').getByText('Request history cleared').waitFor();
        assert.equal(calls.filter((c) => c.method === 'DELETE' && c.url.includes('/api/history')).length, 1);
        await page.getByRole('button', { name: 'Done' }).click();
        assert.equal(await page.getByTestId('dialog-settings').count(), 0);
        await page.getByTestId('settings-button').click();
        assert.equal(await page.getByTestId('settings-nav-data').getAttribute('aria-current'), 'page');
      }),
  },
  {
    name: 'settings: export gives one file per top collection, and the backup',
    engine: 'running',
    run: async (env) => {
      // A workspace of exactly three top collections (earlier tests leave theirs behind).
      for (const c of (await engineJson('GET', `/api/collections?workspace_id=${W}`)).filter((c) => !c.parent_id)) {
        await engineJson('DELETE', `/api/collections/${encodeURIComponent(c.id)}`);
      }
      const top = await createCollection('Export   Me  Too');
      await createCollection('Nested Folder', top.id);
      await createRequest(top.id, { name: 'Exported', url: 'http://127.0.0.1:9/x' });
      await createCollection('Second Top');
      const third = await createCollection('Third Top');
      await createCollection('Deep', (await createCollection('Mid', third.id)).id);
      const tops = (await engineJson('GET', `/api/collections?workspace_id=${W}`)).filter((c) => !c.parent_id);
      assert.equal(tops.length, 3);
      await withPage(env, {}, async ({ page }) => {
        await reloadStores(page);
        const downloads = [];
        page.on('download', (d) => downloads.push(d));
        await page.getByTestId('settings-button').click();
        await page.getByTestId('settings-nav-data').click();
        await page.getByRole('button', { name: 'Export Collections' }).click();
        await page.getByTestId('settings-notice').getByText(`Exported ${tops.length} collection(s) in Postman v2.1 format`).waitFor();
        await env.waitFor(async () => downloads.length === tops.length, 'one download per top collection');
        const names = downloads.map((d) => d.suggestedFilename()).sort();
        assert.deepEqual(names, tops.map((c) => `${c.name.replace(/\s+/g, '_')}.postman_collection.json`).sort());
        const mine = downloads.find((d) => d.suggestedFilename() === 'Export_Me_Too.postman_collection.json');
        const doc = JSON.parse(readFileSync(await mine.path(), 'utf8'));
        assert.equal(doc.info.name, 'Export   Me  Too');
        assert.ok(JSON.stringify(doc.item).includes('Nested Folder'), 'subfolders go inside their top collection');

        await page.getByRole('button', { name: 'Full Backup' }).click();
        await page.getByTestId('settings-notice').getByText('Workspace backup exported successfully').waitFor();
        await env.waitFor(async () => downloads.length === tops.length + 1, 'the backup download');
        const backup = downloads.at(-1);
        assert.match(backup.suggestedFilename(), /^ombrix_full_backup_\d+\.json$/);
        const b = JSON.parse(readFileSync(await backup.path(), 'utf8'));
        assert.equal(b.workspace, W);
        assert.ok(b.collections.some((c) => c.id === top.id));
      });
    },
  },
  {
    name: 'environments: globals stay in the page, an edited save, the same file imported twice',
    engine: 'running',
    run: async (env) => {
      const envId = await activeEnvironment('Edit Me', [{ key: 'host', value: 'a', initial_value: 'a', current_value: 'a', enabled: true }]);
      await withPage(env, {}, async ({ page, calls }) => {
        await reloadStores(page);
        await page.getByTestId('env-picker').click();
        await page.getByRole('button', { name: 'Manage Environments...' }).click();
        const dlg = page.getByTestId('dialog-environments');
        await dlg.waitFor();
        await dlg.getByTestId('env-row').filter({ hasText: 'Edit Me' }).click();
        assert.equal(await dlg.getByTestId('env-name').innerText(), 'Edit Me');
        await shot(page, 'environments');

        // Typing an initial value where the current one is set changes only the initial value.
        await dlg.getByTestId('env-var-initial').first().fill('init-2');
        assert.equal(await dlg.getByTestId('env-var-current').first().inputValue(), 'a');
        await dlg.getByTestId('env-add-row').click();
        await dlg.getByTestId('env-var-initial').nth(1).fill('only-initial');
        assert.equal(await dlg.getByTestId('env-var-current').nth(1).inputValue(), 'only-initial', 'an empty current value follows the initial one');
        assert.equal(await dlg.getByTestId('env-total').innerText(), 'Total: 2 variabel');
        await dlg.getByTestId('env-name').click();
        await dlg.getByTestId('env-name-input').fill('   ');
        await dlg.getByTestId('env-name-input').press('Enter');
        await dlg.getByTestId('env-save').click();
        await dlg.getByTestId('env-save').getByText('Tersimpan!').waitFor();
        const saved = (await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.id === envId);
        assert.equal(saved.name, 'Untitled Environment');
        assert.equal(saved.is_active, 1, 'saving the active environment keeps it active');
        assert.deepEqual(JSON.parse(saved.variables), [
          { key: 'host', value: 'a', initial_value: 'init-2', current_value: 'a', enabled: true, is_secret: false, type: 'default' },
        ], 'the row without a key is dropped');

        // The globals are kept in the page only.
        await dlg.getByTestId('env-globals').click();
        const before = calls.length;
        await dlg.getByTestId('env-add-row').click();
        await dlg.getByTestId('env-var-key').first().fill('g_key');
        await dlg.getByTestId('env-var-current').first().fill('g_val');
        await dlg.getByTestId('env-save').click();
        await dlg.getByTestId('env-save').getByText('Tersimpan!').waitFor();
        await pageCaughtUp(page);
        assert.deepEqual(calls.slice(before).filter((c) => c.url.startsWith(ENGINE)), [], 'saving the globals calls nothing on the engine');
        const globals = JSON.parse(await page.evaluate(() => localStorage.getItem('ombrix_global_variables')));
        assert.equal(globals[0].key, 'g_key');
        assert.equal(globals[0].value, 'g_val');

        // One file chosen twice: two environments, the second one active.
        const file = { name: 'staging.postman_environment.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ name: 'Staging Import', values: [{ key: 'url', value: 'http://s', enabled: true }] })) };
        const alerts = [];
        page.on('dialog', (d) => (alerts.push(d.message()), void d.dismiss()));
        const countOf = async () => (await engineJson('GET', `/api/environments?workspace_id=${W}`)).filter((e) => e.name.startsWith('Staging Import')).length;
        await dlg.getByTestId('env-import-input').setInputFiles(file);
        await env.waitFor(async () => (await countOf()) === 1, 'the first import');
        await dlg.getByTestId('env-import-input').setInputFiles(file);
        await env.waitFor(async () => (await countOf()) === 2, 'the same file again');
        const list = await engineJson('GET', `/api/environments?workspace_id=${W}`);
        const second = list.filter((e) => e.name.startsWith('Staging Import')).at(-1);
        await env.waitFor(async () => (await engineJson('GET', `/api/environments?workspace_id=${W}`)).find((e) => e.id === second.id)?.is_active === 1, 'the new one active');
        await env.waitFor(async () => (await dlg.getByTestId('env-name').innerText()) === second.name, 'the new one selected');
        await dlg.getByTestId('env-import-input').setInputFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{oops') });
        await env.waitFor(async () => alerts.length === 1, 'the alert');
        assert.match(alerts[0], /^Gagal mengimpor environment: /);
      });
    },
  },
  {
    name: 'sign-in: wizard on-premise Email path, protected token, reload, refusal, Sign Out ends the engine session',
    engine: 'running',
    run: async (env) => {
      const team = await startTeamServer();
      const configOf = () => engineJson('GET', '/api/config/sync');
      try {
        await withPage(env, { onboarded: false, direct: true }, async ({ page }) => {
          await page.getByTestId('dialog-onboarding').waitFor();
          await shot(page, 'wizard-local');
          await page.getByTestId('wizard-mode-onprem').click();
          await page.getByTestId('wizard-server-url').fill(`  ${team.url}  `);
          await page.getByRole('button', { name: 'Email', exact: true }).click();
          await page.getByLabel('Email Address').fill('dana@corp.test');
          await page.getByLabel('Password').fill('hunter2');
          await shot(page, 'wizard-onprem');

          // Refused first: the server's own text, no first-run flag.
          team.state.refuse = 'Account locked by administrator';
          await page.getByTestId('wizard-finish').click();
          await page.getByTestId('wizard-error').getByText('Account locked by administrator').waitFor();
          assert.equal(await page.evaluate(() => localStorage.getItem('ombrix_onboarded')), null);
          assert.ok(await page.getByTestId('dialog-onboarding').isVisible());
          assert.ok(team.state.preflights >= 1, 'the browser asked the cross-origin preflight');

          team.state.refuse = null;
          await page.getByTestId('wizard-finish').click();
          await env.waitFor(async () => (await page.getByTestId('dialog-onboarding').count()) === 0, 'the wizard to finish');
          assert.equal(await page.evaluate(() => localStorage.getItem('ombrix_onboarded')), 'true');
          assert.deepEqual(team.state.logins.at(-1), { path: '/api/v1/auth/login', body: { email: 'dana@corp.test', password: 'hunter2' } });
          assert.deepEqual(await configOf(), { mode: 'onprem', server_url: team.url, workspace_id: W });

          const storage = async () => {
            await page.evaluate(() => window.__ombrix.tokenWritesSettled());
            return page.evaluate(() => Object.values(localStorage).join('\n'));
          };
          const tok = team.state.token;
          const all = await storage();
          assert.ok(!all.includes(tok), 'the token is not in page storage');
          assert.ok(!all.includes(Buffer.from(tok).toString('base64')), 'nor its Base64');
          assert.ok(all.includes('ombrix-aesgcm-v1'), 'the sealed form is stored');

          // The engine syncs with the session's bearer.
          await engineJson('GET', '/api/remote/status');
          assert.equal(team.state.bearers.at(-1), `Bearer ${tok}`);

          await page.reload();
          await page.getByTestId('app').waitFor();
          await page.evaluate(() => window.__ombrix.connectionReady);
          assert.equal(await page.evaluate(() => window.__ombrix.connection.getState().authToken), tok, 'a reload keeps the session');
          await page.getByTestId('settings-button').click();
          await page.getByTestId('settings-nav-account').click();
          await page.getByTestId('account-card').getByText('On-Premise Authenticated').waitFor();
          await shot(page, 'settings-account-signed-in');

          await page.getByRole('button', { name: 'Sign Out' }).click();
          await page.getByTestId('signin-form').waitFor();
          assert.equal(await page.getByText('On-Premise Account').count(), 1);
          await env.waitFor(async () => {
            await engineJson('GET', '/api/remote/status');
            // HTTP drops the trailing blank of "Bearer " with an empty token.
            return (team.state.bearers.at(-1) ?? '').trim() === 'Bearer';
          }, 'the engine to sync without the token');
          assert.deepEqual(await configOf(), { mode: 'onprem', server_url: team.url, workspace_id: W });
          assert.ok(!(await storage()).includes('ombrix-aesgcm-v1'), 'the sealed token is gone');
          await shot(page, 'settings-account-signin');

          // Mode cards and Save URL send the configuration at once.
          await page.getByTestId('settings-nav-sync').click();
          await page.getByTestId('onprem-url').fill(`${team.url}/v2`);
          await page.getByRole('button', { name: 'Save URL' }).click();
          await page.getByTestId('settings-notice').getByText('On-premise URL saved successfully').waitFor();
          assert.deepEqual(await configOf(), { mode: 'onprem', server_url: `${team.url}/v2`, workspace_id: W });
          await page.getByTestId('mode-card-local').click();
          await page.getByText('Running in Local Mode').waitFor();
          await env.waitFor(async () => (await configOf()).mode === 'local', 'the engine in mode local');
          assert.equal((await configOf()).server_url, `${team.url}/v2`, 'picking local keeps the field URL');
          await page.getByTestId('mode-card-onprem').click();
          await env.waitFor(async () => (await configOf()).mode === 'onprem', 'the engine in mode onprem');
          // The sign-in goes to the URL in the field.
          await page.getByTestId('onprem-url').fill(team.url);
          await page.getByTestId('settings-nav-account').click();

          // A refused sign-in in the settings shows the server's text and stores nothing.
          team.state.refuse = 'Invalid email or password';
          await page.getByLabel('Email address').fill('dana@corp.test');
          await page.getByLabel('Password').fill('wrong');
          await page.getByRole('button', { name: 'Sign In', exact: true }).click();
          await page.getByTestId('signin-error').getByText('Invalid email or password').waitFor();
          assert.equal(await page.evaluate(() => window.__ombrix.connection.getState().authToken), '');
          await page.getByTestId('settings-nav-sync').click();
          await shot(page, 'settings-sync');
        });
      } finally {
        // Leave the shared engine local again for the tests after this one.
        await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: W }).catch(() => {});
        await team.close();
      }
    },
  },
  {
    name: 'wizard: rerun from the settings, the LDAP path, then Local Workspace',
    engine: 'running',
    run: async (env) => {
      const team = await startTeamServer();
      const configOf = () => engineJson('GET', '/api/config/sync');
      try {
        await withPage(env, { direct: true }, async ({ page }) => {
          await page.getByTestId('settings-button').click();
          await page.getByRole('button', { name: 'Rerun Setup Wizard' }).click();
          await page.getByTestId('dialog-onboarding').waitFor();
          assert.equal(await page.getByTestId('dialog-settings').count(), 0, 'the settings close first');
          await page.getByTestId('wizard-mode-onprem').click();
          await page.getByTestId('wizard-server-url').fill(team.url);
          await page.getByRole('button', { name: 'SSO / LDAP' }).click();
          await page.getByLabel('Username / Corporate Account').fill('dana');
          await page.getByLabel('Password').fill('pw');
          await page.getByTestId('wizard-finish').click();
          await page.getByTestId('dialog-onboarding').waitFor({ state: 'detached' });
          assert.deepEqual(team.state.logins.at(-1), { path: '/api/v1/auth/ldap', body: { username: 'dana', password: 'pw' } });
          assert.deepEqual(await configOf(), { mode: 'onprem', server_url: team.url, workspace_id: W });
          await engineJson('GET', '/api/remote/status');
          assert.equal(team.state.bearers.at(-1), `Bearer ${team.state.token}`);

          await page.getByTestId('settings-button').click();
          await page.getByRole('button', { name: 'Rerun Setup Wizard' }).click();
          assert.equal(await page.getByTestId('wizard-server-url').inputValue(), team.url, 'the wizard keeps its fields while the page lives');
          await page.getByTestId('wizard-mode-local').click();
          await page.getByRole('button', { name: 'Get Started' }).click();
          await page.getByTestId('dialog-onboarding').waitFor({ state: 'detached' });
          assert.deepEqual(await configOf(), { mode: 'local', server_url: '', workspace_id: W });
          assert.equal(await page.evaluate(() => window.__ombrix.connection.getState().mode), 'local');
          assert.ok(await page.evaluate(() => window.__ombrix.connection.getState().authToken), 'finishing with local keeps the session in the page');
        });
      } finally {
        await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: W }).catch(() => {});
        await team.close();
      }
    },
  },
  {
    name: 'access: the side panel opens the dialog; a restricted list with an invite is sent to the engine',
    engine: 'running',
    run: async (env) => {
      const col = await createCollection('Access Team Folder');
      await withPage(env, {}, async ({ page }) => {
        await reloadStores(page);
        const row = page.getByTestId('tree-folder').filter({ has: page.getByTitle('Access Team Folder', { exact: true }) });
        await row.first().click({ button: 'right' });
        await page.getByTestId('folder-menu').getByRole('menuitem', { name: 'Kelola Akses' }).click();
        const dialog = page.getByTestId('dialog-collection-access');
        await dialog.waitFor();
        await dialog.getByText('Model Visibilitas').waitFor();
        await dialog.locator('input[value="restricted"]').check();
        await dialog.getByTestId('access-invite').fill('local-user');
        await dialog.getByRole('button', { name: 'Undang' }).click();
        await dialog.getByTestId('access-error').getByText('Creator sudah otomatis memiliki hak akses penuh (Owner).').waitFor();
        await dialog.getByTestId('access-invite').fill('rina@team.io');
        await dialog.getByTestId('access-invite-role').selectOption('editor');
        await dialog.getByRole('button', { name: 'Undang' }).click();
        await dialog.getByText('Dapat mengedit request').waitFor();
        await shot(page, 'access');
        await dialog.getByTestId('access-save').click();
        await dialog.getByTestId('access-success').getByText('Hak akses berhasil diperbarui!').waitFor();
        await dialog.waitFor({ state: 'detached' });
        const access = await engineJson('GET', `/api/collections/${encodeURIComponent(col.id)}/access`);
        assert.equal(access.visibility, 'restricted');
        assert.deepEqual(access.members.map((m) => [m.user_id, m.role]), [['rina@team.io', 'editor']]);
      });
    },
  },
];
