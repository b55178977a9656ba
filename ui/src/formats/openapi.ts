// OpenAPI 3.x and Swagger 2.0 documents into a collection with one request per operation.
import { DEFAULT_SCHEMA, load } from 'js-yaml';
import { blankRequest, DEFAULT_WORKSPACE_ID, type SavedRequest } from '../api/types';
import { createTopCollection, nameFrom, nothingLeftOut, type CollectionImportResult, type CollectionSink, type ImportOptions } from './postman/read';
import { asText, dataMap, EXPANSION_REFUSED, expansionBoundFor, isObject, withinExpansion, type Obj } from './values';

export const DEFAULT_OPENAPI_NAME = 'OpenAPI Specification';
export const EXAMPLE_EMAIL = 'user@example.com';
export const EXAMPLE_HOST = 'api.example.com';
export const EXAMPLE_UUID = '550e8400-e29b-41d4-a716-446655440000';
const METHODS = ['get', 'post', 'put', 'delete', 'patch', 'options', 'head'] as const;

// Documents may share nodes through YAML aliases (even in loops) or be very wide: every walk
// over a schema or an example value stops at a depth and after a number of nodes.
export const MAX_DEPTH = 32;
export const NODE_BUDGET = 20_000;

/** True for an object whose `openapi` or `swagger` member is set. */
export function isOpenApiDocument(value: unknown): boolean {
  return isObject(value) && (!!value.openapi || !!value.swagger);
}

/** Thrown for a document that its aliases would expand past the bound. */
export class ExpansionError extends Error {
  constructor() {
    super(EXPANSION_REFUSED);
    this.name = 'ExpansionError';
  }
}

/**
 * The one YAML document of a text (safe schema: plain data types only). A document whose
 * aliases expand it past its bound is refused here, before any importer walks it: JSON text
 * cannot share parts, so this is the one way in for such a document.
 */
export function loadYaml(text: string): unknown {
  const value = load(text, { schema: DEFAULT_SCHEMA });
  if (value === undefined) throw new Error('the text holds no YAML document');
  if (!withinExpansion(value, expansionBoundFor(text))) throw new ExpansionError();
  return value;
}

interface Walk {
  nodes: number;
  open: Set<unknown>;
  /** The document that local references point into. */
  root?: unknown;
}

const newWalk = (root?: unknown): Walk => ({ nodes: 0, open: new Set(), root });

/** The value a local reference ("#/components/schemas/Pet") points to in a document. */
export function resolveLocalRef(root: unknown, ref: string): unknown {
  if (!ref.startsWith('#')) return undefined;
  let pointer: string;
  try {
    pointer = decodeURIComponent(ref.slice(1));
  } catch {
    return undefined;
  }
  if (pointer === '') return root;
  if (!pointer.startsWith('/')) return undefined;
  let at: unknown = root;
  for (const raw of pointer.slice(1).split('/')) {
    const key = raw.replace(/~1/g, '/').replace(/~0/g, '~');
    if (Array.isArray(at) && /^\d+$/.test(key)) at = at[Number(key)];
    else if (isObject(at) && Object.prototype.hasOwnProperty.call(at, key)) at = at[key];
    else return undefined;
  }
  return at;
}

/** A copy of a value from a document, cut (to empty text) where it loops, is too deep or too big. */
function boundedValue(v: unknown, walk: Walk, depth: number): unknown {
  if (v === null || typeof v !== 'object') return v;
  if (walk.open.has(v) || depth > MAX_DEPTH || ++walk.nodes > NODE_BUDGET) return '';
  walk.open.add(v);
  try {
    if (Array.isArray(v)) return v.map((x) => boundedValue(x, walk, depth + 1));
    const out = dataMap<unknown>();
    for (const [k, x] of Object.entries(v)) out[k] = boundedValue(x, walk, depth + 1);
    return out;
  } finally {
    walk.open.delete(v);
  }
}

