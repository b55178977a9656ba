import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Environment, EnvironmentVariable, HistoryEntry } from '../src/api/types';
import { fakeFetch, json, text, type SeenRequest } from './fakeFetch';

async function freshStores() {
  vi.resetModules();
  return {
    connection: await import('../src/stores/ConnectionStore'),
    env: await import('../src/stores/EnvironmentStore'),
    settings: await import('../src/stores/SettingsStore'),
    history: await import('../src/stores/HistoryStore'),
    sync: await import('../src/stores/SyncStore'),
    workspace: await import('../src/stores/WorkspaceStore'),
  };
}

describe('ConnectionStore', () => {
  it.each([
    [{}, 'local', 'http://localhost:8080'],
    [{ ombrix_mode: '', ombrix_server_url: '' }, 'local', 'http://localhost:8080'],
    [{ ombrix_mode: 'cloud', ombrix_server_url: 'http://srv:1' }, 'cloud', 'http://srv:1'],
    [{ ombrix_mode: 'onprem' }, 'onprem', 'http://localhost:8080'],
  ])('reads %j as mode %s and server %s', async (stored, mode, server) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const { connection } = await freshStores();
    expect(connection.useConnectionStore.getState()).toMatchObject({ mode, serverUrl: server, authToken: '', userEmail: '', userName: '' });
  });

  it('stores the token only sealed, and reads it back after a reload', async () => {
    const token = 'tok-Secret-1234567890';
    let { connection } = await freshStores();
    await connection.connectionReady;
    connection.useConnectionStore.getState().setAuth(token, 'a@b.test', 'Ann');
    await connection.tokenWritesSettled();
    const stored = localStorage.getItem('ombrix_auth_token')!;
    expect(stored).toBeTruthy();
    expect(stored).not.toContain(token);
    expect(stored).not.toContain(btoa(token));
    expect(stored).not.toContain(btoa(token).slice(0, 12));
    expect(localStorage.getItem('ombrix_user_email')).toBe('a@b.test');

    ({ connection } = await freshStores());
    await connection.connectionReady;
    expect(connection.useConnectionStore.getState()).toMatchObject({ authToken: token, userEmail: 'a@b.test', userName: 'Ann' });
  });

  it.each([
    ['clear text', 'plain-token'],
    ['Base64', btoa('plain-token')],
    ['tampered cipher text', 'TAMPER'],
  ])('treats a stored %s as no token', async (_n, value) => {
    let { connection } = await freshStores();
    connection.useConnectionStore.getState().setAuth('real-token', 'e', 'n');
    await connection.tokenWritesSettled();
    if (value === 'TAMPER') {
      const sealed = JSON.parse(localStorage.getItem('ombrix_auth_token')!);
      sealed.ct = sealed.ct.slice(0, -4) + (sealed.ct.endsWith('AAAA') ? 'BBBB' : 'AAAA');
      localStorage.setItem('ombrix_auth_token', JSON.stringify(sealed));
    } else {
      localStorage.setItem('ombrix_auth_token', value);
    }
    ({ connection } = await freshStores());
    await connection.connectionReady;
    expect(connection.useConnectionStore.getState().authToken).toBe('');
  });

  it('logout removes the session keys, also after a pending token write', async () => {
    const { connection } = await freshStores();
    const s = connection.useConnectionStore.getState();
    s.setAuth('t1', 'e', 'n');
    s.logout();
    await connection.tokenWritesSettled();
    for (const k of ['ombrix_auth_token', 'ombrix_user_email', 'ombrix_user_name']) expect(localStorage.getItem(k)).toBeNull();
    expect(connection.useConnectionStore.getState()).toMatchObject({ authToken: '', userEmail: '', userName: '' });
  });

  it('keeps the token in memory only when it cannot be protected', async () => {
    const { connection } = await freshStores();
    vi.spyOn(globalThis.crypto.subtle, 'encrypt').mockRejectedValue(new Error('no crypto'));
    connection.useConnectionStore.getState().setAuth('tok-x', 'e', 'n');
    await connection.tokenWritesSettled();
    expect(localStorage.getItem('ombrix_auth_token')).toBeNull();
    expect(connection.useConnectionStore.getState().authToken).toBe('tok-x');
  });

  it('setMode and setServerUrl store their keys', async () => {
    const { connection } = await freshStores();
    connection.useConnectionStore.getState().setMode('cloud');
    connection.useConnectionStore.getState().setServerUrl('http://x:1');
    expect(localStorage.getItem('ombrix_mode')).toBe('cloud');
    expect(localStorage.getItem('ombrix_server_url')).toBe('http://x:1');
  });
});

