// EngineApi's calls against the real engine binary: every call must be one the engine accepts.
// Several calls swallow a refusal by design (a default answer, or nothing), so each answer's
// status is recorded and every one of them must be 2xx.
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_WORKSPACE_ID, ENGINE_BASE, EngineApi } from '../src/api/EngineApi';
import type { SavedRequest } from '../src/api/types';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const engineBin = resolve(uiDir, process.env.OMBRIX_ENGINE_BIN || '../build/bin/ombrix-desktop-engine');

// Calls that go to a team server, not to the engine, and the one that only builds a URL.
const NOT_ENGINE_ROUTES = new Set(['getServerAuthConfig', 'serverLogin', 'serverLdapLogin', 'serverRegister', 'serverOAuthLogin', 'getMockEndpointUrl']);

interface Answer {
  method: string;
  path: string;
  status: number;
  body: string;
}

let engine: ChildProcess;
let engineLog = '';
let dir = '';
let base = '';
let target: Server;
let targetUrl = '';
const answers: Answer[] = [];
const realFetch = globalThis.fetch;

async function freePort(): Promise<number> {
  const s = createServer();
  await new Promise<void>((done) => s.listen(0, '127.0.0.1', done));
  const { port } = s.address() as AddressInfo;
  await new Promise((done) => s.close(done));
  return port;
}

beforeAll(async () => {
  if (!existsSync(engineBin)) throw new Error(`engine binary not found at ${engineBin} (set OMBRIX_ENGINE_BIN)`);
  dir = mkdtempSync(join(tmpdir(), 'ombrix-contract-'));
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  engine = spawn(engineBin, ['-port', String(port), '-db', join(dir, 't.db')], { stdio: ['ignore', 'pipe', 'pipe'] });
  engine.stdout?.on('data', (d) => (engineLog = (engineLog + d).slice(-4000)));
  engine.stderr?.on('data', (d) => (engineLog = (engineLog + d).slice(-4000)));
  for (let up = false; !up;) {
    if (engine.exitCode !== null) throw new Error(`engine exited early:\n${engineLog}`);
    up = await realFetch(`${base}/health`).then(
      (r) => r.ok,
      () => false,
    );
    if (!up) await new Promise((r) => setTimeout(r, 50));
  }
  // A site for the engine to send requests to.
  target = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Set-Cookie': 'sid=1; Path=/' }).end('{"ok":true}');
    req.resume();
  });
  await new Promise<void>((done) => target.listen(0, '127.0.0.1', done));
  targetUrl = `http://127.0.0.1:${(target.address() as AddressInfo).port}/thing`;
}, 30_000);

// EngineApi talks to the fixed engine address; the test's engine listens elsewhere.
beforeEach(() => {
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    if (!url.startsWith(ENGINE_BASE + '/')) throw new Error(`not an engine call: ${url}`);
    const res = await realFetch(base + url.slice(ENGINE_BASE.length), init);
    answers.push({ method: init?.method ?? 'GET', path: url.slice(ENGINE_BASE.length), status: res.status, body: await res.clone().text() });
    return res;
  });
});

