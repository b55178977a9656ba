// Records exchanged with the engine and the remote account routes.

/** The workspace every record belongs to unless it names another. */
export const DEFAULT_WORKSPACE_ID = 'local-default';

export interface Workspace {
  id: string;
  name: string;
  description?: string | null;
  type?: string;
  owner_id?: string;
  created_at?: number;
  updated_at?: number;
}

export interface Collection {
  id: string;
  workspace_id: string;
  parent_id?: string | null;
  name: string;
  description?: string | null;
  sort_order?: number;
  created_by?: string;
  visibility?: string;
  is_favorite?: boolean;
  version?: number;
  created_at?: number;
  updated_at?: number;
  [key: string]: unknown;
}

export interface CollectionMember {
  user_id: string;
  role: string;
  [key: string]: unknown;
}

export interface CollectionAccess {
  collection_id?: string;
  visibility: string;
  members: CollectionMember[];
  [key: string]: unknown;
}

export interface SavedRequest {
  id: string;
  workspace_id: string;
  collection_id: string | null;
  name: string;
  method: string;
  url: string;
  headers: string;
  params: string;
  body_type: string;
  body: string;
  auth: string;
  pre_request_script: string;
  test_script: string;
  settings: string;
  sort_order?: number;
  is_favorite?: boolean;
  version?: number;
  created_at?: number;
  updated_at?: number;
  [key: string]: unknown;
}

/** A request with every field blank (a GET of no URL), with the fields given set. */
export function blankRequest(fields: Partial<SavedRequest> = {}): SavedRequest {
  return {
    id: '',
    workspace_id: DEFAULT_WORKSPACE_ID,
    collection_id: null,
    name: '',
    method: 'GET',
    url: '',
    headers: '{}',
    params: '{}',
    body_type: 'none',
    body: '',
    auth: JSON.stringify({ type: 'none' }),
    pre_request_script: '',
    test_script: '',
    settings: '{}',
    ...fields,
  };
}

export interface SaveRequestResult {
  id: string;
  status?: string;
  updated_at?: number;
}

export interface EnvironmentVariable {
  key: string;
  value?: string;
  initial_value?: string;
  current_value?: string;
  enabled?: boolean;
  is_secret?: boolean;
  type?: string;
  [key: string]: unknown;
}

export interface Environment {
  id: string;
  workspace_id: string;
  name: string;
  variables: string;
  is_active: number;
  version?: number;
  created_at?: number;
  updated_at?: number;
  [key: string]: unknown;
}

/** What `saveEnvironment` posts; `id` is left out for a new record. */
export interface EnvironmentInput {
  id?: string;
  workspace_id: string;
  name: string;
  variables: string;
  /** Left out for a new environment that should not become active. */
  is_active?: number;
}

export interface HistoryEntry {
  id: string;
  workspace_id?: string;
  request_id?: string | null;
  name?: string | null;
  method: string;
  url: string;
  headers?: string | null;
  params?: string | null;
  body_type?: string | null;
  body?: string | null;
  auth?: string | null;
  pre_request_script?: string | null;
  test_script?: string | null;
  status_code: number;
  duration_ms: number;
  response_size_bytes: number;
  response_headers?: string | null;
  response_body?: string | null;
  executed_at: number;
  /** Present (true) only when the engine cut the stored request body or answer body. */
  body_truncated?: boolean;
  response_body_truncated?: boolean;
  [key: string]: unknown;
}

export interface AuthConfig {
  type: string;
  token?: string;
  username?: string;
  password?: string;
  key?: string;
  value?: string;
  add_to?: string;
}

export interface ExecutionRequest {
  workspace_id?: string;
  request_id?: string;
  name?: string;
  method?: string;
  url?: string;
  headers?: Record<string, string>;
  /** A name given more than once carries the list of its values. */
  params?: Record<string, string | string[]>;
  body_type?: string;
  body?: string;
  auth?: AuthConfig;
  pre_request_script?: string;
  test_script?: string;
  settings?: Record<string, unknown>;
  variables?: Record<string, string>;
}

export interface ResponseCookie {
  Name?: string;
  Value?: string;
  Domain?: string;
  Path?: string;
  Secure?: boolean;
  HttpOnly?: boolean;
  [key: string]: unknown;
}

export interface TestResult {
  name: string;
  passed: boolean;
  error?: string;
  [key: string]: unknown;
}

export interface ExecutionResponse {
  status_code: number;
  status_text: string;
  duration_ms: number;
  response_size_bytes: number;
  headers: Record<string, string[]>;
  body: string;
  executed_at: number;
  cookies?: ResponseCookie[];
  /** Present (true) only when the body was cut: by the size limit, or an event stream by the time-out. */
  body_truncated?: boolean;
  /** Present only for an answer that is not text: its bytes in Base64 (`body` then holds them as text, damaged). */
  body_base64?: string;
  /** Present (false) only when the engine could not write the history entry. */
  history_recorded?: boolean;
  /** Set by the page when the answer was too big to read whole: `body` is its start only. */
  too_large_for_page?: boolean;
  /** An answer opened from History whose body History kept only in part. */
  history_body_cut?: boolean;
  test_results?: TestResult[];
  [key: string]: unknown;
}

export interface StoredCookie {
  name: string;
  value: string;
  domain: string;
  path: string;
  secure?: boolean;
  http_only?: boolean;
  expires?: number | string | null;
  same_site?: string;
  max_age?: number;
  [key: string]: unknown;
}

export interface CookieListing {
  domains: string[];
  cookies: Record<string, StoredCookie[]>;
}

/** A cookie to store: lower-case keys, or a `ResponseCookie` with capitalised ones. */
export type CookieInput = Partial<StoredCookie> & ResponseCookie;

export interface MockServer {
  id: string;
  workspace_id?: string;
  collection_id?: string | null;
  name: string;
  delay_ms?: number;
  is_active?: number | boolean;
  [key: string]: unknown;
}

export interface MockRoute {
  id?: string;
  mock_id?: string;
  method: string;
  path: string;
  status_code?: number;
  headers?: string;
  body?: string;
  delay_ms?: number;
  [key: string]: unknown;
}

export interface MockCallLog {
  [key: string]: unknown;
}

export interface Conflict {
  [key: string]: unknown;
}

export interface SyncConfig {
  mode: string;
  server_url: string;
  auth_token: string;
  workspace_id: string;
}

export interface RemoteStatus {
  has_updates: boolean;
  error?: string;
}

export interface AuthSession {
  token: string;
  user: { email: string; name: string };
}

export interface ServerAuthConfig {
  ldap_enabled: boolean;
  registration_enabled: boolean;
  [key: string]: unknown;
}
