import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BACKUP_REFUSED, documentKind, importCurlIntoNewTab, importDocument, parseImportText } from '../src/dialogs/importFlow';
import { buildWorkspaceBackup } from '../src/formats/postman';
import { EXPANSION_REFUSED, withinExpansion } from '../src/formats/values';
import { useTabStore } from '../src/stores/TabStore';
import { fakeFetch, json } from './fakeFetch';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');

describe('import dialog texts', () => {
  it.each([
    ['   \n ', 'Input is empty'],
    ['just a word', 'Parsed content is not a valid JSON or YAML object'],
    ['42', 'Parsed content is not a valid JSON or YAML object'],
    ['null', 'Parsed content is not a valid JSON or YAML object'],
    ['a: 1\n---\nb: 2', 'Could not parse input as JSON or YAML: expected a single document in the stream, but found more'],
    ['{"a": ', 'Could not parse input as JSON or YAML: '],
  ])('%j fails with %j', (text, message) => {
    expect(() => parseImportText(text)).toThrow(message);
  });

  it.each([
    ['{"openapi":"3.0.0"}', 'openapi'],
    ['swagger: "2.0"\ninfo: {title: x}', 'openapi'],
    ['{"_postman_variable_scope":"environment","values":[]}', 'environment'],
    ['{"values":[]}', 'environment'],
    ['{"values":[],"item":[]}', 'collection'],
    ['{"values":{"a":1}}', 'collection'],
    ['[1,2]', 'collection'],
    ['{"info":{"name":"x"},"item":[]}', 'collection'],
    ['{"openapi":"3","_postman_variable_scope":"environment"}', 'openapi'],
    ['{"schema":"https://schema.ombrix.dev/backup/v1.json"}', 'backup'],
    ['{"collections":[],"requests":[],"environments":[]}', 'backup'],
    ['{"collections":[],"requests":[],"item":[]}', 'collection'],
  ])('%s goes to the %s importer', (text, kind) => {
    expect(documentKind(parseImportText(text))).toBe(kind);
  });
});

describe('cURL into a new tab', () => {
  const active = () => {
    const s = useTabStore.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)!;
  };

  it('opens a new dirty top-level tab with the command fields', () => {
    const before = useTabStore.getState().tabs.length;
    importCurlIntoNewTab(`curl -X PUT 'https://api.example.com/u/1?x=1' -H 'Authorization: Bearer tok' -H 'X-A: b' -d '{"a":1}'`);
    const tab = active();
    expect(useTabStore.getState().tabs.length).toBe(before + 1);
    expect(tab).toMatchObject({ title: 'cURL: PUT https://api.example.com/u/1', method: 'PUT', isDirty: true });
    expect(tab.request).toMatchObject({
      collection_id: null,
      name: 'cURL: PUT https://api.example.com/u/1',
      url: 'https://api.example.com/u/1?x=1',
      headers: '{"Authorization":"Bearer tok","X-A":"b","Content-Type":"application/x-www-form-urlencoded"}',
      body: '{"a":1}',
      body_type: 'json',
      auth: '{"type":"bearer","token":"tok","username":"","password":""}',
    });
  });

  it('a command without a URL names the tab with the method and a space', () => {
    importCurlIntoNewTab('curl -X DELETE');
    expect(active().title).toBe('cURL: DELETE ');
  });

  it('text that is no command opens nothing', () => {
    const before = useTabStore.getState().tabs.length;
    expect(() => importCurlIntoNewTab('wget http://x')).toThrow('Invalid cURL command. Make sure it starts with "curl"');
    expect(useTabStore.getState().tabs.length).toBe(before);
  });
});

