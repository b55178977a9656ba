// What the page shows is what happened: an answer's cookies, lines and time as they were; the
// team mode the engine really runs in after it restarted unseen; and tabs that follow the
// stored request when a sync, a conflict choice or a deletion changes it underneath them.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { blankRequest } from '../testkit/index.mjs';
import { startTeamServer } from './teamServer.mjs';
import { clickSend, closeServer, engineJson, listen, openPage, runOn, shot, withPage } from './harness.mjs';

const EXPIRES = 'sid=abc; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/';
const HELD_MS = 1500;

/** Sets two cookies on /set, answers /slowbody's body HELD_MS after its head, echoes the rest. */
async function startCookieServer() {
  const received = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    received.push({ path, cookie: req.headers.cookie ?? null });
    if (path === '/set') return res.writeHead(200, { 'Content-Type': 'text/plain', 'Set-Cookie': [EXPIRES, 'theme=dark; Path=/'] }).end('set');
    if (path === '/slowbody') {
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '4' });
      res.flushHeaders();
      setTimeout(() => res.end('done'), HELD_MS);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ path }));
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}`, received, last: (p) => received.filter((r) => r.path === p).at(-1), close: () => closeServer(server) };
}

async function sendTo(page, url) {
  await page.getByTestId('url-input').fill(url);
  await clickSend(page);
}

const stored = (id) => engineJson('GET', `/api/requests?workspace_id=local-default&id=${encodeURIComponent(id)}`).then((l) => l[0]);

/** A request saved on the engine, as the team server would serve it after a teammate changed it. */
const teamCopy = (row, over) => ({ ...row, created_by: 'mate', version: 5, deleted_at: null, ...over, updated_at: Date.now() + 1000 });

/** Opens a saved request from the side panel, as a user does. */
async function openFromTree(page, name) {
  await page.getByTestId('tree').getByTestId('tree-request').filter({ hasText: name }).first().click();
  await page.waitForFunction((n) => {
    const s = window.__ombrix.tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)?.title === n;
  }, name);
}

const urlShown = (page) => page.getByTestId('url-input').inputValue();

const saveRequest = async (fields) => (await engineJson('POST', '/api/requests', blankRequest(fields))).id;

export const whatHappenedTests = [
  {
    name: 'what happened: the Cookies tab lists only what this answer set, each Set-Cookie line stands whole, and the time covers the body',
    engine: 'running',
    run: async (env) => {
      const srv = await startCookieServer();
      await engineJson('DELETE', '/api/cookies?clear_all=true');
      try {
        await withPage(env, { viewport: { width: 1200, height: 800 } }, async ({ page }) => {
          // An answer that sets two cookies lists both; its header lines keep the comma of Expires.
          await sendTo(page, `${srv.url}/set`);
          assert.equal(await page.getByTestId('view-cookies').innerText(), 'Cookies (2)');
          await page.getByTestId('view-headers').click();
          const lines = await page.getByTestId('header-line').allInnerTexts();
          assert.deepEqual(
            lines.filter((l) => /^set-cookie:/i.test(l)),
            [`Set-Cookie: ${EXPIRES}`, 'Set-Cookie: theme=dark; Path=/'],
          );
          await shot(page, 'what-happened-set-cookie-lines');
          await page.getByTestId('view-cookies').click();
          assert.deepEqual(await page.getByTestId('cookies-view').locator('tbody tr td:first-child').allInnerTexts(), ['sid', 'theme']);
          await shot(page, 'what-happened-cookies');

          // The jar sends them on, but an answer that sets none lists none.
          await sendTo(page, `${srv.url}/plain`);
          assert.match(srv.last('/plain').cookie ?? '', /sid=abc/);
          assert.equal(await page.getByTestId('view-cookies').count(), 0);

          // Without the jar: nothing sent, nothing stored, nothing listed; the lines still show.
          await page.getByTestId('subtab-settings').click();
          await page.getByRole('switch', { name: 'Disable cookie jar' }).click();
          await sendTo(page, `${srv.url}/set`);
          assert.equal(srv.last('/set').cookie, null);
          assert.equal(await page.getByTestId('view-cookies').count(), 0);
          await page.getByTestId('view-headers').click();
          assert.equal((await page.getByTestId('header-line').allInnerTexts()).filter((l) => /^set-cookie:/i.test(l)).length, 2);

          // The body came HELD_MS after the head: the time shown covers it.
          await sendTo(page, `${srv.url}/slowbody`);
          const shown = await page.getByTestId('response-duration').innerText();
          assert.match(shown, /^\d+ ms$/);
          assert.ok(parseInt(shown, 10) >= HELD_MS, `the time shown (${shown}) covers the ${HELD_MS} ms the body took`);
          await shot(page, 'what-happened-slow-body');
        });
      } finally {
        await engineJson('DELETE', '/api/cookies?clear_all=true').catch(() => {});
        await srv.close();
      }
    },
  },
  {
    name: 'what happened: the page tells the engine its team mode before its first check, and again after a restart it did not see',
    engine: 'running',
    run: async (env) => {
      const team = await startTeamServer();
      const now = Date.now();
      team.remote.collections.push({ id: 'team-col-r', workspace_id: 'local-default', parent_id: null, name: 'Mate folder', description: null, sort_order: 0, created_by: 'mate', visibility: 'team', created_at: now, updated_at: now, version: 3, deleted_at: null });
      // The page's calls to the engine in order, each when it was sent and when answered, and
      // its realtime sockets. Its clock is paused: no 30 s check comes between.
      const events = [];
      const sockets = [];
      const setUp = (page) => {
        const note = (kind, r) => {
          const u = new URL(r.url());
          if (u.port === '4040' && (u.pathname === '/api/config/sync' || u.pathname === '/api/remote/status')) events.push(`${kind} ${r.method()} ${u.pathname}`);
        };
        page.on('request', (r) => note('sent', r));
        page.on('response', (r) => note('done', r.request()));
        page.on('websocket', (ws) => {
          const entry = { closed: false };
          sockets.push(entry);
          ws.on('close', () => (entry.closed = true));
        });
      };
      const config = () => engineJson('GET', '/api/config/sync');
      // The first check after `from` comes after the configuration was answered.
      const checkedAfterConfig = (from) => {
        const list = events.slice(from);
        const check = list.indexOf('sent GET /api/remote/status');
        const told = list.indexOf('done POST /api/config/sync');
        return check >= 0 && told >= 0 && told < check;
      };
      try {
        const p = await openPage(env, { viewport: { width: 1200, height: 800 }, storage: { ombrix_mode: 'onprem', ombrix_server_url: team.url }, clock: true, setUp });
        await runOn(p, async ({ page }) => {
          const banner = page.getByTestId('remote-banner');
          await banner.waitFor({ timeout: 60_000 });
          assert.ok(checkedAfterConfig(0), `the first check waited for the configuration: ${events.join(', ')}`);
          assert.equal((await config()).mode, 'onprem');
          await banner.getByRole('button', { name: 'Nanti' }).click();
          await banner.waitFor({ state: 'detached' });

          // The engine restarts between two of the page's calls: none of them failed.
          const from = events.length;
          await env.engineDown();
          await env.engineUp();
          assert.equal((await config()).mode, 'local');
          // The socket saw the engine go; its reopening is due 3 s on.
          await env.waitFor(() => sockets.length === 1 && sockets[0].closed, 'the page socket to close');
          await page.clock.runFor(3_500);
          await env.waitFor(async () => (await config()).mode === 'onprem', 'the page to tell the restarted engine its mode', 60_000);
          assert.equal((await config()).server_url, team.url);
          await banner.waitFor({ timeout: 60_000 });
          assert.ok(checkedAfterConfig(from), `the check after the restart waited for the configuration: ${events.slice(from).join(', ')}`);
          assert.equal(await page.getByTestId('mode-badge').innerText(), 'On-Premise');
          await shot(page, 'what-happened-after-restart');
        });
      } finally {
        await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: '' }).catch(() => {});
        await team.close();
      }
    },
  },
  {
    name: 'what happened: after a pull or "Use server version" a clean tab shows and sends the stored copy; a tab with edits keeps them and says so',
    engine: 'running',
    run: async (env) => {
      const team = await startTeamServer();
      const srv = await startCookieServer();
      const cleanId = await saveRequest({ name: 'Follows the team', url: `${srv.url}/old` });
      const dirtyId = await saveRequest({ name: 'Has my edits', url: `${srv.url}/before` });
      try {
        await engineJson('POST', '/api/config/sync', { mode: 'onprem', server_url: team.url, auth_token: '', workspace_id: 'local-default' });
        await withPage(env, { viewport: { width: 1200, height: 800 }, storage: { ombrix_mode: 'onprem', ombrix_server_url: team.url } }, async ({ page }) => {
          await openFromTree(page, 'Has my edits');
          await page.getByTestId('url-input').fill(`${srv.url}/mine`);
          await openFromTree(page, 'Follows the team');
          assert.equal(await urlShown(page), `${srv.url}/old`);

          // A teammate changed both; the header's Sync pulls them.
          team.remote.requests.push(teamCopy(await stored(cleanId), { url: `${srv.url}/new` }), teamCopy(await stored(dirtyId), { url: `${srv.url}/theirs` }));
          await page.getByTestId('sync-button').click();
          await env.waitFor(async () => (await urlShown(page)) === `${srv.url}/new`, 'the clean tab to show the pulled copy');
          assert.equal(await page.getByTestId('stored-notice').count(), 0);
          await clickSend(page);
          assert.ok(srv.last('/new'), 'Send sent the pulled copy');
          assert.equal(srv.last('/old'), undefined);

          await openFromTree(page, 'Has my edits');
          assert.equal(await urlShown(page), `${srv.url}/mine`);
          const notice = page.getByTestId('stored-notice');
          await notice.waitFor();
          assert.match(await notice.innerText(), /changed elsewhere/);
          assert.equal(await page.locator('[data-testid=tab][data-dirty="true"]').count(), 1);
          await shot(page, 'what-happened-stored-changed');

          // A local change the team refuses; "Use server version" brings the team's copy into the clean tab.
          await openFromTree(page, 'Follows the team');
          await page.getByTestId('url-input').fill(`${srv.url}/local-edit`);
          await page.keyboard.press('Control+s');
          await env.waitFor(async () => (await stored(cleanId)).url === `${srv.url}/local-edit`, 'the save');
          team.remote.conflicts = [{ kind: 'request', id: cleanId, name: 'Follows the team', base_version: 0, server_version: 6 }];
          team.remote.requests = [teamCopy(await stored(cleanId), { url: `${srv.url}/server` })];
          await page.getByTestId('sync-button').click();
          await page.getByTestId('dialog-conflicts').waitFor();
          team.remote.conflicts = [];
          await page.getByTestId('dialog-conflicts').getByRole('button', { name: 'Use server version (discard mine)' }).click();
          await page.getByTestId('dialog-conflicts').waitFor({ state: 'detached' });
          await env.waitFor(async () => (await urlShown(page)) === `${srv.url}/server`, 'the clean tab to show the server version');
          await clickSend(page);
          assert.ok(srv.last('/server'), 'Send sent the server version');
        });
      } finally {
        await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: '' }).catch(() => {});
        for (const id of [cleanId, dirtyId]) await engineJson('DELETE', `/api/requests/${id}`).catch(() => {});
        await team.close();
        await srv.close();
      }
    },
  },
  {
    name: 'what happened: saving a tab whose request was deleted with its folder says so, keeps the edits unsaved, and Save As puts them where a list shows them',
    engine: 'running',
    run: async (env) => {
      const folder = await engineJson('POST', '/api/collections', { name: 'Doomed folder', workspace_id: 'local-default', parent_id: null });
      const id = await saveRequest({ name: 'Doomed request', collection_id: folder.id, url: 'http://127.0.0.1:9/doomed' });
      let copyId = null;
      try {
        await withPage(env, { viewport: { width: 900, height: 600 } }, async ({ page }) => {
          await page.getByTestId('tree').getByText('Doomed folder').click();
          await openFromTree(page, 'Doomed request');
          await page.getByTestId('url-input').fill('http://127.0.0.1:9/kept-edit');
          // Deleted elsewhere (another window, or a pull), with its folder.
          await engineJson('DELETE', `/api/collections/${folder.id}`);
          await page.keyboard.press('Control+s');
          const notice = page.getByTestId('stored-notice');
          await notice.waitFor();
          assert.match(await notice.innerText(), /was deleted/);
          assert.equal(await urlShown(page), 'http://127.0.0.1:9/kept-edit');
          assert.equal(await page.locator('[data-testid=tab][data-dirty="true"]').count(), 1, 'the tab stays unsaved');
          assert.equal(await stored(id), undefined);
          await shot(page, 'what-happened-stored-deleted');

          await notice.getByRole('button', { name: 'Save As' }).click();
          const dialog = page.getByTestId('dialog-save-request');
          await dialog.waitFor();
          assert.equal(await dialog.getByTestId('save-folder').inputValue(), '', 'the copy goes to the top level, not the deleted folder');
          await dialog.getByTestId('save-submit').click();
          await dialog.waitFor({ state: 'detached' });
          const copy = (await engineJson('GET', '/api/requests?workspace_id=local-default')).find((r) => r.url === 'http://127.0.0.1:9/kept-edit');
          assert.ok(copy, 'the copy is listed');
          copyId = copy.id;
          assert.equal(copy.collection_id, null);
          await page.getByTestId('tree').getByTestId('tree-request').filter({ hasText: 'Doomed request' }).waitFor();
          assert.equal(await page.getByTestId('stored-notice').count(), 0);
          assert.equal(await page.locator('[data-testid=tab][data-dirty="true"]').count(), 0);
        });
      } finally {
        if (copyId) await engineJson('DELETE', `/api/requests/${copyId}`).catch(() => {});
      }
    },
  },
];
