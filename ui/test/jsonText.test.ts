import { describe, expect, it } from 'vitest';
import { isJsonText, pathSteps, readJsonText, reindentJson, reindentJsonStart, spanValue } from '../src/formats/jsonText';
import { extractChainValue, readJsonPath, type ChainingRule } from '../src/send/chaining';
import { detectBody } from '../src/views/response/responseLogic';
import type { ExecutionResponse } from '../src/api/types';

// Texts whose tokens are already in the form JSON.stringify writes, so the layout must match it.
const plain = [
  '{}',
  '[]',
  '{"a":1,"b":[1,2,{"c":null}],"d":{},"e":[],"f":"x y","g":true,"h":false}',
  '  [ [ [] , {} ] , -0.5 , 1e-7 ]  '.replace('1e-7', '0.25'),
  '"just a string"',
  '42',
  '{"nested":{"deeper":{"deepest":[[1],[2,[3]]]}}}',
  '[{"a":"\\"quoted\\" and \\\\ back"}]',
];

const invalid = [
  '',
  ' ',
  '{',
  '[1,]',
  '{"a":1,}',
  '{"a" 1}',
  '{a:1}',
  "{'a':1}",
  '01',
  '1.',
  '.5',
  '-',
  '1e',
  '+1',
  'tru',
  'nul',
  'NaN',
  '"\\x"',
  '"\\u12G4"',
  '"a\u0001b"',
  '"open',
  '[1 2]',
  '{} {}',
  '{"a":1}}',
  '\u00a0{}',
  '[1]x',
];

describe('JSON read and re-indented as written', () => {
  it('lays out as JSON.stringify does, for texts already in its token form', () => {
    for (const t of plain) {
      expect(reindentJson(t, 2)).toBe(JSON.stringify(JSON.parse(t), null, 2));
      expect(reindentJson(t, 0)).toBe(JSON.stringify(JSON.parse(t)));
    }
  });

  it('accepts what JSON.parse accepts and nothing else', () => {
    for (const t of [...plain, ...invalid, '\t\n\r {"a":[1]} \n']) {
      let parses = true;
      try {
        JSON.parse(t);
      } catch {
        parses = false;
      }
      expect([t, isJsonText(t), reindentJson(t) !== undefined]).toEqual([t, parses, parses]);
    }
  });

  it('keeps big numbers, trailing zeros, exponents, escapes and repeated keys', () => {
    const answer = '{"id":12345678901234567890,"price":1.10,"dup":1,"dup":2,"e":1E+2,"s":"caf\\u00e9 \\/"}';
    expect(reindentJson(answer)).toBe('{\n  "id": 12345678901234567890,\n  "price": 1.10,\n  "dup": 1,\n  "dup": 2,\n  "e": 1E+2,\n  "s": "caf\\u00e9 \\/"\n}');
    expect(detectBody('application/json', answer).text).toContain('"id": 12345678901234567890');
    expect(detectBody('', '  ' + answer + '\n').text).toContain('"price": 1.10');
    expect(detectBody('application/json', '{"a":1').text).toBe('{"a":1');
  });

  it('finds the same values as the parsed path reader, written as the text wrote them', () => {
    const body = '{"data":{"items":[{"name":"first"},{"name":"second","n":[1,2,3]}],"obj":{"a":1},"n":null,"t":"a\\nb"},"k.x":1,"__proto__":{"p":1}}';
    const parsed = JSON.parse(body);
    for (const path of [
      'data',
      'data.items',
      'data.items[1].name',
      'data.items.1.n.2',
      'data.items[2]',
      'data.items.length',
      'data.items[1].n.length',
      'data.obj.a',
      'data.n',
      'data.n.x',
      'data.t',
      'data.t.length',
      'nope',
      'data.items[01]',
      '__proto__.p',
      'data.obj.a.b',
      '.data.obj',
    ]) {
      const want = readJsonPath(parsed, path);
      const got = readJsonText(body, pathSteps(path));
      expect([
        path,
        got === undefined || got === 'invalid'
          ? undefined
          : JSON.parse(spanValue(got).length && got.kind !== 'string' ? spanValue(got) : JSON.stringify(spanValue(got))),
      ]).toEqual([path, want]);
    }
    expect(readJsonText('{"a":', ['a'])).toBe('invalid');
  });

  it('takes the last of repeated keys, as parsing does', () => {
    const body = '{"a":{"b":1},"a":{"c":2},"x":{"y":1},"x":{"y":3}}';
    expect(readJsonText(body, ['a', 'b'])).toBeUndefined();
    expect(readJsonText(body, ['a', 'c'])).toEqual({ kind: 'number', text: '2' });
    expect(readJsonText(body, ['x', 'y'])).toEqual({ kind: 'number', text: '3' });
  });

  it('gives the first lines of the layout before the rest is read', () => {
    const text = JSON.stringify({ items: Array.from({ length: 500 }, (_, i) => ({ id: i, tags: ['a', 'b'] })) });
    const whole = reindentJson(text)!;
    const start = reindentJsonStart(text + ' broken further on', 40)!;
    expect(start.whole).toBe(false);
    expect(start.text.split('\n').length).toBeGreaterThanOrEqual(39);
    expect(whole.startsWith(start.text + '\n')).toBe(true);
    expect(reindentJsonStart('[1,2]', 40)).toEqual({ text: '[\n  1,\n  2\n]', whole: true });
    expect(reindentJsonStart('{"a":1,,', 40)).toBeUndefined();
  });

  it('keeps a deeply nested text without running out of stack', () => {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    expect(reindentJson(deep, 0)).toBe(deep);
  });
});

describe('chaining reads numbers as the answer wrote them', () => {
  const response = (body: string): ExecutionResponse => ({
    status_code: 200,
    status_text: 'OK',
    duration_ms: 1,
    response_size_bytes: body.length,
    headers: {},
    body,
    executed_at: 0,
  });
  const rule = (property_path: string): ChainingRule => ({ id: 'r', enabled: true, variable_name: 'v', source: 'json_body', property_path });
  const body = '{"id":12345678901234567890,"price":1.10,"dup":1,"dup":2,"o":{"big":9007199254740993, "l":[1.50 ]}}';
  it.each([
    ['id', '12345678901234567890'],
    ['price', '1.10'],
    ['dup', '2'],
    ['o', '{"big":9007199254740993,"l":[1.50]}'],
    ['', '{"id":12345678901234567890,"price":1.10,"dup":1,"dup":2,"o":{"big":9007199254740993,"l":[1.50]}}'],
  ])('path %j gives %s', (path, value) => {
    expect(extractChainValue(response(body), rule(path))).toEqual({ value, success: true });
  });
  it('gives a top-level scalar body unchanged and refuses a broken one', () => {
    expect(extractChainValue(response(' 1.50 '), rule(''))).toEqual({ value: ' 1.50 ', success: true });
    expect(extractChainValue(response('{"a":1'), rule('a'))).toEqual({ value: '', success: false, error: 'Response body is not valid JSON' });
  });
});
