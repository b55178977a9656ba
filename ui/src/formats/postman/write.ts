// Writing Postman collection (v2.1) and environment files, and the full workspace backup.
import { DEFAULT_WORKSPACE_ID, type Collection, type Environment, type SavedRequest } from '../../api/types';
import { downloadJson } from '../download';
import { getExamples } from '../responseExamples';
import { asText, isBlank, isObject, list, parseJson, parseJsonObject, type Obj } from '../values';
import { encodedAroundReferences, queryTextValue } from './urlText';

export const COLLECTION_SCHEMA_URL = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';
export const BACKUP_SCHEMA_URL = 'https://schema.ombrix.dev/backup/v1.json';
export const EXPORTER_ID = 'ombrix-v2';
export const ENVIRONMENT_EXPORTER = 'Ombrix/2.1.0';

type RawLanguage = 'json' | 'javascript' | 'html' | 'xml' | 'text';

/** The raw body's language, from the first Content-Type header in any letter case. */
export function rawLanguage(headers: Obj, bodyType: string): RawLanguage {
  const name = Object.keys(headers).find((k) => k.toLowerCase() === 'content-type');
  if (name === undefined) return bodyType === 'raw' ? 'text' : 'json';
  const ct = asText(headers[name]).toLowerCase();
  if (ct.includes('application/json')) return 'json';
  if (ct.includes('javascript')) return 'javascript';
  if (ct.includes('html')) return 'html';
  if (ct.includes('xml')) return 'xml';
  if (ct.includes('text/plain')) return 'text';
  return 'json';
}

function formItems(body: string): Obj[] | undefined {
  const items = parseJson(body);
  if (!Array.isArray(items)) return undefined;
  return items.filter(isObject);
}

function exportBody(r: SavedRequest, headers: Obj): Obj | undefined {
  const body = asText(r.body);
  switch (r.body_type) {
    case 'json':
    case 'raw':
      return { mode: 'raw', raw: body, options: { raw: { language: rawLanguage(headers, r.body_type) } } };
    case 'x-www-form-urlencoded': {
      const items = formItems(body);
      if (!items) return undefined;
      return {
        mode: 'urlencoded',
        urlencoded: items.map((it) => ({ key: asText(it.key), value: asText(it.value), type: 'text', disabled: it.enabled === false })),
      };
    }
    case 'form-data': {
      const items = formItems(body);
      if (!items) return undefined;
      return {
        mode: 'formdata',
        formdata: items.map((it) => {
          const file = it.type === 'file';
          const entry: Obj = { key: asText(it.key), value: asText(it.value), type: file ? 'file' : 'text', disabled: it.enabled === false };
          if (file) entry.src = asText(it.filename) || asText(it.value);
          return entry;
        }),
      };
    }
    case 'binary':
      return { mode: 'file', file: { src: body } };
    case 'GraphQL': {
      const doc = parseJsonObject(body);
      if (!doc) return { mode: 'graphql', graphql: { query: body, variables: '{}' } };
      const vars = doc.variables;
      const variables = typeof vars === 'string' ? vars : isObject(vars) ? JSON.stringify(vars) : '{}';
      return { mode: 'graphql', graphql: { query: asText(doc.query), variables } };
    }
    default:
      return undefined;
  }
}

const attr = (key: string, value: unknown) => ({ key, value: asText(value), type: 'string' });

function exportAuth(text: string): Obj | undefined {
  const auth = parseJsonObject(text);
  if (!auth) return undefined;
  switch (auth.type) {
    case 'bearer':
      return { type: 'bearer', bearer: [attr('token', auth.token)] };
    case 'basic':
      return { type: 'basic', basic: [attr('username', auth.username), attr('password', auth.password)] };
    case 'apikey':
      return { type: 'apikey', apikey: [attr('key', auth.key), attr('value', auth.value), attr('in', auth.add_to || 'header')] };
    default:
      return undefined;
  }
}

