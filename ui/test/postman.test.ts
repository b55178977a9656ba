import Ajv from 'ajv';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { blankRequest, type Collection, type Environment, type SavedRequest } from '../src/api/types';
import {
  buildWorkspaceBackup,
  environmentDocument,
  environmentVariables,
  exportCollectionV21,
  exportRequestItem,
  importCollectionInto,
  requestFromItem,
  withPathVariables,
  type CollectionSink,
} from '../src/formats/postman';
import { importEnvironment } from '../src/send/engineImport';
import { fakeFetch, json } from './fakeFetch';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');
const ajv = new Ajv({ strict: false });
const validateCollection = ajv.compile(JSON.parse(fixture('postman-collection-v2.1.0.schema.json')));

function expectValidCollection(doc: unknown) {
  // The validator does refuse a broken file (a header without value).
  expect(validateCollection({ info: { name: 'x', schema: 'y' }, item: [{ request: { header: [{ key: 'k' }] } }] })).toBe(false);
  const ok = validateCollection(doc);
  expect(ok ? [] : validateCollection.errors).toEqual([]);
}

/** Collections and requests kept in memory, numbered like records of a store. */
function memoryStore(existingTopNames: string[] = []) {
  const collections: Collection[] = [];
  const requests: SavedRequest[] = [];
  let n = 0;
  const sink: CollectionSink = {
    topLevelNames: async () => [...existingTopNames, ...collections.filter((c) => !c.parent_id).map((c) => c.name)],
    createCollection: async (name, parentId) => {
      // The engine refuses a collection without a name.
      if (name.trim() === '') throw new Error('Failed to create collection');
      const id = `c${++n}`;
      collections.push({ id, workspace_id: 'local-default', parent_id: parentId, name });
      return id;
    },
    saveRequest: async (r) => {
      requests.push({ ...r, id: `r${++n}` });
    },
    renameCollection: async (id, name) => {
      collections.find((c) => c.id === id)!.name = name;
    },
  };
  return { collections, requests, sink };
}

const req = (over: Partial<SavedRequest>): SavedRequest => blankRequest({ id: 'r1', collection_id: 'top', name: 'R', url: 'https://example.com/', ...over });

async function importAndExport(doc: unknown) {
  const store = memoryStore();
  const result = await importCollectionInto(doc, store.sink);
  const top = store.collections.find((c) => c.id === result.collectionId)!;
  return { result, store, exported: exportCollectionV21(top, store.requests, store.collections) };
}

const withoutIds = (doc: Record<string, unknown>) => ({ ...doc, info: { ...(doc.info as object), _postman_id: '' } });

