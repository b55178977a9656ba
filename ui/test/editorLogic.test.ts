import { describe, expect, it } from 'vitest';
import type { Environment } from '../src/api/types';
import { applySuggestion, buildLookup, completionAt, previewUrl, splitUrl, suggestionsFor } from '../src/components/variableRefs';
import { newRequestTemplate } from '../src/stores/TabStore';
import {
  chooseKind,
  currentRawFormat,
  parseGraphqlVariables,
  readGraphql,
  reformatJson,
  shownGraphqlVariables,
  withContentType,
  writeGraphql,
} from '../src/views/request/bodyLogic';
import {
  httpMethodChange,
  kvRows,
  kvText,
  paramEntries,
  resetSettings,
  subTabLabels,
  urlChange,
  wsMethodChange,
  type KvRow,
} from '../src/views/request/editorLogic';
import { contentTypeOf, cookieExpires, detectBody, headerLines } from '../src/views/response/responseLogic';

describe('parameter and header tables', () => {
  type Step = (rows: KvRow[]) => KvRow[];
  const byKey =
    (key: string, nth = 0) =>
    (rows: KvRow[]) =>
      rows.filter((r) => r.key === key)[nth].id;
  const rename =
    (key: string, to: string, nth = 0): Step =>
    (rows) =>
      kvRows.rename(rows, byKey(key, nth)(rows), to);
  const setValue =
    (key: string, to: string, nth = 0): Step =>
    (rows) =>
      kvRows.setValue(rows, byKey(key, nth)(rows), to);
  const remove =
    (key: string, nth = 0): Step =>
    (rows) =>
      kvRows.remove(rows, byKey(key, nth)(rows));
  const typed =
    (key: string, text: string): Step =>
    (rows) => {
      let acc = rows;
      for (let i = 0; i < text.length; i++) acc = rename(key + text.slice(0, i), key + text.slice(0, i + 1))(acc);
      return acc;
    };
  const three = '{"a":"1","b":"2","c":"3"}';
  // start text, edits, rows as drawn (name, value), stored text
  it.each<[string, string, Step[], [string, string][], string]>([
    [
      'add',
      '{"a":"1"}',
      [kvRows.add],
      [
        ['a', '1'],
        ['', ''],
      ],
      '{"a":"1","":""}',
    ],
    ['add while an unnamed row exists', '{"":""}', [kvRows.add], [['', '']], '{"":""}'],
    [
      'renaming the first keeps it first',
      three,
      [rename('a', 'z')],
      [
        ['z', '1'],
        ['b', '2'],
        ['c', '3'],
      ],
      '{"z":"1","b":"2","c":"3"}',
    ],
    [
      'typing at the end of a name, key by key, stays in that row',
      '{"limit":"10","offset":"5"}',
      [typed('limit', 'sX')],
      [
        ['limitsX', '10'],
        ['offset', '5'],
      ],
      '{"limitsX":"10","offset":"5"}',
    ],
    [
      'a cleared name keeps its row and value',
      three,
      [rename('a', '')],
      [
        ['', '1'],
        ['b', '2'],
        ['c', '3'],
      ],
      '{"":"1","b":"2","c":"3"}',
    ],
    [
      'a name equal to another row leaves that row stored',
      three,
      [rename('a', 'c')],
      [
        ['c', '1'],
        ['b', '2'],
        ['c', '3'],
      ],
      '{"b":"2","c":"3"}',
    ],
    [
      'a new row typed to an existing name changes nothing stored',
      '{"limit":"10","offset":"5"}',
      [kvRows.add, rename('', 'offset'), setValue('offset', '99', 1)],
      [
        ['limit', '10'],
        ['offset', '5'],
        ['offset', '99'],
      ],
      '{"limit":"10","offset":"5"}',
    ],
    [
      'a repeated name typed on is stored again',
      three,
      [rename('a', 'c'), rename('c', 'cc')],
      [
        ['cc', '1'],
        ['b', '2'],
        ['c', '3'],
      ],
      '{"cc":"1","b":"2","c":"3"}',
    ],
    [
      'removing the stored row lets its repeat be stored',
      three,
      [rename('a', 'c'), remove('c', 1)],
      [
        ['c', '1'],
        ['b', '2'],
      ],
      '{"c":"1","b":"2"}',
    ],
    [
      'set a value',
      three,
      [setValue('b', 'x')],
      [
        ['a', '1'],
        ['b', 'x'],
        ['c', '3'],
      ],
      '{"a":"1","b":"x","c":"3"}',
    ],
    [
      'remove',
      three,
      [remove('b')],
      [
        ['a', '1'],
        ['c', '3'],
      ],
      '{"a":"1","c":"3"}',
    ],
    ['unparsable text reads as empty', 'nope', [kvRows.add], [['', '']], '{"":""}'],
  ])('%s', (_n, start, steps, drawn, stored) => {
    const rows = steps.reduce((acc, step) => step(acc), kvRows.fromText(start));
    expect(rows.map((r) => [r.key, r.value])).toEqual(drawn);
    expect(kvText(rows)).toBe(stored);
  });

  // A header name in another letter case is the same header: one row is sent, and the format
  // button, the count and the "not sent" marks all name that row.
  const cased = '{"Content-Type":"application/json","content-type":"text/xml"}';
  it.each<[string, string, Step[], string[], string, string, string]>([
    ['a stored text holding two spellings: the first is sent, the second marked', cased, [], ['content-type'], cased, 'JSON', 'Headers (1)'],
    [
      'the lower-case spelling first',
      '{"content-type":"text/xml","Content-Type":"application/json"}',
      [],
      ['Content-Type'],
      '{"content-type":"text/xml","Content-Type":"application/json"}',
      'XML',
      'Headers (1)',
    ],
    [
      'a row typed to another spelling of a held name is marked and not stored',
      '{"Accept":"a/b","Content-Type":"text/plain"}',
      [kvRows.add, typed('', 'CONTENT-TYPE'), setValue('CONTENT-TYPE', 'text/xml')],
      ['CONTENT-TYPE'],
      '{"Accept":"a/b","Content-Type":"text/plain"}',
      'Text',
      'Headers (2)',
    ],
    ['removing the sent row lets the other spelling be sent', cased, [remove('Content-Type')], [], '{"content-type":"text/xml"}', 'XML', 'Headers (1)'],
    [
      'an edit elsewhere stores only the row that is sent',
      cased,
      [kvRows.add, typed('', 'X')],
      ['content-type'],
      '{"Content-Type":"application/json","X":""}',
      'JSON',
      'Headers (2)',
    ],
  ])('%s', (_n, start, steps, marked, stored, format, label) => {
    const rows = steps.reduce((acc, step) => step(acc), kvRows.fromText(start));
    expect(rows.filter((r) => !r.stored).map((r) => r.key)).toEqual(marked);
    // Drawing writes nothing: the text is what the table last wrote, or the stored one.
    const text = steps.length ? kvText(rows) : start;
    expect(text).toBe(stored);
    expect(currentRawFormat(text).format).toBe(format);
    expect(subTabLabels({ ...newRequestTemplate(), headers: text }).find((x) => x.id === 'headers')!.label).toBe(label);
  });

  // Params keep every row: a repeated name is stored once with the list of its values.
  it.each<[string, string, Step[], [string, string][], string, [string, string][]?]>([
    [
      'a second row of a name',
      '{"tag":"a"}',
      [kvRows.add, typed('', 'tag'), setValue('tag', 'b', 1)],
      [
        ['tag', 'a'],
        ['tag', 'b'],
      ],
      '{"tag":["a","b"]}',
    ],
    [
      'a repeat in between is stored at its first place',
      '{"tag":"a","x":"1","tag2":"b"}',
      [rename('tag2', 'tag')],
      [
        ['tag', 'a'],
        ['x', '1'],
        ['tag', 'b'],
      ],
      '{"tag":["a","b"],"x":"1"}',
      [
        ['tag', 'a'],
        ['tag', 'b'],
        ['x', '1'],
      ],
    ],
    [
      'a stored list reads as one row per value',
      '{"tag":["a","b"],"x":"1"}',
      [],
      [
        ['tag', 'a'],
        ['tag', 'b'],
        ['x', '1'],
      ],
      '{"tag":["a","b"],"x":"1"}',
    ],
    ['removing one of two leaves a text, as older rows hold it', '{"tag":["a","b"]}', [remove('tag', 0)], [['tag', 'b']], '{"tag":"b"}'],
    [
      'older rows read as before',
      '{"a":"1","n":2,"nil":null}',
      [],
      [
        ['a', '1'],
        ['n', '2'],
        ['nil', ''],
      ],
      '{"a":"1","n":"2","nil":""}',
    ],
  ])('params: %s', (_n, start, steps, drawn, stored, reopened) => {
    const rows = steps.reduce((acc, step) => step(acc), kvRows.fromText(start, true));
    expect(rows.map((r) => [r.key, r.value])).toEqual(drawn);
    expect(kvText(rows, true)).toBe(stored);
    // Reopened, every row is there (a repeat next to its first place).
    expect(paramEntries(stored)).toEqual(reopened ?? drawn);
  });

  it('keeps each row its identity through renames', () => {
    const before = kvRows.fromText(three);
    const after = typed('a', 'bc')(before);
    expect(after.map((r) => r.id)).toEqual(before.map((r) => r.id));
  });
});

