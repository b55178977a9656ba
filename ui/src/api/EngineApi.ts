import { readExecutionAnswer } from './bigAnswer';
import { DEFAULT_WORKSPACE_ID } from './types';
import type {
  AuthSession,
  Collection,
  CollectionAccess,
  CollectionMember,
  Conflict,
  CookieInput,
  CookieListing,
  Environment,
  EnvironmentInput,
  ExecutionRequest,
  ExecutionResponse,
  HistoryEntry,
  MockCallLog,
  MockRoute,
  MockServer,
  RemoteStatus,
  SavedRequest,
  SaveRequestResult,
  ServerAuthConfig,
  SyncConfig,
  Workspace,
} from './types';
import { EngineUnreachableError, noteEngineAnswered, noteEngineInstance, noteEngineUnreachable } from './EngineStatusStore';

export const ENGINE_BASE = 'http://127.0.0.1:4040';
export const REALTIME_URL = 'ws://127.0.0.1:4040/ws';
export { DEFAULT_WORKSPACE_ID };
export const DEFAULT_SERVER_AUTH_CONFIG: ServerAuthConfig = { ldap_enabled: false, registration_enabled: true };

type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

// Ids and query values are encoded so that an odd id can never point a call at another route.
const seg = (id: string) => encodeURIComponent(id);
const q = (params: Record<string, string | undefined>) => {
  const sp = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined) sp.append(k, v);
  const s = sp.toString();
  return s ? `?${s}` : '';
};

interface SendOptions {
  body?: unknown;
  /** Send the JSON content type even without a body. */
  jsonHeaderOnly?: boolean;
}

function send(method: Method, url: string, opts: SendOptions = {}): Promise<Response> {
  const init: RequestInit = { method };
  if (opts.body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(opts.body);
  } else if (opts.jsonHeaderOnly) {
    init.headers = { 'Content-Type': 'application/json' };
  }
  return fetch(url, init);
}

const engine = (method: Method, route: string, opts?: SendOptions) => send(method, ENGINE_BASE + route, opts);

async function json<T>(res: Response): Promise<T> {
  return (await res.json()) as T;
}

async function listOrEmpty<T>(res: Response): Promise<T[]> {
  const data: unknown = await res.json();
  return Array.isArray(data) ? (data as T[]) : [];
}

/** Reads a failure body as JSON; `undefined` when it is not JSON. */
async function failureBody(res: Response): Promise<Record<string, unknown> | undefined> {
  try {
    const data: unknown = await res.json();
    return data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  } catch {
    return undefined;
  }
}

const errorText = (body: Record<string, unknown> | undefined): string | undefined =>
  body && typeof body.error === 'string' && body.error !== '' ? body.error : undefined;

const emptyCookieListing = (): CookieListing => ({ domains: [], cookies: {} });

function hostOf(url: string): string | undefined {
  try {
    return new URL(url).hostname || undefined;
  } catch {
    return undefined;
  }
}

/**
 * What a call does when the answer is not 2xx:
 * - `throws`: throw this fixed text;
 * - `engineMessage`: throw the answer's `error` text, else `noMessage`, else `notJson` for a body that is not JSON;
 * - `answers`: give this default instead (with `unreachable`, also when the server cannot be reached);
 * - `silent`: resolve with nothing.
 * Where no default covers it, a server that cannot be reached rejects with the fetch error.
 */
type FailurePolicy = { throws: string } | { engineMessage: { notJson: string; noMessage: string } } | { answers: () => unknown; unreachable?: true } | 'silent';

const throws = (text: string): FailurePolicy => ({ throws: text });
const engineMessage = (notJson: string, noMessage = notJson): FailurePolicy => ({ engineMessage: { notJson, noMessage } });
const answers = (value: () => unknown, unreachable?: true): FailurePolicy => ({ answers: value, ...(unreachable ? { unreachable } : {}) });