describe('SettingsStore', () => {
  it('lays the stored object over the defaults', async () => {
    localStorage.setItem('ombrix_global_settings', '{"timeout_ms":5000,"extra":1}');
    const { settings } = await freshStores();
    expect(settings.useSettingsStore.getState().settings).toEqual({ ...settings.defaultExecutionSettings, timeout_ms: 5000, extra: 1 });
  });

  it.each(['not json', '[1,2]', 'null'])('falls back to the defaults for %s', async (stored) => {
    localStorage.setItem('ombrix_global_settings', stored);
    const { settings } = await freshStores();
    expect(settings.useSettingsStore.getState().settings).toEqual(settings.defaultExecutionSettings);
  });

  it('updateSetting writes the whole object; a failed write is logged and the value kept', async () => {
    const { settings } = await freshStores();
    settings.useSettingsStore.getState().updateSetting('editor_font_size', 14);
    expect(JSON.parse(localStorage.getItem('ombrix_global_settings')!)).toMatchObject({ editor_font_size: 14, ssl_verification: true });
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    settings.useSettingsStore.getState().updateSetting('timeout_ms', 1000);
    expect(err).toHaveBeenCalledWith('Failed to save settings to localStorage', expect.any(Error));
    expect(settings.useSettingsStore.getState().settings.timeout_ms).toBe(1000);
  });

  it('resetSettings stores the defaults', async () => {
    localStorage.setItem('ombrix_global_settings', '{"timeout_ms":5000}');
    const { settings } = await freshStores();
    settings.useSettingsStore.getState().resetSettings();
    expect(JSON.parse(localStorage.getItem('ombrix_global_settings')!)).toEqual(settings.defaultExecutionSettings);
    expect(settings.useSettingsStore.getState().settings.timeout_ms).toBe(0);
  });
});

const env = (id: string, variables: EnvironmentVariable[] | string, is_active = 0): Environment => ({
  id,
  workspace_id: 'local-default',
  name: `Env ${id}`,
  variables: typeof variables === 'string' ? variables : JSON.stringify(variables),
  is_active,
});