function schemaExample(s: unknown, walk: Walk, depth: number): unknown {
  if (!isObject(s)) return '';
  if (walk.open.has(s) || depth > MAX_DEPTH || ++walk.nodes > NODE_BUDGET) return '';
  if (typeof s.$ref === 'string') {
    // A reference stands for its target; the loop guard sees the reference itself, so a
    // schema that refers back to itself ends with an empty value.
    const target = walk.root === undefined ? undefined : resolveLocalRef(walk.root, s.$ref);
    if (target === undefined) return '';
    walk.open.add(s);
    try {
      return schemaExample(target, walk, depth + 1);
    } finally {
      walk.open.delete(s);
    }
  }
  if (s.example !== undefined) return boundedValue(s.example, walk, depth);
  if (s.default !== undefined) return boundedValue(s.default, walk, depth);
  walk.open.add(s);
  try {
    if (s.type === 'object' || s.properties !== undefined) {
      const out = dataMap<unknown>();
      if (isObject(s.properties)) for (const [k, p] of Object.entries(s.properties)) out[k] = schemaExample(p, walk, depth + 1);
      return out;
    }
    if (s.type === 'array' || s.items !== undefined) return [schemaExample(s.items ?? {}, walk, depth + 1)];
    switch (s.type) {
      case 'string':
        if (s.format === 'email') return EXAMPLE_EMAIL;
        if (s.format === 'date-time') return new Date().toISOString();
        if (s.format === 'uuid') return EXAMPLE_UUID;
        return 'string';
      case 'integer':
      case 'number':
        return 1;
      case 'boolean':
        return true;
      default:
        return '';
    }
  } finally {
    walk.open.delete(s);
  }
}

/** An example value for a schema; local references are followed into `root`, the whole document. */
export function exampleFromSchema(schema: unknown, root?: unknown): unknown {
  return schemaExample(schema, newWalk(root), 0);
}

/** A server URL with each `{name}` that the server's variables give a default for replaced by it. */
export function serverUrl(server: Obj): string {
  const url = asText(server.url);
  const vars = isObject(server.variables) ? server.variables : {};
  return url.replace(/\{([^{}]+)\}/g, (whole, name: string) => {
    const v = Object.prototype.hasOwnProperty.call(vars, name) ? vars[name] : undefined;
    return isObject(v) && v.default !== undefined && v.default !== null ? asText(v.default) : whole;
  });
}

const pretty = (v: unknown) => JSON.stringify(v, null, 2);

const hasHost = (url: string) => /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(url) || url.startsWith('//');
// A server such as "/v3" or "./api" names a path on a host the document does not give.
const isRelative = (url: string) => url === '' || (!url.startsWith('//') && (url.startsWith('/') || url.startsWith('.')));

/**
 * The base URL: the first server with a host (the first server when none has one), else
 * Swagger 2.0's scheme, host and base path; one trailing "/" off. `relative` is set when the
 * base gives no host, so that the import can say the requests need one.
 */
export function baseOf(doc: Obj): { base: string; relative?: string } {
  let base = '';
  const servers = (Array.isArray(doc.servers) ? doc.servers : []).filter((s): s is Obj => isObject(s) && typeof s.url === 'string');
  let relative: string | undefined;
  if (servers.length > 0) {
    const urls = servers.map(serverUrl);
    base = urls.find(hasHost) ?? urls[0];
    if (isRelative(base)) relative = base;
  } else if (doc.swagger === '2.0') {
    const scheme = Array.isArray(doc.schemes) && doc.schemes.length > 0 ? asText(doc.schemes[0]) : 'https';
    const host = typeof doc.host === 'string' && doc.host !== '' ? doc.host : EXAMPLE_HOST;
    base = `${scheme}://${host}${typeof doc.basePath === 'string' ? doc.basePath : ''}`;
  } else relative = '';
  base = base.endsWith('/') ? base.slice(0, -1) : base;
  return relative === undefined ? { base } : { base, relative };
}

export const baseUrlOf = (doc: Obj): string => baseOf(doc).base;

/** Path placeholders in single braces become variable references. */
export const templatePath = (path: string) => path.replace(/(?<!\{)\{([^{}]+)\}(?!\})/g, '{{$1}}');