describe('URL and method changes', () => {
  it('a pasted curl command replaces method, url, headers, body and auth', () => {
    const patch = urlChange(`curl -X PUT https://h.test/a -H 'X-A: 1' -d '{"a":1}'`, 'GET');
    expect(Object.fromEntries(patch)).toEqual({
      method: 'PUT',
      url: 'https://h.test/a',
      // curl sends -d as a form unless told otherwise.
      headers: '{"X-A":"1","Content-Type":"application/x-www-form-urlencoded"}',
      body: '{"a":1}',
      body_type: 'json',
      auth: '{"type":"none"}',
    });
    // A bare word is an address, as curl reads it.
    expect(Object.fromEntries(urlChange('curl x', 'GET')).url).toBe('http://x');
    expect(Object.fromEntries(urlChange('curl -X', 'GET')).url).toBe('');
  });
  it.each([
    [
      urlChange('wss://h.test/s', 'GET'),
      [
        ['method', 'WS'],
        ['url', 'wss://h.test/s'],
      ],
    ],
    [urlChange('wss://h.test/s', 'WS'), [['url', 'wss://h.test/s']]],
    [
      httpMethodChange('WS', 'http://h.test'),
      [
        ['method', 'WS'],
        ['url', 'ws://h.test'],
      ],
    ],
    [
      httpMethodChange('WS', 'https://h.test'),
      [
        ['method', 'WS'],
        ['url', 'wss://h.test'],
      ],
    ],
    [httpMethodChange('WS', '{{base}}/x'), [['method', 'WS']]],
    [
      wsMethodChange('GET', 'wss://h.test'),
      [
        ['method', 'GET'],
        ['url', 'https://h.test'],
      ],
    ],
    [
      wsMethodChange('GET', 'ws://h.test'),
      [
        ['method', 'GET'],
        ['url', 'http://h.test'],
      ],
    ],
  ])('%j', (got, expected) => {
    expect(got).toEqual(expected);
  });
});

