// Remote mode in the browser: the page against the real engine, whose sync and realtime
// relay talk to a small team server on loopback.
import assert from 'node:assert/strict';
import { startTeamServer } from './teamServer.mjs';
import { ENGINE, engineJson, openPage, runOn } from './harness.mjs';

const TOKEN = 'e2e-team-token';

/** The engine synchronising with a fresh team server, its relay connected; undone afterwards. */
async function withTeam(env, fn) {
  const team = await startTeamServer({ token: TOKEN });
  try {
    await engineJson('POST', '/api/config/sync', { mode: 'cloud', server_url: team.url, auth_token: TOKEN, workspace_id: 'local-default' });
    await env.waitFor(() => team.connected() === 1, "the engine's relay to connect to the team server");
    await fn(team);
  } finally {
    await engineJson('POST', '/api/config/sync', { mode: 'local', server_url: '', auth_token: '', workspace_id: '' }).catch(() => {});
    await team.close();
  }
}

/**
 * A page on a paused fake clock (its timers fire only when the test moves time on), seeded
 * with a connection mode. `seen` lists the page's own requests to the engine by path, in
 * the order the page sent them; `frames` the texts its realtime socket received.
 */
async function withRemotePage(env, mode, fn) {
  const seen = [];
  const statuses = [];
  const frames = [];
  const sockets = [];
  const setUp = (page) => {
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.port === '4040') seen.push(u.pathname);
    });
    page.on('response', (r) => {
      const u = new URL(r.url());
      if (u.port === '4040') statuses.push(`${u.pathname} ${r.status()}`);
    });
    page.on('websocket', (ws) => {
      const entry = { url: ws.url(), closed: false };
      sockets.push(entry);
      ws.on('framereceived', (f) => frames.push(String(f.payload)));
      ws.on('close', () => (entry.closed = true));
    });
  };
  const p = await openPage(env, { storage: { ombrix_mode: mode }, clock: true, setUp });
  const { page } = p;
  // A round trip from the page: every request it sent before this one has been seen.
  const roundTrip = async () => {
    const before = seen.length;
    assert.equal(await page.evaluate((u) => fetch(u).then((r) => r.status), `${ENGINE}/health`), 200);
    assert.ok(seen.length > before);
  };
  const count = (path) => seen.filter((p) => p === path).length;
  await runOn(p, () => fn({ page, seen, statuses, frames, sockets, roundTrip, count }));
}

const teamCollection = (id, name) => {
  const now = Date.now();
  return { id, workspace_id: 'local-default', parent_id: null, name, description: null, sort_order: 0, created_by: 'mate', visibility: 'team', created_at: now, updated_at: now, version: 3, deleted_at: null };
};

