import { ENGINE_UNREACHABLE, onEngineBack, useEngineStatusStore } from '../src/api/EngineStatusStore';
import { describe, expect, it, vi } from 'vitest';
import { EngineApi } from '../src/api/EngineApi';
import type { SavedRequest } from '../src/api/types';
import { fakeFetch, json, text } from './fakeFetch';

const E = 'http://127.0.0.1:4040';
const S = 'http://team.test:9000';
const req = { id: '', name: 'r' } as unknown as SavedRequest;

type Call = [string, () => Promise<unknown>, string, string, unknown];

// method name, invocation, HTTP method, full URL, JSON body (undefined: no body)
const calls: Call[] = [
  ['checkEngineHealth', () => EngineApi.checkEngineHealth(), 'GET', `${E}/health`, undefined],
  ['getWorkspaces', () => EngineApi.getWorkspaces(), 'GET', `${E}/api/workspaces`, undefined],
  ['getCollections', () => EngineApi.getCollections('local-default'), 'GET', `${E}/api/collections?workspace_id=local-default`, undefined],
  ['createCollection', () => EngineApi.createCollection('n', 'w', 'p'), 'POST', `${E}/api/collections`, { name: 'n', workspace_id: 'w', parent_id: 'p' }],
  ['updateCollection', () => EngineApi.updateCollection('c1', { description: 'd' }), 'PUT', `${E}/api/collections/c1`, { description: 'd' }],
  ['renameCollection', () => EngineApi.renameCollection('c1', 'x'), 'PUT', `${E}/api/collections/c1`, { name: 'x' }],
  ['deleteCollection', () => EngineApi.deleteCollection('c1'), 'DELETE', `${E}/api/collections/c1`, undefined],
  ['cloneCollection', () => EngineApi.cloneCollection('c1'), 'POST', `${E}/api/collections/c1/clone`, undefined],
  ['toggleCollectionFavorite', () => EngineApi.toggleCollectionFavorite('c1'), 'POST', `${E}/api/collections/c1/favorite`, undefined],
  ['getCollectionAccess', () => EngineApi.getCollectionAccess('c1'), 'GET', `${E}/api/collections/c1/access`, undefined],
  [
    'updateCollectionAccess',
    () => EngineApi.updateCollectionAccess('c1', 'restricted', []),
    'PUT',
    `${E}/api/collections/c1/access`,
    { visibility: 'restricted', members: [] },
  ],
  ['getRequests', () => EngineApi.getRequests('local-default'), 'GET', `${E}/api/requests?workspace_id=local-default`, undefined],
  ['getRequests(summary)', () => EngineApi.getRequests('w', true), 'GET', `${E}/api/requests?workspace_id=w&summary=true`, undefined],
  ['getRequest', () => EngineApi.getRequest('w', 'r 1'), 'GET', `${E}/api/requests?workspace_id=w&id=r+1`, undefined],
  ['saveRequest', () => EngineApi.saveRequest(req), 'POST', `${E}/api/requests`, { id: '', name: 'r' }],
  ['saveRequestUnread', () => EngineApi.saveRequestUnread(req), 'POST', `${E}/api/requests`, { id: '', name: 'r' }],
  ['renameRequest', () => EngineApi.renameRequest('r1', 'x'), 'PATCH', `${E}/api/requests/r1/rename`, { name: 'x' }],
  ['deleteRequest', () => EngineApi.deleteRequest('r1'), 'DELETE', `${E}/api/requests/r1`, undefined],
  ['cloneRequest', () => EngineApi.cloneRequest('r1'), 'POST', `${E}/api/requests/r1/clone`, undefined],
  ['toggleRequestFavorite', () => EngineApi.toggleRequestFavorite('r1'), 'POST', `${E}/api/requests/r1/favorite`, undefined],
  ['executeRequest', () => EngineApi.executeRequest({ url: 'u' }), 'POST', `${E}/api/requests/execute`, { url: 'u' }],
  ['getCookies', () => EngineApi.getCookies(), 'GET', `${E}/api/cookies`, undefined],
  [
    'getCookies(url,domain)',
    () => EngineApi.getCookies('http://a.test/x?y=1', 'a.test'),
    'GET',
    `${E}/api/cookies?url=http%3A%2F%2Fa.test%2Fx%3Fy%3D1&domain=a.test`,
    undefined,
  ],
  [
    'addOrUpdateCookie',
    () => EngineApi.addOrUpdateCookie({ Name: 'n', Value: 'v', Domain: 'd', HttpOnly: true }),
    'POST',
    `${E}/api/cookies`,
    { name: 'n', value: 'v', domain: 'd', path: '/', secure: false, http_only: true },
  ],
  [
    'addOrUpdateCookie with its expiry',
    () => EngineApi.addOrUpdateCookie({ name: 'n', value: 'v', domain: 'd', expires: '2030-01-02T03:04:05Z' }),
    'POST',
    `${E}/api/cookies`,
    { name: 'n', value: 'v', domain: 'd', path: '/', secure: false, http_only: false, expires: '2030-01-02T03:04:05Z' },
  ],
  ['deleteCookie', () => EngineApi.deleteCookie('a.test', 'sid', '/p'), 'DELETE', `${E}/api/cookies?domain=a.test&name=sid&path=%2Fp`, undefined],
  ['clearCookies', () => EngineApi.clearCookies(), 'DELETE', `${E}/api/cookies?clear_all=true`, undefined],
  ['getHistory', () => EngineApi.getHistory('local-default'), 'GET', `${E}/api/history?workspace_id=local-default&limit=100`, undefined],
  ['getHistory(search, 0)', () => EngineApi.getHistory('w', 'a b&c', 0), 'GET', `${E}/api/history?workspace_id=w&search=a+b%26c`, undefined],
  ['getHistory(summary)', () => EngineApi.getHistory('w', 'x', 100, true), 'GET', `${E}/api/history?workspace_id=w&search=x&limit=100&summary=true`, undefined],
  ['getHistoryEntry', () => EngineApi.getHistoryEntry('w', 'h&1'), 'GET', `${E}/api/history?workspace_id=w&id=h%261`, undefined],
  ['deleteHistoryItem', () => EngineApi.deleteHistoryItem('h1'), 'DELETE', `${E}/api/history/h1`, undefined],
  ['clearHistory', () => EngineApi.clearHistory('w'), 'DELETE', `${E}/api/history?workspace_id=w`, undefined],
  ['getEnvironments', () => EngineApi.getEnvironments('w'), 'GET', `${E}/api/environments?workspace_id=w`, undefined],
  [
    'saveEnvironment',
    () => EngineApi.saveEnvironment({ workspace_id: 'w', name: 'n', variables: '[]', is_active: 0 }),
    'POST',
    `${E}/api/environments`,
    { workspace_id: 'w', name: 'n', variables: '[]', is_active: 0 },
  ],
  ['deleteEnvironment', () => EngineApi.deleteEnvironment('e1'), 'DELETE', `${E}/api/environments/e1`, undefined],
  ['activateEnvironment', () => EngineApi.activateEnvironment('e1', 'w'), 'POST', `${E}/api/environments/e1/activate?workspace_id=w`, undefined],
  [
    'updateSyncConfig',
    () => EngineApi.updateSyncConfig({ mode: 'cloud', server_url: 's', auth_token: 't', workspace_id: 'w' }),
    'POST',
    `${E}/api/config/sync`,
    { mode: 'cloud', server_url: 's', auth_token: 't', workspace_id: 'w' },
  ],
  ['triggerSyncNow', () => EngineApi.triggerSyncNow(), 'POST', `${E}/api/sync/now`, undefined],
  ['getRemoteStatus', () => EngineApi.getRemoteStatus(), 'GET', `${E}/api/remote/status`, undefined],
  ['getConflicts', () => EngineApi.getConflicts(), 'GET', `${E}/api/sync/conflicts`, undefined],
  ['resolveConflicts', () => EngineApi.resolveConflicts('mine'), 'POST', `${E}/api/sync/resolve`, { strategy: 'mine' }],
  ['getServerAuthConfig', () => EngineApi.getServerAuthConfig(S), 'GET', `${S}/api/v1/auth/config`, undefined],
  ['serverLogin', () => EngineApi.serverLogin(S, 'a@b', 'pw'), 'POST', `${S}/api/v1/auth/login`, { email: 'a@b', password: 'pw' }],
  ['serverLdapLogin', () => EngineApi.serverLdapLogin(S, 'u', 'pw'), 'POST', `${S}/api/v1/auth/ldap`, { username: 'u', password: 'pw' }],
  ['serverRegister', () => EngineApi.serverRegister(S, 'a@b', 'pw', 'N'), 'POST', `${S}/api/v1/auth/register`, { email: 'a@b', password: 'pw', name: 'N' }],
  ['getMockServers', () => EngineApi.getMockServers(), 'GET', `${E}/api/mock-servers?workspace_id=local-default`, undefined],
  ['createMockServer', () => EngineApi.createMockServer({ name: 'm' }), 'POST', `${E}/api/mock-servers`, { name: 'm' }],
  ['updateMockServer', () => EngineApi.updateMockServer('m1', { name: 'x' }), 'PATCH', `${E}/api/mock-servers/m1`, { name: 'x' }],
  ['deleteMockServer', () => EngineApi.deleteMockServer('m1'), 'DELETE', `${E}/api/mock-servers/m1`, undefined],
  ['getMockRoutes', () => EngineApi.getMockRoutes('m1'), 'GET', `${E}/api/mock-servers/m1/routes`, undefined],
  [
    'upsertMockRoute',
    () => EngineApi.upsertMockRoute('m1', { method: 'GET', path: '/a' }),
    'POST',
    `${E}/api/mock-servers/m1/routes`,
    { method: 'GET', path: '/a' },
  ],
  ['deleteMockRoute', () => EngineApi.deleteMockRoute('m1', 'route_1'), 'DELETE', `${E}/api/mock-servers/m1/routes/route_1`, undefined],
  [
    'generateMockRoutes',
    () => EngineApi.generateMockRoutes('m1', 'c1'),
    'POST',
    `${E}/api/mock-servers/m1/generate`,
    { collection_id: 'c1', workspace_id: 'local-default' },
  ],
  ['getMockLogs', () => EngineApi.getMockLogs('m1'), 'GET', `${E}/api/mock-servers/m1/logs`, undefined],
];