const FAILURE = {
  checkEngineHealth: answers(() => false, true),
  getDatabaseError: answers(() => undefined, true),
  getWorkspaces: throws('Failed to fetch workspaces'),
  getCollections: throws('Failed to fetch collections'),
  createCollection: throws('Failed to create collection'),
  updateCollection: throws('Failed to update collection'),
  deleteCollection: throws('Failed to delete collection'),
  cloneCollection: throws('Failed to clone collection'),
  toggleCollectionFavorite: throws('Failed to toggle collection favorite'),
  getCollectionAccess: throws('Failed to fetch collection access'),
  updateCollectionAccess: throws('Failed to update collection access'),
  getRequests: throws('Failed to fetch requests'),
  getRequest: throws('Failed to fetch requests'),
  saveRequest: throws('Failed to save request'),
  renameRequest: throws('Failed to rename request'),
  deleteRequest: throws('Failed to delete request'),
  cloneRequest: throws('Failed to clone request'),
  toggleRequestFavorite: throws('Failed to toggle request favorite'),
  executeRequest: engineMessage('Request execution failed', 'Execution failed'),
  getCookies: answers(emptyCookieListing),
  addOrUpdateCookie: answers(() => false),
  deleteCookie: answers(() => false),
  clearCookies: 'silent',
  getHistory: throws('Failed to fetch history'),
  getHistoryEntry: throws('Failed to fetch history'),
  deleteHistoryItem: throws('Failed to delete history item'),
  clearHistory: throws('Failed to clear history'),
  getEnvironments: throws('Failed to fetch environments'),
  saveEnvironment: throws('Failed to save environment'),
  deleteEnvironment: throws('Failed to delete environment'),
  activateEnvironment: throws('Failed to activate environment'),
  updateSyncConfig: 'silent',
  getSyncConfig: answers(() => undefined, true),
  triggerSyncNow: engineMessage('Sync failed'),
  getRemoteStatus: answers(() => ({ has_updates: false }), true),
  getConflicts: answers(() => [], true),
  resolveConflicts: throws('Failed to resolve conflicts'),
  getServerAuthConfig: answers(() => ({ ...DEFAULT_SERVER_AUTH_CONFIG }), true),
  serverLogin: engineMessage('Invalid credentials', 'Login failed'),
  serverLdapLogin: engineMessage('LDAP authentication failed'),
  serverRegister: engineMessage('Registration failed'),
  serverOAuthLogin: engineMessage(''),
  getMockServers: answers(() => []),
  createMockServer: throws('Failed to create mock server'),
  updateMockServer: throws('Failed to update mock server'),
  deleteMockServer: 'silent',
  getMockRoutes: answers(() => []),
  upsertMockRoute: throws('Failed to save mock route'),
  deleteMockRoute: 'silent',
  generateMockRoutes: answers(() => 0),
  getMockLogs: answers(() => []),
} satisfies Record<string, FailurePolicy>;

export type EngineCallName = keyof typeof FAILURE;

// The calls that go to a team server itself rather than to the engine.
const TEAM_SERVER_CALLS = new Set<EngineCallName>(['getServerAuthConfig', 'serverLogin', 'serverLdapLogin', 'serverRegister', 'serverOAuthLogin']);

/** Makes one call and applies its failure policy; `read` runs only on a 2xx answer. */
async function call<T>(name: EngineCallName, request: () => Promise<Response>, read: (res: Response) => Promise<T> | T): Promise<T> {
  const policy: FailurePolicy = FAILURE[name];
  let res: Response;
  try {
    res = await request();
  } catch (err) {
    const toEngine = !TEAM_SERVER_CALLS.has(name);
    // A call to the engine that cannot connect means the engine is not there.
    if (toEngine) noteEngineUnreachable(() => EngineApi.checkEngineHealth());
    if (typeof policy === 'object' && 'answers' in policy && policy.unreachable) return policy.answers() as T;
    throw toEngine ? new EngineUnreachableError() : err;
  }
  if (!TEAM_SERVER_CALLS.has(name)) noteEngineAnswered();
  if (res.ok) {
    if (!TEAM_SERVER_CALLS.has(name)) return read(res);
    // A team server (or a proxy before it) may answer a page of its own: say so, not the parser's words.
    try {
      return await read(res);
    } catch (err) {
      if (err instanceof SyntaxError) throw new Error(`The server's answer could not be read (status ${res.status}).`);
      throw err;
    }
  }
  if (policy === 'silent') return undefined as T;
  if ('answers' in policy) return policy.answers() as T;
  if ('throws' in policy) throw new Error(policy.throws);
  const body = await failureBody(res);
  if (body === undefined) throw new Error(policy.engineMessage.notJson);
  throw new Error(errorText(body) ?? policy.engineMessage.noMessage);
}