describe('EnvironmentStore', () => {
  it.each<[string, EnvironmentVariable, string | undefined]>([
    ['current value wins', { key: 'k', value: 'a', current_value: 'c' }, 'c'],
    ['empty current value gives the value', { key: 'k', value: 'a', current_value: '' }, 'a'],
    ['then the initial value', { key: 'k', value: '', current_value: '', initial_value: 'i' }, 'i'],
    ['all missing gives empty', { key: 'k' }, ''],
    ['disabled is absent', { key: 'k', value: 'a', enabled: false }, undefined],
    ['empty key is absent', { key: '', value: 'a' }, undefined],
  ])('global variable: %s', async (_n, variable, expected) => {
    localStorage.setItem('ombrix_global_variables', JSON.stringify([variable]));
    const { env: m } = await freshStores();
    expect(m.useEnvironmentStore.getState().getInterpolatedVariables()['k']).toBe(expected);
  });

  it('lets the active environment win, and ignores an unparsable one', async () => {
    localStorage.setItem(
      'ombrix_global_variables',
      JSON.stringify([
        { key: 'base_url', value: 'g' },
        { key: 'only_g', value: '1' },
      ]),
    );
    const { env: m } = await freshStores();
    m.useEnvironmentStore.setState({ environments: [env('e1', [{ key: 'base_url', value: 'e' }])], activeEnvironmentId: 'e1' });
    expect(m.useEnvironmentStore.getState().getInterpolatedVariables()).toEqual({ base_url: 'e', only_g: '1' });
    m.useEnvironmentStore.setState({ environments: [env('e1', '{not json')] });
    expect(m.useEnvironmentStore.getState().getInterpolatedVariables()).toEqual({ base_url: 'g', only_g: '1' });
    expect(m.useEnvironmentStore.getState().getActiveVariables()).toEqual([]);
  });

  it('reads a non-list global value as no globals', async () => {
    localStorage.setItem('ombrix_global_variables', '{"key":"x"}');
    const { env: m } = await freshStores();
    expect(m.useEnvironmentStore.getState().globals).toEqual([]);
  });

  it('loadEnvironments takes the first environment with is_active 1; a failure empties the list', async () => {
    const { env: m } = await freshStores();
    fakeFetch(() => json(200, [env('a', []), env('b', [], 1), env('c', [], 1)]));
    await m.useEnvironmentStore.getState().loadEnvironments();
    expect(m.useEnvironmentStore.getState().activeEnvironmentId).toBe('b');
    fakeFetch(() => text(500, ''));
    await m.useEnvironmentStore.getState().loadEnvironments();
    expect(m.useEnvironmentStore.getState()).toMatchObject({ environments: [], activeEnvironmentId: 'b' });
  });

  function engineWithEnvs(initial: Environment[]) {
    let envs = initial;
    const seen = fakeFetch((r: SeenRequest) => {
      if (r.method === 'GET') return json(200, envs);
      if (r.method === 'POST' && r.url.endsWith('/api/environments')) {
        const body = JSON.parse(r.body!);
        envs = envs.map((e) => (e.id === body.id ? { ...e, ...body } : e));
        return json(200, { id: body.id, status: 'ok' });
      }
      return json(200, {});
    });
    return { seen, envs: () => envs };
  }

  it('updateVariable on an existing key replaces its value, and appends a new key', async () => {
    const { env: m } = await freshStores();
    const e = engineWithEnvs([env('e1', [{ key: 'token', value: 'v', current_value: 'old', enabled: false, is_secret: true }], 1)]);
    await m.useEnvironmentStore.getState().loadEnvironments();
    await m.useEnvironmentStore.getState().updateVariable('token', 'new');
    await m.useEnvironmentStore.getState().updateVariable('fresh', 'x');
    expect(m.useEnvironmentStore.getState().getInterpolatedVariables()).toEqual({ token: 'new', fresh: 'x' });
    expect(JSON.parse(e.envs()[0].variables)).toEqual([
      { key: 'token', value: 'new', current_value: 'new', enabled: true, is_secret: true },
      { key: 'fresh', value: 'x', enabled: true, is_secret: false },
    ]);
    const post = e.seen.find((r) => r.method === 'POST')!;
    expect(JSON.parse(post.body!)).toMatchObject({ id: 'e1', workspace_id: 'local-default', name: 'Env e1', is_active: 1 });
  });

  it('updateVariable without an active environment sends nothing', async () => {
    const { env: m } = await freshStores();
    const seen = fakeFetch(() => json(200, {}));
    await m.useEnvironmentStore.getState().updateVariable('k', 'v');
    expect(seen).toHaveLength(0);
  });

  it('choosing no environment posts the active one back with is_active 0', async () => {
    const { env: m } = await freshStores();
    const e = engineWithEnvs([env('e1', [], 1)]);
    await m.useEnvironmentStore.getState().loadEnvironments();
    await m.useEnvironmentStore.getState().setActiveEnvironment(null);
    expect(e.envs()[0].is_active).toBe(0);
    expect(m.useEnvironmentStore.getState().activeEnvironmentId).toBeNull();
  });

  it('a failed activation ends the action with its error and changes nothing', async () => {
    const { env: m } = await freshStores();
    m.useEnvironmentStore.setState({ environments: [env('e1', [], 1)], activeEnvironmentId: 'e1' });
    fakeFetch(() => text(404, ''));
    await expect(m.useEnvironmentStore.getState().setActiveEnvironment('e2')).rejects.toThrow('Failed to activate environment');
    expect(m.useEnvironmentStore.getState().activeEnvironmentId).toBe('e1');
  });

  it('updateGlobalVariable works without an active environment and stores the list', async () => {
    const { env: m } = await freshStores();
    m.useEnvironmentStore.getState().updateGlobalVariable('g', '1');
    m.useEnvironmentStore.getState().updateGlobalVariable('g', '2');
    expect(JSON.parse(localStorage.getItem('ombrix_global_variables')!)).toEqual([
      { key: 'g', value: '2', current_value: '2', enabled: true, is_secret: false },
    ]);
  });
});