describe('EngineApi routes', () => {
  it.each(calls)('%s sends the right call', async (_name, invoke, method, url, body) => {
    const seen = fakeFetch(() => json(200, {}));
    await invoke();
    expect(seen).toHaveLength(1);
    expect(seen[0].method).toBe(method);
    expect(seen[0].url).toBe(url);
    expect(seen[0].headers.authorization).toBeUndefined();
    if (body === undefined) {
      expect(seen[0].body).toBeUndefined();
      expect(seen[0].headers['content-type']).toBeUndefined();
    } else {
      expect(JSON.parse(seen[0].body!)).toEqual(body);
      expect(seen[0].headers['content-type']).toBe('application/json');
    }
  });

  it('serverOAuthLogin sends the JSON header and no body', async () => {
    const seen = fakeFetch(() => json(200, { token: 't', user: { email: 'e', name: 'n' } }));
    const session = await EngineApi.serverOAuthLogin(S, 'github');
    expect(seen[0]).toMatchObject({ method: 'POST', url: `${S}/api/v1/auth/oauth/github`, body: undefined });
    expect(seen[0].headers['content-type']).toBe('application/json');
    expect(session.token).toBe('t');
  });

  it('keeps an odd id inside its path segment', async () => {
    const seen = fakeFetch(() => json(200, {}));
    await EngineApi.deleteRequest('../collections/x?y');
    expect(seen[0].url).toBe(`${E}/api/requests/..%2Fcollections%2Fx%3Fy`);
  });
});

