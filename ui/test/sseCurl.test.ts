import { describe, expect, it } from 'vitest';
import { parseCurl } from '../src/formats/curl';
import { isEventStream, parseSseEvents } from '../src/formats/sse';

describe('parseSseEvents', () => {
  it.each([
    [
      'two data blocks',
      'data: a\n\ndata: b',
      [
        { event: 'message', data: 'a' },
        { event: 'message', data: 'b' },
      ],
    ],
    ['event only, id only', 'event: ping\n\nid: 5', [{ event: 'ping', data: '' }]],
    ['CRLF, CR and three blank lines', 'data: a\r\n\r\ndata: b\r\rdata: c\n\n\n\ndata: d', ['a', 'b', 'c', 'd'].map((d) => ({ event: 'message', data: d }))],
    ['blanks after data:, joined lines, bare data', 'data:    x\ndata: y\ndata\n', [{ event: 'message', data: 'x\ny\n' }]],
    ['comments and unknown fields', ': hi\nfoo: bar\nevent\ndata: z', [{ event: 'message', data: 'z' }]],
    ['empty event name', 'event:\n', [{ event: '', data: '' }]],
    ['field names in their own case', 'Data: a\nEVENT: x', []],
    ['blank body', '  \n\n ', []],
  ])('%s', (_n, body, expected) => {
    expect(parseSseEvents(body).map(({ event, data }) => ({ event, data }))).toEqual(expected);
  });

  it('keeps the last id and retry as trimmed text and the raw block', () => {
    expect(parseSseEvents('id: 1\nid:  2 \nretry: 3000\nevent: error\ndata: {"a":1}\n\n')).toEqual([
      { event: 'error', id: '2', retry: '3000', data: '{"a":1}', raw: 'id: 1\nid:  2 \nretry: 3000\nevent: error\ndata: {"a":1}' },
    ]);
  });

  it.each([
    ['text/event-stream; charset=utf-8', '{}', true],
    ['TEXT/EVENT-STREAM', '', true],
    ['', '  data: x', true],
    ['', 'event: x', true],
    ['application/json', '{"data": 1}', false],
    ['', '', false],
  ])('isEventStream(%j, %j) is %s', (ct, body, expected) => {
    expect(isEventStream(ct, body)).toBe(expected);
  });
});

describe('parseCurl', () => {
  it('reads method, url, headers, a JSON body and bearer auth', () => {
    expect(parseCurl(`curl -X put 'https://h.test/a?b=1' -H "Authorization: Bearer  tok " -H 'X-A: 1' -d '{"a":"q\\'x"}'`)).toEqual({
      method: 'PUT',
      url: 'https://h.test/a?b=1',
      // -d without a content type is a form post, as curl sends it.
      headers: { Authorization: 'Bearer  tok', 'X-A': '1', 'Content-Type': 'application/x-www-form-urlencoded' },
      body: `{"a":"q'x"}`,
      bodyType: 'json',
      auth: { type: 'bearer', token: 'tok', username: '', password: '' },
      notes: [],
    });
  });

  it.each([
    ['curl -u alice https://h.test', { auth: { type: 'basic', token: '', username: 'alice', password: '' } }],
    ['curl -u a:b:c https://h.test', { auth: { type: 'basic', token: '', username: 'a', password: 'b:c' } }],
    ['curl -d a=1 -d b=2 https://h.test', { body: 'a=1&b=2', bodyType: 'raw', method: 'POST' }],
    ['curl -d x -X GET https://h.test', { method: 'GET' }],
    ['curl -X GET -d x https://h.test', { method: 'GET' }],
    ['curl example.com', { url: 'http://example.com' }],
    ['curl localhost:8080/a?b=1', { url: 'http://localhost:8080/a?b=1' }],
    ['curl {{base}}/x', { url: '{{base}}/x' }],
    ['curl --some-new-option value https://h.test/a', { url: 'https://h.test/a' }],
    ["curl --expand-url 'https://h.test/e' -sSo out.json", { url: 'https://h.test/e' }],
    ['curl -d@body.json https://h.test', { body: '', method: 'POST' }],
    ['curl h.test/a | jq . > out.json', { url: 'http://h.test/a', method: 'GET' }],
    [
      'curl -X POST --data-binary @- https://h.test/x < add.xml',
      { url: 'https://h.test/x', body: '', notes: ['The standard input given to --data-binary could not be read here; its content is not in the body.'] },
    ],
    ['curl -d a=1 https://h.test/1 --next -X PUT https://h.test/2', { url: 'https://h.test/1', method: 'POST', body: 'a=1' }],
    ['curl https://h.test/c # a comment -X PUT', { method: 'GET' }],
    ['curl https://h.test/1\n\ncurl -X PUT https://h.test/2', { url: 'https://h.test/1', method: 'GET' }],
    ['curl https://h.test/1\ncurl -X PUT https://h.test/2', { url: 'https://h.test/1', method: 'GET' }],
    ["curl https://h.test/1\n  -X PUT\n  -H 'A: b'", { url: 'https://h.test/1', method: 'PUT', headers: { A: 'b' } }],
    ['curl https://h.test/1\n          -X PUT', { method: 'PUT' }],
    ["curl 'https://h.test/q?a=1&b=2' -H 'X: a|b;c'", { url: 'https://h.test/q?a=1&b=2', headers: { X: 'a|b;c' } }],
    ['curl -e https://ref.test https://h.test', { url: 'https://h.test', headers: { Referer: 'https://ref.test' } }],
    ['curl -G -d a=1 https://h.test/?z=0', { url: 'https://h.test/?z=0&a=1', method: 'GET', body: '', bodyType: 'none' }],
    [
      `curl -F 'f=@/tmp/x y.png;type=image/png' -F n=1 https://h.test`,
      {
        bodyType: 'form-data',
        body: JSON.stringify([
          { key: 'f', value: '', enabled: true, type: 'file', filename: 'x y.png' },
          { key: 'n', value: '1', enabled: true, type: 'text' },
        ]),
      },
    ],
    ['curl https://h.test -H "X-Q: \\"a\\" \\\\ \\$"', { headers: { 'X-Q': '"a" \\ $' } }],
    ['curl \\\n  https://h.test \\\n  -H "A: b"', { url: 'https://h.test', headers: { A: 'b' } }],
    ['curl https://h.test -H', { headers: {} }],
  ])('%s', (cmd, part) => {
    expect(parseCurl(cmd)).toMatchObject(part);
  });

  it('keeps a header named __proto__ as data', () => {
    const parsed = parseCurl(`curl https://h.test -H '__proto__: x' -H 'constructor: y'`)!;
    expect(JSON.stringify(parsed.headers)).toBe('{"__proto__":"x","constructor":"y"}');
  });

  it('gives nothing for text that is not a curl command', () => {
    expect(parseCurl('wget x')).toBeUndefined();
  });
});