describe('WorkspaceStore', () => {
  it('loadData keeps both lists and says why when either read fails; the next good read clears the reason', async () => {
    const { workspace } = await freshStores();
    const shown = { collections: [{ id: 'c', workspace_id: 'w', name: 'c' }], requests: [{ id: 'r', name: 'r' } as never] };
    workspace.useWorkspaceStore.setState(shown);
    fakeFetch((r) => (r.url.includes('/api/requests') ? text(500, '') : json(200, [{ id: 'c2', name: 'x' }])));
    await workspace.useWorkspaceStore.getState().loadData();
    expect(workspace.useWorkspaceStore.getState()).toMatchObject({ ...shown, loadError: 'Failed to fetch requests' });
    fakeFetch(() => 'network-error');
    await workspace.useWorkspaceStore.getState().loadData();
    expect(workspace.useWorkspaceStore.getState()).toMatchObject({ ...shown, loadError: expect.stringMatching(/^The engine is not reachable/) });
    fakeFetch((r) => json(200, [{ id: r.url.includes('/api/requests') ? 'r2' : 'c2', name: 'x' }]));
    await workspace.useWorkspaceStore.getState().loadData();
    expect(workspace.useWorkspaceStore.getState()).toMatchObject({ collections: [{ id: 'c2' }], requests: [{ id: 'r2' }], loadError: null });
  });

  it('loadData asks for the request list without bodies', async () => {
    const { workspace } = await freshStores();
    const seen = fakeFetch(() => json(200, []));
    await workspace.useWorkspaceStore.getState().loadData();
    expect(seen.map((r) => r.url).find((u) => u.includes('/api/requests'))).toContain('summary=true');
  });

  it("loadData keeps the engine's word that its file is damaged, also when the lists fail", async () => {
    const { workspace } = await freshStores();
    const said = 'The database file /home/u/.ombrix/ombrix.db is damaged (database disk image is malformed): changes are refused';
    fakeFetch((r) => (r.url.endsWith('/health') ? json(200, { database_error: said, service: 'x', status: 'healthy' }) : json(500, { error: 'malformed' })));
    await workspace.useWorkspaceStore.getState().loadData();
    await vi.waitFor(() => expect(workspace.useWorkspaceStore.getState().databaseError).toBe(said));
    fakeFetch((r) => (r.url.endsWith('/health') ? json(200, { service: 'x', status: 'healthy' }) : json(200, [])));
    await workspace.useWorkspaceStore.getState().loadData();
    await vi.waitFor(() => expect(workspace.useWorkspaceStore.getState().databaseError).toBeNull());
  });

  it('fullRequest reads a summary row by its id, and leaves a full record alone', async () => {
    const { workspace } = await freshStores();
    const texts = { headers: '{}', params: '{}', body_type: 'raw', auth: '{"type":"none"}', settings: '{}' };
    const full = { id: 'r', workspace_id: 'w', name: 'r', ...texts, body: '{"a":1}', pre_request_script: 'pre()', test_script: 'test()' } as never;
    const seen = fakeFetch(() => json(200, [full]));
    expect(await workspace.fullRequest({ id: 'r', workspace_id: 'w', name: 'r' } as never)).toEqual(full);
    expect(seen.map((r) => r.url)).toEqual(['http://127.0.0.1:4040/api/requests?workspace_id=w&id=r']);
    expect(await workspace.fullRequest(full)).toBe(full);
    expect(seen).toHaveLength(1);
    fakeFetch(() => json(200, []));
    expect(await workspace.fullRequest({ id: 'gone', name: 'g' } as never)).toBeUndefined();
  });

  it('fullRequests keeps the given order and drops what the engine no longer has', async () => {
    const { workspace } = await freshStores();
    const texts = { headers: '{}', params: '{}', body_type: 'raw', auth: '{"type":"none"}', settings: '{}' };
    const full = (id: string) => ({ id, name: id, ...texts, body: 'b-' + id, pre_request_script: '', test_script: '' });
    const seen = fakeFetch(() => json(200, [full('a'), full('b'), full('c')]));
    const got = await workspace.fullRequests([{ id: 'c', name: 'c' }, { id: 'x', name: 'x' }, full('a')] as never);
    expect(got.map((r) => [r.id, r.body])).toEqual([
      ['c', 'b-c'],
      ['a', 'b-a'],
    ]);
    expect(seen.map((r) => r.url)).toEqual(['http://127.0.0.1:4040/api/requests?workspace_id=local-default']);
    const already = [full('a')] as never[];
    expect(await workspace.fullRequests(already)).toBe(already);
  });

  it('the store updateCollection passes a failure on; renameCollection catches it', async () => {
    const { workspace } = await freshStores();
    fakeFetch(() => text(500, ''));
    await expect(workspace.useWorkspaceStore.getState().updateCollection('c', { name: 'n' })).rejects.toThrow('Failed to update collection');
    await expect(workspace.useWorkspaceStore.getState().renameCollection('c', 'n')).resolves.toBeUndefined();
  });

  it('collects a folder tree depth first, each folder once', async () => {
    const { workspace } = await freshStores();
    const c = (id: string, parent_id: string | null) => ({ id, parent_id, workspace_id: 'w', name: id });
    const r = (id: string, collection_id: string) => ({ id, collection_id }) as never;
    const cols = [c('root', null), c('b', 'root'), c('a', 'root'), c('a1', 'a'), c('loop', 'loop')];
    const reqs = [r('r-a1', 'a1'), r('r-root1', 'root'), r('r-b', 'b'), r('r-a', 'a'), r('r-root2', 'root'), r('other', 'x')];
    expect(workspace.requestsInTree(cols, reqs, 'root').map((x) => x.id)).toEqual(['r-root1', 'r-root2', 'r-b', 'r-a', 'r-a1']);
    expect(workspace.requestsInTree(cols, reqs, 'loop')).toEqual([]);
    // Two folders naming each other as parent: each is visited once, from either end.
    const pair = [c('p', 'q'), c('q', 'p')];
    const pairReqs = [r('in-p', 'p'), r('in-q', 'q')];
    expect(workspace.requestsInTree(pair, pairReqs, 'p').map((x) => x.id)).toEqual(['in-p', 'in-q']);
    expect(workspace.requestsInTree(pair, pairReqs, 'q').map((x) => x.id)).toEqual(['in-q', 'in-p']);
  });
});