describe('collection files', () => {
  it('a rich collection imports, exports valid files, and import → export is a fixed point', async () => {
    const first = await importAndExport(JSON.parse(fixture('rich.postman_collection.json')));
    expect(first.result).toMatchObject({ name: 'Rich Collection', requestCount: 10 });
    expectValidCollection(first.exported);
    const second = await importAndExport(first.exported);
    expectValidCollection(second.exported);
    expect(withoutIds(second.exported)).toEqual(withoutIds(first.exported));

    // Folders keep their nesting: three levels under the top collection.
    const byName = (n: string) => first.store.collections.find((c) => c.name === n)!;
    expect(byName('Level 1').parent_id).toBe(first.result.collectionId);
    expect(byName('Level 2').parent_id).toBe(byName('Level 1').id);
    expect(byName('Level 3').parent_id).toBe(byName('Level 2').id);
    expect(first.store.requests.find((r) => r.name === 'Upload')!.collection_id).toBe(byName('Level 3').id);
    // Requests first, then folders, at every level, in document order.
    const items = (first.exported.item as { name: string }[]).map((i) => i.name);
    expect(items).toEqual(['List users', 'Level 1']);
  });

  const rich = JSON.parse(fixture('rich.postman_collection.json'));
  const flat: Record<string, unknown>[] = [];
  const collect = (items: unknown[]) => {
    for (const it of items as Record<string, unknown>[]) {
      if (it && Array.isArray(it.item)) collect(it.item);
      else if (it && it.request) flat.push(it);
    }
  };
  collect(rich.item);
  const imported = (name: string) => requestFromItem(flat.find((i) => i.name === name)!);

  it.each([
    ['List users', { method: 'GET', url: 'https://api.example.com/users?page=2&sort=name', body_type: 'none' }],
    ['Create user (json)', { method: 'POST', url: 'https://api.example.com/users', body_type: 'raw' }],
    ['Login form', { url: '{{base_url}}/login', body_type: 'x-www-form-urlencoded' }],
    // The file is not there: an empty body, named in the message.
    ['Binary', { body_type: 'binary', body: '', headers: '{}' }],
    // The file's variables text, read as the object it writes.
    [
      'Query',
      {
        body_type: 'GraphQL',
        body: JSON.stringify(
          {
            query: 'query { me { id } }',
            variables: JSON.parse(
              (flat.find((i) => i.name === 'Query') as { request: { body: { graphql: { variables: string } } } }).request.body.graphql.variables,
            ),
          },
          null,
          2,
        ),
        auth: '{"type":"none"}',
      },
    ],
  ])('request fields of %s', (name, fields) => {
    expect(imported(name)).toMatchObject(fields);
  });

  it('reads headers, params, auth and scripts of an item', () => {
    const users = imported('List users');
    // Disabled entries are left out; values become text; list entries win over the URL's query.
    expect(JSON.parse(users.headers)).toEqual({ Accept: 'application/json', 'X-Count': '3' });
    expect(JSON.parse(users.params)).toEqual({ page: '7', sort: 'name' });
    expect(JSON.parse(users.auth)).toEqual({ type: 'bearer', token: '{{token}}' });
    expect(users.pre_request_script).toBe("pm.environment.set('t', Date.now());\nconsole.log('pre');");
    expect(users.test_script).toBe("pm.test('ok', () => pm.response.to.have.status(200));");
    expect(users.settings).toBe('{}');

    expect(JSON.parse(imported('Create user (json)').auth)).toEqual({ type: 'basic', username: 'ada', password: 's3cret' });
    expect(JSON.parse(imported('Note (text, no header)').auth)).toEqual({ type: 'apikey', key: 'X-API-Key', value: 'k-123', add_to: 'query' });
    expect(JSON.parse(imported('Login form').auth)).toEqual({ type: 'apikey', key: 'X-Key', value: 'v', add_to: 'header' });
    expect(JSON.parse(imported('Upload').auth)).toEqual({ type: 'bearer', token: 'object-form' });
    expect(JSON.parse(imported('Login form').body)).toEqual([
      { key: 'user', value: 'ada', enabled: true, type: 'text' },
      { key: 'debug', value: '1', enabled: false, type: 'text' },
    ]);
    expect(JSON.parse(imported('Upload').body)).toEqual([
      { key: 'title', value: 'photo', enabled: true, type: 'text' },
      { key: 'file', value: '', enabled: true, type: 'file' },
      { key: 'note', value: 'off', enabled: false, type: 'text' },
    ]);
  });

  it.each([
    ['Create user (json)', { 'content-type': 'application/json; charset=utf-8' }],
    ['Note (text, no header)', { 'Content-Type': 'text/plain' }],
    ['Login form', { 'Content-Type': 'application/x-www-form-urlencoded' }],
    ['Upload', {}],
    ['Query', { 'Content-Type': 'application/json' }],
    ['Page', { 'Content-Type': 'text/html' }],
    ['Script', { 'Content-Type': 'application/javascript' }],
    ['Feed', { 'Content-Type': 'application/xml' }],
  ])('Content-Type of %s after import', (name, headers) => {
    expect(JSON.parse(imported(name).headers)).toEqual(headers);
  });

  it.each([
    ['no request, no name', { name: '' }, { name: 'Untitled Request', method: 'GET', url: '' }],
    ['request as a URL text', { name: 'x', request: 'https://a.example/b?q=1' }, { url: 'https://a.example/b?q=1', params: '{"q":"1"}' }],
    ['URL object: host and path only', { request: { url: { host: ['api', 'example', 'com'], path: ['v1', 'x'] } } }, { url: 'api.example.com/v1/x' }],
    ['URL object: neither raw nor host', { request: { url: { path: ['x'] } } }, { url: '' }],
    ['query between the first two "?"', { request: { url: 'https://h/p?a=1&b=%20x?c=3' } }, { params: '{"a":"1","b":" x"}' }],
    [
      'a repeated query key keeps every value',
      {
        request: {
          url: {
            raw: 'https://h/p?tag=a&tag=b',
            query: [
              { key: 'tag', value: 'a' },
              { key: 'x', value: '1' },
              { key: 'tag', value: 'b' },
            ],
          },
        },
      },
      { params: '{"tag":["a","b"],"x":"1"}' },
    ],
    ['a repeated key of a URL text keeps every value', { request: 'https://h/p?tag=a&tag=b&one=1' }, { params: '{"tag":["a","b"],"one":"1"}' }],
    ['pre-request spelled with a dash', { request: {}, event: [{ listen: 'pre-request', script: { exec: 'a()' } }] }, { pre_request_script: 'a()' }],
    ['unknown body mode', { request: { body: { mode: 'weird', raw: 'x' } } }, { body_type: 'none', body: '' }],
    ['raw body without language', { request: { body: { mode: 'raw', raw: '{}' } } }, { body_type: 'raw', headers: '{"Content-Type":"application/json"}' }],
    [
      'fields of the wrong type count as absent',
      { name: 5, request: { method: 7, header: 'x', url: 9, auth: 'x', body: [] } },
      { name: '5', method: '7', url: '', headers: '{}', auth: '{"type":"none"}' },
    ],
  ])('%s', (_label, entry, fields) => {
    expect(requestFromItem(entry as Record<string, unknown>)).toMatchObject(fields);
  });

  it('keys named __proto__ or constructor are kept as data', () => {
    const entry = JSON.parse('{"request":{"header":[{"key":"__proto__","value":"p"},{"key":"constructor","value":"c"}],"url":"https://h/?__proto__=1"}}');
    const r = requestFromItem(entry);
    expect(JSON.parse(r.headers)).toEqual(JSON.parse('{"__proto__":"p","constructor":"c"}'));
    expect(Object.keys(JSON.parse(r.params))).toEqual(['__proto__']);
    expect(({} as Record<string, unknown>).p).toBeUndefined();
  });

  it('names: trimmed, default, made free among top-level collections only', async () => {
    const cases: [unknown, string[], string][] = [
      [{}, [], 'Imported Postman Collection'],
      [{}, ['Imported Postman Collection'], 'Imported Postman Collection (1)'],
      [{ info: { name: 'API' } }, ['API', 'API (1)', 'API (3)'], 'API (2)'],
      [{ info: { name: '   ' } }, [], 'Imported Postman Collection'],
      [[1, 2], [], 'Imported Postman Collection'],
    ];
    for (const [doc, taken, name] of cases) {
      const store = memoryStore(taken);
      expect((await importCollectionInto(doc, store.sink)).name).toBe(name);
    }
    // A subfolder of the same name does not count.
    const store = memoryStore();
    await store.sink.createCollection('Top', null).then((id) => store.sink.createCollection('Imported Postman Collection', id));
    expect((await importCollectionInto({}, store.sink)).name).toBe('Imported Postman Collection');
  });

  it('an unreadable name list uses the wanted name and warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = memoryStore();
    store.sink.topLevelNames = async () => {
      throw new Error('down');
    };
    expect((await importCollectionInto({ info: { name: 'X' } }, store.sink)).name).toBe('X');
    expect(warn).toHaveBeenCalledWith('Could not check existing collections for name collision:', expect.any(Error));
  });

  it('an item with both item and request is a folder; other entries are skipped', async () => {
    const store = memoryStore();
    const res = await importCollectionInto(
      { item: [{ name: 'F', item: [{ name: 'in', request: {} }], request: { url: 'x' } }, null, 3, { name: 'bare' }] },
      store.sink,
    );
    expect(res.requestCount).toBe(1);
    expect(store.collections.map((c) => c.name)).toEqual(['Imported Postman Collection', 'F']);
  });

  it('folders without a name get one, free among their siblings, and the import goes on', async () => {
    const store = memoryStore();
    const res = await importCollectionInto(
      {
        item: [
          { name: '', item: [{ request: {} }] },
          { item: [] },
          { name: '  ', item: [{ item: [{ request: {} }] }] },
          { name: 'Untitled Folder', item: [] },
          { name: 7, item: [] },
        ],
      },
      store.sink,
    );
    expect(res.requestCount).toBe(2);
    const parentName = (c: Collection) => store.collections.find((p) => p.id === c.parent_id)?.name ?? null;
    expect(store.collections.map((c) => [c.name, parentName(c)])).toEqual([
      ['Imported Postman Collection', null],
      ['Untitled Folder', 'Imported Postman Collection'],
      ['Untitled Folder (1)', 'Imported Postman Collection'],
      ['Untitled Folder (2)', 'Imported Postman Collection'],
      ['Untitled Folder', 'Untitled Folder (2)'],
      ['Untitled Folder', 'Imported Postman Collection'],
      ['7', 'Imported Postman Collection'],
    ]);
  });

  it('a document whose lists loop through aliases ends', async () => {
    const loop: Record<string, unknown>[] = [];
    loop.push({ name: 'again', item: loop }, { name: 'r', request: {} });
    const store = memoryStore();
    const res = await importCollectionInto({ item: [{ name: 'F', item: loop }] }, store.sink);
    expect(res.requestCount).toBe(1);
    expect(store.collections.map((c) => c.name)).toEqual(['Imported Postman Collection', 'F']);
  });

  it('stops at the first failing engine call and passes its error on', async () => {
    const store = memoryStore();
    let saves = 0;
    store.sink.saveRequest = async () => {
      if (++saves === 2) throw new Error('Failed to save request');
    };
    await expect(importCollectionInto({ item: [{ request: {} }, { request: {} }, { request: {} }] }, store.sink)).rejects.toThrow('Failed to save request');
    expect(saves).toBe(2);
  });
});

