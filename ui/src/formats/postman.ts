// Postman collection (v2.1) and environment files, and the full workspace backup.
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { Collection, Environment, SavedRequest } from '../api/types';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { fullRequests, useWorkspaceStore } from '../stores/WorkspaceStore';
import { downloadJson } from './download';
import { getExamples } from './responseExamples';
import { parseGraphqlVariables } from './graphqlVariables';
import { asText, dataMap, freeName, isObject, parseJson, parseJsonObject, type Obj } from './values';

export const COLLECTION_SCHEMA_URL = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';
export const BACKUP_SCHEMA_URL = 'https://schema.ombrix.dev/backup/v1.json';
export const EXPORTER_ID = 'ombrix-v2';
export const ENVIRONMENT_EXPORTER = 'Ombrix/2.1.0';
export const DEFAULT_COLLECTION_NAME = 'Imported Postman Collection';
export const DEFAULT_ENVIRONMENT_NAME = 'Imported Environment';
export const DEFAULT_REQUEST_NAME = 'Untitled Request';
export const DEFAULT_FOLDER_NAME = 'Untitled Folder';

/** What an import read but could not keep. */
export interface LeftOut {
  /** Kinds of request authentication with no editor here, one entry per request (they become "none"). */
  unsupportedAuth: string[];
  /** Authentication set on the collection or a folder. */
  collectionAuth: number;
  /** Scripts set on the collection or a folder. */
  collectionScripts: number;
  /** Entries that are neither a folder nor a request. */
  skippedEntries: number;
  /** Collection and folder variables, by name (there is no collection variable here). */
  collectionVariables?: string[];
  /** Form-data file fields, which come in without their file. */
  fileFields?: number;
  /** GraphQL variables texts that are no JSON object, kept as text. */
  graphqlVariablesText?: number;
  /** The document's servers give no host: the first server's URL, relative. */
  relativeServer?: string;
}

export const nothingLeftOut = (): LeftOut => ({ unsupportedAuth: [], collectionAuth: 0, collectionScripts: 0, skippedEntries: 0, collectionVariables: [], fileFields: 0, graphqlVariablesText: 0 });

export interface CollectionImportResult {
  collectionId: string;
  requestCount: number;
  name: string;
  leftOut?: LeftOut;
}

export interface EnvironmentImportResult {
  id: string;
  name: string;
  variableCount: number;
}

export interface ImportOptions {
  /** Called after each request is stored, with the number stored so far and, when known, of all. */
  onProgress?: (requestCount: number, total?: number) => void;
}

const isBlank = (s: string | null | undefined) => !s || s.trim() === '';
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// ---------------------------------------------------------------------------
// Export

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
  try {
    return decodeURIComponent(s.replace(/\+/g, ' '));
  } catch {
    return s;
  }
}