/** The authentication of an operation, and the kind of a scheme it names that has no editor here. */
function authOf(doc: Obj, op: Obj): { auth: Obj; unsupported?: string } {
  const none = { auth: { type: 'none' } };
  const reqs = Array.isArray(op.security) ? op.security : Array.isArray(doc.security) ? doc.security : [];
  const first = reqs[0];
  if (!isObject(first)) return none;
  const schemeName = Object.keys(first)[0];
  if (schemeName === undefined) return none;
  const components = isObject(doc.components) ? doc.components : undefined;
  const schemes =
    components && isObject(components.securitySchemes) ? components.securitySchemes : isObject(doc.securityDefinitions) ? doc.securityDefinitions : {};
  const scheme = Object.prototype.hasOwnProperty.call(schemes, schemeName) ? schemes[schemeName] : undefined;
  if (!isObject(scheme)) return none;
  if (scheme.type === 'http' && scheme.scheme === 'bearer') return { auth: { type: 'bearer', token: '' } };
  if (scheme.type === 'apiKey') {
    const key = typeof scheme.name === 'string' && scheme.name !== '' ? scheme.name : 'X-API-Key';
    return { auth: { type: 'apikey', key, value: '', add_to: scheme.in === 'query' ? 'query' : 'header' } };
  }
  if (scheme.type === 'basic' || (scheme.type === 'http' && scheme.scheme === 'basic')) return { auth: { type: 'basic', username: '', password: '' } };
  const kind = scheme.type === 'http' ? `http ${asText(scheme.scheme)}`.trim() : asText(scheme.type);
  return { ...none, unsupported: kind || 'unknown' };
}

function parameterValue(p: Obj): string {
  if (p.example !== undefined) return asText(boundedValue(p.example, newWalk(), 0));
  if (isObject(p.schema) && p.schema.default !== undefined) return asText(boundedValue(p.schema.default, newWalk(), 0));
  return '';
}

export interface PlannedOperation {
  /** The first tag, trimmed; empty for the top collection. */
  tag: string;
  request: SavedRequest;
  /** The kind of security scheme the operation names that became "none". */
  unsupportedAuth?: string;
  /** Parameter references of the operation that lead to no parameter in the document. */
  unfollowed?: string[];
}

/**
 * A parameter, with references ("#/components/parameters/Id", Swagger's "#/parameters/Id")
 * followed through the document; a reference that leads out of the document, round in a loop
 * or to anything but a named parameter is added to `unfollowed` and gives no parameter.
 */
function parameterOf(doc: Obj, p: unknown, unfollowed: string[]): Obj | undefined {
  const seen = new Set<unknown>();
  let at = p;
  while (isObject(at) && typeof at.$ref === 'string') {
    const target = seen.has(at) || seen.size > MAX_DEPTH ? undefined : resolveLocalRef(doc, at.$ref);
    if (!isObject(target)) {
      unfollowed.push(at.$ref);
      return undefined;
    }
    seen.add(at);
    at = target;
  }
  if (!isObject(at)) return undefined;
  if (at !== p && (at.name === undefined || at.name === null || asText(at.name) === '')) {
    // It leads somewhere, but not to a parameter.
    unfollowed.push(asText((p as Obj).$ref));
    return undefined;
  }
  return at;
}

/**
 * The parameters of an operation: the path level's and then its own, an operation's parameter
 * replacing the path level's of the same name and place.
 */
function operationParameters(doc: Obj, pathParams: unknown[], opParams: unknown[], unfollowed: string[]): Obj[] {
  const named = (list: unknown[]) =>
    list
      .map((p) => parameterOf(doc, p, unfollowed))
      .filter((p): p is Obj => p !== undefined && p.name !== undefined && p.name !== null && asText(p.name) !== '');
  const shared = named(pathParams);
  const own = named(opParams);
  const place = (p: Obj) => `${asText(p.in)}\u0000${asText(p.name)}`;
  const ownPlaces = new Set(own.map(place));
  return [...shared.filter((p) => !ownPlaces.has(place(p))), ...own];
}