describe('HistoryStore', () => {
  const h = (id: string, daysAgo: number, method = 'GET', name: string | null = null): HistoryEntry => {
    const d = new Date();
    d.setHours(12, 0, 0, 0);
    d.setDate(d.getDate() - daysAgo);
    return { id, method, url: `http://x.test/${id}`, name, status_code: 200, duration_ms: 1, response_size_bytes: 1, executed_at: d.getTime() };
  };

  it('groups by day in list order with Today, Yesterday and a date', async () => {
    const { history } = await freshStores();
    const list = [h('a', 0), h('b', 0), h('c', 1), h('d', 40)];
    const groups = history.groupHistory(list, '');
    expect(groups.map((g) => g.entries.map((e) => e.id))).toEqual([['a', 'b'], ['c'], ['d']]);
    expect(groups[0].label).toBe('Today');
    expect(groups[1].label).toBe('Yesterday');
    expect(groups[2].label).toMatch(/^[A-Z][a-z]{2} \d{1,2}, \d{4}$/);
  });

  it('filters by method, URL and name', async () => {
    const { history } = await freshStores();
    const list = [h('a', 0, 'POST'), h('b', 0, 'GET', 'Posting'), h('c', 0, 'GET')];
    expect(history.groupHistory(list, '  post ').flatMap((g) => g.entries.map((e) => e.id))).toEqual(['a', 'b']);
    expect(history.groupHistory(list, 'x.test/c').flatMap((g) => g.entries.map((e) => e.id))).toEqual(['c']);
  });

  it('logs failures with their texts and keeps going', async () => {
    const { history } = await freshStores();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    history.useHistoryStore.setState({ history: [h('a', 0)] });
    fakeFetch(() => text(500, ''));
    await history.useHistoryStore.getState().deleteHistoryItem('a');
    await history.useHistoryStore.getState().clearAllHistory();
    expect(history.useHistoryStore.getState().history).toHaveLength(1);
    await history.useHistoryStore.getState().loadHistory();
    // A failed read keeps what was shown and says why.
    expect(history.useHistoryStore.getState()).toMatchObject({ history: [{ id: 'a' }], loadError: 'Failed to fetch history' });
    expect(err.mock.calls.map((c) => c[0])).toEqual(['Failed to delete history item:', 'Failed to clear history:', 'Failed to load history:']);
    fakeFetch(() => json(200, [h('b', 0)]));
    await history.useHistoryStore.getState().loadHistory();
    expect(history.useHistoryStore.getState()).toMatchObject({ history: [{ id: 'b' }], loadError: null });
  });

  it("setSearch reloads with the search text, without the rows' bodies", async () => {
    const { history } = await freshStores();
    const seen = fakeFetch(() => json(200, []));
    await history.useHistoryStore.getState().setSearch('abc');
    expect(seen).toHaveLength(1);
    expect(seen[0].url).toContain('search=abc');
    expect(seen[0].url).toContain('summary=true');
  });

  it('shows only the answer to the text in the box when a slow search is overtaken', async () => {
    const { history } = await freshStores();
    const held: { search: string; release: () => void }[] = [];
    fakeFetch((r) => {
      const search = new URL(r.url).searchParams.get('search') ?? '';
      const rows = search === 'orders' ? [h('orders-row', 0)] : [];
      return new Promise((resolve) => held.push({ search, release: () => resolve(json(200, rows)) }));
    });
    const store = history.useHistoryStore.getState();
    // "orders", then "X", then Backspace: three reads in flight at once.
    const done: Promise<void>[] = [];
    for (const [i, text] of ['orders', 'ordersX', 'orders'].entries()) {
      done.push(store.setSearch(text));
      await vi.waitFor(() => expect(held).toHaveLength(i + 1));
    }
    expect(held.map((x) => x.search)).toEqual(['orders', 'ordersX', 'orders']);
    held[2].release();
    await done[2];
    expect(history.useHistoryStore.getState().history.map((e) => e.id)).toEqual(['orders-row']);
    // The slow answers arrive last, and change nothing.
    held[0].release();
    await done[0];
    held[1].release();
    await Promise.all(done);
    expect(history.useHistoryStore.getState().history.map((e) => e.id)).toEqual(['orders-row']);
    expect(history.useHistoryStore.getState().search).toBe('orders');
  });

  it('a burst of keystrokes sends one search, for the last text', async () => {
    const { history } = await freshStores();
    const seen = fakeFetch(() => json(200, []));
    const store = history.useHistoryStore.getState();
    await Promise.all(['o', 'or', 'ord'].map((t) => store.setSearch(t)));
    expect(seen.map((r) => new URL(r.url).searchParams.get('search'))).toEqual(['ord']);
  });
});