const failing: [string, () => Promise<unknown>, string][] = [
  ['getWorkspaces', () => EngineApi.getWorkspaces(), 'Failed to fetch workspaces'],
  ['getCollections', () => EngineApi.getCollections('w'), 'Failed to fetch collections'],
  ['createCollection', () => EngineApi.createCollection('n', 'w'), 'Failed to create collection'],
  ['updateCollection', () => EngineApi.updateCollection('c', { name: 'n' }), 'Failed to update collection'],
  ['renameCollection', () => EngineApi.renameCollection('c', 'n'), 'Failed to update collection'],
  ['deleteCollection', () => EngineApi.deleteCollection('c'), 'Failed to delete collection'],
  ['cloneCollection', () => EngineApi.cloneCollection('c'), 'Failed to clone collection'],
  ['toggleCollectionFavorite', () => EngineApi.toggleCollectionFavorite('c'), 'Failed to toggle collection favorite'],
  ['getCollectionAccess', () => EngineApi.getCollectionAccess('c'), 'Failed to fetch collection access'],
  ['updateCollectionAccess', () => EngineApi.updateCollectionAccess('c', 'team', []), 'Failed to update collection access'],
  ['getRequests', () => EngineApi.getRequests('w'), 'Failed to fetch requests'],
  ['getRequest', () => EngineApi.getRequest('w', 'r'), 'Failed to fetch requests'],
  ['saveRequest', () => EngineApi.saveRequest(req), 'Failed to save request'],
  ['saveRequestUnread', () => EngineApi.saveRequestUnread(req), 'Failed to save request'],
  ['renameRequest', () => EngineApi.renameRequest('r', 'n'), 'Failed to rename request'],
  ['deleteRequest', () => EngineApi.deleteRequest('r'), 'Failed to delete request'],
  ['cloneRequest', () => EngineApi.cloneRequest('r'), 'Failed to clone request'],
  ['toggleRequestFavorite', () => EngineApi.toggleRequestFavorite('r'), 'Failed to toggle request favorite'],
  ['getHistory', () => EngineApi.getHistory('w'), 'Failed to fetch history'],
  ['getHistoryEntry', () => EngineApi.getHistoryEntry('w', 'h'), 'Failed to fetch history'],
  ['deleteHistoryItem', () => EngineApi.deleteHistoryItem('h'), 'Failed to delete history item'],
  ['clearHistory', () => EngineApi.clearHistory('w'), 'Failed to clear history'],
  ['getEnvironments', () => EngineApi.getEnvironments('w'), 'Failed to fetch environments'],
  ['saveEnvironment', () => EngineApi.saveEnvironment({ workspace_id: 'w', name: 'n', variables: '[]', is_active: 0 }), 'Failed to save environment'],
  ['deleteEnvironment', () => EngineApi.deleteEnvironment('e'), 'Failed to delete environment'],
  ['activateEnvironment', () => EngineApi.activateEnvironment('e', 'w'), 'Failed to activate environment'],
  ['resolveConflicts', () => EngineApi.resolveConflicts('server'), 'Failed to resolve conflicts'],
  ['createMockServer', () => EngineApi.createMockServer({}), 'Failed to create mock server'],
  ['updateMockServer', () => EngineApi.updateMockServer('m', {}), 'Failed to update mock server'],
  ['upsertMockRoute', () => EngineApi.upsertMockRoute('m', { method: 'GET', path: '/' }), 'Failed to save mock route'],
];