describe('documents that expand through aliases', () => {
  it.each([['collection.yaml'], ['environment.yaml'], ['openapi.yaml']])('the alias bomb %s is refused before the engine is called', async (file) => {
    const seen = fakeFetch(() => json(200, []));
    await expect(importDocument(fixture(`alias-bombs/${file}`))).rejects.toThrow(EXPANSION_REFUSED);
    expect(seen).toEqual([]);
  });

  const many = (n: number, item: string) => Array.from({ length: n }, () => item).join(', ');
  it.each([
    ['a large document without aliases is accepted', `big: [${many(150_000, '1')}]`, true],
    ['aliases used a few times are accepted', 'a: &a {type: string}\nb: [*a, *a, *a]\nc: {x: *a}', true],
    ['an alias loop is accepted', 'a: &a [1, *a]\nb: *a', true],
    ['one long text repeated past 10 MB is refused', `s: &s "${'x'.repeat(100_000)}"\nl: [${many(120, '*s')}]`, false],
    ['a list repeated past 100,000 values is refused', `a: &a [${many(1000, '0')}]\nl: [${many(101, '*a')}]`, false],
  ])('%s', (_label, text, accepted) => {
    if (accepted) expect(() => parseImportText(text)).not.toThrow();
    else expect(() => parseImportText(text)).toThrow(EXPANSION_REFUSED);
  });

  it('counts shared parts each time they are reached and does not enter a loop', () => {
    const leaf = ['ab', 'cd'];
    const shared = { l: leaf, m: leaf };
    const loop: unknown[] = [1];
    loop.push(loop);
    const cases: [unknown, { nodes: number; chars: number }, boolean][] = [
      // the root, `shared`, and its list twice with two texts: 8 values; keys s, l, m and four texts of two: 11 characters
      [{ s: shared }, { nodes: 8, chars: 11 }, true],
      [{ s: shared }, { nodes: 7, chars: 11 }, false],
      [{ s: shared }, { nodes: 8, chars: 10 }, false],
      [loop, { nodes: 3, chars: 0 }, true],
    ];
    for (const [value, bound, ok] of cases) expect(withinExpansion(value, bound), JSON.stringify(bound)).toBe(ok);
  });
});

/** A stand-in engine: lists are empty, creates and saves answer a new id. */
function fakeEngine() {
  let n = 0;
  return fakeFetch((r) => (r.method === 'GET' ? json(200, []) : json(200, { id: `id${++n}`, name: 'x' })));
}