describe('sub-tab labels and settings', () => {
  it('shows counts and markers', () => {
    const r = {
      ...newRequestTemplate(),
      params: '{"a":"1"}',
      headers: '{}',
      body_type: 'raw',
      body: ' x ',
      auth: '{"type":"bearer"}',
      test_script: 'pm.test()',
      settings: JSON.stringify({ chaining_rules: [{ enabled: true }, { enabled: false }], examples: [{ id: 'e' }] }),
    };
    expect(subTabLabels(r).map((t) => t.label)).toEqual([
      'Params (1)',
      'Headers',
      'Body ●',
      'Auth ●',
      'Pre-request',
      'Tests ●',
      'Chaining (1)',
      'Examples (1)',
      'Settings',
    ]);
    expect(subTabLabels({ ...r, settings: '{"timeout_ms":0}' }).at(-1)!.label).toBe('Settings ●');
  });
  it('reset keeps only rules and examples', () => {
    expect(resetSettings('{"timeout_ms":5,"examples":[]}')).toBe('{"examples":[]}');
    expect(resetSettings('{"timeout_ms":5}')).toBe('{}');
  });
});

describe('body kinds', () => {
  it.each([
    [
      'raw adds a JSON content type',
      chooseKind('raw', '', '{}'),
      [
        ['body_type', 'raw'],
        ['headers', '{"Content-Type":"application/json"}'],
      ],
    ],
    ['raw keeps a content type in any case', chooseKind('raw', '', '{"content-type":"text/plain"}'), [['body_type', 'raw']]],
    ['form-data keeps a list', chooseKind('form-data', '[{"key":"a"}]', '{}'), [['body_type', 'form-data']]],
    [
      'form-data starts a field list',
      chooseKind('x-www-form-urlencoded', 'x', '{}'),
      [
        ['body_type', 'x-www-form-urlencoded'],
        ['body', '[{"key":"","value":"","enabled":true,"type":"text"}]'],
      ],
    ],
    [
      'GraphQL starts a document',
      chooseKind('GraphQL', 'q', '{"Content-Type":"application/json"}'),
      [
        ['body_type', 'GraphQL'],
        ['body', '{\n  "query": "",\n  "variables": {}\n}'],
      ],
    ],
    ['none changes only the kind', chooseKind('none', 'keep', '{}'), [['body_type', 'none']]],
    [
      'form-data drops the JSON type of a new tab',
      chooseKind('form-data', '[]', '{"Content-Type":"application/json","A":"1"}'),
      [
        ['body_type', 'form-data'],
        ['headers', '{"A":"1"}'],
      ],
    ],
    [
      'urlencoded drops a multipart type in any case',
      chooseKind('x-www-form-urlencoded', '[]', '{"content-type":"multipart/form-data"}'),
      [
        ['body_type', 'x-www-form-urlencoded'],
        ['headers', '{}'],
      ],
    ],
    [
      'form-data drops a urlencoded type',
      chooseKind('form-data', '[]', '{"Content-Type":"application/x-www-form-urlencoded"}'),
      [
        ['body_type', 'form-data'],
        ['headers', '{}'],
      ],
    ],
    [
      'form-data keeps its own type with parameters',
      chooseKind('form-data', '[]', '{"Content-Type":"Multipart/Form-Data; boundary=x"}'),
      [['body_type', 'form-data']],
    ],
    [
      'urlencoded keeps its own type',
      chooseKind('x-www-form-urlencoded', '[]', '{"Content-Type":"application/x-www-form-urlencoded; charset=utf-8"}'),
      [['body_type', 'x-www-form-urlencoded']],
    ],
    ['form-data leaves an empty type alone', chooseKind('form-data', '[]', '{"Content-Type":""}'), [['body_type', 'form-data']]],
    ['binary leaves the type alone', chooseKind('binary', '', '{"Content-Type":"application/json"}'), [['body_type', 'binary']]],
  ])('%s', (_n, got, expected) => {
    expect(got.patch).toEqual(expected);
  });

  // A walk through the kinds, headers carried from step to step as the editor writes them;
  // `typed` is a header text the user writes before the choice. Each row: the choices, and the
  // Content-Type after the last one.
  const walkKinds = (headers: string, steps: { kind: string; typed?: string; drop?: boolean }[]) => {
    let kind = 'raw';
    let drafts: ReturnType<typeof chooseKind>['drafts'] | undefined;
    for (const step of steps) {
      if (step.typed !== undefined) headers = step.typed;
      if (step.drop) drafts = undefined;
      const r = chooseKind(step.kind, '{"a": 1}', headers, kind, drafts);
      for (const [f, v] of r.patch) if (f === 'headers') headers = String(v);
      kind = step.kind;
      drafts = r.drafts;
    }
    return JSON.parse(headers) as Record<string, string>;
  };
  const vnd = '{"Accept":"*/*","content-type":"application/vnd.api+json; charset=utf-8"}';
  it.each<[string, string, { kind: string; typed?: string; drop?: boolean }[], Record<string, string>]>([
    [
      'a typed type comes back after a form kind',
      vnd,
      [{ kind: 'x-www-form-urlencoded' }, { kind: 'raw' }],
      { Accept: '*/*', 'content-type': 'application/vnd.api+json; charset=utf-8' },
    ],
    ['the Text format comes back after form-data', '{"Content-Type":"text/plain"}', [{ kind: 'form-data' }, { kind: 'raw' }], { 'Content-Type': 'text/plain' }],
    [
      'through two form kinds and none',
      vnd,
      [{ kind: 'form-data' }, { kind: 'x-www-form-urlencoded' }, { kind: 'none' }, { kind: 'raw' }],
      { Accept: '*/*', 'content-type': 'application/vnd.api+json; charset=utf-8' },
    ],
    [
      'raw, GraphQL and back: the JSON type the page added does not stay',
      '{"Content-Type":"text/plain"}',
      [{ kind: 'form-data' }, { kind: 'GraphQL' }, { kind: 'raw' }],
      { 'Content-Type': 'text/plain' },
    ],
    [
      'a type typed under the form kind is kept',
      vnd,
      [{ kind: 'x-www-form-urlencoded' }, { kind: 'raw', typed: '{"Accept":"*/*","Content-Type":"text/csv"}' }],
      { Accept: '*/*', 'Content-Type': 'text/csv' },
    ],
    [
      'after a save (drafts dropped) the first-choice rule adds JSON',
      vnd,
      [{ kind: 'x-www-form-urlencoded' }, { kind: 'raw', drop: true }],
      { Accept: '*/*', 'Content-Type': 'application/json' },
    ],
    [
      'a header cleared under raw is not brought back',
      vnd,
      [{ kind: 'form-data', typed: '{"Accept":"*/*"}' }, { kind: 'raw' }],
      { Accept: '*/*', 'Content-Type': 'application/json' },
    ],
  ])('Content-Type: %s', (_l, headers, steps, expected) => expect(walkKinds(headers, steps)).toEqual(expected));

  it('gives back what was typed under each kind, until the drafts are dropped', () => {
    // Each step chooses a kind from the body the previous step left, as the editor does.
    let body = '{"order": 42, "note": "typed by hand"';
    let kind = 'raw';
    let drafts: ReturnType<typeof chooseKind>['drafts'] | undefined;
    const pick = (next: string) => {
      const r = chooseKind(next, body, '{"Content-Type":"application/json"}', kind, drafts);
      for (const [f, v] of r.patch) if (f === 'body') body = String(v);
      kind = next;
      drafts = r.drafts;
      return body;
    };
    expect(pick('x-www-form-urlencoded')).toBe('[{"key":"","value":"","enabled":true,"type":"text"}]');
    body = '[{"key":"a","value":"1","enabled":true,"type":"text"}]';
    // The form kinds share one field list.
    expect(pick('form-data')).toBe('[{"key":"a","value":"1","enabled":true,"type":"text"}]');
    expect(pick('raw')).toBe('{"order": 42, "note": "typed by hand"');
    // A text that begins with "{" is taken up as the GraphQL body, as before; another is kept aside.
    expect(pick('GraphQL')).toBe('{"order": 42, "note": "typed by hand"');
    body = '{"query":"{ me }","variables":{}}';
    // Through "none" the body stays the one of the kind before it.
    expect(pick('none')).toBe('{"query":"{ me }","variables":{}}');
    expect(pick('raw')).toBe('{"order": 42, "note": "typed by hand"');
    expect(pick('GraphQL')).toBe('{"query":"{ me }","variables":{}}');
    expect(pick('x-www-form-urlencoded')).toBe('[{"key":"a","value":"1","enabled":true,"type":"text"}]');
    // Without drafts (a saved tab), the rules of a first choice apply again.
    drafts = undefined;
    expect(pick('raw')).toBe('[{"key":"a","value":"1","enabled":true,"type":"text"}]');
  });

  it.each([
    ['{}', 'JSON'],
    ['{"Content-Type":"text/plain; charset=utf-8"}', 'Text'],
    ['{"content-type":"application/javascript"}', 'JavaScript'],
    ['{"CONTENT-TYPE":"text/html"}', 'HTML'],
    ['{"Content-Type":"text/xml"}', 'XML'],
    ['{"Content-Type":"image/png"}', 'JSON'],
  ])('format of %s is %s', (headers, format) => {
    expect(currentRawFormat(headers).format).toBe(format);
  });

  it('sets the content type under the existing name', () => {
    expect(withContentType('{"content-type":"text/plain","A":"b"}', 'application/xml')).toBe('{"content-type":"application/xml","A":"b"}');
    expect(withContentType('{}', 'text/html')).toBe('{"Content-Type":"text/html"}');
  });

  // The stored body holds the variables as typed: the engine sends its text as it stands.
  it.each<[string, string, string, string]>([
    [
      'numbers past 2^53 and a trailing zero',
      '{"id": 12345678901234567890, "p": 1.10}',
      '"variables": {\n    "id": 12345678901234567890,\n    "p": 1.10\n  }',
      '{\n  "id": 12345678901234567890,\n  "p": 1.10\n}',
    ],
    [
      'escapes and repeated keys',
      '{"s":"\\u00e9","d":1,"d":2}',
      '"variables": {\n    "s": "\\u00e9",\n    "d": 1,\n    "d": 2\n  }',
      '{\n  "s": "\\u00e9",\n  "d": 1,\n  "d": 2\n}',
    ],
    [
      'nested, as JSON indented by 2 would lay it out',
      '{"a":{"b":[1,{"c":null}]}}',
      '"variables": {\n    "a": {\n      "b": [\n        1,\n        {\n          "c": null\n        }\n      ]\n    }\n  }',
      '{\n  "a": {\n    "b": [\n      1,\n      {\n        "c": null\n      }\n    ]\n  }\n}',
    ],
    ['an unquoted reference stays a text', '{"n": {{n_val}}}', '"variables": "{\\"n\\": {{n_val}}}"', '{"n": {{n_val}}}'],
  ])('GraphQL variables with %s are stored as typed', (_l, typed, member, shown) => {
    const body = writeGraphql('query Q { a }', typed);
    expect(body).toBe(`{\n  "query": "query Q { a }",\n  ${member}\n}`);
    expect(readGraphql(body)).toEqual({ query: 'query Q { a }', variables: shown });
  });

  it('lays out ordinary variables as before', () => {
    for (const v of ['{}', '', '{"a":"x","b":[true,false],"c":{}}', '[1]', 'nope'])
      expect(writeGraphql('{a}', v)).toBe(JSON.stringify({ query: '{a}', variables: parseGraphqlVariables(v) }, null, 2));
  });

  it('reads and writes GraphQL documents', () => {
    expect(readGraphql('{"query":"{a}","variables":"not json"}')).toEqual({ query: '{a}', variables: 'not json' });
    expect(readGraphql('{"query":"{a}","variables":{"x":1}}')).toEqual({ query: '{a}', variables: '{\n  "x": 1\n}' });
    expect(readGraphql('query { a }')).toEqual({ query: 'query { a }', variables: '{}' });
    expect(JSON.parse(writeGraphql('{a}', 'nope'))).toEqual({ query: '{a}', variables: 'nope' });
    expect(JSON.parse(writeGraphql('{a}', ''))).toEqual({ query: '{a}', variables: {} });
  });

  it.each([
    ['', {}],
    ['{"id": "7"}', { id: '7' }],
    ['{"id": "7"', '{"id": "7"'],
    ['{', '{'],
    ['[1]', '[1]'],
    ['"x"', '"x"'],
    ['null', 'null'],
  ])('variables %j are carried as %j', (text, carried) => {
    expect(parseGraphqlVariables(text)).toEqual(carried);
  });

  it('shows the variables as typed while the body is the one they wrote', () => {
    const body = writeGraphql('{a}', '{"id":   "7"}');
    expect(shownGraphqlVariables(body, { body, variables: '{"id":   "7"}' })).toBe('{"id":   "7"}');
    expect(shownGraphqlVariables(body, { body: 'other', variables: 'stale' })).toBe('{\n  "id": "7"\n}');
    expect(shownGraphqlVariables(body, undefined)).toBe('{\n  "id": "7"\n}');
  });

  it('prettifies, minifies and reports bad JSON', () => {
    expect(reformatJson('{"a": [1, 2]}', 'minify')).toEqual({ body: '{"a":[1,2]}' });
    expect(reformatJson('{"a":1}', 'pretty')).toEqual({ body: '{\n  "a": 1\n}' });
    expect(reformatJson('  ', 'pretty')).toEqual({});
    expect(reformatJson('{oops', 'pretty').error).toMatch(/^Invalid JSON: ./);
  });

  // Only white space changes: what the server gets is the value as typed.
  const asTyped = '{"id": 12345678901234567890, "price": 1.10, "dup": 1, "dup": 2, "s": "\\u00e9\\n\\/", "e": 1E+2, "z": -0.0}';
  it.each<[string, 'pretty' | 'minify', string, string]>([
    [
      'big number, trailing zero, repeated key, escapes and exponent kept by Prettify',
      'pretty',
      asTyped,
      '{\n  "id": 12345678901234567890,\n  "price": 1.10,\n  "dup": 1,\n  "dup": 2,\n  "s": "\\u00e9\\n\\/",\n  "e": 1E+2,\n  "z": -0.0\n}',
    ],
    ['the same kept by Minify', 'minify', asTyped, '{"id":12345678901234567890,"price":1.10,"dup":1,"dup":2,"s":"\\u00e9\\n\\/","e":1E+2,"z":-0.0}'],
    ['nested lists and empty containers', 'pretty', '[ {"a" : [ ] , "b":{}} ,3]', '[\n  {\n    "a": [],\n    "b": {}\n  },\n  3\n]'],
    ['white space inside strings stays', 'minify', '{ "k y" : " a  b " }', '{"k y":" a  b "}'],
  ])('%s', (_l, mode, body, expected) => expect(reformatJson(body, mode)).toEqual({ body: expected }));

  it.each(['pretty', 'minify'] as const)('%s of text that is not one JSON value reports and changes nothing', (mode) => {
    for (const bad of ['{"a":1} {"b":2}', '{"a":01}', '[1,]']) expect(reformatJson(bad, mode)).toEqual({ error: expect.stringMatching(/^Invalid JSON: ./) });
  });
});