describe('EngineApi failures', () => {
  it.each(failing)('%s fails with its text on a non-2xx answer', async (_n, invoke, message) => {
    fakeFetch(() => json(500, { error: 'boom' }));
    await expect(invoke()).rejects.toThrow(new Error(message));
  });

  it('passes a network failure on where no default is given, saying the engine is not reachable', async () => {
    fakeFetch(() => 'network-error');
    await expect(EngineApi.getCollections('w')).rejects.toThrow(TypeError);
    await expect(EngineApi.executeRequest({ method: 'GET', url: 'http://x' } as never)).rejects.toThrow(ENGINE_UNREACHABLE);
  });

  it('notes a lost engine once and calls back once when it answers again; team-server failures do not count', async () => {
    fakeFetch(() => json(200, []));
    await EngineApi.getCollections('w');
    const back = vi.fn();
    const stop = onEngineBack(back);
    try {
      fakeFetch(() => 'network-error');
      await EngineApi.serverLogin('http://team.test', 'a', 'b').catch(() => undefined);
      expect(useEngineStatusStore.getState().reachable).toBe(true);
      await EngineApi.getCollections('w').catch(() => undefined);
      await EngineApi.getRequests('w').catch(() => undefined);
      expect(useEngineStatusStore.getState().reachable).toBe(false);
      fakeFetch(() => json(200, []));
      await EngineApi.getCollections('w');
      await EngineApi.getRequests('w');
      expect(useEngineStatusStore.getState().reachable).toBe(true);
      expect(back).toHaveBeenCalledTimes(1);
    } finally {
      stop();
    }
  });

  it('fails with the parse error when a success body is not JSON', async () => {
    fakeFetch(() => text(200, 'not json'));
    await expect(EngineApi.cloneRequest('r')).rejects.toThrow(SyntaxError);
  });

  const lists: [string, () => Promise<unknown[]>][] = [
    ['getWorkspaces', () => EngineApi.getWorkspaces()],
    ['getCollections', () => EngineApi.getCollections('w')],
    ['getRequests', () => EngineApi.getRequests('w')],
    ['getHistory', () => EngineApi.getHistory('w')],
    ['getEnvironments', () => EngineApi.getEnvironments('w')],
    ['getMockServers', () => EngineApi.getMockServers()],
    ['getMockRoutes', () => EngineApi.getMockRoutes('m')],
    ['getMockLogs', () => EngineApi.getMockLogs('m')],
  ];
  it.each(lists)('%s answers [] when the body is not a list, and the list when it is', async (_n, invoke) => {
    fakeFetch(() => json(200, { items: [1] }));
    expect(await invoke()).toEqual([]);
    fakeFetch(() => json(200, null));
    expect(await invoke()).toEqual([]);
    fakeFetch(() => json(200, [{ id: 'a' }]));
    expect(await invoke()).toEqual([{ id: 'a' }]);
  });

  // An engine that ignores `id` answers the whole list; the one record is picked from it either way.
  const single: [string, (id: string) => Promise<unknown>][] = [
    ['getRequest', (id) => EngineApi.getRequest('w', id)],
    ['getHistoryEntry', (id) => EngineApi.getHistoryEntry('w', id)],
  ];
  it.each(single)('%s picks the record with the id, and answers undefined without one', async (_n, invoke) => {
    fakeFetch(() =>
      json(200, [
        { id: 'a', body: '1' },
        { id: 'b', body: '2' },
      ]),
    );
    expect(await invoke('b')).toEqual({ id: 'b', body: '2' });
    fakeFetch(() => json(200, [{ id: 'b', body: '2' }]));
    expect(await invoke('b')).toEqual({ id: 'b', body: '2' });
    fakeFetch(() => json(200, []));
    expect(await invoke('b')).toBeUndefined();
    fakeFetch(() => json(200, [{ id: 'a' }]));
    expect(await invoke('b')).toBeUndefined();
  });

  const defaults: [string, () => Promise<unknown>, Response | 'network-error', unknown][] = [
    ['checkEngineHealth on 503', () => EngineApi.checkEngineHealth(), text(503, ''), false],
    ['checkEngineHealth without engine', () => EngineApi.checkEngineHealth(), 'network-error', false],
    ['getRemoteStatus without engine', () => EngineApi.getRemoteStatus(), 'network-error', { has_updates: false }],
    ['getRemoteStatus on 500', () => EngineApi.getRemoteStatus(), json(500, { has_updates: true }), { has_updates: false }],
    ['getConflicts on 500', () => EngineApi.getConflicts(), json(500, {}), []],
    ['getConflicts without engine', () => EngineApi.getConflicts(), 'network-error', []],
    ['getConflicts without a list', () => EngineApi.getConflicts(), json(200, { conflicts: 'x' }), []],
    ['getServerAuthConfig on 404', () => EngineApi.getServerAuthConfig(S), text(404, ''), { ldap_enabled: false, registration_enabled: true }],
    ['getServerAuthConfig without server', () => EngineApi.getServerAuthConfig(S), 'network-error', { ldap_enabled: false, registration_enabled: true }],
    ['getMockServers on 500', () => EngineApi.getMockServers(), text(500, 'x'), []],
    ['getMockRoutes on 404', () => EngineApi.getMockRoutes('m'), text(404, 'x'), []],
    ['getMockLogs on 404', () => EngineApi.getMockLogs('m'), text(404, 'x'), []],
    ['generateMockRoutes on 400', () => EngineApi.generateMockRoutes('m', 'c'), json(400, { error: 'bad' }), 0],
    ['generateMockRoutes without a count', () => EngineApi.generateMockRoutes('m', 'c'), json(200, {}), 0],
    ['getCookies on 500', () => EngineApi.getCookies(), text(500, ''), { domains: [], cookies: {} }],
    ['getCookies with null', () => EngineApi.getCookies(), json(200, null), { domains: [], cookies: {} }],
    ['addOrUpdateCookie on 400', () => EngineApi.addOrUpdateCookie({ name: 'n' }), text(400, ''), false],
    ['deleteCookie on 404', () => EngineApi.deleteCookie('d'), text(404, ''), false],
    [
      'updateSyncConfig on 500',
      () => EngineApi.updateSyncConfig({ mode: 'local', server_url: '', auth_token: '', workspace_id: 'w' }),
      text(500, ''),
      undefined,
    ],
    ['deleteMockServer on 500', () => EngineApi.deleteMockServer('m'), text(500, ''), undefined],
    ['clearCookies on 500', () => EngineApi.clearCookies(), text(500, ''), undefined],
  ];
  it.each(defaults)('%s gives its default', async (_n, invoke, answer, expected) => {
    fakeFetch(() => answer);
    expect(await invoke()).toEqual(expected);
  });

  // A default stands for the engine's refusal only: without an engine these calls fail, so a
  // stopped engine is never shown as an empty cookie jar, no mock servers or no routes.
  const defaultOnlyOnAnswer: [string, () => Promise<unknown>][] = [
    ['getCookies', () => EngineApi.getCookies('http://a.test/')],
    ['addOrUpdateCookie', () => EngineApi.addOrUpdateCookie({ name: 'n', domain: 'a.test' })],
    ['deleteCookie', () => EngineApi.deleteCookie('a.test', 'n')],
    ['clearCookies', () => EngineApi.clearCookies()],
    ['getMockServers', () => EngineApi.getMockServers()],
    ['getMockRoutes', () => EngineApi.getMockRoutes('m')],
    ['getMockLogs', () => EngineApi.getMockLogs('m')],
    ['generateMockRoutes', () => EngineApi.generateMockRoutes('m', 'c')],
    ['deleteMockServer', () => EngineApi.deleteMockServer('m')],
    ['deleteMockRoute', () => EngineApi.deleteMockRoute('m', 'r')],
    ['updateSyncConfig', () => EngineApi.updateSyncConfig({ mode: 'local', server_url: '', auth_token: '', workspace_id: 'w' })],
  ];
  it.each(defaultOnlyOnAnswer)('%s fails without an engine, saying the engine is not reachable', async (_n, invoke) => {
    fakeFetch(() => 'network-error');
    await expect(invoke()).rejects.toThrow(ENGINE_UNREACHABLE);
  });

  it('getRemoteStatus reads has_updates as a boolean and keeps error', async () => {
    fakeFetch(() => json(200, { has_updates: 1, error: 'probe failed' }));
    expect(await EngineApi.getRemoteStatus()).toEqual({ has_updates: true, error: 'probe failed' });
  });

  it('generateMockRoutes answers the count', async () => {
    fakeFetch(() => json(200, { generated_count: 4 }));
    expect(await EngineApi.generateMockRoutes('m', 'c')).toBe(4);
  });
});

