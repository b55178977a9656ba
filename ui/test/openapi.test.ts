import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { load } from 'js-yaml';
import { describe, expect, it } from 'vitest';
import type { Collection, SavedRequest } from '../src/api/types';
import { baseUrlOf, exampleFromSchema, importOpenApiInto, isOpenApiDocument, loadYaml, openApiOperations } from '../src/formats/openapi';
import type { CollectionSink } from '../src/formats/postman';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');
const document = (name: string) => (name.endsWith('.json') ? JSON.parse(fixture(name)) : loadYaml(fixture(name))) as Record<string, unknown>;

function memoryStore(failFolders = 0) {
  const collections: Collection[] = [];
  const requests: SavedRequest[] = [];
  let n = 0;
  let failures = failFolders;
  const sink: CollectionSink = {
    topLevelNames: async () => collections.filter((c) => !c.parent_id).map((c) => c.name),
    createCollection: async (name, parentId) => {
      if (parentId && failures > 0) {
        failures--;
        throw new Error('Failed to create collection');
      }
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

const ops = (doc: Record<string, unknown>) => openApiOperations(doc).map((o) => o.request);
const minimal = (paths: unknown, extra: Record<string, unknown> = {}) => ({ openapi: '3.0.0', info: { title: 'T' }, paths, ...extra });

describe('public documents', () => {
  it('the petstore 3 imports with tag folders in first-use order, path templates and bodies', async () => {
    const store = memoryStore();
    const res = await importOpenApiInto(document('openapi/petstore3/openapi-f1ed336.yaml'), store.sink);
    expect(res).toMatchObject({ name: 'Swagger Petstore - OpenAPI 3.0', requestCount: 19 });
    expect(store.collections.map((c) => [c.name, c.parent_id])).toEqual([
      ['Swagger Petstore - OpenAPI 3.0', null],
      ['pet', 'c1'],
      ['store', 'c1'],
      ['user', 'c1'],
    ]);
    const pet = store.requests.filter((r) => r.collection_id === 'c2');
    // `put` is written before `post` under /pet; the fixed method order puts post first.
    expect(pet.slice(0, 2).map((r) => `${r.method} ${r.url}`)).toEqual([
      'POST https://petstore3.swagger.io/api/v3/pet',
      'PUT https://petstore3.swagger.io/api/v3/pet',
    ]);
    const byName = (n: string) => store.requests.find((r) => r.name === n)!;
    expect(byName('Find pet by ID.')).toMatchObject({
      url: 'https://petstore3.swagger.io/api/v3/pet/{{petId}}',
      auth: '{"type":"apikey","key":"api_key","value":"","add_to":"header"}',
    });
    // A body whose schema is a reference is built from the schema it points to.
    const added = byName('Add a new pet to the store.');
    expect(added).toMatchObject({ body_type: 'json', headers: '{"Content-Type":"application/json"}' });
    expect(JSON.parse(added.body)).toEqual({
      id: 10,
      name: 'doggie',
      category: { id: 1, name: 'Dogs' },
      photoUrls: ['string'],
      tags: [{ id: 1, name: 'string' }],
      status: 'string',
    });
    expect(byName('Finds Pets by status.').params).toBe('{"status":"available"}');
    expect(byName('Deletes a pet.').headers).toBe('{"api_key":""}');
    expect(store.requests.every((r) => r.settings === '{}' && r.pre_request_script === '' && r.test_script === '')).toBe(true);
  });

  it.each([
    ['openapi/petstore3/openapi-00fc868.yaml', '/v3', 19],
    ['openapi/oai/v3.0/petstore.yaml', 'http://petstore.swagger.io/v1', 3],
    ['openapi/oai/v3.0/petstore-expanded.yaml', 'http://petstore.swagger.io/api', 4],
    ['openapi/oai/v3.0/uspto.yaml', 'https://developer.uspto.gov/ds-api', 3],
    ['openapi/oai/v3.0/api-with-examples.yaml', '', 2],
    ['openapi/oai/v3.0/link-example.yaml', '', 6],
    ['openapi/oai/v3.0/callback-example.yaml', '', 1],
    ['openapi/oai/v2.0/petstore.json', 'http://petstore.swagger.io/v1', 3],
    ['openapi/oai/v2.0/petstore.yaml', 'http://petstore.swagger.io/v1', 3],
    ['openapi/oai/v2.0/petstore-expanded.json', 'http://petstore.swagger.io/api', 4],
    ['openapi/oai/v2.0/uber.json', 'https://api.uber.com/v1', 5],
    ['openapi/oai/v2.0/api-with-examples.json', 'https://api.example.com', 2],
  ])('%s: base %j, %d requests', (file, base, count) => {
    const doc = document(file);
    expect(isOpenApiDocument(doc)).toBe(true);
    expect(baseUrlOf(doc)).toBe(base);
    const requests = ops(doc);
    expect(requests).toHaveLength(count);
    for (const r of requests) {
      expect(r.url.startsWith(base)).toBe(true);
      // No single-brace placeholder is left in the path.
      expect(r.url.slice(base.length)).not.toMatch(/(?<!\{)\{[^{}]+\}(?!\})/);
    }
  });

  it('the Swagger 2.0 petstore: body parameter becomes a JSON body from the definition it refers to', () => {
    const r = ops(document('openapi/oai/v2.0/petstore-expanded.json')).find((x) => x.method === 'POST')!;
    expect(r).toMatchObject({ body_type: 'json', headers: '{"Content-Type":"application/json"}' });
    expect(JSON.parse(r.body)).toEqual({ name: 'string', tag: 'string' });
  });

  it('no JSON body of the public documents is left empty where its schema is a reference', () => {
    const files = [
      'openapi/petstore3/openapi-f1ed336.yaml',
      'openapi/petstore3/openapi-00fc868.yaml',
      'openapi/oai/v3.0/petstore.yaml',
      'openapi/oai/v3.0/petstore-expanded.yaml',
      'openapi/oai/v3.0/uspto.yaml',
      'openapi/oai/v2.0/petstore.json',
      'openapi/oai/v2.0/petstore-expanded.json',
      'openapi/oai/v2.0/uber.json',
    ];
    const bodies = files.flatMap((f) =>
      ops(document(f))
        .filter((r) => r.body_type === 'json')
        .map((r) => [f, r.name, r.body]),
    );
    expect(bodies.length).toBeGreaterThan(8);
    expect(bodies.filter(([, , body]) => body === '""' || body === '')).toEqual([]);
  });
});

describe('operations', () => {
  it('two first tags give two folders in first-use order, untagged requests at the top', async () => {
    const store = memoryStore();
    await importOpenApiInto(
      minimal({
        '/a': { get: { tags: ['beta'] }, post: {} },
        '/b': { get: { tags: [' alpha ', 'beta'] }, put: { tags: ['beta'] }, delete: { tags: ['  '] } },
      }),
      store.sink,
    );
    expect(store.collections.map((c) => c.name)).toEqual(['T', 'beta', 'alpha']);
    expect(store.requests.map((r) => [r.name, store.collections.find((c) => c.id === r.collection_id)!.name])).toEqual([
      ['GET /a', 'beta'],
      ['POST /a', 'T'],
      ['GET /b', 'alpha'],
      ['PUT /b', 'beta'],
      ['DELETE /b', 'T'],
    ]);
  });

  it('a failed tag folder sends the request to the top, and the next one of that tag tries again', async () => {
    const store = memoryStore(1);
    await importOpenApiInto(minimal({ '/a': { get: { tags: ['t'] }, post: { tags: ['t'] }, put: { tags: ['t'] } } }), store.sink);
    expect(store.collections.map((c) => c.name)).toEqual(['T', 't']);
    const folder = store.collections[1].id;
    expect(store.requests.map((r) => r.collection_id)).toEqual(['c1', folder, folder]);
  });

  it('names are made free among the top-level collections', async () => {
    const store = memoryStore();
    await importOpenApiInto({ openapi: '3' }, store.sink);
    await importOpenApiInto({ openapi: '3', info: { title: '  OpenAPI Specification ' } }, store.sink);
    expect(store.collections.map((c) => c.name)).toEqual(['OpenAPI Specification', 'OpenAPI Specification (1)']);
  });

  it.each([
    [
      'server URL ending in "/"',
      minimal({ '/users/{id}': { get: {} } }, { servers: [{ url: 'https://h.example/api/' }] }),
      'https://h.example/api/users/{{id}}',
    ],
    ['swagger as a number: no base URL', { swagger: 2, host: 'h', paths: { '/x': { get: {} } } }, '/x'],
    ['swagger 2.0 without host or schemes', { swagger: '2.0', paths: { '/x': { get: {} } } }, 'https://api.example.com/x'],
    [
      'swagger 2.0 with schemes, host, basePath',
      { swagger: '2.0', schemes: ['http', 'https'], host: 'h:8', basePath: '/v1/', paths: { '/x': { get: {} } } },
      'http://h:8/v1/x',
    ],
    ['a server without url counts as absent', minimal({ '/x': { get: {} } }, { servers: [{ description: 'no url' }] }), '/x'],
    ['two placeholders, already doubled braces kept', minimal({ '/a/{b}/{c}.json/{{d}}': { get: {} } }), '/a/{{b}}/{{c}}.json/{{d}}'],
  ])('URL: %s', (_label, doc, url) => {
    expect(ops(doc as Record<string, unknown>)[0].url).toBe(url);
  });

  it('methods in fixed order; missing and non-object operations and paths are skipped', () => {
    const doc = minimal({
      '/p': { head: {}, options: {}, patch: {}, delete: {}, put: {}, post: {}, get: {}, trace: {}, parameters: [] },
      '/bad': 'text',
      '/n': null,
      '/q': { get: 'x' },
    });
    expect(ops(doc).map((r) => r.method)).toEqual(['GET', 'POST', 'PUT', 'DELETE', 'PATCH', 'OPTIONS', 'HEAD']);
  });

  it('parameters: path level first, values, locations, references skipped, later wins', () => {
    const doc = minimal({
      '/p': {
        parameters: [
          { name: 'q', in: 'query', example: 1 },
          { $ref: '#/components/parameters/x' },
          'junk',
          { in: 'query' },
          { name: 'H', in: 'header', schema: { default: 'd' } },
        ],
        get: {
          parameters: [
            { name: 'q', in: 'query', schema: { default: 'later' } },
            { name: 'id', in: 'path', example: 'p' },
            { name: 'c', in: 'cookie', example: 'c' },
            { name: 'e', in: 'query' },
            { name: 'obj', in: 'query', example: { a: 1 } },
          ],
        },
      },
    });
    const [r] = ops(doc);
    expect(JSON.parse(r.params)).toEqual({ q: 'later', e: '', obj: '{"a":1}' });
    expect(JSON.parse(r.headers)).toEqual({ H: 'd' });
  });

  it.each([
    ['media example text', { content: { 'application/json': { example: '{"a":1}' } } }, 'json', '{"a":1}', { 'Content-Type': 'application/json' }],
    [
      'media example value',
      { content: { 'application/json': { example: { a: [1] } } } },
      'json',
      '{\n  "a": [\n    1\n  ]\n}',
      { 'Content-Type': 'application/json' },
    ],
    [
      'schema',
      { content: { 'application/json': { schema: { type: 'object', properties: { n: { type: 'integer' } } } } } },
      'json',
      '{\n  "n": 1\n}',
      { 'Content-Type': 'application/json' },
    ],
    ['neither example nor schema', { content: { 'application/json': {} } }, 'json', '', { 'Content-Type': 'application/json' }],
    ['schema that is only a reference', { content: { 'application/json': { schema: { $ref: '#/x' } } } }, 'json', '""', { 'Content-Type': 'application/json' }],
    [
      'form urlencoded',
      { content: { 'application/x-www-form-urlencoded': {}, 'multipart/form-data': {} } },
      'x-www-form-urlencoded',
      '',
      { 'Content-Type': 'application/x-www-form-urlencoded' },
    ],
    ['multipart', { content: { 'multipart/form-data': {} } }, 'form-data', '', {}],
    ['other media', { content: { 'text/plain': {} } }, 'none', '', {}],
    ['content not an object', { content: 'x' }, 'none', '', {}],
  ])('request body: %s', (_label, requestBody, kind, body, headers) => {
    const [r] = ops(minimal({ '/p': { post: { requestBody } } }));
    expect([r.body_type, r.body, JSON.parse(r.headers)]).toEqual([kind, body, headers]);
  });

  describe('parameters given by reference', () => {
    const components = {
      parameters: {
        Version: { name: 'api-version', in: 'query', required: true, example: '2024-01-01' },
        Trace: { name: 'X-Trace', in: 'header', schema: { default: 't0' } },
        Limit: { name: 'limit', in: 'query', example: 10 },
        // Same name, other place: both are kept.
        LimitHeader: { name: 'limit', in: 'header', example: 'h' },
        Alias: { $ref: '#/components/parameters/Limit' },
        Loop: { $ref: '#/components/parameters/Loop' },
        'a/b': { name: 'slashed', in: 'query', example: 's' },
      },
      schemas: { Pet: { type: 'object' } },
    };
    const ref = (name: string) => ({ $ref: `#/components/parameters/${name}` });
    it.each([
      ['path level and operation level', [ref('Version')], [ref('Trace')], { 'api-version': '2024-01-01' }, { 'X-Trace': 't0' }, []],
      [
        'the operation overrides the path level by name and place',
        [ref('Limit'), ref('LimitHeader')],
        [{ name: 'limit', in: 'query', example: 99 }],
        { limit: '99' },
        { limit: 'h' },
        [],
      ],
      ['the path level does not override the operation', [{ name: 'limit', in: 'query', example: 1 }], [ref('Alias')], { limit: '10' }, {}, []],
      ['an escaped pointer', [], [{ $ref: '#/components/parameters/a~1b' }], { slashed: 's' }, {}, []],
      [
        'references that lead nowhere',
        [ref('Gone')],
        [{ $ref: 'common.yaml#/parameters/Id' }, ref('Loop'), { $ref: '#/components/schemas/Pet' }, ref('Version')],
        { 'api-version': '2024-01-01' },
        {},
        ['#/components/parameters/Gone', 'common.yaml#/parameters/Id', '#/components/parameters/Loop', '#/components/schemas/Pet'],
      ],
    ])('%s', (_label, pathLevel, opLevel, params, headers, unfollowed) => {
      const [op] = openApiOperations(minimal({ '/p': { parameters: pathLevel, get: { parameters: opLevel } } }, { components }));
      expect(JSON.parse(op.request.params)).toEqual(params);
      expect(JSON.parse(op.request.headers)).toEqual(headers);
      expect(op.unfollowed ?? []).toEqual(unfollowed);
    });

    it("Swagger 2.0's parameters, a body parameter among them", () => {
      const doc = {
        swagger: '2.0',
        host: 'api.example.com',
        parameters: {
          ApiVersion: { name: 'api-version', in: 'query', default: 'x', schema: { default: '2016-06-01' } },
          Body: { name: 'body', in: 'body', schema: { $ref: '#/definitions/Thing' } },
        },
        definitions: { Thing: { properties: { n: { type: 'integer' } } } },
        paths: { '/things': { parameters: [{ $ref: '#/parameters/ApiVersion' }], post: { parameters: [{ $ref: '#/parameters/Body' }] } } },
      };
      const [op] = openApiOperations(doc);
      expect(JSON.parse(op.request.params)).toEqual({ 'api-version': '2016-06-01' });
      expect(op.request).toMatchObject({ body_type: 'json', body: '{\n  "n": 1\n}' });
    });
  });

  it('a body parameter applies only while the kind is none', () => {
    const bodyParam = { name: 'b', in: 'body', schema: { type: 'array', items: { type: 'string' } } };
    expect(ops(minimal({ '/p': { post: { parameters: [bodyParam] } } }))[0]).toMatchObject({ body_type: 'json', body: '[\n  "string"\n]' });
    expect(ops(minimal({ '/p': { parameters: [{ name: 'b', in: 'body' }], post: {} } }))[0]).toMatchObject({
      body_type: 'json',
      body: '',
      headers: '{"Content-Type":"application/json"}',
    });
    expect(ops(minimal({ '/p': { post: { parameters: [bodyParam], requestBody: { content: { 'multipart/form-data': {} } } } } }))[0].body_type).toBe(
      'form-data',
    );
  });

  const schemes = {
    bearer: { type: 'http', scheme: 'bearer' },
    Bearer: { type: 'http', scheme: 'Bearer' },
    key: { type: 'apiKey', name: 'k', in: 'query' },
    keyNoName: { type: 'apiKey', in: 'header' },
    basic2: { type: 'basic' },
    basic3: { type: 'http', scheme: 'basic' },
    oauth: { type: 'oauth2' },
  };
  it.each([
    ['bearer', { type: 'bearer', token: '' }],
    ['Bearer', { type: 'none' }],
    ['key', { type: 'apikey', key: 'k', value: '', add_to: 'query' }],
    ['keyNoName', { type: 'apikey', key: 'X-API-Key', value: '', add_to: 'header' }],
    ['basic2', { type: 'basic', username: '', password: '' }],
    ['basic3', { type: 'basic', username: '', password: '' }],
    ['oauth', { type: 'none' }],
    ['missing', { type: 'none' }],
    ['constructor', { type: 'none' }],
  ])('security scheme %s', (name, auth) => {
    const doc = minimal({ '/p': { get: { security: [{ [name]: [] }] } } }, { components: { securitySchemes: schemes } });
    expect(JSON.parse(ops(doc)[0].auth)).toEqual(auth);
  });

  it('security: the operation list wins, an empty one means none, Swagger definitions are read', () => {
    const doc = {
      swagger: '2.0',
      security: [{ basic: [] }],
      securityDefinitions: { basic: { type: 'basic' }, bearer: { type: 'apiKey', name: 'Authorization' } },
      paths: { '/a': { get: {}, post: { security: [] }, put: { security: [{ bearer: [] }] }, delete: { security: 'odd' } } },
    };
    expect(ops(doc).map((r) => JSON.parse(r.auth).type)).toEqual(['basic', 'none', 'apikey', 'basic']);
  });

  it('names: summary, else operationId, else method and path', () => {
    const doc = minimal({ '/p/{id}': { get: { summary: 'S', operationId: 'o' }, post: { operationId: 'o' }, put: { summary: '' } } });
    expect(ops(doc).map((r) => r.name)).toEqual(['S', 'o', 'PUT /p/{id}']);
  });

  it('maps keyed by names from the file keep __proto__ as data', () => {
    const doc = JSON.parse(
      '{"openapi":"3","paths":{"__proto__":{"get":{"tags":["__proto__"],"parameters":[{"name":"__proto__","in":"header","example":"x"},{"name":"constructor","in":"query","example":"y"}]}}}}',
    );
    const [op] = openApiOperations(doc);
    expect(op.tag).toBe('__proto__');
    expect(op.request.url).toBe('__proto__');
    expect(op.request.headers).toBe('{"__proto__":"x"}');
    expect(op.request.params).toBe('{"constructor":"y"}');
  });
});

describe('examples from schemas', () => {
  const now = new Date().toISOString().slice(0, 10);
  it.each([
    ['no schema', undefined, ''],
    ['example of any type', { type: 'string', example: 5 }, 5],
    ['null example', { type: 'string', example: null }, null],
    ['default', { type: 'integer', default: 7 }, 7],
    ['object in order', { type: 'object', properties: { b: { type: 'boolean' }, a: { type: 'number' } } }, { b: true, a: 1 }],
    ['properties without type', { properties: { s: { type: 'string' } } }, { s: 'string' }],
    ['object without properties', { type: 'object' }, {}],
    ['array', { type: 'array', items: { type: 'string', format: 'uuid' } }, ['550e8400-e29b-41d4-a716-446655440000']],
    ['array without items', { type: 'array' }, ['']],
    ['items without type', { items: { type: 'integer' } }, [1]],
    ['email', { type: 'string', format: 'email' }, 'user@example.com'],
    ['reference', { $ref: '#/components/schemas/Pet' }, ''],
    ['unknown type', { type: 'null' }, ''],
    ['not an object', 'string', ''],
  ])('%s', (_label, schema, value) => {
    expect(exampleFromSchema(schema)).toEqual(value);
  });

  it('date-time is now, ISO with milliseconds in UTC', () => {
    const v = exampleFromSchema({ type: 'string', format: 'date-time' }) as string;
    expect(v).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(v.slice(0, 10)).toBe(now);
  });

  const root = {
    components: {
      schemas: {
        Pet: {
          type: 'object',
          properties: { id: { type: 'integer' }, tag: { $ref: '#/components/schemas/Tag' }, parent: { $ref: '#/components/schemas/Pet' } },
        },
        Tag: { type: 'string', example: 'cute' },
        'a/b~c': { type: 'boolean' },
        Alias: { $ref: '#/components/schemas/Tag' },
        Ping: { $ref: '#/components/schemas/Pong' },
        Pong: { type: 'array', items: { $ref: '#/components/schemas/Ping' } },
      },
    },
    definitions: { Pet: { type: 'object', properties: { name: { type: 'string' } } } },
  };
  it.each([
    ['components schema, nested references, a loop back ends empty', { $ref: '#/components/schemas/Pet' }, { id: 1, tag: 'cute', parent: '' }],
    ['Swagger definitions', { type: 'array', items: { $ref: '#/definitions/Pet' } }, [{ name: 'string' }]],
    ['a chain of references', { $ref: '#/components/schemas/Alias' }, 'cute'],
    ['two references that loop', { $ref: '#/components/schemas/Ping' }, ['']],
    ['escaped pointer', { $ref: '#/components/schemas/a~1b~0c' }, true],
    ['percent-encoded pointer', { $ref: '#/components/schemas/a%2Fb~0c' }, ''],
    ['missing target', { $ref: '#/components/schemas/Nope' }, ''],
    ['another file', { $ref: 'pets.yaml#/Pet' }, ''],
    ['reference to a text', { $ref: '#/components/schemas/Tag/example' }, ''],
  ])('reference: %s', (_label, schema, value) => {
    expect(exampleFromSchema(schema, root)).toEqual(value);
  });

  it.each([
    [
      { url: '{protocol}://{hostname}/v3', variables: { protocol: { default: 'https' }, hostname: { default: 'api.example.com' } } },
      'https://api.example.com/v3',
    ],
    [{ url: 'http://backup.{region}.example.com', variables: { region: { default: 'eu', enum: ['eu', 'us'] } } }, 'http://backup.eu.example.com'],
    [{ url: 'http://{host}:{port}/', variables: { port: { default: 8443 } } }, 'http://{host}:8443'],
    [{ url: 'http://{x}/', variables: { x: { enum: ['a'] } } }, 'http://{x}'],
    [{ url: 'http://{constructor}/' }, 'http://{constructor}'],
  ])('server %j gives the base %j', (server, base) => {
    expect(baseUrlOf(minimal({}, { servers: [server] }))).toBe(base);
  });

  it.each([
    [[{ url: '/' }, { url: 'https://api.example.com/v2/' }], 'https://api.example.com/v2'],
    [[{ url: '/api/v2' }, { url: '//cdn.example.com/v1' }], '//cdn.example.com/v1'],
    [[{ url: '/v3' }, { url: './other' }], '/v3'],
  ])('servers %j: the first with a host gives the base %j', (servers, base) => {
    expect(baseUrlOf(minimal({}, { servers }))).toBe(base);
  });

  it('a schema that refers to itself through an alias ends with an empty value', () => {
    const doc = loadYaml('s: &x\n  type: object\n  properties:\n    id: {type: integer}\n    self: *x\n') as { s: unknown };
    expect(exampleFromSchema(doc.s)).toEqual({ id: 1, self: '' });
  });

  it('depth stops at 32', () => {
    let schema: Record<string, unknown> = { type: 'integer' };
    for (let i = 0; i < 100; i++) schema = { type: 'array', items: schema };
    let v = exampleFromSchema(schema);
    let depth = 0;
    while (Array.isArray(v)) {
      v = v[0];
      depth++;
    }
    expect(depth).toBe(33);
    expect(v).toBe('');
  });

  // Ten levels of ten aliases each: 10^10 leaves if walked in full.
  const bomb = ['a: &a {type: string}']
    .concat(
      Array.from(
        { length: 9 },
        (_, i) =>
          `${String.fromCharCode(98 + i)}: &${String.fromCharCode(98 + i)} {type: object, properties: {${Array.from({ length: 10 }, (_, j) => `p${j}: *${String.fromCharCode(97 + i)}`).join(', ')}}}`,
      ),
    )
    .join('\n');

  // loadYaml refuses these documents; the walks' own budgets still hold for a value built otherwise.
  it('an alias bomb ends after the node budget', () => {
    expect(() => loadYaml(bomb)).toThrow('it is not imported');
    const doc = load(bomb) as Record<string, unknown>;
    const text = JSON.stringify(exampleFromSchema(doc.j));
    expect(text.length).toBeLessThan(10_000_000);
    expect(text).toContain('"string"');
  });

  it('an alias loop or bomb in a media example or the paths ends too', () => {
    const loop = loadYaml(`
openapi: 3.0.0
paths:
  /x:
    post:
      requestBody:
        content:
          application/json:
            example: &e {a: 1, again: *e}
`) as Record<string, unknown>;
    expect(JSON.parse(ops(loop)[0].body)).toEqual({ a: 1, again: '' });

    const wide = load(
      `${bomb}\nopenapi: 3.0.0\npaths:\n  /x:\n    post:\n      requestBody:\n        content:\n          application/json:\n            example: *j\n`,
    ) as Record<string, unknown>;
    expect(ops(wide)[0].body.length).toBeLessThan(10_000_000);
  });
});

describe('YAML and document tests', () => {
  it.each([
    [{ openapi: '3.0.0' }, true],
    [{ swagger: 2 }, true],
    [{ swagger: '' }, false],
    [{ openapi: false }, false],
    [{ openapi: 0 }, false],
    [{ openapi: null }, false],
    [{}, false],
    [['openapi'], false],
    [null, false],
    ['openapi: 3', false],
  ])('isOpenApiDocument(%j) is %s', (value, expected) => {
    expect(isOpenApiDocument(value)).toBe(expected);
  });

  it.each([
    ['a: 1\n---\nb: 2', 'expected a single document in the stream'],
    ['', 'no YAML document'],
    ['x: !!js/function "function () {}"', 'unknown tag'],
    ['a: [', 'unexpected end of the stream'],
  ])('loadYaml(%j) fails with the parser message', (text, message) => {
    expect(() => loadYaml(text)).toThrow(message);
  });

  it('loadYaml reads plain data', () => {
    expect(loadYaml('a: [1, "two", true, null]\nb: {c: 1.5}')).toEqual({ a: [1, 'two', true, null], b: { c: 1.5 } });
    expect(loadYaml('just words')).toBe('just words');
  });
});

describe('a long import', () => {
  const doc = minimal({ '/a': { get: {}, post: {} }, '/b': { get: {} }, '/c': { delete: {} } });

  it('reports each request made of the total, and names the collection only once it is complete', async () => {
    const store = memoryStore();
    const seen: [number, number | undefined, string][] = [];
    const res = await importOpenApiInto(doc, store.sink, 'local-default', { onProgress: (n, total) => seen.push([n, total, store.collections[0].name]) });
    expect(seen).toEqual([
      [0, 4, 'T (incomplete import)'],
      [1, 4, 'T (incomplete import)'],
      [2, 4, 'T (incomplete import)'],
      [3, 4, 'T (incomplete import)'],
      [4, 4, 'T (incomplete import)'],
    ]);
    expect(res).toMatchObject({ name: 'T', requestCount: 4 });
    expect(store.collections.map((c) => c.name)).toEqual(['T']);
  });

  it.each([
    ['a request fails', 'save', 'The import stopped after 2 of 4 requests (engine down); what was made is in the collection "T (incomplete import)".'],
    ['the last rename fails', 'rename', 'The import stopped after 4 of 4 requests (engine down); what was made is in the collection "T (incomplete import)".'],
  ])('says where it stopped when %s, and the collection keeps saying it is incomplete', async (_what, failing, message) => {
    const store = memoryStore();
    const save = store.sink.saveRequest;
    if (failing === 'save') store.sink.saveRequest = async (r) => (store.requests.length === 2 ? Promise.reject(new Error('engine down')) : save(r));
    else store.sink.renameCollection = async () => Promise.reject(new Error('engine down'));
    await expect(importOpenApiInto(doc, store.sink)).rejects.toThrow(message);
    expect(store.collections.map((c) => c.name)).toEqual(['T (incomplete import)']);
  });
});