describe('URL references and completion', () => {
  const env: Environment = {
    id: 'e',
    workspace_id: 'w',
    name: 'Dev',
    is_active: 1,
    variables: JSON.stringify([
      { key: 'base_url', value: 'http://127.0.0.1:1', enabled: true },
      { key: 'secret', value: 's3', is_secret: true },
      { key: 'blank', value: '' },
    ]),
  };
  const lookup = buildLookup(
    [
      { key: ' off ', value: 'v', enabled: false },
      { key: 'base_url', value: 'global' },
    ],
    env,
  );

  it('resolves only what the send fills in: exact names, "$" generators, enabled rows', () => {
    const { variables } = splitUrl('{{ base_url }}/{{ off }}/{{timestamp}}/{{nope}}/{{base_url}}/{{$timestamp}}', lookup);
    expect(variables.map((v) => [v.name, v.isResolved, v.source, v.note !== undefined])).toEqual([
      [' base_url ', false, undefined, true],
      [' off ', false, 'global', true],
      ['timestamp', false, undefined, true],
      ['nope', false, undefined, false],
      ['base_url', true, 'env', false],
      ['$timestamp', true, 'dynamic', false],
    ]);
    expect(previewUrl('{{ base_url }}/{{ off }}/{{timestamp}}/{{secret}}/{{ nope }}/{{base_url}}/{{$timestamp}}', lookup)).toBe(
      '{{ base_url }}/{{ off }}/{{timestamp}}/••••••/{{ nope }}/http://127.0.0.1:1/<$timestamp>',
    );
    expect(splitUrl('http://plain', lookup).variables).toEqual([]);
  });

  it('takes the value the send takes and lets a disabled row not hide a sent one', () => {
    const l = buildLookup(
      [
        { key: 'a', value: 'global-a' },
        { key: 'cur', value: 'initial', current_value: 'current' },
        { key: 'gen', value: 'n={{$randomInt}}' },
      ],
      { ...env, variables: JSON.stringify([{ key: 'a', value: 'env-a', enabled: false }]) },
    );
    expect(previewUrl('{{a}}/{{cur}}/{{gen}}', l)).toBe('global-a/current/n=<$randomInt>');
    expect(suggestionsFor('off', lookup)[0]).toMatchObject({ name: ' off ', disabled: true });
  });

  it.each([
    ['{{ba', 4, { isOpen: true, query: 'ba', startIndex: 0, endIndex: 4 }],
    ['x/{{ba}}/y', 6, { isOpen: true, query: 'ba', startIndex: 2, endIndex: 8 }],
    ['{{base_url}}/x', 14, { isOpen: false }],
    ['no refs', 3, { isOpen: false }],
    ['{{ba', 0, { isOpen: true, query: 'ba', startIndex: 0, endIndex: 4 }],
  ])('completion in %j at %i', (text, caret, expected) => {
    expect(completionAt(text, caret)).toMatchObject(expected);
  });

  it('suggests variables then generators and replaces the whole reference', () => {
    const s = suggestionsFor('ba', lookup);
    expect(s[0]).toMatchObject({ name: 'base_url', source: 'env' });
    expect(suggestionsFor('uuid', lookup).map((x) => x.name)).toEqual(['$randomUUID', '$guid']);
    const state = completionAt('x/{{ba}}/y', 6);
    expect(applySuggestion('x/{{ba}}/y', state, 'base_url')).toEqual({ text: 'x/{{base_url}}/y', caret: 14 });
  });
});