function exportEvents(r: SavedRequest): Obj[] | undefined {
  const events: Obj[] = [];
  const add = (listen: string, script: string | undefined) => {
    if (isBlank(script)) return;
    events.push({ listen, script: { type: 'text/javascript', exec: (script as string).split('\n') } });
  };
  add('prerequest', r.pre_request_script);
  add('test', r.test_script);
  return events.length ? events : undefined;
}

function exportExamples(r: SavedRequest): Obj[] {
  return getExamples(r.settings).map((ex) => ({
    id: asText(ex.id),
    name: asText(ex.name),
    originalRequest: { method: asText(ex.original_request?.method) || r.method, url: r.url },
    status: asText(ex.status_text),
    code: typeof ex.status_code === 'number' ? ex.status_code : Number(ex.status_code) || 0,
    header: Object.entries(isObject(ex.headers) ? ex.headers : {}).map(([key, v]) => ({
      key,
      value: Array.isArray(v) ? v.map(asText).join(', ') : asText(v),
    })),
    body: asText(ex.body),
  }));
}

// Dots inside a variable reference do not split the host.
const splitHost = (host: string) => host.match(/(?:\{\{[^}]*\}\}|[^.])+/g) ?? [];

function decoded(s: string): string {
  return queryTextValue(s) ?? s;
}

/** A query name or value as the engine writes a param on send (form encoding), references kept. */
function queryForm(s: string): string {
  const encode = (t: string) =>
    encodeURIComponent(t)
      .replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
      .replace(/%20/g, '+');
  return encodedAroundReferences(s, encode);
}

/**
 * The query a send puts on the wire, as pairs of query text: the URL's own pairs as written,
 * each param replacing the first pair of its name (a pair that already says the same stays as
 * written) and dropping the others, params of a new name after them.
 */
function sentQuery(queryText: string | undefined, params: Obj): Obj[] {
  let parts = queryText === undefined || queryText === '' ? [] : queryText.split('&');
  const keyOf = (part: string) => queryTextValue(part.includes('=') ? part.slice(0, part.indexOf('=')) : part);
  for (const [name, value] of Object.entries(params)) {
    const values = (Array.isArray(value) ? value : [value]).map(asText);
    if (name === '' || values.length === 0) continue;
    const encoded = values.map((v) => `${queryForm(name)}=${queryForm(v)}`);
    let placed = false;
    const kept: string[] = [];
    for (const part of parts) {
      if (keyOf(part) === name) {
        if (placed) continue;
        placed = true;
        const eq = part.indexOf('=');
        const said = eq < 0 ? '' : queryTextValue(part.slice(eq + 1));
        if (values.length > 1 || said !== values[0]) {
          kept.push(...encoded);
          continue;
        }
      }
      kept.push(part);
    }
    if (!placed) kept.push(...encoded);
    parts = kept;
  }
  return parts
    .filter((p) => p !== '')
    .map((p) => {
      const eq = p.indexOf('=');
      // A name without "=" goes out without it.
      return eq < 0 ? { key: p, value: null } : { key: p.slice(0, eq), value: p.slice(eq + 1) };
    });
}

/**
 * The URL object of an item: the stored text as `raw`, and the parts other tools build the
 * request from (they do not read `raw`). The query is the one a send puts on the wire, pair by
 * pair in query text, which other tools send as it stands.
 */