describe('EngineApi texts of failed execute, sync and sign-in calls', () => {
  const cases: [string, () => Promise<unknown>, Response, string][] = [
    [
      'execute with error',
      () => EngineApi.executeRequest({}),
      json(502, { error: 'Execution error: dial tcp: refused' }),
      'Execution error: dial tcp: refused',
    ],
    ['execute, body not JSON', () => EngineApi.executeRequest({}), text(502, 'Bad Gateway'), 'Request execution failed'],
    ['execute, JSON without error', () => EngineApi.executeRequest({}), json(400, { message: 'x' }), 'Execution failed'],
    ['sync with error', () => EngineApi.triggerSyncNow(), json(500, { error: 'push failed with status 503: down' }), 'push failed with status 503: down'],
    ['sync, body not JSON', () => EngineApi.triggerSyncNow(), text(502, 'Bad Gateway'), 'Sync failed'],
    ['sync, JSON without error', () => EngineApi.triggerSyncNow(), json(500, {}), 'Sync failed'],
    ['login with error', () => EngineApi.serverLogin(S, 'e', 'p'), json(401, { error: 'wrong password' }), 'wrong password'],
    ['login, body not JSON', () => EngineApi.serverLogin(S, 'e', 'p'), text(401, 'nope'), 'Invalid credentials'],
    ['login, JSON without error', () => EngineApi.serverLogin(S, 'e', 'p'), json(500, {}), 'Login failed'],
    ['ldap with error', () => EngineApi.serverLdapLogin(S, 'u', 'p'), json(401, { error: 'ldap down' }), 'ldap down'],
    ['ldap otherwise', () => EngineApi.serverLdapLogin(S, 'u', 'p'), text(500, '<html>'), 'LDAP authentication failed'],
    ['register with error', () => EngineApi.serverRegister(S, 'e', 'p', 'n'), json(409, { error: 'taken' }), 'taken'],
    ['register otherwise', () => EngineApi.serverRegister(S, 'e', 'p', 'n'), json(500, {}), 'Registration failed'],
    ['oauth with error', () => EngineApi.serverOAuthLogin(S, 'google'), json(400, { error: 'denied' }), 'denied'],
    ['oauth otherwise', () => EngineApi.serverOAuthLogin(S, 'google'), text(500, 'x'), ''],
    // A success that is not JSON (a proxy's sign-in page, a server of another kind) says so with its status.
    [
      'login, a success not JSON',
      () => EngineApi.serverLogin(S, 'e', 'p'),
      text(200, '<!doctype html><title>Sign in</title>'),
      "The server's answer could not be read (status 200).",
    ],
    ['ldap, a success not JSON', () => EngineApi.serverLdapLogin(S, 'u', 'p'), text(203, 'ok'), "The server's answer could not be read (status 203)."],
    ['register, a success not JSON', () => EngineApi.serverRegister(S, 'e', 'p', 'n'), text(201, ''), "The server's answer could not be read (status 201)."],
    ['oauth, a success not JSON', () => EngineApi.serverOAuthLogin(S, 'github'), text(200, '{"token":'), "The server's answer could not be read (status 200)."],
    ['auth config, a success not JSON', () => EngineApi.getServerAuthConfig(S), text(200, '<html>'), "The server's answer could not be read (status 200)."],
  ];
  it.each(cases)('%s', async (_n, invoke, answer, message) => {
    fakeFetch(() => answer);
    await expect(invoke()).rejects.toThrow(new Error(message));
  });

  it('serverOAuthLogin without an answer fails', async () => {
    fakeFetch(() => 'network-error');
    await expect(EngineApi.serverOAuthLogin(S, 'google')).rejects.toThrow();
  });
});