/**
 * The URL object of an item: the stored text as `raw`, and the parts other tools build the
 * request from (they do not read `raw`). The query is the URL's own pairs with the params
 * replacing those of the same name, as a send does, then the other params.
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

  const pairs: [string, string][] = [];
  if (queryText !== undefined) {
    for (const part of queryText.split('&')) {
      if (part === '') continue;
      const eq = part.indexOf('=');
      pairs.push(eq >= 0 ? [decoded(part.slice(0, eq)), decoded(part.slice(eq + 1))] : [decoded(part), '']);
    }
  }
  const query: Obj[] = [];
  const written = new Set<string>();
  for (const [key, value] of Object.entries(params)) {
    // A name given on several rows is stored with the list of its values.
    for (const v of Array.isArray(value) ? value : [value]) query.push({ key, value: asText(v) });
    written.add(key);
  }
  for (const [key, value] of pairs) if (key !== '' && !written.has(key)) query.push({ key, value });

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

const storeSource = (): BackupSource => ({
  collections: useWorkspaceStore.getState().collections,
  requests: useWorkspaceStore.getState().requests,
  environments: useEnvironmentStore.getState().environments,
  globalSettings: { ...useSettingsStore.getState().settings },
});

/** The full workspace backup, from the stores as the engine last gave them. */
export function buildWorkspaceBackup(source: BackupSource = storeSource(), now: Date = new Date()): Obj {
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

/** Downloads the full workspace backup as "ombrix_full_backup_" + the time in ms + ".json". */
/** Downloads the backup, with every request read in full first (the list may lack bodies). */
export async function downloadWorkspaceBackup(): Promise<void> {
  const now = new Date();
  const source = storeSource();
  source.requests = await fullRequests(source.requests);
  downloadJson(`ombrix_full_backup_${now.getTime()}.json`, buildWorkspaceBackup(source, now));
}

// ---------------------------------------------------------------------------
// Import

const CONTENT_TYPE_BY_LANGUAGE: Record<string, string> = {
  json: 'application/json',
  text: 'text/plain',
  javascript: 'application/javascript',
  html: 'text/html',
  xml: 'application/xml',
};

function urlOf(url: unknown): string {
  if (typeof url === 'string') return url;
  if (!isObject(url)) return '';
  if (typeof url.raw === 'string') return url.raw;
  if (!Array.isArray(url.host)) return '';
  let out = typeof url.protocol === 'string' && url.protocol !== '' ? `${url.protocol}://` : '';
  out += url.host.map(asText).join('.');
  if (Array.isArray(url.path)) out += '/' + url.path.map((p) => (isObject(p) ? asText(p.value) : asText(p))).join('/');
  return out;
}

/** The params of an item; a key given more than once keeps the list of its values, as the editor stores it. */
function paramsOf(url: unknown, urlText: string): Record<string, string | string[]> {
  const values = new Map<string, string[]>();
  const add = (k: string, v: string) => values.set(k, [...(values.get(k) ?? []), v]);
  if (isObject(url)) {
    for (const q of list(url.query)) {
      if (!isObject(q) || q.disabled === true || isBlank(asText(q.key))) continue;
      add(asText(q.key), asText(q.value));
    }
  }
  const fromQuery = new Set(values.keys());
  // The fragment is no part of the query, and a "?" inside it starts none.
  const hash = urlText.indexOf('#');
  const beforeHash = hash < 0 ? urlText : urlText.slice(0, hash);
  const at = beforeHash.indexOf('?');
  if (at >= 0) {
    const rest = beforeHash.slice(at + 1);
    const end = rest.indexOf('?');
    const sp = new URLSearchParams(end >= 0 ? rest.slice(0, end) : rest);
    for (const [k, v] of sp) if (k !== '' && !fromQuery.has(k)) add(k, v);
  }
  const params: Record<string, string | string[]> = dataMap();
  for (const [k, v] of values) params[k] = v.length === 1 ? v[0] : v;
  return params;
}

interface BodyFields {
  body_type: string;
  body: string;
  /** Content-Type that goes with the body when the request sets none. */
  contentType?: string;
  /** Form-data file fields, whose files are not read. */
  fileFields?: number;
  /** Set when GraphQL variables are a text that is no JSON object, kept as it is. */
  variablesKeptAsText?: boolean;
}

function formList(items: unknown, withType: boolean): string {
  return JSON.stringify(
    list(items)
      .filter(isObject)
      .map((it) => ({
        key: asText(it.key),
        value: asText(it.value),
        enabled: it.disabled !== true,
        type: withType && it.type === 'file' ? 'file' : 'text',
      })),
  );
}

function importBody(body: unknown): BodyFields {
  if (!isObject(body)) return { body_type: 'none', body: '' };
  switch (body.mode) {
    case 'raw': {
      const options = isObject(body.options) && isObject(body.options.raw) ? body.options.raw : undefined;
      const language = options && typeof options.language === 'string' ? options.language : 'json';
      return { body_type: 'raw', body: asText(body.raw), contentType: CONTENT_TYPE_BY_LANGUAGE[language] };
    }
    case 'urlencoded':
      return { body_type: 'x-www-form-urlencoded', body: formList(body.urlencoded, false), contentType: 'application/x-www-form-urlencoded' };
    case 'formdata':
      return { body_type: 'form-data', body: formList(body.formdata, true), fileFields: list(body.formdata).filter((it) => isObject(it) && it.type === 'file').length };
    case 'file':
      return { body_type: 'binary', body: isObject(body.file) ? asText(body.file.src) : '' };
    case 'graphql': {
      const g = isObject(body.graphql) ? body.graphql : {};
      // The format keeps variables as JSON text; the body carries the object it stands for.
      const given = g.variables ?? '{}';
      const variables = typeof given === 'string' ? parseGraphqlVariables(given) : given;
      const doc = { query: g.query ?? '', variables };
      return { body_type: 'GraphQL', body: JSON.stringify(doc, null, 2), contentType: 'application/json', variablesKeptAsText: typeof variables === 'string' };
    }
    default:
      return { body_type: 'none', body: '' };
  }
}

function authEntries(v: unknown): Record<string, unknown> {
  const out = dataMap<unknown>();
  if (Array.isArray(v)) {
    for (const e of v) if (isObject(e) && typeof e.key === 'string' && !(e.key in out)) out[e.key] = e.value;
  } else if (isObject(v)) {
    for (const [k, val] of Object.entries(v)) out[k] = val;
  }
  return out;
}

function importAuth(auth: unknown): Obj {
  if (!isObject(auth)) return { type: 'none' };
  switch (auth.type) {
    case 'bearer':
      return { type: 'bearer', token: asText(authEntries(auth.bearer).token) };
    case 'basic': {
      const e = authEntries(auth.basic);
      return { type: 'basic', username: asText(e.username), password: asText(e.password) };
    }
    case 'apikey': {
      const e = Array.isArray(auth.apikey) ? authEntries(auth.apikey) : dataMap<unknown>();
      return { type: 'apikey', key: asText(e.key), value: asText(e.value), add_to: asText(e.in) === 'query' ? 'query' : 'header' };
    }
    default:
      return { type: 'none' };
  }
}

const AUTH_KINDS = new Set(['bearer', 'basic', 'apikey']);

/** The kind of an authentication that the import turns into "none" though it was set; else undefined. */
export function unsupportedAuthKind(auth: unknown): string | undefined {
  if (!isObject(auth)) return undefined;
  const kind = asText(auth.type);
  return kind === '' || kind === 'noauth' || AUTH_KINDS.has(kind) ? undefined : kind;
}

const isSetAuth = (auth: unknown) => isObject(auth) && asText(auth.type) !== '' && auth.type !== 'noauth';

const scriptCount = (events: unknown) =>
  list(events).filter((e) => {
    if (!isObject(e) || !isObject(e.script)) return false;
    const exec = e.script.exec;
    return (typeof exec === 'string' ? exec : Array.isArray(exec) ? exec.map(asText).join('\n') : '').trim() !== '';
  }).length;

function scriptOf(events: unknown, listens: string[]): string {
  const ev = list(events).find((e) => isObject(e) && listens.includes(asText(e.listen)));
  if (!isObject(ev) || !isObject(ev.script)) return '';
  const exec = ev.script.exec;
  if (typeof exec === 'string') return exec;
  return Array.isArray(exec) ? exec.map(asText).join('\n') : '';
}

/** The saved-request fields of one collection item (without its place in the tree). */
export function requestFromItem(entry: Obj, workspaceId: string = DEFAULT_WORKSPACE_ID, collectionId: string | null = null, leftOut?: LeftOut): SavedRequest {
  // A request given as text is its URL, sent with GET.
  const req: Obj = typeof entry.request === 'string' ? { url: entry.request } : isObject(entry.request) ? entry.request : {};
  const url = urlOf(req.url);
  const headers = dataMap();
  for (const h of list(req.header)) {
    if (!isObject(h) || h.disabled === true || isBlank(asText(h.key))) continue;
    headers[asText(h.key)] = asText(h.value);
  }
  const body = importBody(req.body);
  if (leftOut) {
    leftOut.fileFields = (leftOut.fileFields ?? 0) + (body.fileFields ?? 0);
    if (body.variablesKeptAsText) leftOut.graphqlVariablesText = (leftOut.graphqlVariablesText ?? 0) + 1;
  }
  if (body.contentType && !Object.keys(headers).some((k) => k.toLowerCase() === 'content-type')) headers['Content-Type'] = body.contentType;
  const name = asText(entry.name);
  const method = asText(req.method).toUpperCase();
  return {
    id: '',
    workspace_id: workspaceId,
    collection_id: collectionId,
    name: name !== '' ? name : DEFAULT_REQUEST_NAME,
    method: method !== '' ? method : 'GET',
    url,
    headers: JSON.stringify(headers),
    params: JSON.stringify(paramsOf(req.url, url)),
    body_type: body.body_type,
    body: body.body,
    auth: JSON.stringify(importAuth(req.auth)),
    pre_request_script: scriptOf(entry.event, ['prerequest', 'pre-request']),
    test_script: scriptOf(entry.event, ['test']),
    settings: '{}',
  };
}

/** Where an import puts what it reads: the engine, or any other store of the same shape. */
export interface CollectionSink {
  /** Names of the workspace's top-level collections. */
  topLevelNames(): Promise<string[]>;
  /** Creates a collection and answers its id. */
  createCollection(name: string, parentId: string | null): Promise<string>;
  saveRequest(request: SavedRequest): Promise<void>;
  renameCollection(id: string, name: string): Promise<void>;
}

export function engineSink(workspaceId: string): CollectionSink {
  return {
    async topLevelNames() {
      const cols = await EngineApi.getCollections(workspaceId);
      return cols.filter((c) => !c.parent_id).map((c) => c.name);
    },
    async createCollection(name, parentId) {
      return (await EngineApi.createCollection(name, workspaceId, parentId)).id;
    },
    // Reading a save's answer costs the page a wait per request, and the import has no use for it.
    saveRequest: (request) => EngineApi.saveRequestUnread(request),
    renameCollection: (id, name) => EngineApi.renameCollection(id, name),
  };
}

/** A name from a file: its text, trimmed, or the fallback when it is empty. */
export const nameFrom = (v: unknown, fallback: string) => asText(v).trim() || fallback;

/** Creates a free-named top-level collection; the name used and its id. */
export async function createTopCollection(sink: CollectionSink, wanted: string, warn = true, madeAs = (name: string) => name): Promise<{ id: string; name: string }> {
  let taken: string[] = [];
  try {
    taken = await sink.topLevelNames();
  } catch (err) {
    if (warn) console.warn('Could not check existing collections for name collision:', err);
  }
  const name = freeName(wanted, taken);
  return { id: await sink.createCollection(madeAs(name), null), name };
}

/** The collection import into any sink; `importCollectionV21` uses the engine. */
export async function importCollectionInto(
  doc: unknown,
  sink: CollectionSink,
  workspaceId: string = DEFAULT_WORKSPACE_ID,
  options: ImportOptions = {},
): Promise<CollectionImportResult> {
  const root = isObject(doc) ? doc : {};
  const info = isObject(root.info) ? root.info : {};
  const top = await createTopCollection(sink, nameFrom(info.name, DEFAULT_COLLECTION_NAME));
  let count = 0;
  const leftOut = nothingLeftOut();
  const noteContainer = (c: Obj) => {
    if (isSetAuth(c.auth)) leftOut.collectionAuth++;
    leftOut.collectionScripts += scriptCount(c.event);
    for (const v of list(c.variable)) if (isObject(v) && asText(v.key).trim() !== '') leftOut.collectionVariables!.push(asText(v.key).trim());
  };
  noteContainer(root);
  // Lists already open on the path are skipped, so a document whose aliases loop ends.
  const open = new Set<unknown>();
  const walk = async (items: unknown[], parentId: string): Promise<void> => {
    open.add(items);
    // The engine refuses a folder without a name: such a folder gets one, free among its siblings.
    const folderNames: string[] = [];
    for (const entry of items) {
      if (!isObject(entry)) {
        leftOut.skippedEntries++;
        continue;
      }
      if (Array.isArray(entry.item)) {
        if (open.has(entry.item)) {
          leftOut.skippedEntries++;
          continue;
        }
        const given = asText(entry.name);
        const name = given.trim() === '' ? freeName(DEFAULT_FOLDER_NAME, folderNames) : given;
        folderNames.push(name);
        noteContainer(entry);
        const folderId = await sink.createCollection(name, parentId);
        await walk(entry.item, folderId);
      } else if (entry.request !== undefined && entry.request !== null) {
        await sink.saveRequest(requestFromItem(entry, workspaceId, parentId, leftOut));
        const kind = isObject(entry.request) ? unsupportedAuthKind(entry.request.auth) : undefined;
        if (kind !== undefined) leftOut.unsupportedAuth.push(kind);
        count++;
        options.onProgress?.(count);
      } else {
        leftOut.skippedEntries++;
      }
    }
    open.delete(items);
  };
  await walk(list(root.item), top.id);
  return { collectionId: top.id, requestCount: count, name: top.name, leftOut };
}

/** Creates the collection tree and its requests on the engine, one call after another. */
export function importCollectionV21(doc: unknown, workspaceId: string = DEFAULT_WORKSPACE_ID, options: ImportOptions = {}): Promise<CollectionImportResult> {
  return importCollectionInto(doc, engineSink(workspaceId), workspaceId, options);
}

/** The variables of an environment document, by the first shape that fits. */
export function environmentVariables(doc: Obj): Obj[] {
  const vars: Obj[] = [];
  if (Array.isArray(doc.values)) {
    for (const v of doc.values) {
      if (!isObject(v) || isBlank(asText(v.key))) continue;
      vars.push({ key: asText(v.key).trim(), value: asText(v.value), enabled: v.enabled !== false, is_secret: v.type === 'secret' });
    }
  } else if (isObject(doc.values)) {
    for (const [k, v] of Object.entries(doc.values)) {
      if (isBlank(k)) continue;
      vars.push({ key: k.trim(), value: asText(v), enabled: true, is_secret: false });
    }
  } else {
    for (const [k, v] of Object.entries(doc)) {
      if (isBlank(k) || k.startsWith('_') || k === 'name' || k === 'id' || k === 'color') continue;
      vars.push({ key: k.trim(), value: typeof v === 'object' ? JSON.stringify(v) : asText(v), enabled: true, is_secret: false });
    }
  }
  return vars;
}

async function environmentNames(workspaceId: string): Promise<string[]> {
  try {
    return (await EngineApi.getEnvironments(workspaceId)).map((e) => e.name);
  } catch (err) {
    console.warn('Could not check existing environments for name collision:', err);
    return [];
  }
}

/** Creates one (inactive) environment from an environment document. */
export async function importEnvironment(doc: unknown, workspaceId: string = DEFAULT_WORKSPACE_ID): Promise<EnvironmentImportResult> {
  if (!isObject(doc)) throw new Error('Invalid JSON content');
  const name = freeName(nameFrom(doc.name, DEFAULT_ENVIRONMENT_NAME), await environmentNames(workspaceId));
  const variables = environmentVariables(doc);
  const saved = await EngineApi.saveEnvironment({ workspace_id: workspaceId, name, variables: JSON.stringify(variables) });
  return { id: saved.id, name, variableCount: variables.length };
}