describe('SyncStore', () => {
  it('checkRemote called twice at once asks the engine once', async () => {
    const { sync } = await freshStores();
    let release!: () => void;
    const seen = fakeFetch(() => new Promise((res) => (release = () => res(json(200, { has_updates: true })))));
    const a = sync.useSyncStore.getState().checkRemote();
    const b = sync.useSyncStore.getState().checkRemote();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await Promise.all([a, b]);
    expect(seen).toHaveLength(1);
    expect(sync.useSyncStore.getState()).toMatchObject({ hasRemoteUpdates: true, isChecking: false });
  });

  it('a sync refused with conflicts reads them; another failure is kept as the error; a good one clears both', async () => {
    const { sync } = await freshStores();
    const seen = fakeFetch((r) =>
      r.url.endsWith('/api/sync/now') ? json(500, { error: 'push failed with status 500: x' }) : json(200, { conflicts: [{ id: 'old' }] }),
    );
    await sync.useSyncStore.getState().syncNow();
    expect(sync.useSyncStore.getState()).toMatchObject({ conflicts: [], syncError: 'push failed with status 500: x', conflictRound: 0, isSyncing: false });
    expect(seen.map((r) => new URL(r.url).pathname)).toEqual(['/api/sync/now']);
    fakeFetch((r) => (r.url.endsWith('/api/sync/now') ? json(409, { error: 'conflict', conflicts: [{ id: 'x' }] }) : json(200, { conflicts: [{ id: 'x' }] })));
    await sync.useSyncStore.getState().syncNow();
    expect(sync.useSyncStore.getState()).toMatchObject({ conflicts: [{ id: 'x' }], syncError: null, conflictRound: 1, isSyncing: false });
    sync.useSyncStore.setState({ hasRemoteUpdates: true });
    fakeFetch(() => json(200, {}));
    await sync.useSyncStore.getState().syncNow();
    expect(sync.useSyncStore.getState()).toMatchObject({ conflicts: [], hasRemoteUpdates: false });
  });

  it('a notice of remote changes that comes while a sync runs stays after it', async () => {
    const { sync } = await freshStores();
    let release!: () => void;
    fakeFetch((r) => (r.url.endsWith('/api/sync/now') ? new Promise((res) => (release = () => res(json(200, {})))) : json(200, { has_updates: true })));
    sync.useSyncStore.setState({ hasRemoteUpdates: true });
    const running = sync.useSyncStore.getState().syncNow();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    await sync.useSyncStore.getState().checkRemote();
    release();
    await running;
    expect(sync.useSyncStore.getState()).toMatchObject({ hasRemoteUpdates: true, isSyncing: false });
    // With nothing new meanwhile, the next sync clears it.
    fakeFetch(() => json(200, {}));
    await sync.useSyncStore.getState().syncNow();
    expect(sync.useSyncStore.getState().hasRemoteUpdates).toBe(false);
  });

  // A notice that comes while the choice is sent, by the probe or by the realtime socket, may be
  // about a change the server took after it: it stays. Without one, the resolution clears it.
  it.each([
    ['a remote check', 'mine'],
    ['a realtime message', 'server'],
  ] as const)('a notice from %s while conflicts are resolved (%s) stays after it', async (via, strategy) => {
    const { sync } = await freshStores();
    const sockets: { onmessage: ((ev: { data: unknown }) => void) | null }[] = [];
    vi.stubGlobal(
      'WebSocket',
      Object.assign(
        function (this: (typeof sockets)[number]) {
          this.onmessage = null;
          sockets.push(this);
        },
        { CONNECTING: 0, OPEN: 1 },
      ),
    );
    let release!: () => void;
    const seen = fakeFetch((r) =>
      r.url.endsWith('/api/sync/resolve') ? new Promise((res) => (release = () => res(json(200, {})))) : json(200, { has_updates: true }),
    );
    sync.useSyncStore.setState({ hasRemoteUpdates: true, conflicts: [{ id: 'c' } as never] });
    const resolving = sync.useSyncStore.getState().resolveConflict(strategy);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    if (via === 'a remote check') await sync.useSyncStore.getState().checkRemote();
    else {
      sync.useSyncStore.getState().connectRealtime();
      sockets[0].onmessage?.({ data: '{"event":"workspace_updated"}' });
    }
    release();
    await resolving;
    expect(sync.useSyncStore.getState()).toMatchObject({ hasRemoteUpdates: true, conflicts: [], isSyncing: false });
    expect(JSON.parse(seen.find((r) => r.url.endsWith('/api/sync/resolve'))!.body!)).toEqual({ strategy });
    // With nothing new meanwhile, the next resolution clears it.
    fakeFetch(() => json(200, {}));
    await sync.useSyncStore.getState().resolveConflict(strategy);
    expect(sync.useSyncStore.getState().hasRemoteUpdates).toBe(false);
    sync.useSyncStore.getState().disconnectRealtime();
  });

  it('resolveConflict passes a failure on and clears isSyncing', async () => {
    const { sync } = await freshStores();
    fakeFetch(() => text(500, ''));
    await expect(sync.useSyncStore.getState().resolveConflict('mine')).rejects.toThrow('Failed to resolve conflicts');
    expect(sync.useSyncStore.getState().isSyncing).toBe(false);
  });

  describe('realtime socket', () => {
    class FakeSocket {
      static CONNECTING = 0;
      static OPEN = 1;
      static CLOSING = 2;
      static CLOSED = 3;
      static made: FakeSocket[] = [];
      readyState = 0;
      onmessage: ((ev: { data: unknown }) => void) | null = null;
      onerror: (() => void) | null = null;
      onclose: (() => void) | null = null;
      constructor(
        public url: string,
        public protocols?: unknown,
      ) {
        FakeSocket.made.push(this);
      }
      close() {
        if (this.readyState === 3) return;
        this.readyState = 3;
        this.onclose?.();
      }
    }

    beforeEach(() => {
      FakeSocket.made = [];
      vi.stubGlobal('WebSocket', FakeSocket);
      vi.useFakeTimers();
    });

    it('raises the notice only for workspace_updated', async () => {
      const { sync } = await freshStores();
      const s = sync.useSyncStore;
      s.getState().connectRealtime();
      s.getState().connectRealtime();
      expect(FakeSocket.made).toHaveLength(1);
      expect(FakeSocket.made[0].url).toBe('ws://127.0.0.1:4040/ws');
      expect(FakeSocket.made[0].protocols).toBeUndefined();
      const ws = FakeSocket.made[0];
      ws.onmessage?.({ data: '{"event":"other"}' });
      ws.onmessage?.({ data: 'plain text' });
      expect(s.getState().hasRemoteUpdates).toBe(false);
      ws.onmessage?.({ data: '{"event":"workspace_updated"}' });
      expect(s.getState().hasRemoteUpdates).toBe(true);
    });

    it('reopens a closed socket after 3000 ms, but not after disconnect', async () => {
      const { sync } = await freshStores();
      const s = sync.useSyncStore;
      s.getState().connectRealtime();
      FakeSocket.made[0].onerror?.();
      expect(FakeSocket.made[0].readyState).toBe(3);
      vi.advanceTimersByTime(2999);
      expect(FakeSocket.made).toHaveLength(1);
      vi.advanceTimersByTime(1);
      expect(FakeSocket.made).toHaveLength(2);
      FakeSocket.made[1].close();
      s.getState().disconnectRealtime();
      vi.advanceTimersByTime(10_000);
      expect(FakeSocket.made).toHaveLength(2);
      expect(s.getState().realtimeEnabled).toBe(false);
    });

    it('a close of a replaced socket changes nothing', async () => {
      const { sync } = await freshStores();
      const s = sync.useSyncStore;
      s.getState().connectRealtime();
      const first = FakeSocket.made[0];
      first.readyState = 2; // closing, so a new socket may be opened
      s.getState().connectRealtime();
      expect(FakeSocket.made).toHaveLength(2);
      first.readyState = 1;
      first.close();
      vi.advanceTimersByTime(5000);
      expect(FakeSocket.made).toHaveLength(2);
    });

    it('does not retry when the socket cannot be created', async () => {
      let attempts = 0;
      vi.stubGlobal(
        'WebSocket',
        Object.assign(
          function () {
            attempts += 1;
            throw new Error('blocked');
          },
          { CONNECTING: 0, OPEN: 1 },
        ),
      );
      const { sync } = await freshStores();
      sync.useSyncStore.getState().connectRealtime();
      expect(attempts).toBe(1);
      vi.advanceTimersByTime(10_000);
      expect(attempts).toBe(1);
      expect(sync.useSyncStore.getState().realtimeEnabled).toBe(true);
    });
  });
});

