import type { ExecutionResponse } from './types';

/**
 * The engine's execute answer is one JSON text with the body first and the status line and
 * headers after it. Past this many bytes the page does not read it whole (a string that long
 * fails, or takes the page's memory): it keeps the start of the body and the members after it.
 */
export const PAGE_ANSWER_LIMIT = 128 * 1024 * 1024;
/** How much of the answer's start is kept: the body's first part (at most this, escaped). */
const HEAD_BYTES = 256 * 1024;
/** How much of the answer's end is kept: the members after the body. */
const TAIL_BYTES = 4 * 1024 * 1024;
/** What the engine keeps of a body in the history. */
const HISTORY_BODY_BYTES = 256 * 1024;

const megabytes = (n: number) => `${Math.round(n / (1024 * 1024))} MB`;

/** What the viewer says of an answer that was too big for the page. */
export function tooLargeText(r: Pick<ExecutionResponse, 'response_size_bytes' | 'history_recorded'>, answerBytes?: number): string {
  const kept =
    r.history_recorded === false
      ? 'it was received, but not kept in the history'
      : `it was received and kept in the history up to ${HISTORY_BODY_BYTES / 1024} KB`;
  return `The answer is ${megabytes(answerBytes ?? r.response_size_bytes)}, too large to show here; ${kept}.`;
}

// The body's start as text: its escaped form up to the end of the last whole escape.
function bodyStart(escaped: string): string {
  let end = 0;
  for (let i = 0; i < escaped.length; i++) {
    const c = escaped.charCodeAt(i);
    if (c === 0x22) break; // the closing quote
    if (c === 0x5c) {
      const step = escaped[i + 1] === 'u' ? 6 : 2;
      if (i + step > escaped.length) break;
      i += step - 1;
    }
    end = i + 1;
  }
  try {
    return JSON.parse('"' + escaped.slice(0, end) + '"') as string;
  } catch {
    return '';
  }
}

function joined(parts: Uint8Array[], total: number): Uint8Array {
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

/**
 * Reads the execute answer: whole when it is small enough, else its start and end only (the
 * body cut to its first part, marked `too_large_for_page`).
 */
export async function readExecutionAnswer(res: Response, limit = PAGE_ANSWER_LIMIT, headBytesKept = HEAD_BYTES): Promise<ExecutionResponse> {
  const length = Number(res.headers.get('Content-Length'));
  if (!res.body || !(length > limit)) return (await res.json()) as ExecutionResponse;
  const reader = res.body.getReader();
  const head: Uint8Array[] = [];
  let headBytes = 0;
  const tail: Uint8Array[] = [];
  let tailBytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (headBytes < headBytesKept) {
      const part = value.subarray(0, headBytesKept - headBytes);
      head.push(part);
      headBytes += part.byteLength;
    }
    tail.push(value);
    tailBytes += value.byteLength;
    while (tail.length > 1 && tailBytes - tail[0].byteLength >= TAIL_BYTES) tailBytes -= tail.shift()!.byteLength;
  }
  const headText = new TextDecoder().decode(joined(head, headBytes), { stream: true });
  const tailText = new TextDecoder().decode(joined(tail, tailBytes));
  const prefix = '{"body":"';
  // Inside the escaped body every quote has a backslash before it, so the first comma followed by
  // a quote is where the members after the body begin.
  const after = tailText.indexOf(',"');
  if (!headText.startsWith(prefix) || after < 0) throw new Error(`The answer is ${megabytes(length)}, too large to show here.`);
  const rest = JSON.parse('{' + tailText.slice(after + 1)) as Omit<ExecutionResponse, 'body'>;
  return { ...rest, body: bodyStart(headText.slice(prefix.length)), too_large_for_page: true } as ExecutionResponse;
}
