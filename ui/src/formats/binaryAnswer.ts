/** An answer that is not text: the engine sends its bytes in Base64 beside `body`. */
export const isBinaryAnswer = (r: { body_base64?: unknown }) => typeof r.body_base64 === 'string';

/** The answer's media type as sent (its first Content-Type), or "" without one. */
export function mediaTypeOf(headers: Record<string, unknown> | undefined): string {
  const name = Object.keys(headers ?? {}).find((k) => k.toLowerCase() === 'content-type');
  if (name === undefined) return '';
  const v = (headers as Record<string, unknown>)[name];
  return String((Array.isArray(v) ? v[0] : v) ?? '').trim();
}

/** What a text keeps of a binary answer (an example, the history row): its type and size, as the engine writes it. */
export function binaryAnswerNote(r: { headers?: Record<string, unknown>; response_size_bytes: number }): string {
  return `[Binary answer: ${mediaTypeOf(r.headers) || 'unknown type'}, ${r.response_size_bytes} bytes]`;
}