describe('response body detection', () => {
  it.each([
    ['application/json', '{"a":1}', 'json', '{\n  "a": 1\n}', false],
    ['application/json', 'not json', 'json', 'not json', false],
    ['APPLICATION/JSON', ' {"a":1} ', 'json', '{\n  "a": 1\n}', false],
    ['application/problem+json', '[1]', 'json', '[\n  1\n]', false],
    ['text/html; charset=utf-8', '<p>x</p>', 'html', '<p>x</p>', true],
    ['text/xml', '<a/>', 'xml', '<a/>', false],
    ['', '<!DOCTYPE html><html></html>', 'html', '<!DOCTYPE html><html></html>', true],
    ['text/plain', '{oops}', 'plaintext', '{oops}', false],
  ])('%s %j', (ct, body, language, text, isHtml) => {
    expect(detectBody(ct, body)).toEqual({ language, text, isHtml });
  });

  it('joins content-type values and shows cookies without expiry as "Session"', () => {
    expect(contentTypeOf({ 'content-type': ['text/html', 'charset=utf-8'] })).toBe('text/html charset=utf-8');
    expect(cookieExpires('0001-01-01T00:00:00Z')).toBe('Session');
    expect(cookieExpires('')).toBe('Session');
    expect(cookieExpires('2030-01-01T00:00:00Z')).toBe('2030-01-01T00:00:00Z');
  });

  it('shows each Set-Cookie line on its own, whatever its letter case, and joins the values of other headers', () => {
    const expires = 'sid=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/';
    expect(
      headerLines({ 'Set-Cookie': [expires, 'theme=dark'], 'set-cookie': ['x=1'], Vary: ['Origin', 'Accept'], 'X-One': 'single' } as Record<string, unknown>),
    ).toEqual([
      { name: 'Set-Cookie', value: expires },
      { name: 'Set-Cookie', value: 'theme=dark' },
      { name: 'set-cookie', value: 'x=1' },
      { name: 'Vary', value: 'Origin, Accept' },
      { name: 'X-One', value: 'single' },
    ]);
    expect(headerLines(undefined)).toEqual([]);
  });
});
