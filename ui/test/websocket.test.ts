import { describe, expect, it } from 'vitest';
import {
  BINARY_DATA,
  filterMessages,
  INITIAL_MESSAGE,
  keepNewest,
  SHOWN_PAYLOAD_CHARS,
  localTime,
  makeMessage,
  parseSubprotocols,
  PRESETS,
  prettify,
  receivedMessage,
  resolveWsAddress,
  shownPayload,
} from '../src/views/request/wsLogic';
import { utf8Size } from '../src/text/utf8Size';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('WebSocket address', () => {
  it.each<[string, string, Record<string, string>, string]>([
    ['plain reference', 'ws://{{host}}/chat', { host: '127.0.0.1:9001' }, 'ws://127.0.0.1:9001/chat'],
    ['value holding $& and $1', 'ws://h/{{p}}', { p: 'a$&b$1c$$' }, 'ws://h/a$&b$1c$$'],
    ["value holding $` and $'", 'ws://h/{{p}}', { p: "x$`y$'z" }, "ws://h/x$`y$'z"],
    ['name with dot only where it stands', 'ws://{{a.b}}/{{aXb}}', { 'a.b': 'dot', aXb: 'plain' }, 'ws://dot/plain'],
    ['name with a parenthesis', 'ws://{{f(x)}}/{{f}}', { 'f(x)': 'paren' }, 'ws://paren/{{f}}'],
    ['name with regex signs', 'ws://{{a+*?[b}}', { 'a+*?[b': 'ok' }, 'ws://ok'],
    ['every occurrence', 'wss://{{h}}/{{h}}', { h: 'x' }, 'wss://x/x'],
    ['later variables see earlier values', 'ws://{{a}}', { a: '{{b}}', b: 'deep' }, 'ws://deep'],
    ['unknown stays', 'ws://{{nope}}/', { host: 'x' }, 'ws://{{nope}}/'],
    ['unknown generator stays', 'ws://h/{{$unknown}}', {}, 'ws://h/{{$unknown}}'],
  ])('%s', (_what, url, vars, want) => {
    expect(resolveWsAddress(url, vars)).toBe(want);
  });

  it('puts a fresh UUID in place of {{$randomUUID}}', () => {
    const a = resolveWsAddress('ws://h/{{$randomUUID}}', {});
    expect(a.slice('ws://h/'.length)).toMatch(UUID);
    expect(resolveWsAddress('ws://h/{{$randomUUID}}', {})).not.toBe(a);
  });

  it.each<[string, string[] | undefined]>([
    ['', undefined],
    ['   ', undefined],
    ['chat, json', ['chat', 'json']],
    [' soap ', ['soap']],
    ['a,,b', ['a', '', 'b']],
  ])('sub-protocols of %j', (text, want) => {
    expect(parseSubprotocols(text)).toEqual(want);
  });
});