describe('collection export', () => {
  const headersJson = (h: Record<string, string>) => JSON.stringify(h);

  it.each([
    ['json', '{}', 'json'],
    ['json', headersJson({ 'content-TYPE': 'application/json' }), 'json'],
    ['raw', '{}', 'text'],
    ['raw', headersJson({ 'Content-Type': 'Text/Plain' }), 'text'],
    ['raw', headersJson({ 'Content-Type': 'application/javascript' }), 'javascript'],
    ['raw', headersJson({ 'Content-Type': 'text/html' }), 'html'],
    ['raw', headersJson({ 'Content-Type': 'application/xml' }), 'xml'],
    ['raw', headersJson({ 'Content-Type': 'application/octet-stream' }), 'json'],
    ['json', headersJson({ Accept: 'x', 'Content-Type': 'text/xml', 'content-type': 'text/html' }), 'xml'],
  ])('%s body with headers %s has the language %s', (bodyType, headers, language) => {
    const item = exportRequestItem(req({ body_type: bodyType, body: 'x', headers }));
    expect((item.request as Record<string, unknown>).body).toEqual({ mode: 'raw', raw: 'x', options: { raw: { language } } });
  });

  it.each([
    [
      'urlencoded',
      req({ body_type: 'x-www-form-urlencoded', body: '[{"key":"a","value":"1","enabled":true},{"key":"b","enabled":false}]' }),
      {
        mode: 'urlencoded',
        urlencoded: [
          { key: 'a', value: '1', type: 'text', disabled: false },
          { key: 'b', value: '', type: 'text', disabled: true },
        ],
      },
    ],
    ['invalid list', req({ body_type: 'form-data', body: 'not json' }), undefined],
    [
      'form-data with file',
      req({
        body_type: 'form-data',
        body: '[{"key":"f","value":"","type":"file","filename":"a.png","enabled":true},{"key":"g","value":"v.txt","type":"file"}]',
      }),
      {
        mode: 'formdata',
        formdata: [
          { key: 'f', value: '', type: 'file', disabled: false, src: 'a.png' },
          { key: 'g', value: 'v.txt', type: 'file', disabled: false, src: 'v.txt' },
        ],
      },
    ],
    ['binary', req({ body_type: 'binary', body: '{"name":"a.bin"}' }), { mode: 'file', file: { src: '{"name":"a.bin"}' } }],
    [
      'GraphQL document',
      req({ body_type: 'GraphQL', body: '{"query":"{a}","variables":{"x":1}}' }),
      { mode: 'graphql', graphql: { query: '{a}', variables: '{"x":1}' } },
    ],
    ['GraphQL text', req({ body_type: 'GraphQL', body: '{ a }' }), { mode: 'graphql', graphql: { query: '{ a }', variables: '{}' } }],
    ['none', req({ body_type: 'none', body: 'ignored' }), undefined],
  ])('body: %s', (_label, r, body) => {
    expect((exportRequestItem(r).request as Record<string, unknown>).body).toEqual(body);
  });

  it.each([
    ['{"type":"bearer","token":"t"}', { type: 'bearer', bearer: [{ key: 'token', value: 't', type: 'string' }] }],
    [
      '{"type":"basic","username":"u"}',
      {
        type: 'basic',
        basic: [
          { key: 'username', value: 'u', type: 'string' },
          { key: 'password', value: '', type: 'string' },
        ],
      },
    ],
    [
      '{"type":"apikey","key":"K","value":"V"}',
      {
        type: 'apikey',
        apikey: [
          { key: 'key', value: 'K', type: 'string' },
          { key: 'value', value: 'V', type: 'string' },
          { key: 'in', value: 'header', type: 'string' },
        ],
      },
    ],
    [
      '{"type":"apikey","add_to":"query"}',
      {
        type: 'apikey',
        apikey: [
          { key: 'key', value: '', type: 'string' },
          { key: 'value', value: '', type: 'string' },
          { key: 'in', value: 'query', type: 'string' },
        ],
      },
    ],
    ['{"type":"none"}', undefined],
    ['{oops', undefined],
  ])('auth %s', (auth, expected) => {
    expect((exportRequestItem(req({ auth })).request as Record<string, unknown>).auth).toEqual(expected);
  });

  it.each([
    [
      'https://api.example.com:8443/v1/users?page=2',
      {},
      { protocol: 'https', host: ['api', 'example', 'com'], port: '8443', path: ['v1', 'users'], query: [{ key: 'page', value: '2' }] },
    ],
    ['{{base_url}}/users', {}, { host: ['{{base_url}}'], path: ['users'] }],
    ['http://{{api.host}}:{{port}}/x', {}, { protocol: 'http', host: ['{{api.host}}'], port: '{{port}}', path: ['x'] }],
    ['http://h/a//b/#top', {}, { protocol: 'http', host: ['h'], path: ['a', '', 'b', ''], hash: 'top' }],
    ['http://h', {}, { protocol: 'http', host: ['h'] }],
    ['https://ada:p%40ss@h/', {}, { protocol: 'https', auth: { user: 'ada', password: 'p@ss' }, host: ['h'], path: [''] }],
    ['http://[::1]:8080/p', {}, { protocol: 'http', host: ['[::1]'], port: '8080', path: ['p'] }],
    // The params replace the URL's first pair of the same name, as a send does; other pairs stay
    // as written, a name without "=" too.
    [
      'http://h/s?x=1&y=a+b%26c&flag&x=2',
      { x: '9', z: 'new' },
      {
        protocol: 'http',
        host: ['h'],
        path: ['s'],
        query: [
          { key: 'x', value: '9' },
          { key: 'y', value: 'a+b%26c' },
          { key: 'flag', value: null },
          { key: 'z', value: 'new' },
        ],
      },
    ],
    ['', { q: '1' }, { query: [{ key: 'q', value: '1' }] }],
    [
      'http://h/s?tag=old',
      { tag: ['a', 'b'] },
      {
        protocol: 'http',
        host: ['h'],
        path: ['s'],
        query: [
          { key: 'tag', value: 'a' },
          { key: 'tag', value: 'b' },
        ],
      },
    ],
    ['/only/a/path', {}, {}],
  ])('URL %j with params %j', (url, params, parts) => {
    const written = (exportRequestItem(req({ url, params: JSON.stringify(params) })).request as Record<string, unknown>).url;
    expect(written).toEqual({ raw: url, ...parts });
    expectValidCollection({ info: { name: 'x', schema: 'y' }, item: [{ request: { url: written } }] });
    // Read back, the URL and the params are what was stored (plus the URL's own pairs).
    const back = requestFromItem({ request: { url: written } });
    expect(back.url).toBe(url);
    expect(JSON.parse(back.params)).toMatchObject(params);
  });

  it('writes names, headers, query, examples and events; the document validates', () => {
    const example = {
      id: 'ex1',
      request_id: 'r1',
      name: 'Created',
      status_code: 201,
      status_text: 'Created',
      response_size_bytes: 2,
      response_time_ms: 5,
      headers: { 'Set-Cookie': ['a=1', 'b=2'], 'X-One': 'solo' },
      body: '{}',
      created_at: 1,
      original_request: { method: 'PUT', url: 'old', headers: '{}', body: '' },
    };
    const requests = [
      req({
        id: 'a',
        name: '',
        url: 'https://example.com/a',
        headers: '{"A":1,"B":"two"}',
        params: '{"q":"1"}',
        settings: JSON.stringify({ examples: [example] }),
        pre_request_script: 'one\ntwo',
        test_script: '  ',
      }),
      req({ id: 'b', name: 'Broken', headers: 'nope', params: '[1]' }),
      req({ id: 'c', name: 'Deep', collection_id: 'f2' }),
    ];
    const collections: Collection[] = [
      { id: 'top', workspace_id: 'w', parent_id: null, name: 'Top', description: null },
      { id: 'f1', workspace_id: 'w', parent_id: 'top', name: 'F1' },
      { id: 'f2', workspace_id: 'w', parent_id: 'f1', name: 'F2' },
    ];
    const doc = exportCollectionV21(collections[0], requests, collections);
    expectValidCollection(doc);
    expect(doc.info).toEqual({
      _postman_id: 'top',
      name: 'Top',
      description: '',
      schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json',
      _exporter_id: 'ombrix-v2',
    });
    // eslint-disable-next-line @typescript-eslint/no-explicit-any -- a loose walk over the written JSON
    const [a, b, f1] = doc.item as Record<string, any>[];
    expect(a.name).toBe('https://example.com/a');
    expect(a.request.header).toEqual([
      { key: 'A', value: '1', type: 'text' },
      { key: 'B', value: 'two', type: 'text' },
    ]);
    expect(a.request.url).toEqual({
      raw: 'https://example.com/a',
      protocol: 'https',
      host: ['example', 'com'],
      path: ['a'],
      query: [{ key: 'q', value: '1' }],
    });
    expect(a.response).toEqual([
      {
        id: 'ex1',
        name: 'Created',
        originalRequest: { method: 'PUT', url: 'https://example.com/a' },
        status: 'Created',
        code: 201,
        header: [
          { key: 'Set-Cookie', value: 'a=1, b=2' },
          { key: 'X-One', value: 'solo' },
        ],
        body: '{}',
      },
    ]);
    expect(a.event).toEqual([{ listen: 'prerequest', script: { type: 'text/javascript', exec: ['one', 'two'] } }]);
    expect(b.request.header).toEqual([]);
    expect(b.request.url).toEqual({ raw: 'https://example.com/', protocol: 'https', host: ['example', 'com'], path: [''] });
    expect(b.response).toEqual([]);
    expect(b.event).toBeUndefined();
    expect(f1).toEqual({ name: 'F1', item: [{ name: 'F2', item: [exportRequestItem(requests[2])] }] });

    // A folder exports alone, with its own id.
    const folder = exportCollectionV21(collections[1], requests, collections);
    expect((folder.info as Record<string, unknown>)._postman_id).toBe('f1');
    expect((folder.item as { name: string }[]).map((i) => i.name)).toEqual(['F2']);
  });
});