describe('result messages', () => {
  const script = (exec: unknown) => ({ listen: 'test', script: { exec } });
  it.each([
    ['a complete collection of one request', { info: { name: 'A' }, item: [{ request: {} }] }, 'Successfully imported Collection "A" (1 request)!'],
    [
      'a collection that leaves things out',
      {
        info: { name: 'B' },
        auth: { type: 'hawk' },
        event: [script(['pm.test()']), script(['  ', ''])],
        item: [
          { name: 'o', request: { auth: { type: 'oauth2', oauth2: [] } } },
          {
            name: 'F',
            auth: { type: 'noauth' },
            event: [script('x()')],
            item: [{ request: { auth: { type: 'digest' } } }, { request: { auth: { type: 'bearer' } } }, { request: { auth: { type: 'noauth' } } }],
          },
          { name: 'G', auth: { type: 'basic' }, item: [null, { name: 'bare' }, { request: { auth: { type: 'oauth2' } } }] },
        ],
      },
      'Imported Collection "B" (5 requests); 3 auth settings not supported (oauth2, digest), imported as no auth; 2 collection or folder auth settings not imported; 2 collection or folder scripts not imported; 2 entries skipped (neither a folder nor a request).',
    ],
    [
      'an OpenAPI document with a scheme that has no editor',
      {
        openapi: '3.0.0',
        info: { title: 'T' },
        servers: [{ url: 'https://api.example.com' }],
        components: { securitySchemes: { o: { type: 'oauth2' }, d: { type: 'http', scheme: 'digest' } } },
        security: [{ o: [] }],
        paths: { '/a': { get: {}, post: { security: [{ d: [] }] }, put: { security: [] } } },
      },
      'Imported OpenAPI collection "T" (3 requests); 2 auth settings not supported (oauth2, http digest), imported as no auth.',
    ],
    [
      'a complete OpenAPI document',
      { openapi: '3.0.0', info: { title: 'T' }, servers: [{ url: 'https://api.example.com' }], paths: { '/a': { get: {}, post: {} } } },
      'Successfully imported OpenAPI collection "T" (2 requests)!',
    ],
    [
      'an OpenAPI document whose only server is relative',
      { openapi: '3.0.0', info: { title: 'T' }, servers: [{ url: '/v3' }], paths: { '/a': { get: {} } } },
      'Imported OpenAPI collection "T" (1 request); the document\'s servers give no host ("/v3"), so the requests need one in front of their URLs.',
    ],
    [
      'an OpenAPI document without servers',
      { openapi: '3.0.0', info: { title: 'T' }, paths: { '/a': { get: {} } } },
      'Imported OpenAPI collection "T" (1 request); the document\'s servers give no host (none given), so the requests need one in front of their URLs.',
    ],
    [
      'an OpenAPI document with a relative and an absolute server',
      { openapi: '3.0.0', info: { title: 'T' }, servers: [{ url: '/' }, { url: 'https://api.example.com/v2' }], paths: { '/a': { get: {} } } },
      'Successfully imported OpenAPI collection "T" (1 request)!',
    ],
    [
      'a scheme-relative server has its host',
      { openapi: '3.0.0', info: { title: 'T' }, servers: [{ url: '//budgea.example/2.0' }], paths: { '/a': { get: {} } } },
      'Successfully imported OpenAPI collection "T" (1 request)!',
    ],
    [
      'a collection with variables, file fields and GraphQL variables that are no JSON object',
      {
        info: { name: 'V' },
        variable: [{ key: 'baseUrl', value: 'https://api.example.com' }, { key: 'apiKey', value: 'k' }, { key: ' ' }],
        item: [
          {
            name: 'up',
            request: {
              method: 'POST',
              url: '{{baseUrl}}/up',
              body: {
                mode: 'formdata',
                formdata: [
                  { key: 'doc', type: 'file', src: '/home/u/a.pdf' },
                  { key: 'pic', type: 'file', src: ['b.png'] },
                  { key: 't', value: 'x', type: 'text' },
                ],
              },
            },
          },
          {
            name: 'F',
            variable: [{ key: 'folderVar', value: '1' }],
            item: [
              { name: 'g', request: { method: 'POST', url: '{{baseUrl}}/g', body: { mode: 'graphql', graphql: { query: '{ a }', variables: '{"a": 1' } } } },
            ],
          },
          { name: 'g2', request: { method: 'POST', url: '{{baseUrl}}/g', body: { mode: 'graphql', graphql: { query: '{ a }', variables: '{"a": 1}' } } } },
        ],
      },
      'Imported Collection "V" (3 requests); 3 collection variables not imported (baseUrl, apiKey, folderVar): add them to an environment for the requests that use them; 2 form-data file fields imported without their files: choose the files in the Body tab; 1 GraphQL variables text not a JSON object, kept as text.',
    ],
    [
      'a collection with path variables left without a value and a file body',
      {
        info: { name: 'P' },
        item: [
          {
            name: 'a',
            request: {
              url: {
                raw: '{{base}}/u/:id/:part',
                variable: [
                  { key: 'id', value: '1' },
                  { key: 'part', value: '' },
                ],
              },
            },
          },
          { name: 'b', request: { url: 'http://h/u/:part/x/:other' } },
          {
            name: 'c',
            request: {
              method: 'PUT',
              url: { raw: 'http://h/u/:id', variable: [{ key: 'id', value: '2' }] },
              body: { mode: 'file', file: { src: '/home/u/data.bin' } },
            },
          },
        ],
      },
      'Imported Collection "P" (3 requests); 3 path variables without a value (:part, :other), left in the URL as written; 1 file body imported without its file: choose the file in the Body tab.',
    ],
    [
      'an OpenAPI document with parameter references that cannot be followed',
      {
        openapi: '3.0.0',
        info: { title: 'R' },
        servers: [{ url: 'https://api.example.com' }],
        components: { parameters: { V: { name: 'api-version', in: 'query' } } },
        paths: {
          '/a': {
            parameters: [{ $ref: 'common.yaml#/Id' }],
            get: { parameters: [{ $ref: '#/components/parameters/V' }] },
            post: { parameters: [{ $ref: '#/components/parameters/Gone' }] },
          },
        },
      },
      'Imported OpenAPI collection "R" (2 requests); 3 parameter references not followed (common.yaml#/Id, #/components/parameters/Gone): those parameters are not imported.',
    ],
    ['an environment of one variable', { name: 'E', values: [{ key: 'k', value: 'v' }] }, 'Successfully imported & activated Environment "E" (1 variable)!'],
  ])('%s', async (_label, doc, message) => {
    fakeEngine();
    expect((await importDocument(JSON.stringify(doc))).message).toBe(message);
  });

  it('a workspace backup is recognised and nothing is created', async () => {
    const seen = fakeEngine();
    const backup = buildWorkspaceBackup({ collections: [], requests: [], environments: [], globalSettings: {} });
    await expect(importDocument(JSON.stringify(backup, null, 2))).rejects.toThrow(BACKUP_REFUSED);
    expect(seen).toEqual([]);
  });
});