describe('WebSocket messages', () => {
  it.each([
    ['ascii', 'hello', 5],
    ['two-byte letters', 'héllo', 6],
    ['three-byte signs', '€uro', 6],
    ['emoji (surrogate pair)', '👋', 4],
    ['Japanese', 'こんにちは', 15],
    ['empty', '', 0],
    ['a lone surrogate (sent as U+FFFD)', 'a\ud800b', 5],
    ['a surrogate pair at the end', 'x\ud83d\udc4b', 5],
  ])('%s is %d bytes', (_what, text, bytes) => {
    expect(utf8Size(text)).toBe(bytes);
    expect(utf8Size(text)).toBe(new TextEncoder().encode(text).length);
    expect(receivedMessage(text).size).toBe(bytes);
  });

  it('stamps a message with the local time as toLocaleTimeString() writes it', () => {
    for (const at of [new Date(2026, 0, 1, 0, 0, 5), new Date(2026, 5, 30, 13, 7, 59), new Date(2026, 11, 31, 23, 59, 0)]) {
      expect(localTime(at)).toBe(at.toLocaleTimeString());
      expect(makeMessage('received', 'x', 1, at).timestamp).toBe(at.toLocaleTimeString());
    }
  });

  it('logs binary frames as "[Binary data]" with their own length', () => {
    const buf = new Uint8Array([0, 1, 2, 255, 254]).buffer;
    expect(receivedMessage(buf)).toMatchObject({ direction: 'received', data: BINARY_DATA, size: 5, isJson: false });
    expect(receivedMessage(new Blob([new Uint8Array(12)])).size).toBe(12);
  });

  it('marks JSON and shows it indented; other text as it came', () => {
    const j = makeMessage('sent', '{"a":[1,2]}', 11);
    expect(j.isJson).toBe(true);
    expect(shownPayload(j)).toBe('{\n  "a": [\n    1,\n    2\n  ]\n}');
    const t = makeMessage('received', '  not json {', 12);
    expect(t.isJson).toBe(false);
    expect(shownPayload(t)).toBe('  not json {');
    expect(shownPayload(makeMessage('received', '{"n":12345678901234567890,"n":1.10}', 30))).toBe('{\n  "n": 12345678901234567890,\n  "n": 1.10\n}');
    expect(makeMessage('sent', '42', 2).isJson).toBe(true);
    expect(j.id).toMatch(/^[0-9a-z]{7}$/);
  });

  const log = [makeMessage('sent', 'Hello Server', 12), makeMessage('received', 'hello back', 10), makeMessage('received', '{"Topic":"x"}', 13)];
  it.each<[string, 'all' | 'sent' | 'received', string, number[]]>([
    ['everything', 'all', '', [0, 1, 2]],
    ['sent only', 'sent', '', [0]],
    ['received only', 'received', '', [1, 2]],
    ['text any case', 'all', 'HELLO', [0, 1]],
    ['both filters', 'received', 'topic', [2]],
    ['nothing', 'sent', 'topic', []],
  ])('filter: %s', (_what, dir, text, want) => {
    expect(filterMessages(log, dir, text)).toEqual(want.map((i) => log[i]));
  });

  it('compose presets and prettify', () => {
    expect(INITIAL_MESSAGE).toBe('{\n  "event": "ping"\n}');
    expect(PRESETS.map((p) => p.text)).toEqual(['{\n  "type": "ping"\n}', '{\n  "action": "subscribe",\n  "topic": "updates"\n}', 'Hello WebSocket Server!']);
    expect(prettify('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(prettify('{oops')).toBeUndefined();
    // Re-indents, never re-reads: numbers, escapes and repeated keys go out as typed.
    expect(prettify('{"id":12345678901234567890,"p":1.10,"d":1,"d":2,"s":"\\u00e9"}')).toBe(
      '{\n  "id": 12345678901234567890,\n  "p": 1.10,\n  "d": 1,\n  "d": 2,\n  "s": "\\u00e9"\n}',
    );
  });
});

describe('a bounded log', () => {
  const msg = (n: number, len = 1) => makeMessage('received', String(n).padEnd(len, '.'), len);
  it.each<[string, number[], number, number, number[], number]>([
    ['under both limits', [1, 1], 5, 10, [0, 1, 2, 3], 0],
    ['past the message count', [1, 1, 1, 1, 1, 1], 4, 100, [4, 5, 6, 7], 4],
    ['past the payload size', [4, 4, 4], 10, 9, [3, 4], 3],
    ['one message bigger than the whole budget stays alone', [2, 30], 10, 9, [3], 3],
  ])('%s', (_what, lengths, maxMessages, maxChars, wantIds, wantDropped) => {
    const old = [msg(0, 1), msg(1, 1)];
    const added = lengths.map((len, i) => msg(i + 2, len));
    const all = old.concat(added);
    const { kept, dropped } = keepNewest(old, added, maxMessages, maxChars);
    expect(kept).toEqual(wantIds.map((i) => all[i]));
    expect(dropped).toBe(wantDropped);
  });

  it('draws a long payload cut, unparsed, and still finds text past the cut', () => {
    const long = '{"a":"' + 'x'.repeat(SHOWN_PAYLOAD_CHARS * 20) + 'Needle"}';
    const m = makeMessage('received', long, long.length);
    expect(m.isJson).toBe(false);
    expect(shownPayload(m)).toBe(long.slice(0, SHOWN_PAYLOAD_CHARS));
    expect(filterMessages([m], 'all', 'NEEDLE')).toEqual([m]);
    expect(filterMessages([m], 'all', 'haystack')).toEqual([]);
  });
});