/** The requests of a document's operations, in path order and the fixed method order. */
export function openApiOperations(doc: Obj, workspaceId: string = DEFAULT_WORKSPACE_ID): PlannedOperation[] {
  const base = baseUrlOf(doc);
  const out: PlannedOperation[] = [];
  const paths = isObject(doc.paths) ? doc.paths : {};
  for (const [path, item] of Object.entries(paths)) {
    if (!isObject(item)) continue;
    const pathParams = Array.isArray(item.parameters) ? item.parameters : [];
    for (const method of METHODS) {
      const op = item[method];
      if (!isObject(op)) continue;
      const tag = Array.isArray(op.tags) && op.tags.length > 0 ? asText(op.tags[0]).trim() : '';
      const unfollowed: string[] = [];
      const params = operationParameters(doc, pathParams, Array.isArray(op.parameters) ? op.parameters : [], unfollowed);
      const query = dataMap();
      const headers = dataMap();
      for (const p of params) {
        if (p.in === 'query') query[asText(p.name)] = parameterValue(p);
        else if (p.in === 'header') headers[asText(p.name)] = parameterValue(p);
      }

      let bodyType = 'none';
      let body = '';
      const content = isObject(op.requestBody) && isObject(op.requestBody.content) ? op.requestBody.content : undefined;
      if (content && 'application/json' in content) {
        const media = isObject(content['application/json']) ? (content['application/json'] as Obj) : {};
        bodyType = 'json';
        if (media.example !== undefined) body = typeof media.example === 'string' ? media.example : pretty(boundedValue(media.example, newWalk(), 0));
        else if (media.schema !== undefined) body = pretty(exampleFromSchema(media.schema, doc));
        headers['Content-Type'] = 'application/json';
      } else if (content && 'application/x-www-form-urlencoded' in content) {
        bodyType = 'x-www-form-urlencoded';
        headers['Content-Type'] = 'application/x-www-form-urlencoded';
      } else if (content && 'multipart/form-data' in content) {
        bodyType = 'form-data';
      }
      if (bodyType === 'none') {
        const bodyParam = params.find((p) => p.in === 'body');
        if (bodyParam) {
          bodyType = 'json';
          body = bodyParam.schema !== undefined ? pretty(exampleFromSchema(bodyParam.schema, doc)) : '';
          headers['Content-Type'] = 'application/json';
        }
      }

      const auth = authOf(doc, op);
      const summary = asText(op.summary);
      const operationId = asText(op.operationId);
      const converted = templatePath(path);
      out.push({
        tag,
        request: blankRequest({
          workspace_id: workspaceId,
          name: summary || operationId || `${method.toUpperCase()} ${path}`,
          method: method.toUpperCase(),
          url: base ? base + converted : converted,
          headers: JSON.stringify(headers),
          params: JSON.stringify(query),
          body_type: bodyType,
          body,
          auth: JSON.stringify(auth.auth),
        }),
        ...(auth.unsupported !== undefined ? { unsupportedAuth: auth.unsupported } : {}),
        ...(unfollowed.length > 0 ? { unfollowed } : {}),
      });
    }
  }
  return out;
}

/** The name a collection carries while its import runs. */
export const incompleteName = (name: string) => `${name} (incomplete import)`;

/** The OpenAPI import into any sink; the engine's import in send/ gives it the engine. */
export async function importOpenApiInto(
  doc: unknown,
  sink: CollectionSink,
  workspaceId: string = DEFAULT_WORKSPACE_ID,
  options: ImportOptions = {},
): Promise<CollectionImportResult> {
  const root = isObject(doc) ? doc : {};
  const info = isObject(root.info) ? root.info : {};
  const operations = openApiOperations(root, workspaceId);
  const total = operations.length;
  // Until its last request is stored the collection says it is incomplete, so an import that
  // stops part-way (a failed call, the page closed) leaves a collection that says so.
  const top = await createTopCollection(sink, nameFrom(info.title, DEFAULT_OPENAPI_NAME), false, incompleteName);
  const folders = new Map<string, string>();
  let count = 0;
  const leftOut = nothingLeftOut();
  const { relative } = baseOf(root);
  if (relative !== undefined && operations.length > 0) leftOut.relativeServer = relative;
  options.onProgress?.(0, total);
  const stopped = (err: unknown): never => {
    const cause = err instanceof Error && err.message ? err.message : String(err);
    throw new Error(`The import stopped after ${count} of ${total} requests (${cause}); what was made is in the collection "${incompleteName(top.name)}".`);
  };
  for (const { tag, request, unsupportedAuth, unfollowed } of operations) {
    let collectionId = top.id;
    if (tag !== '') {
      const known = folders.get(tag);
      if (known !== undefined) {
        collectionId = known;
      } else {
        try {
          collectionId = await sink.createCollection(tag, top.id);
          folders.set(tag, collectionId);
        } catch {
          // The request goes to the top; the next operation of this tag tries again.
        }
      }
    }
    try {
      await sink.saveRequest({ ...request, collection_id: collectionId });
    } catch (err) {
      stopped(err);
    }
    if (unsupportedAuth !== undefined) leftOut.unsupportedAuth.push(unsupportedAuth);
    if (unfollowed) leftOut.parameterRefs = [...(leftOut.parameterRefs ?? []), ...unfollowed];
    count++;
    options.onProgress?.(count, total);
  }
  try {
    await sink.renameCollection(top.id, top.name);
  } catch (err) {
    stopped(err);
  }
  return { collectionId: top.id, requestCount: count, name: top.name, leftOut };
}