describe('EngineApi cookies and mock endpoint', () => {
  const wraps: [string, [string | undefined, string | undefined], string][] = [
    ['domain argument', ['http://x.test/a', 'given.test'], 'given.test'],
    ['URL host', ['https://api.example.test:8443/p', undefined], 'api.example.test'],
    ['neither', [undefined, undefined], 'default'],
  ];
  it.each(wraps)('wraps a list answer under the %s', async (_n, [url, domain], key) => {
    const list = [{ name: 'sid', value: '1', domain: key, path: '/' }];
    fakeFetch(() => json(200, list));
    expect(await EngineApi.getCookies(url, domain)).toEqual({ domains: [key], cookies: { [key]: list } });
  });

  it('prefers the lower-case cookie keys over the capitalised ones', async () => {
    const seen = fakeFetch(() => json(200, {}));
    await EngineApi.addOrUpdateCookie({ name: 'a', Name: 'B', value: '', Value: 'V', secure: false, Secure: true, Path: '/x' });
    expect(JSON.parse(seen[0].body!)).toEqual({ name: 'a', value: 'V', domain: '', path: '/x', secure: false, http_only: false });
  });

  it.each([['users'], ['/users']])('getMockEndpointUrl with %s', (path) => {
    expect(EngineApi.getMockEndpointUrl('mock_ab12cd34', path)).toBe(`${E}/mock/mock_ab12cd34/users`);
  });
  it('getMockEndpointUrl without a path', () => {
    expect(EngineApi.getMockEndpointUrl('mock_1')).toBe(`${E}/mock/mock_1/`);
  });
  it('getMockEndpointUrl keeps an odd id inside its own path segment', () => {
    expect(EngineApi.getMockEndpointUrl('a/../b?c#d', '/x')).toBe(`${E}/mock/a%2F..%2Fb%3Fc%23d/x`);
  });
});