describe('history reload keeps unchanged entries', () => {
  // Each change a reload can bring: a held entry must not stand in for a row that differs in any
  // field, one the engine added or one it left out (a list row against a full one included).
  const base = {
    id: 'a',
    workspace_id: 'w',
    request_id: null,
    name: 'Orders',
    method: 'GET',
    url: 'http://h/a',
    status_code: 200,
    duration_ms: 5,
    response_size_bytes: 9,
    executed_at: 1000,
  };
  const { name: _unnamed, ...withoutName } = base;
  it.each([
    ['another name', { ...base, name: 'Renamed' }],
    ['another method', { ...base, method: 'POST' }],
    ['another URL', { ...base, url: 'http://h/b' }],
    ['another status', { ...base, status_code: 0 }],
    ['another time taken', { ...base, duration_ms: 6 }],
    ['another size', { ...base, response_size_bytes: 0 }],
    ['another time sent', { ...base, executed_at: 1001 }],
    ['another saved request', { ...base, request_id: 'r1' }],
    ['a field more', { ...base, body_truncated: true }],
    ['the full row of a list row', { ...base, response_body: '{}', headers: '{}' }],
    ['a field fewer', withoutName],
  ])('takes the new row, not the held one, for %s', async (_what, changed) => {
    const { keepSameEntries } = await import('../src/stores/HistoryStore');
    const held = [{ ...base } as HistoryEntry, { ...base, id: 'b' } as HistoryEntry];
    const next = keepSameEntries(held, [changed as HistoryEntry, { ...base, id: 'b' } as HistoryEntry]);
    expect(next[0]).toBe(changed);
    expect(next[0]).toEqual(changed);
    expect(next[1]).toBe(held[1]);
    // The other way round too: what was held has the field, what came does not, or the reverse.
    const back = keepSameEntries([changed as HistoryEntry], [{ ...base } as HistoryEntry]);
    expect(back[0]).toEqual(base);
    expect(back[0]).not.toBe(changed);
  });

  it('gives back the held object for an entry whose fields did not change, and the new one otherwise', async () => {
    const { keepSameEntries } = await import('../src/stores/HistoryStore');
    const row = (id: string, status_code = 200) =>
      ({
        id,
        workspace_id: 'w',
        method: 'GET',
        url: `http://h/${id}`,
        status_code,
        duration_ms: 1,
        executed_at: 1,
      }) as unknown as import('../src/api/types').HistoryEntry;
    const held = [row('a'), row('b'), row('c')];
    const next = keepSameEntries(held, [row('new'), row('a'), row('b', 500), row('c')]);
    expect(next.map((e) => e.id)).toEqual(['new', 'a', 'b', 'c']);
    expect(next[1]).toBe(held[0]);
    expect(next[2]).not.toBe(held[1]);
    expect(next[2].status_code).toBe(500);
    expect(next[3]).toBe(held[2]);
  });
});

describe('engine restarts', () => {
  it('a health answer with another instance id than before tells the restart listeners, once per change', async () => {
    vi.resetModules();
    const status = await import('../src/api/EngineStatusStore');
    const restarts: number[] = [];
    status.onEngineRestart(() => restarts.push(1));
    for (const id of ['one', 'one', undefined, '', 'two', 'two', 'one']) status.noteEngineInstance(id);
    expect(restarts.length).toBe(2);
  });

  it('the engine client notes the instance id of every health answer it reads', async () => {
    vi.resetModules();
    let id = 'first';
    fakeFetch((r) => (r.url.endsWith('/health') ? json(200, { instance_id: id, service: 'x', status: 'healthy' }) : json(200, [])));
    const status = await import('../src/api/EngineStatusStore');
    const { EngineApi } = await import('../src/api/EngineApi');
    const restarts: string[] = [];
    status.onEngineRestart(() => restarts.push(id));
    await EngineApi.checkEngineHealth();
    await EngineApi.getDatabaseError();
    id = 'second';
    expect(await EngineApi.getDatabaseError()).toBeUndefined();
    expect(await EngineApi.checkEngineHealth()).toBe(true);
    expect(restarts).toEqual(['second']);
  });
});
