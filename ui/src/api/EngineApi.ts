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

export const ENGINE_BASE = 'http://127.0.0.1:4040';
export const REALTIME_URL = 'ws://127.0.0.1:4040/ws';
export const DEFAULT_WORKSPACE_ID = 'local-default';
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

/** Throws `text` unless the answer is 2xx. */
function ensureOk(res: Response, text: string): void {
  if (!res.ok) throw new Error(text);
}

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

export const EngineApi = {
  async checkEngineHealth(): Promise<boolean> {
    try {
      return (await engine('GET', '/health')).ok;
    } catch {
      return false;
    }
  },

  async getWorkspaces(): Promise<Workspace[]> {
    const res = await engine('GET', '/api/workspaces');
    ensureOk(res, 'Failed to fetch workspaces');
    return listOrEmpty<Workspace>(res);
  },

  async getCollections(workspaceId: string): Promise<Collection[]> {
    const res = await engine('GET', '/api/collections' + q({ workspace_id: workspaceId }));
    ensureOk(res, 'Failed to fetch collections');
    return listOrEmpty<Collection>(res);
  },

  async createCollection(name: string, workspaceId: string, parentId?: string | null): Promise<Collection> {
    const res = await engine('POST', '/api/collections', {
      body: { name, workspace_id: workspaceId, parent_id: parentId ?? null },
    });
    ensureOk(res, 'Failed to create collection');
    return json<Collection>(res);
  },

  async updateCollection(id: string, patch: { name?: string; description?: string }): Promise<Collection> {
    const res = await engine('PUT', '/api/collections/' + seg(id), { body: patch });
    ensureOk(res, 'Failed to update collection');
    return json<Collection>(res);
  },

  async renameCollection(id: string, name: string): Promise<void> {
    await EngineApi.updateCollection(id, { name });
  },

  async deleteCollection(id: string): Promise<void> {
    const res = await engine('DELETE', '/api/collections/' + seg(id));
    ensureOk(res, 'Failed to delete collection');
  },

  async cloneCollection(id: string): Promise<Collection> {
    const res = await engine('POST', '/api/collections/' + seg(id) + '/clone');
    ensureOk(res, 'Failed to clone collection');
    return json<Collection>(res);
  },

  async toggleCollectionFavorite(id: string): Promise<{ id: string; is_favorite: boolean }> {
    const res = await engine('POST', '/api/collections/' + seg(id) + '/favorite');
    ensureOk(res, 'Failed to toggle collection favorite');
    return json(res);
  },

  async getCollectionAccess(id: string): Promise<CollectionAccess> {
    const res = await engine('GET', '/api/collections/' + seg(id) + '/access');
    ensureOk(res, 'Failed to fetch collection access');
    return json<CollectionAccess>(res);
  },

  async updateCollectionAccess(id: string, visibility: string, members: CollectionMember[]): Promise<unknown> {
    const res = await engine('PUT', '/api/collections/' + seg(id) + '/access', { body: { visibility, members } });
    ensureOk(res, 'Failed to update collection access');
    return json(res);
  },

  async getRequests(workspaceId: string): Promise<SavedRequest[]> {
    const res = await engine('GET', '/api/requests' + q({ workspace_id: workspaceId }));
    ensureOk(res, 'Failed to fetch requests');
    return listOrEmpty<SavedRequest>(res);
  },

  async saveRequest(request: SavedRequest): Promise<SaveRequestResult> {
    const res = await engine('POST', '/api/requests', { body: request });
    ensureOk(res, 'Failed to save request');
    return json<SaveRequestResult>(res);
  },

  async renameRequest(id: string, name: string): Promise<void> {
    const res = await engine('PATCH', '/api/requests/' + seg(id) + '/rename', { body: { name } });
    ensureOk(res, 'Failed to rename request');
  },

  async deleteRequest(id: string): Promise<void> {
    const res = await engine('DELETE', '/api/requests/' + seg(id));
    ensureOk(res, 'Failed to delete request');
  },

  async cloneRequest(id: string): Promise<SavedRequest> {
    const res = await engine('POST', '/api/requests/' + seg(id) + '/clone');
    ensureOk(res, 'Failed to clone request');
    return json<SavedRequest>(res);
  },

  async toggleRequestFavorite(id: string): Promise<{ id: string; is_favorite: boolean }> {
    const res = await engine('POST', '/api/requests/' + seg(id) + '/favorite');
    ensureOk(res, 'Failed to toggle request favorite');
    return json(res);
  },

  async executeRequest(request: ExecutionRequest): Promise<ExecutionResponse> {
    const res = await engine('POST', '/api/requests/execute', { body: request });
    if (!res.ok) {
      const body = await failureBody(res);
      if (body === undefined) throw new Error('Request execution failed');
      throw new Error(errorText(body) ?? 'Execution failed');
    }
    return json<ExecutionResponse>(res);
  },

  async getCookies(url?: string, domain?: string): Promise<CookieListing> {
    const res = await engine('GET', '/api/cookies' + q({ url: url || undefined, domain: domain || undefined }));
    if (!res.ok) return emptyCookieListing();
    const data: unknown = await res.json();
    if (data === null || data === undefined) return emptyCookieListing();
    if (Array.isArray(data)) {
      const k = domain || (url ? hostOf(url) : undefined) || 'default';
      return { domains: [k], cookies: { [k]: data } };
    }
    return data as CookieListing;
  },

  async addOrUpdateCookie(cookie: CookieInput): Promise<boolean> {
    const text = (lower: unknown, upper: unknown, dflt: string) =>
      typeof lower === 'string' && lower !== '' ? lower : typeof upper === 'string' && upper !== '' ? upper : dflt;
    const flag = (lower: unknown, upper: unknown) =>
      lower !== undefined && lower !== null ? Boolean(lower) : upper !== undefined && upper !== null ? Boolean(upper) : false;
    const res = await engine('POST', '/api/cookies', {
      body: {
        name: text(cookie.name, cookie.Name, ''),
        value: text(cookie.value, cookie.Value, ''),
        domain: text(cookie.domain, cookie.Domain, ''),
        path: text(cookie.path, cookie.Path, '/'),
        secure: flag(cookie.secure, cookie.Secure),
        http_only: flag(cookie.http_only, cookie.HttpOnly),
      },
    });
    return res.ok;
  },

  async deleteCookie(domain: string, name?: string, path?: string): Promise<boolean> {
    const res = await engine('DELETE', '/api/cookies' + q({ domain, name: name || undefined, path: path || undefined }));
    return res.ok;
  },

  async clearCookies(): Promise<void> {
    await engine('DELETE', '/api/cookies?clear_all=true');
  },

  async getHistory(workspaceId: string, search = '', limit = 100): Promise<HistoryEntry[]> {
    const res = await engine(
      'GET',
      '/api/history' +
        q({ workspace_id: workspaceId, search: search !== '' ? search : undefined, limit: limit !== 0 ? String(limit) : undefined }),
    );
    ensureOk(res, 'Failed to fetch history');
    return listOrEmpty<HistoryEntry>(res);
  },

  async deleteHistoryItem(id: string): Promise<void> {
    const res = await engine('DELETE', '/api/history/' + seg(id));
    ensureOk(res, 'Failed to delete history item');
  },

  async clearHistory(workspaceId: string): Promise<void> {
    const res = await engine('DELETE', '/api/history' + q({ workspace_id: workspaceId }));
    ensureOk(res, 'Failed to clear history');
  },

  async getEnvironments(workspaceId: string): Promise<Environment[]> {
    const res = await engine('GET', '/api/environments' + q({ workspace_id: workspaceId }));
    ensureOk(res, 'Failed to fetch environments');
    return listOrEmpty<Environment>(res);
  },

  async saveEnvironment(environment: EnvironmentInput): Promise<{ id: string; status?: string }> {
    const res = await engine('POST', '/api/environments', { body: environment });
    ensureOk(res, 'Failed to save environment');
    return json(res);
  },

  async deleteEnvironment(id: string): Promise<void> {
    const res = await engine('DELETE', '/api/environments/' + seg(id));
    ensureOk(res, 'Failed to delete environment');
  },

  async activateEnvironment(id: string, workspaceId: string): Promise<void> {
    const res = await engine('POST', '/api/environments/' + seg(id) + '/activate' + q({ workspace_id: workspaceId }));
    ensureOk(res, 'Failed to activate environment');
  },

  async updateSyncConfig(config: SyncConfig): Promise<void> {
    await engine('POST', '/api/config/sync', {
      body: { mode: config.mode, server_url: config.server_url, auth_token: config.auth_token, workspace_id: config.workspace_id },
    });
  },

  async triggerSyncNow(): Promise<void> {
    const res = await engine('POST', '/api/sync/now');
    ensureOk(res, 'Sync failed');
  },

  async getRemoteStatus(): Promise<RemoteStatus> {
    try {
      const res = await engine('GET', '/api/remote/status');
      if (!res.ok) return { has_updates: false };
      const data = (await res.json()) as Record<string, unknown> | null;
      const out: RemoteStatus = { has_updates: Boolean(data?.has_updates) };
      if (typeof data?.error === 'string') out.error = data.error;
      return out;
    } catch {
      return { has_updates: false };
    }
  },

  async getConflicts(): Promise<Conflict[]> {
    try {
      const res = await engine('GET', '/api/sync/conflicts');
      if (!res.ok) return [];
      const data = (await res.json()) as { conflicts?: unknown } | null;
      return Array.isArray(data?.conflicts) ? (data.conflicts as Conflict[]) : [];
    } catch {
      return [];
    }
  },

  async resolveConflicts(strategy: 'mine' | 'server'): Promise<void> {
    const res = await engine('POST', '/api/sync/resolve', { body: { strategy } });
    ensureOk(res, 'Failed to resolve conflicts');
  },

  async getServerAuthConfig(server: string): Promise<ServerAuthConfig> {
    let res: Response;
    try {
      res = await send('GET', server + '/api/v1/auth/config');
    } catch {
      return { ...DEFAULT_SERVER_AUTH_CONFIG };
    }
    if (!res.ok) return { ...DEFAULT_SERVER_AUTH_CONFIG };
    return json<ServerAuthConfig>(res);
  },

  async serverLogin(server: string, email: string, password: string): Promise<AuthSession> {
    const res = await send('POST', server + '/api/v1/auth/login', { body: { email, password } });
    if (!res.ok) {
      const body = await failureBody(res);
      if (body === undefined) throw new Error('Invalid credentials');
      throw new Error(errorText(body) ?? 'Login failed');
    }
    return json<AuthSession>(res);
  },

  async serverLdapLogin(server: string, username: string, password: string): Promise<AuthSession> {
    const res = await send('POST', server + '/api/v1/auth/ldap', { body: { username, password } });
    if (!res.ok) throw new Error(errorText(await failureBody(res)) ?? 'LDAP authentication failed');
    return json<AuthSession>(res);
  },

  async serverRegister(server: string, email: string, password: string, name: string): Promise<AuthSession> {
    const res = await send('POST', server + '/api/v1/auth/register', { body: { email, password, name } });
    if (!res.ok) throw new Error(errorText(await failureBody(res)) ?? 'Registration failed');
    return json<AuthSession>(res);
  },

  async serverOAuthLogin(server: string, provider: 'google' | 'github'): Promise<AuthSession> {
    const res = await send('POST', server + '/api/v1/auth/oauth/' + seg(provider), { jsonHeaderOnly: true });
    if (!res.ok) throw new Error(errorText(await failureBody(res)) ?? '');
    return json<AuthSession>(res);
  },

  async getMockServers(workspaceId = DEFAULT_WORKSPACE_ID): Promise<MockServer[]> {
    const res = await engine('GET', '/api/mock-servers' + q({ workspace_id: workspaceId }));
    if (!res.ok) return [];
    return listOrEmpty<MockServer>(res);
  },

  async createMockServer(record: Partial<MockServer>): Promise<MockServer> {
    const res = await engine('POST', '/api/mock-servers', { body: record });
    ensureOk(res, 'Failed to create mock server');
    return json<MockServer>(res);
  },

  async updateMockServer(id: string, patch: Partial<MockServer>): Promise<MockServer> {
    const res = await engine('PATCH', '/api/mock-servers/' + seg(id), { body: patch });
    ensureOk(res, 'Failed to update mock server');
    return json<MockServer>(res);
  },

  async deleteMockServer(id: string): Promise<void> {
    await engine('DELETE', '/api/mock-servers/' + seg(id));
  },

  async getMockRoutes(id: string): Promise<MockRoute[]> {
    const res = await engine('GET', '/api/mock-servers/' + seg(id) + '/routes');
    if (!res.ok) return [];
    return listOrEmpty<MockRoute>(res);
  },

  async upsertMockRoute(id: string, route: MockRoute): Promise<MockRoute> {
    const res = await engine('POST', '/api/mock-servers/' + seg(id) + '/routes', { body: route });
    ensureOk(res, 'Failed to save mock route');
    return json<MockRoute>(res);
  },

  async deleteMockRoute(id: string, routeId: string): Promise<void> {
    await engine('DELETE', '/api/mock-servers/' + seg(id) + '/routes/' + seg(routeId));
  },

  async generateMockRoutes(id: string, collectionId: string, workspaceId = DEFAULT_WORKSPACE_ID): Promise<number> {
    const res = await engine('POST', '/api/mock-servers/' + seg(id) + '/generate', {
      body: { collection_id: collectionId, workspace_id: workspaceId },
    });
    if (!res.ok) return 0;
    const data = (await res.json()) as { generated_count?: unknown } | null;
    return typeof data?.generated_count === 'number' ? data.generated_count : 0;
  },

  async getMockLogs(id: string): Promise<MockCallLog[]> {
    const res = await engine('GET', '/api/mock-servers/' + seg(id) + '/logs');
    if (!res.ok) return [];
    return listOrEmpty<MockCallLog>(res);
  },

  getMockEndpointUrl(id: string, path = ''): string {
    return ENGINE_BASE + '/mock/' + id + (path.startsWith('/') ? path : '/' + path);
  },
};

export type EngineApiType = typeof EngineApi;