export function exportUrl(raw: string, params: Obj): Obj {
  const url: Obj = { raw };
  let rest = raw;
  let hash: string | undefined;
  const hashAt = rest.indexOf('#');
  if (hashAt >= 0) {
    hash = rest.slice(hashAt + 1);
    rest = rest.slice(0, hashAt);
  }
  let queryText: string | undefined;
  const queryAt = rest.indexOf('?');
  if (queryAt >= 0) {
    queryText = rest.slice(queryAt + 1);
    rest = rest.slice(0, queryAt);
  }
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(rest);
  if (scheme) rest = rest.slice(scheme[0].length);
  const slash = rest.indexOf('/');
  let authority = slash >= 0 ? rest.slice(0, slash) : rest;
  const at = authority.lastIndexOf('@');
  if (at >= 0) {
    const userinfo = authority.slice(0, at);
    const colon = userinfo.indexOf(':');
    url.auth = colon >= 0 ? { user: decoded(userinfo.slice(0, colon)), password: decoded(userinfo.slice(colon + 1)) } : { user: decoded(userinfo) };
    authority = authority.slice(at + 1);
  }
  const port = /:(\d*|\{\{[^}]*\}\})$/.exec(authority);
  const host = port ? authority.slice(0, port.index) : authority;

  const query = sentQuery(queryText, params);

  if (host !== '') {
    if (scheme) url.protocol = scheme[1];
    url.host = splitHost(host);
    if (port && port[1] !== '') url.port = port[1];
    if (slash >= 0) url.path = rest.slice(slash + 1).split('/');
  }
  if (query.length) url.query = query;
  if (hash !== undefined && host !== '') url.hash = hash;
  return url;
}

/** One request as a collection item. */
export function exportRequestItem(r: SavedRequest): Obj {
  const headers = parseJsonObject(r.headers) ?? {};
  const params = parseJsonObject(r.params) ?? {};
  const request: Obj = {
    method: r.method,
    header: Object.entries(headers).map(([key, value]) => ({ key, value: asText(value), type: 'text' })),
  };
  const body = exportBody(r, headers);
  if (body) request.body = body;
  request.url = exportUrl(asText(r.url), params);
  const auth = exportAuth(r.auth);
  if (auth) request.auth = auth;
  const item: Obj = { name: r.name || asText(r.url), request, response: exportExamples(r) };
  const events = exportEvents(r);
  if (events) item.event = events;
  return item;
}

/** A collection (or folder) with its requests first, then its subfolders, to any depth. */
export function exportCollectionV21(collection: Collection, requests: SavedRequest[], collections: Collection[]): Obj {
  const seen = new Set<string>();
  const itemsOf = (id: string): Obj[] => {
    seen.add(id);
    const items: Obj[] = requests.filter((r) => r.collection_id === id).map(exportRequestItem);
    for (const c of collections) {
      if (c.parent_id !== id || seen.has(c.id)) continue;
      items.push({ name: c.name, item: itemsOf(c.id) });
    }
    return items;
  };
  return {
    info: {
      _postman_id: collection.id,
      name: collection.name,
      description: collection.description ?? '',
      schema: COLLECTION_SCHEMA_URL,
      _exporter_id: EXPORTER_ID,
    },
    item: itemsOf(collection.id),
  };
}

/** The environment file of one environment. */
export function environmentDocument(env: Environment, now: Date = new Date()): Obj {
  const vars = parseJson(env.variables || '[]');
  return {
    id: env.id,
    name: env.name,
    values: list(vars)
      .filter(isObject)
      .map((v) => ({ key: asText(v.key), value: asText(v.value), type: v.is_secret ? 'secret' : 'default', enabled: v.enabled !== false })),
    _postman_variable_scope: 'environment',
    _postman_exported_at: now.toISOString(),
    _postman_exported_using: ENVIRONMENT_EXPORTER,
  };
}

/** Downloads the environment as its name + ".postman_environment.json". */
export function exportEnvironment(env: Environment): void {
  downloadJson(`${env.name}.postman_environment.json`, environmentDocument(env));
}

export interface BackupSource {
  collections: Collection[];
  requests: SavedRequest[];
  environments: Environment[];
  globalSettings: Record<string, unknown>;
}

/** The full workspace backup of the given records. */
export function buildWorkspaceBackup(source: BackupSource, now: Date = new Date()): Obj {
  return {
    schema: BACKUP_SCHEMA_URL,
    exported_at: now.toISOString(),
    workspace: DEFAULT_WORKSPACE_ID,
    collections: source.collections,
    requests: source.requests,
    environments: source.environments,
    global_settings: source.globalSettings,
  };
}
