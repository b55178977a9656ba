import { describe, expect, it } from 'vitest';
import { readExecutionAnswer, tooLargeText } from '../src/api/bigAnswer';

// The engine's answer layout: the body first, the other members after it in key order.
const answerText = (body: string, extra = '') =>
  `{"body":${JSON.stringify(body)}${extra},"duration_ms":7,"executed_at":1,"headers":{"Content-Type":["application/json"]},"response_size_bytes":${body.length},"status_code":200,"status_text":"OK"}`;

// An answer sent in small parts, as a stream arrives.
function answer(text: string, part = 7): Response {
  const bytes = new TextEncoder().encode(text);
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      for (let i = 0; i < bytes.length; i += part) c.enqueue(bytes.slice(i, i + part));
      c.close();
    },
  });
  return new Response(stream, { headers: { 'Content-Length': String(bytes.length) } });
}

describe('an answer too big for the page', () => {
  it('is read whole under the limit', async () => {
    const r = await readExecutionAnswer(answer(answerText('{"a":1}')), 1e6);
    expect(r.body).toBe('{"a":1}');
    expect(r.too_large_for_page).toBeUndefined();
  });

  it.each([
    ['plain text', 'x'.repeat(5000)],
    ['quotes and backslashes', '"\\'.repeat(2000)],
    ['control bytes cut inside an escape', '\u0000\u0001'.repeat(3000)],
    ['text in several alphabets', 'é€😀'.repeat(1000)],
  ])('keeps the status line, the headers and the start of the body (%s)', async (_what, body) => {
    const r = await readExecutionAnswer(answer(answerText(body, ',"body_truncated":true,"cookies":[{"Name":"a,\\"b"}]')), 1000, 100);
    expect(r).toMatchObject({
      status_code: 200,
      status_text: 'OK',
      headers: { 'Content-Type': ['application/json'] },
      response_size_bytes: body.length,
      body_truncated: true,
      cookies: [{ Name: 'a,"b' }],
      too_large_for_page: true,
    });
    // The start is as much of the body as the kept 100 bytes hold, less at most one escape.
    const escapedBytes = new TextEncoder().encode(JSON.stringify(r.body).slice(1, -1)).length;
    expect(body.startsWith(r.body)).toBe(true);
    expect(escapedBytes).toBeLessThanOrEqual(100 - '{"body":"'.length);
    expect(escapedBytes).toBeGreaterThan(100 - '{"body":"'.length - 6);
  });

  // The kept start ends at each place inside a six-character escape in turn: before the
  // backslash, after it, after the "u" and after each hex digit.
  it.each([0, 1, 2, 3, 4, 5])('keeps the body up to the last whole escape when the cut falls %i characters into a \\u escape', async (into) => {
    const body = 'ab' + '\u0001'.repeat(40);
    const text = answerText(body);
    const kept = '{"body":"ab'.length + 6 * 5 + into;
    const r = await readExecutionAnswer(answer(text), 100, kept);
    expect(r.too_large_for_page).toBe(true);
    expect(r.status_code).toBe(200);
    expect(r.body).toBe('ab' + '\u0001'.repeat(5));
  });

  it('says what happened', () => {
    expect(tooLargeText({ response_size_bytes: 1800 * 1024 * 1024 })).toBe(
      'The answer is 1800 MB, too large to show here; it was received and kept in the history up to 256 KB.',
    );
    expect(tooLargeText({ response_size_bytes: 700 * 1024 * 1024, history_recorded: false })).toBe(
      'The answer is 700 MB, too large to show here; it was received, but not kept in the history.',
    );
  });
});