const nothing = async () => undefined;

/** A health answer's keys; every reading of one notes which start of the engine answered. */
async function healthOf(res: Response): Promise<Record<string, unknown>> {
  const data: unknown = await res.json().catch(() => undefined);
  const keys = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  noteEngineInstance(keys.instance_id);
  return keys;
}

export const EngineApi = {
  checkEngineHealth: (): Promise<boolean> =>
    call(
      'checkEngineHealth',
      () => engine('GET', '/health'),
      async (res) => {
        await healthOf(res);
        return true;
      },
    ),

  /** Why the engine's database file cannot be trusted (it found it damaged); undefined when it can. */
  getDatabaseError: (): Promise<string | undefined> =>
    call(
      'getDatabaseError',
      () => engine('GET', '/health'),
      async (res) => {
        const text = (await healthOf(res)).database_error;
        return typeof text === 'string' && text !== '' ? text : undefined;
      },
    ),

  getWorkspaces: (): Promise<Workspace[]> => call('getWorkspaces', () => engine('GET', '/api/workspaces'), listOrEmpty<Workspace>),

  getCollections: (workspaceId: string): Promise<Collection[]> =>
    call('getCollections', () => engine('GET', '/api/collections' + q({ workspace_id: workspaceId })), listOrEmpty<Collection>),

  createCollection: (name: string, workspaceId: string, parentId?: string | null): Promise<Collection> =>
    call(
      'createCollection',
      () => engine('POST', '/api/collections', { body: { name, workspace_id: workspaceId, parent_id: parentId ?? null } }),
      json<Collection>,
    ),

  updateCollection: (id: string, patch: { name?: string; description?: string }): Promise<Collection> =>
    call('updateCollection', () => engine('PUT', '/api/collections/' + seg(id), { body: patch }), json<Collection>),

  async renameCollection(id: string, name: string): Promise<void> {
    await EngineApi.updateCollection(id, { name });
  },

  deleteCollection: (id: string): Promise<void> => call('deleteCollection', () => engine('DELETE', '/api/collections/' + seg(id)), nothing),

  cloneCollection: (id: string): Promise<Collection> =>
    call('cloneCollection', () => engine('POST', '/api/collections/' + seg(id) + '/clone'), json<Collection>),

  toggleCollectionFavorite: (id: string): Promise<{ id: string; is_favorite: boolean }> =>
    call('toggleCollectionFavorite', () => engine('POST', '/api/collections/' + seg(id) + '/favorite'), json<{ id: string; is_favorite: boolean }>),

  getCollectionAccess: (id: string): Promise<CollectionAccess> =>
    call('getCollectionAccess', () => engine('GET', '/api/collections/' + seg(id) + '/access'), json<CollectionAccess>),

  updateCollectionAccess: (id: string, visibility: string, members: CollectionMember[]): Promise<unknown> =>
    call('updateCollectionAccess', () => engine('PUT', '/api/collections/' + seg(id) + '/access', { body: { visibility, members } }), json<unknown>),

  /** With `summary`, the engine may answer only what the tree draws (id, name, method, URL, folder, order, flags, times). */
  getRequests: (workspaceId: string, summary = false): Promise<SavedRequest[]> =>
    call(
      'getRequests',
      () => engine('GET', '/api/requests' + q({ workspace_id: workspaceId, summary: summary ? 'true' : undefined })),
      listOrEmpty<SavedRequest>,
    ),

  /** One saved request in full; undefined when the engine has none with that id. */
  getRequest: (workspaceId: string, id: string): Promise<SavedRequest | undefined> =>
    call(
      'getRequest',
      () => engine('GET', '/api/requests' + q({ workspace_id: workspaceId, id })),
      async (res) =>
        // An engine that does not know `id` answers the whole list: the record is picked from it.
        (await listOrEmpty<SavedRequest>(res)).find((r) => r.id === id),
    ),

  /** Whether a live (not deleted) request has that id; reads its summary only. */
  requestExists: (workspaceId: string, id: string): Promise<boolean> =>
    call(
      'getRequest',
      () => engine('GET', '/api/requests' + q({ workspace_id: workspaceId, id, summary: 'true' })),
      async (res) => (await listOrEmpty<SavedRequest>(res)).some((r) => r.id === id),
    ),

  saveRequest: (request: SavedRequest): Promise<SaveRequestResult> =>
    call('saveRequest', () => engine('POST', '/api/requests', { body: request }), json<SaveRequestResult>),

  /** The same save without reading its answer: an import needs only to know it was stored. */
  saveRequestUnread: (request: SavedRequest): Promise<void> => call('saveRequest', () => engine('POST', '/api/requests', { body: request }), nothing),

  renameRequest: (id: string, name: string): Promise<void> =>
    call('renameRequest', () => engine('PATCH', '/api/requests/' + seg(id) + '/rename', { body: { name } }), nothing),

  deleteRequest: (id: string): Promise<void> => call('deleteRequest', () => engine('DELETE', '/api/requests/' + seg(id)), nothing),

  cloneRequest: (id: string): Promise<SavedRequest> => call('cloneRequest', () => engine('POST', '/api/requests/' + seg(id) + '/clone'), json<SavedRequest>),

  toggleRequestFavorite: (id: string): Promise<{ id: string; is_favorite: boolean }> =>
    call('toggleRequestFavorite', () => engine('POST', '/api/requests/' + seg(id) + '/favorite'), json<{ id: string; is_favorite: boolean }>),

  executeRequest: (request: ExecutionRequest): Promise<ExecutionResponse> =>
    call(
      'executeRequest',
      () => engine('POST', '/api/requests/execute', { body: request }),
      (res) => readExecutionAnswer(res),
    ),

  getCookies: (url?: string, domain?: string): Promise<CookieListing> =>
    call(
      'getCookies',
      () => engine('GET', '/api/cookies' + q({ url: url || undefined, domain: domain || undefined })),
      async (res) => {
        const data: unknown = await res.json();
        if (data === null || data === undefined) return emptyCookieListing();
        if (Array.isArray(data)) {
          const k = domain || (url ? hostOf(url) : undefined) || 'default';
          return { domains: [k], cookies: { [k]: data } };
        }
        return data as CookieListing;
      },
    ),

  addOrUpdateCookie(cookie: CookieInput): Promise<boolean> {
    const text = (lower: unknown, upper: unknown, dflt: string) =>
      typeof lower === 'string' && lower !== '' ? lower : typeof upper === 'string' && upper !== '' ? upper : dflt;
    const flag = (lower: unknown, upper: unknown) =>
      lower !== undefined && lower !== null ? Boolean(lower) : upper !== undefined && upper !== null ? Boolean(upper) : false;
    const body = {
      name: text(cookie.name, cookie.Name, ''),
      value: text(cookie.value, cookie.Value, ''),
      domain: text(cookie.domain, cookie.Domain, ''),
      path: text(cookie.path, cookie.Path, '/'),
      secure: flag(cookie.secure, cookie.Secure),
      http_only: flag(cookie.http_only, cookie.HttpOnly),
      // Only when given: without it the cookie does not expire.
      ...(typeof cookie.expires === 'string' && cookie.expires !== '' ? { expires: cookie.expires } : {}),
      ...(typeof cookie.same_site === 'string' && cookie.same_site !== '' ? { same_site: cookie.same_site } : {}),
      ...(typeof cookie.max_age === 'number' && cookie.max_age !== 0 ? { max_age: cookie.max_age } : {}),
    };
    return call(
      'addOrUpdateCookie',
      () => engine('POST', '/api/cookies', { body }),
      () => true,
    );
  },

  deleteCookie: (domain: string, name?: string, path?: string): Promise<boolean> =>
    call(
      'deleteCookie',
      () => engine('DELETE', '/api/cookies' + q({ domain, name: name || undefined, path: path || undefined })),
      () => true,
    ),

  clearCookies: (): Promise<void> => call('clearCookies', () => engine('DELETE', '/api/cookies?clear_all=true'), nothing),

  /** With `summary`, the engine may leave out each row's bodies, scripts and answer headers. */
  getHistory: (workspaceId: string, search = '', limit = 100, summary = false): Promise<HistoryEntry[]> =>
    call(
      'getHistory',
      () =>
        engine(
          'GET',
          '/api/history' +
            q({
              workspace_id: workspaceId,
              search: search !== '' ? search : undefined,
              limit: limit !== 0 ? String(limit) : undefined,
              summary: summary ? 'true' : undefined,
            }),
        ),
      listOrEmpty<HistoryEntry>,
    ),

  /** One history row in full; undefined when the engine has none with that id. */
  getHistoryEntry: (workspaceId: string, id: string): Promise<HistoryEntry | undefined> =>
    call(
      'getHistoryEntry',
      () => engine('GET', '/api/history' + q({ workspace_id: workspaceId, id })),
      async (res) => (await listOrEmpty<HistoryEntry>(res)).find((e) => e.id === id),
    ),

  deleteHistoryItem: (id: string): Promise<void> => call('deleteHistoryItem', () => engine('DELETE', '/api/history/' + seg(id)), nothing),

  clearHistory: (workspaceId: string): Promise<void> =>
    call('clearHistory', () => engine('DELETE', '/api/history' + q({ workspace_id: workspaceId })), nothing),

  getEnvironments: (workspaceId: string): Promise<Environment[]> =>
    call('getEnvironments', () => engine('GET', '/api/environments' + q({ workspace_id: workspaceId })), listOrEmpty<Environment>),

  saveEnvironment: (environment: EnvironmentInput): Promise<{ id: string; status?: string }> =>
    call('saveEnvironment', () => engine('POST', '/api/environments', { body: environment }), json<{ id: string; status?: string }>),

  deleteEnvironment: (id: string): Promise<void> => call('deleteEnvironment', () => engine('DELETE', '/api/environments/' + seg(id)), nothing),

  activateEnvironment: (id: string, workspaceId: string): Promise<void> =>
    call('activateEnvironment', () => engine('POST', '/api/environments/' + seg(id) + '/activate' + q({ workspace_id: workspaceId })), nothing),

  updateSyncConfig: (config: SyncConfig): Promise<void> =>
    call(
      'updateSyncConfig',
      () =>
        engine('POST', '/api/config/sync', {
          body: { mode: config.mode, server_url: config.server_url, auth_token: config.auth_token, workspace_id: config.workspace_id },
        }),
      nothing,
    ),

  /** The engine's sync mode and server URL (it never answers its token); undefined when it cannot be read. */
  getSyncConfig: (): Promise<{ mode: string; server_url: string } | undefined> =>
    call(
      'getSyncConfig',
      () => engine('GET', '/api/config/sync'),
      async (res) => {
        const data = (await res.json()) as Record<string, unknown> | null;
        return { mode: typeof data?.mode === 'string' ? data.mode : '', server_url: typeof data?.server_url === 'string' ? data.server_url : '' };
      },
    ),

  triggerSyncNow: (): Promise<void> => call('triggerSyncNow', () => engine('POST', '/api/sync/now'), nothing),

  getRemoteStatus: (): Promise<RemoteStatus> =>
    call(
      'getRemoteStatus',
      () => engine('GET', '/api/remote/status'),
      async (res) => {
        const data = (await res.json()) as Record<string, unknown> | null;
        const out: RemoteStatus = { has_updates: Boolean(data?.has_updates) };
        if (typeof data?.error === 'string') out.error = data.error;
        return out;
      },
    ).catch(() => ({ has_updates: false })),

  getConflicts: (): Promise<Conflict[]> =>
    call(
      'getConflicts',
      () => engine('GET', '/api/sync/conflicts'),
      async (res) => {
        const data = (await res.json()) as { conflicts?: unknown } | null;
        return Array.isArray(data?.conflicts) ? (data.conflicts as Conflict[]) : [];
      },
    ).catch((): Conflict[] => []),

  resolveConflicts: (strategy: 'mine' | 'server'): Promise<void> =>
    call('resolveConflicts', () => engine('POST', '/api/sync/resolve', { body: { strategy } }), nothing),

  getServerAuthConfig: (server: string): Promise<ServerAuthConfig> =>
    call('getServerAuthConfig', () => send('GET', server + '/api/v1/auth/config'), json<ServerAuthConfig>),

  serverLogin: (server: string, email: string, password: string): Promise<AuthSession> =>
    call('serverLogin', () => send('POST', server + '/api/v1/auth/login', { body: { email, password } }), json<AuthSession>),

  serverLdapLogin: (server: string, username: string, password: string): Promise<AuthSession> =>
    call('serverLdapLogin', () => send('POST', server + '/api/v1/auth/ldap', { body: { username, password } }), json<AuthSession>),

  serverRegister: (server: string, email: string, password: string, name: string): Promise<AuthSession> =>
    call('serverRegister', () => send('POST', server + '/api/v1/auth/register', { body: { email, password, name } }), json<AuthSession>),

  serverOAuthLogin: (server: string, provider: 'google' | 'github'): Promise<AuthSession> =>
    call('serverOAuthLogin', () => send('POST', server + '/api/v1/auth/oauth/' + seg(provider), { jsonHeaderOnly: true }), json<AuthSession>),

  getMockServers: (workspaceId = DEFAULT_WORKSPACE_ID): Promise<MockServer[]> =>
    call('getMockServers', () => engine('GET', '/api/mock-servers' + q({ workspace_id: workspaceId })), listOrEmpty<MockServer>),

  createMockServer: (record: Partial<MockServer>): Promise<MockServer> =>
    call('createMockServer', () => engine('POST', '/api/mock-servers', { body: record }), json<MockServer>),

  updateMockServer: (id: string, patch: Partial<MockServer>): Promise<MockServer> =>
    call('updateMockServer', () => engine('PATCH', '/api/mock-servers/' + seg(id), { body: patch }), json<MockServer>),

  deleteMockServer: (id: string): Promise<void> => call('deleteMockServer', () => engine('DELETE', '/api/mock-servers/' + seg(id)), nothing),

  getMockRoutes: (id: string): Promise<MockRoute[]> =>
    call('getMockRoutes', () => engine('GET', '/api/mock-servers/' + seg(id) + '/routes'), listOrEmpty<MockRoute>),

  upsertMockRoute: (id: string, route: MockRoute): Promise<MockRoute> =>
    call('upsertMockRoute', () => engine('POST', '/api/mock-servers/' + seg(id) + '/routes', { body: route }), json<MockRoute>),

  deleteMockRoute: (id: string, routeId: string): Promise<void> =>
    call('deleteMockRoute', () => engine('DELETE', '/api/mock-servers/' + seg(id) + '/routes/' + seg(routeId)), nothing),

  generateMockRoutes: (id: string, collectionId: string, workspaceId = DEFAULT_WORKSPACE_ID): Promise<number> =>
    call(
      'generateMockRoutes',
      () => engine('POST', '/api/mock-servers/' + seg(id) + '/generate', { body: { collection_id: collectionId, workspace_id: workspaceId } }),
      async (res) => {
        const data = (await res.json()) as { generated_count?: unknown } | null;
        return typeof data?.generated_count === 'number' ? data.generated_count : 0;
      },
    ),

  getMockLogs: (id: string): Promise<MockCallLog[]> =>
    call('getMockLogs', () => engine('GET', '/api/mock-servers/' + seg(id) + '/logs'), listOrEmpty<MockCallLog>),

  getMockEndpointUrl(id: string, path = ''): string {
    return ENGINE_BASE + '/mock/' + seg(id) + (path.startsWith('/') ? path : '/' + path);
  },
};

export type EngineApiType = typeof EngineApi;