export const remoteModeTests = [
  {
    name: 'remote mode: local mode opens no socket and sends no check, with sync on in the engine',
    engine: 'running',
    run: (env) =>
      withTeam(env, (team) =>
        withRemotePage(env, 'local', async ({ page, statuses, sockets, roundTrip, count }) => {
          const firstLoad = ['/api/collections 200', '/api/requests 200', '/api/environments 200'];
          await env.waitFor(() => firstLoad.every((s) => statuses.includes(s)), 'the first load to be answered');
          await page.clock.runFor(65_000);
          await roundTrip();
          assert.deepEqual({ checks: count('/api/remote/status'), sockets: sockets.length, ws: count('/ws') }, { checks: 0, sockets: 0, ws: 0 });
          assert.equal(team.count('GET', '/api/v1/sync/pull'), 0, 'no probe reached the team server');
          // No user step raises the notice in local mode; set it to see the banner stays away.
          await page.evaluate(() => window.__ombrix.sync.setState({ hasRemoteUpdates: true }));
          await page.getByTestId('mode-badge').waitFor();
          assert.equal(await page.getByTestId('mode-badge').innerText(), 'Local (Offline)');
          assert.equal(await page.getByTestId('remote-banner').count(), 0);
          assert.equal(await page.getByTestId('sync-button').count(), 0);
        }),
      ),
  },
  {
    name: 'remote mode: checks every 30 s through the engine, relayed notices, refresh pulls the team\'s change, conflicts open the dialog',
    engine: 'running',
    run: (env) =>
      withTeam(env, (team) =>
        withRemotePage(env, 'cloud', async ({ page, statuses, frames, sockets, roundTrip, count }) => {
          const pulls = () => team.count('GET', '/api/v1/sync/pull');
          await env.waitFor(() => count('/api/remote/status') === 1 && sockets.length === 1, 'the first check and the socket');
          await env.waitFor(() => statuses.includes('/api/remote/status 200') && pulls() === 1, 'the check to reach the team server');
          assert.equal(sockets[0].url, 'ws://127.0.0.1:4040/ws');
          assert.deepEqual(team.calls.find((c) => c.path === '/api/v1/sync/pull').query, { workspace_id: 'local-default', since: '0' });
          assert.equal(await page.getByTestId('mode-badge').innerText(), 'Ombrix Cloud');
          assert.ok(await page.getByTestId('sync-button').isVisible());

          await page.clock.runFor(29_000);
          await roundTrip();
          assert.equal(count('/api/remote/status'), 1, 'no second check before 30 s');
          await page.clock.runFor(1_500);
          await env.waitFor(() => count('/api/remote/status') === 2 && pulls() === 2, 'the check after 30 s');
          assert.equal(await page.getByTestId('remote-banner').count(), 0, 'nothing new on the team server yet');

          // A teammate's change: the next check finds it and raises the banner.
          team.remote.collections.push(teamCollection('team-col-1', 'From the team'));
          await page.clock.runFor(30_000);
          await page.getByTestId('remote-banner').waitFor();
          assert.ok((await page.getByTestId('remote-banner').innerText()).includes('Perubahan baru tersedia di workspace ini.'));
          await page.getByRole('button', { name: 'Nanti' }).click();
          await page.getByTestId('remote-banner').waitFor({ state: 'detached' });

          // Realtime: the team server's message goes through the engine's relay to the page.
          assert.equal(team.push('{"event":"other"}'), 1);
          await env.waitFor(() => frames.includes('{"event":"other"}'), 'the relayed message on the page');
          await roundTrip();
          assert.equal(await page.getByTestId('remote-banner').count(), 0, 'another event raises nothing');
          team.push('{"event":"workspace_updated"}');
          await page.getByTestId('remote-banner').waitFor();

          // Refresh syncs through the engine and shows what the pull brought.
          assert.equal(await page.getByTestId('tree').getByText('From the team').count(), 0);
          await page.getByRole('button', { name: 'Refresh' }).click();
          await page.getByTestId('remote-banner').waitFor({ state: 'detached' });
          await page.getByTestId('tree').getByText('From the team').waitFor();
          assert.ok(statuses.includes('/api/sync/now 200'));

          // The header's Sync button syncs: the engine pulls again.
          const before = pulls();
          await page.getByTestId('sync-button').click();
          await env.waitFor(() => pulls() === before + 1, 'the header sync');

          // A local change the team server refuses: Refresh leaves the conflict dialog open.
          const local = await engineJson('POST', '/api/collections', { name: 'Edited here', workspace_id: 'local-default' });
          team.remote.conflicts = [{ kind: 'collection', id: local.id, name: 'Edited here', base_version: 0, server_version: 2 }];
          team.push('{"event":"workspace_updated"}');
          await page.getByTestId('remote-banner').waitFor();
          await page.getByRole('button', { name: 'Refresh' }).click();
          await page.getByTestId('dialog-conflicts').waitFor();
          assert.ok(statuses.includes('/api/sync/now 409'));
          assert.deepEqual((await engineJson('GET', '/api/sync/conflicts')).conflicts, team.remote.conflicts);
          const pushed = team.calls.filter((c) => c.path === '/api/v1/sync/push').at(-1);
          assert.ok(pushed.body.collections.some((c) => c.id === local.id), 'the push carried the local change');
          assert.deepEqual(await page.getByTestId('conflict-item').allInnerTexts(), ['Edited here\ncollection']);
          assert.ok(await page.getByTestId('remote-banner').isVisible(), 'the notice stays while conflicts are open');
          await page.getByTestId('dialog-conflicts').getByRole('button', { name: 'Decide later' }).click();
          assert.equal(await page.getByTestId('dialog-conflicts').count(), 0);

          // Back to local through the settings: the socket closes and checks stop.
          await page.getByTestId('settings-button').click();
          const settings = page.getByTestId('dialog-settings');
          await settings.getByTestId('settings-nav-sync').click();
          await settings.getByTestId('mode-card-local').click();
          await settings.getByText('Running in Local Mode').waitFor();
          assert.equal(await settings.getByTestId('mode-card-local').getAttribute('data-active'), 'true');
          await settings.getByRole('button', { name: 'Done' }).click();
          await settings.waitFor({ state: 'detached' });
          assert.equal(await page.getByTestId('mode-badge').innerText(), 'Local (Offline)');
          await env.waitFor(() => sockets[0].closed, 'the page socket to close');
          const checks = count('/api/remote/status');
          await page.clock.runFor(65_000);
          await roundTrip();
          assert.equal(count('/api/remote/status'), checks);
          assert.equal(sockets.length, 1);
          assert.equal(await page.getByTestId('sync-button').count(), 0);

          await engineJson('DELETE', `/api/collections/${encodeURIComponent(local.id)}`);
          await engineJson('DELETE', '/api/collections/team-col-1');
        }),
      ),
  },
  {
    name: 'remote mode: the production page keeps its stores off window',
    engine: 'running',
    run: async (env) => {
      const context = await env.browser.newContext();
      try {
        const page = await context.newPage();
        await page.goto(env.productionPageUrl);
        await page.getByTestId('app').waitFor();
        assert.equal(await page.evaluate(() => '__ombrix' in window), false);
      } finally {
        await context.close();
      }
    },
  },
];