describe('query and path text', () => {
  const withQuery = (raw: string, query: unknown[]) => ({ request: { url: { raw, query } } });
  it.each([
    // Query text in the file stands for the value a server reads: the param holds that value.
    [
      'blank, plus and escaped plus',
      withQuery('http://h/p?q=a%20b&s=%2B1&t=x+y', [
        { key: 'q', value: 'a%20b' },
        { key: 's', value: '%2B1' },
        { key: 't', value: 'x+y' },
      ]),
      { q: 'a b', s: '+1', t: 'x y' },
    ],
    [
      'escaped name, UTF-8, reference',
      withQuery('http://h/p', [
        { key: 'k%5B%5D', value: '%E2%82%AC' },
        { key: 'v', value: '{{term}}' },
      ]),
      { 'k[]': '€', v: '{{term}}' },
    ],
    // Text that stands for no value is left to the URL, which sends it as written ...
    [
      'bad escapes the URL holds',
      withQuery('http://h/p?a=100%&b=%FF&c=1', [
        { key: 'a', value: '100%' },
        { key: 'b', value: '%FF' },
        { key: 'c', value: '1' },
      ]),
      { c: '1' },
    ],
    // ... and kept as it is where only the list has it.
    ['a bad escape only the list holds', withQuery('http://h/p', [{ key: 'a', value: '100%' }]), { a: '100%' }],
    ['a URL text', { request: 'http://h/p?q=a%20b&s=%2B1&t=x+y&bad=%zz' }, { q: 'a b', s: '+1', t: 'x y' }],
  ])('import: %s', (_label, entry, params) => {
    expect(JSON.parse(requestFromItem(entry).params)).toEqual(params);
  });

  it.each([
    // newman sends query text as it stands: a "+" would reach the server as a blank.
    [
      { phone: '+1555', at: '2025-01-01T10:00:00+02:00', sig: 'ab+c/d==' },
      'http://h/p',
      [
        ['phone', '%2B1555'],
        ['at', '2025-01-01T10%3A00%3A00%2B02%3A00'],
        ['sig', 'ab%2Bc%2Fd%3D%3D'],
      ],
    ],
    [
      { 'a b': 'c d&e', star: "*!'()~._-" },
      'http://h/p',
      [
        ['a+b', 'c+d%26e'],
        ['star', '%2A%21%27%28%29~._-'],
      ],
    ],
    [{ q: '{{term}} and {{more}}' }, 'http://h/p', [['q', '{{term}}+and+{{more}}']]],
    // A URL pair that already says the value stays as written.
    [
      { s: '+1', t: 'x y' },
      'http://h/p?s=%2B1&t=x+y',
      [
        ['s', '%2B1'],
        ['t', 'x+y'],
      ],
    ],
    [
      { tag: ['a b', '+'] },
      'http://h/p?tag=a+b',
      [
        ['tag', 'a+b'],
        ['tag', '%2B'],
      ],
    ],
  ])('export of params %j on %s', (params, url, query) => {
    const r = req({ url, params: JSON.stringify(params) });
    const written = (exportRequestItem(r).request as Record<string, unknown>).url as { query: { key: string; value: string }[] };
    expect(written.query.map((q) => [q.key, q.value])).toEqual(query);
    // Read back, the params are the values that were stored.
    const back = requestFromItem({ request: { url: written } });
    expect(JSON.parse(back.params)).toEqual(params);
    expect(back.url).toBe(url);
  });

  const vars = (pairs: [string, unknown][]) => pairs.map(([key, value]) => ({ key, value }));
  it.each([
    [
      '{{base}}/anything/:id/sub/:other',
      vars([
        ['id', '42'],
        ['other', 'x y'],
      ]),
      '{{base}}/anything/42/sub/x%20y',
      [],
    ],
    // The name ends at a "."; the query and the host are no path.
    ['http://h:8080/:id.json?x=:id#:id', vars([['id', 7]]), 'http://h:8080/7.json?x=:id#:id', []],
    ['localhost:3000/:id', vars([['id', '1']]), 'localhost:3000/1', []],
    // Encoded as newman encodes a path: references, "/" and escapes stay; "#", "?", "%" alone and non-ASCII are escaped.
    ['http://h/:v', vars([['v', '{{x}}/a#b?c%2Fd%e"é']]), 'http://h/{{x}}/a%23b%3Fc%2Fd%25e%22%C3%A9', []],
    [
      'http://h/:id/:gone/:empty/:',
      vars([
        ['id', '1'],
        ['empty', ''],
        ['id', '2'],
      ]),
      'http://h/2/:gone/:empty/:',
      [':gone', ':empty'],
    ],
    ['http://h/a:b/:id', undefined, 'http://h/a:b/:id', [':id']],
  ])('path variables of %s', (url, variables, sent, unset) => {
    const left: string[] = [];
    expect(withPathVariables(url, variables, left)).toBe(sent);
    expect(left).toEqual(unset);
  });

  it('an item URL object gets its path variables, and its unset names are counted', async () => {
    const store = memoryStore();
    const doc = {
      info: { name: 'P' },
      item: [
        { name: 'a', request: { url: { raw: '{{base}}/u/:id', host: ['{{base}}'], path: ['u', ':id'], variable: [{ key: 'id', value: 'a b' }] } } },
        { name: 'b', request: { url: { host: ['h'], path: ['u', ':id', ':gone'], variable: [{ key: 'id', value: '3' }] } } },
        { name: 'c', request: { method: 'PUT', url: 'http://h/f', body: { mode: 'file', file: { src: '/home/u/data.bin' } } } },
      ],
    };
    const result = await importCollectionInto(doc, store.sink);
    expect(store.requests.map((r) => r.url)).toEqual(['{{base}}/u/a%20b', 'h/u/3/:gone', 'http://h/f']);
    expect(store.requests[2]).toMatchObject({ body_type: 'binary', body: '' });
    expect(result.leftOut).toMatchObject({ pathVariables: [':gone'], fileBodies: 1 });
  });
});

