// Reading Postman collection (v2.1) and environment files into any store of the engine's shape.
import { blankRequest, DEFAULT_WORKSPACE_ID, type SavedRequest } from '../../api/types';
import { parseGraphqlVariables } from '../graphqlVariables';
import { asText, dataMap, freeName, isBlank, isObject, list, type Obj } from '../values';
import { encodedAroundReferences, queryTextValue } from './urlText';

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
  /** Bodies that are a file, which come in empty. */
  fileBodies?: number;
  /** Path variables (":name") that the file gives no value, one entry per use. */
  pathVariables?: string[];
  /** Parameter references that lead nowhere in the document, one entry per use. */
  parameterRefs?: string[];
  /** GraphQL variables texts that are no JSON object, kept as text. */
  graphqlVariablesText?: number;
  /** The document's servers give no host: the first server's URL, relative. */
  relativeServer?: string;
}

export const nothingLeftOut = (): LeftOut => ({
  unsupportedAuth: [],
  collectionAuth: 0,
  collectionScripts: 0,
  skippedEntries: 0,
  collectionVariables: [],
  fileFields: 0,
  graphqlVariablesText: 0,
});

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

// Bytes that newman percent-encodes in a path. A "%" that starts no escape is encoded too, as
// the engine refuses it; "#" and "?" of a value must be escaped here in any case, or the URL
// text would end its path there.
const PATH_ENCODED = /[\u0000-\u001f\u007f "<>`#?{}]|[^\u0000-\u007f]+|%(?![0-9A-Fa-f]{2})/gu;

function utf8Escaped(c: string): string {
  try {
    return encodeURIComponent(c);
  } catch {
    // A lone surrogate half: what a JSON reader makes of it, U+FFFD.
    return encodeURIComponent(c.replace(/\p{Cs}/gu, '\ufffd'));
  }
}

/** A path variable's value as it goes into the path: encoded as newman encodes it, references kept. */
function pathForm(value: string): string {
  const encode = (t: string) => t.replace(PATH_ENCODED, (c) => (c === '%' ? '%25' : utf8Escaped(c)));
  return encodedAroundReferences(value, encode);
}

/**
 * The URL with each path segment ":name" (up to a ".") that the item's variables give a value
 * replaced by that value, as newman sends it; the names left without one are added to `unset`.
 */
export function withPathVariables(urlText: string, variables: unknown, unset: string[]): string {
  const given = dataMap();
  for (const v of list(variables)) {
    if (!isObject(v)) continue;
    const key = asText(v.key ?? v.id);
    // The last entry of a name wins, as in newman.
    if (key !== '') given[key] = v.value === null || v.value === undefined ? '' : asText(v.value);
  }
  const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(urlText);
  const start = urlText.indexOf('/', scheme ? scheme[0].length : 0);
  if (start < 0) return urlText;
  const rest = urlText.slice(start);
  const end = rest.search(/[?#]/);
  const path = end < 0 ? rest : rest.slice(0, end);
  const segments = path.split('/').map((segment) => {
    if (!segment.startsWith(':')) return segment;
    const dot = segment.indexOf('.');
    const name = segment.slice(1, dot < 0 ? undefined : dot);
    if (name === '') return segment;
    const value = given[name];
    if (value === undefined || value === '') {
      unset.push(`:${name}`);
      return segment;
    }
    return pathForm(value) + segment.slice(name.length + 1);
  });
  return urlText.slice(0, start) + segments.join('/') + (end < 0 ? '' : rest.slice(end));
}

/** The params of an item; a key given more than once keeps the list of its values, as the editor stores it. */
function paramsOf(url: unknown, urlText: string): Record<string, string | string[]> {
  const values = new Map<string, string[]>();
  const add = (k: string, v: string) => values.set(k, [...(values.get(k) ?? []), v]);
  // The fragment is no part of the query, and a "?" inside it starts none.
  const hash = urlText.indexOf('#');
  const beforeHash = hash < 0 ? urlText : urlText.slice(0, hash);
  const at = beforeHash.indexOf('?');
  let urlPairs: string[] = [];
  if (at >= 0) {
    const rest = beforeHash.slice(at + 1);
    const end = rest.indexOf('?');
    urlPairs = (end >= 0 ? rest.slice(0, end) : rest).split('&');
  }
  // Query values in the file are query text: a param holds what that text stands for, which a
  // send encodes again. A pair that stands for no text (a bad escape) is left to the URL, which
  // sends it as written, when the URL holds it.
  if (isObject(url)) {
    for (const q of list(url.query)) {
      if (!isObject(q) || q.disabled === true || isBlank(asText(q.key))) continue;
      const rawKey = asText(q.key);
      const rawValue = asText(q.value);
      const key = queryTextValue(rawKey);
      const value = queryTextValue(rawValue);
      if (key !== undefined && value !== undefined) add(key, value);
      else if (!urlPairs.includes(q.value === null || q.value === undefined ? rawKey : `${rawKey}=${rawValue}`)) add(key ?? rawKey, value ?? rawValue);
    }
  }
  const fromQuery = new Set(values.keys());
  for (const part of urlPairs) {
    const eq = part.indexOf('=');
    const k = queryTextValue(eq < 0 ? part : part.slice(0, eq));
    const v = eq < 0 ? '' : queryTextValue(part.slice(eq + 1));
    if (k !== undefined && v !== undefined && k !== '' && !fromQuery.has(k)) add(k, v);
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
  /** Set for a body that is a file, which is not read. */
  fileBody?: boolean;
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
      return {
        body_type: 'form-data',
        body: formList(body.formdata, true),
        fileFields: list(body.formdata).filter((it) => isObject(it) && it.type === 'file').length,
      };
    case 'file':
      // The file is on the machine the collection came from: only its path is in the file.
      return { body_type: 'binary', body: '', fileBody: true };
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
  const unset: string[] = [];
  const url = withPathVariables(urlOf(req.url), isObject(req.url) ? req.url.variable : undefined, unset);
  if (leftOut && unset.length > 0) leftOut.pathVariables = [...(leftOut.pathVariables ?? []), ...unset];
  const headers = dataMap();
  for (const h of list(req.header)) {
    if (!isObject(h) || h.disabled === true || isBlank(asText(h.key))) continue;
    headers[asText(h.key)] = asText(h.value);
  }
  const body = importBody(req.body);
  if (leftOut) {
    leftOut.fileFields = (leftOut.fileFields ?? 0) + (body.fileFields ?? 0);
    if (body.fileBody) leftOut.fileBodies = (leftOut.fileBodies ?? 0) + 1;
    if (body.variablesKeptAsText) leftOut.graphqlVariablesText = (leftOut.graphqlVariablesText ?? 0) + 1;
  }
  if (body.contentType && !Object.keys(headers).some((k) => k.toLowerCase() === 'content-type')) headers['Content-Type'] = body.contentType;
  const name = asText(entry.name);
  const method = asText(req.method).toUpperCase();
  return blankRequest({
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
  });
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

/** A name from a file: its text, trimmed, or the fallback when it is empty. */
export const nameFrom = (v: unknown, fallback: string) => asText(v).trim() || fallback;

/** Creates a free-named top-level collection; the name used and its id. */
export async function createTopCollection(
  sink: CollectionSink,
  wanted: string,
  warn = true,
  madeAs = (name: string) => name,
): Promise<{ id: string; name: string }> {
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