afterAll(async () => {
  if (engine && engine.exitCode === null) {
    const ended = new Promise((done) => engine.once('exit', done));
    engine.kill('SIGTERM');
    await ended;
  }
  if (target) await new Promise((done) => target.close(done));
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const called = new Set<string>();
/** Runs one EngineApi call and checks that the engine accepted everything it sent. */
async function step<T>(name: keyof typeof EngineApi, run: () => Promise<T>): Promise<T> {
  called.add(name);
  const from = answers.length;
  const out = await run();
  const sent = answers.slice(from);
  expect(sent.length, `${name} reached the engine`).toBeGreaterThan(0);
  for (const a of sent) expect({ name, ...a }).toMatchObject({ status: expect.toSatisfy((s: number) => s >= 200 && s < 300) });
  return out;
}

describe('EngineApi against the engine', () => {
  it('every engine call is accepted, and what it wrote reads back', async () => {
    const W = DEFAULT_WORKSPACE_ID;
    expect(await step('checkEngineHealth', () => EngineApi.checkEngineHealth())).toBe(true);
    // A sound file: the engine names no problem with it.
    expect(await step('getDatabaseError', () => EngineApi.getDatabaseError())).toBeUndefined();
    expect((await step('getWorkspaces', () => EngineApi.getWorkspaces())).map((w) => w.id)).toContain(W);

    const col = await step('createCollection', () => EngineApi.createCollection('Orders', W, null));
    const sub = await step('createCollection', () => EngineApi.createCollection('Drafts', W, col.id));
    await step('updateCollection', () => EngineApi.updateCollection(col.id, { description: 'All about orders' }));
    await step('renameCollection', () => EngineApi.renameCollection(col.id, 'Orders v2'));
    await step('toggleCollectionFavorite', () => EngineApi.toggleCollectionFavorite(col.id));
    for (const visibility of ['restricted', 'team']) {
      await step('updateCollectionAccess', () => EngineApi.updateCollectionAccess(col.id, visibility, [{ user_id: 'u-1', role: 'editor' }]));
      expect(await step('getCollectionAccess', () => EngineApi.getCollectionAccess(col.id))).toMatchObject({ visibility });
    }
    const cols = await step('getCollections', () => EngineApi.getCollections(W));
    expect(cols.find((c) => c.id === col.id)).toMatchObject({ name: 'Orders v2', description: 'All about orders', is_favorite: true });
    expect(cols.find((c) => c.id === sub.id)).toMatchObject({ parent_id: col.id });

    const draft: SavedRequest = {
      id: '',
      workspace_id: W,
      collection_id: col.id,
      name: 'List orders',
      method: 'GET',
      url: targetUrl,
      headers: '[]',
      params: '[]',
      body_type: 'none',
      body: '',
      auth: '{}',
      pre_request_script: '',
      test_script: '',
      settings: '{}',
    };
    const saved = await step('saveRequest', () => EngineApi.saveRequest(draft));
    await step('saveRequest', () => EngineApi.saveRequest({ ...draft, id: saved.id, method: 'POST' }));
    await step('saveRequestUnread', () => EngineApi.saveRequestUnread({ ...draft, collection_id: sub.id, name: 'Unread save' }));
    await step('renameRequest', () => EngineApi.renameRequest(saved.id, 'All orders'));
    await step('toggleRequestFavorite', () => EngineApi.toggleRequestFavorite(saved.id));
    const copy = await step('cloneRequest', () => EngineApi.cloneRequest(saved.id));
    const reqs = await step('getRequests', () => EngineApi.getRequests(W));
    const summaries = await step('getRequests', () => EngineApi.getRequests(W, true));
    expect(summaries.find((r) => r.id === saved.id)).toMatchObject({ name: 'All orders', method: 'POST' });
    expect(await step('getRequest', () => EngineApi.getRequest(W, saved.id))).toMatchObject({ id: saved.id, body: '', test_script: '' });
    expect(reqs.find((r) => r.id === saved.id)).toMatchObject({ name: 'All orders', method: 'POST', collection_id: col.id });
    expect(reqs.find((r) => r.name === 'Unread save')).toMatchObject({ method: 'GET', collection_id: sub.id });
    await step('deleteRequest', () => EngineApi.deleteRequest(copy.id));
    expect((await step('getRequests', () => EngineApi.getRequests(W))).map((r) => r.id)).not.toContain(copy.id);
    // A deleted request, and an id never saved, are not there; a live one is.
    expect(await Promise.all([saved.id, copy.id, 'never-saved'].map((id) => step('requestExists', () => EngineApi.requestExists(W, id))))).toEqual([
      true,
      false,
      false,
    ]);

    const ran = await step('executeRequest', () =>
      EngineApi.executeRequest({ method: 'GET', url: targetUrl, workspace_id: W, request_id: saved.id, headers: {} }),
    );
    expect(ran).toMatchObject({ status_code: 200, body: '{"ok":true}' });
    const hist = await step('getHistory', () => EngineApi.getHistory(W, 'thing', 10));
    expect(hist.map((h) => h.url)).toContain(targetUrl);
    expect((await step('getHistory', () => EngineApi.getHistory(W, 'thing', 10, true))).map((h) => h.id)).toEqual(hist.map((h) => h.id));
    expect(await step('getHistoryEntry', () => EngineApi.getHistoryEntry(W, hist[0].id))).toMatchObject({ id: hist[0].id, response_body: '{"ok":true}' });
    await step('deleteHistoryItem', () => EngineApi.deleteHistoryItem(hist[0].id));
    await step('clearHistory', () => EngineApi.clearHistory(W));
    expect(await step('getHistory', () => EngineApi.getHistory(W))).toEqual([]);

    const host = new URL(targetUrl).hostname;
    expect((await step('getCookies', () => EngineApi.getCookies(targetUrl))).cookies).not.toEqual({});
    expect(await step('addOrUpdateCookie', () => EngineApi.addOrUpdateCookie({ name: 'theme', value: 'dark', domain: host, path: '/' }))).toBe(true);
    expect(await step('deleteCookie', () => EngineApi.deleteCookie(host, 'theme', '/'))).toBe(true);
    await step('clearCookies', () => EngineApi.clearCookies());
    expect((await step('getCookies', () => EngineApi.getCookies())).domains).toEqual([]);

    const env = await step('saveEnvironment', () =>
      EngineApi.saveEnvironment({ workspace_id: W, name: 'Staging', variables: JSON.stringify([{ key: 'host', value: 'x', enabled: true }]) }),
    );
    await step('activateEnvironment', () => EngineApi.activateEnvironment(env.id, W));
    expect((await step('getEnvironments', () => EngineApi.getEnvironments(W))).find((e) => e.id === env.id)).toMatchObject({ name: 'Staging', is_active: 1 });
    await step('deleteEnvironment', () => EngineApi.deleteEnvironment(env.id));

    const mock = await step('createMockServer', () => EngineApi.createMockServer({ name: 'Orders mock', workspace_id: W, collection_id: col.id }));
    await step('updateMockServer', () => EngineApi.updateMockServer(mock.id, { name: 'Orders mock 2', delay_ms: 0 }));
    const route = await step('upsertMockRoute', () => EngineApi.upsertMockRoute(mock.id, { method: 'GET', path: '/orders', status_code: 200, body: '[]' }));
    expect(await step('generateMockRoutes', () => EngineApi.generateMockRoutes(mock.id, col.id))).toBeGreaterThan(0);
    expect((await step('getMockRoutes', () => EngineApi.getMockRoutes(mock.id))).map((r) => r.path)).toContain('/orders');
    expect((await step('getMockServers', () => EngineApi.getMockServers())).find((m) => m.id === mock.id)).toMatchObject({ name: 'Orders mock 2' });
    await step('getMockLogs', () => EngineApi.getMockLogs(mock.id));
    await step('deleteMockRoute', () => EngineApi.deleteMockRoute(mock.id, String(route.id)));
    await step('deleteMockServer', () => EngineApi.deleteMockServer(mock.id));

    // Sync stays off: the calls must still be ones the engine reads.
    await step('updateSyncConfig', () => EngineApi.updateSyncConfig({ mode: 'local', server_url: '', auth_token: '', workspace_id: W }));
    expect(await step('getSyncConfig', () => EngineApi.getSyncConfig())).toMatchObject({ mode: 'local' });
    await step('triggerSyncNow', () => EngineApi.triggerSyncNow());
    expect(await step('getRemoteStatus', () => EngineApi.getRemoteStatus())).toEqual({ has_updates: false });
    expect(await step('getConflicts', () => EngineApi.getConflicts())).toEqual([]);
    for (const strategy of ['mine', 'server'] as const) await step('resolveConflicts', () => EngineApi.resolveConflicts(strategy));

    const clone = await step('cloneCollection', () => EngineApi.cloneCollection(col.id));
    await step('deleteCollection', () => EngineApi.deleteCollection(clone.id));
    await step('deleteCollection', () => EngineApi.deleteCollection(col.id));
    expect((await step('getCollections', () => EngineApi.getCollections(W))).map((c) => c.id)).not.toContain(col.id);

    const engineCalls = Object.keys(EngineApi).filter((k) => !NOT_ENGINE_ROUTES.has(k));
    expect([...called].sort()).toEqual(engineCalls.sort());
  }, 60_000);

  it('a refused call shows as refused, even where EngineApi gives a default', async () => {
    // The engine refuses a visibility it does not know; the unit table's fake would have let it through.
    await expect(EngineApi.updateCollectionAccess('no-such', 'private', [])).rejects.toThrow('Failed to update collection access');
    expect(answers.at(-1)).toMatchObject({ status: 400, body: expect.stringContaining("visibility must be 'team' or 'restricted'") });
    expect(await EngineApi.addOrUpdateCookie({ name: '', value: 'v', domain: '' })).toBe(false);
    expect(answers.at(-1)?.status).toBe(400);
  });
});