describe('environment files', () => {
  it.each([
    [
      'values list',
      { name: 'E', values: [{ key: ' a ', value: 1, type: 'secret' }, { key: 'b', value: null, enabled: false }, { key: '  ' }, { key: '' }, 'x'] },
      [
        { key: 'a', value: '1', enabled: true, is_secret: true },
        { key: 'b', value: '', enabled: false, is_secret: false },
      ],
    ],
    [
      'values object',
      { values: { x: 'y', ' n ': null, ' ': 'blank' } },
      [
        { key: 'x', value: 'y', enabled: true, is_secret: false },
        { key: 'n', value: '', enabled: true, is_secret: false },
      ],
    ],
    [
      'plain map',
      { name: 'N', color: 'red', id: '1', _meta: 'm', host: 'h', obj: { a: 1 }, nil: null, num: 2 },
      [
        { key: 'host', value: 'h', enabled: true, is_secret: false },
        { key: 'obj', value: '{"a":1}', enabled: true, is_secret: false },
        { key: 'nil', value: 'null', enabled: true, is_secret: false },
        { key: 'num', value: '2', enabled: true, is_secret: false },
      ],
    ],
  ])('reads the %s shape', (_label, doc, vars) => {
    expect(environmentVariables(doc as Record<string, unknown>)).toEqual(vars);
  });

  it.each([[null], ['text'], [[1]], [42]])('refuses %j with "Invalid JSON content" before calling the engine', async (doc) => {
    const seen = fakeFetch(() => json(200, []));
    await expect(importEnvironment(doc)).rejects.toThrow('Invalid JSON content');
    expect(seen).toEqual([]);
  });

  it('creates an inactive environment under a free name and counts its variables', async () => {
    const seen = fakeFetch((r) => (r.method === 'GET' ? json(200, [{ name: 'Staging' }, { name: 'Staging (1)' }]) : json(200, { id: 'env-9' })));
    const res = await importEnvironment({ name: ' Staging ', values: [{ key: 'a', value: 'b' }, { key: ' ' }] });
    expect(res).toEqual({ id: 'env-9', name: 'Staging (2)', variableCount: 1 });
    const posted = JSON.parse(seen[1].body!);
    expect(posted).toEqual({ workspace_id: 'local-default', name: 'Staging (2)', variables: '[{"key":"a","value":"b","enabled":true,"is_secret":false}]' });
  });

  it('writes an environment document', () => {
    const env: Environment = {
      id: 'e1',
      workspace_id: 'w',
      name: 'Prod',
      is_active: 1,
      variables: JSON.stringify([{ key: 'k', value: 'v', current_value: 'cur', is_secret: true }, { key: 'off', value: 'x', enabled: false }, { key: 'n' }]),
    };
    const doc = environmentDocument(env, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    expect(doc).toEqual({
      id: 'e1',
      name: 'Prod',
      values: [
        { key: 'k', value: 'v', type: 'secret', enabled: true },
        { key: 'off', value: 'x', type: 'default', enabled: false },
        { key: 'n', value: '', type: 'default', enabled: true },
      ],
      _postman_variable_scope: 'environment',
      _postman_exported_at: '2026-01-02T03:04:05.006Z',
      _postman_exported_using: 'Ombrix/2.1.0',
    });
    expect(environmentDocument({ ...env, variables: 'broken' }).values).toEqual([]);
  });

  it('the backup holds its keys in order', () => {
    const doc = buildWorkspaceBackup({ collections: [], requests: [req({})], environments: [], globalSettings: { timeout_ms: 5 } }, new Date(0));
    expect(Object.keys(doc)).toEqual(['schema', 'exported_at', 'workspace', 'collections', 'requests', 'environments', 'global_settings']);
    expect(doc).toMatchObject({
      schema: 'https://schema.ombrix.dev/backup/v1.json',
      exported_at: '1970-01-01T00:00:00.000Z',
      workspace: 'local-default',
      global_settings: { timeout_ms: 5 },
    });
    expect((doc.requests as SavedRequest[])[0].headers).toBe('{}');
  });
});

describe('downloads', () => {
  const readBlob = (b: Blob) =>
    new Promise<string>((resolve) => {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result));
      r.readAsText(b);
    });

  async function capture(run: () => void) {
    const blobs: Blob[] = [];
    const names: string[] = [];
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (b: Blob) => (blobs.push(b), 'blob:x'), revokeObjectURL: () => {} }));
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    run();
    return { names, type: blobs[0]?.type, text: await readBlob(blobs[0]), links: document.querySelectorAll('a').length };
  }

  it.each([
    ['a.postman_collection.json', { a: 1 }, 'a.postman_collection.json', '{\n  "a": 1\n}'],
    ['backup', '{"kept":true}', 'backup.json', '{"kept":true}'],
    ['x.JSON', [], 'x.JSON.json', '[]'],
  ])('downloadJson(%j) saves %s', async (name, doc, file, text) => {
    const { downloadJson } = await import('../src/formats/download');
    expect(await capture(() => downloadJson(name, doc))).toEqual({ names: [file], type: 'application/json', text, links: 0 });
  });

  it('downloadText keeps the name and type', async () => {
    const { downloadText } = await import('../src/formats/download');
    expect(await capture(() => downloadText('doc.md', '# T', 'text/markdown'))).toEqual({ names: ['doc.md'], type: 'text/markdown', text: '# T', links: 0 });
  });
});
