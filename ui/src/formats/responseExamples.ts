import type { ExecutionResponse, SavedRequest } from '../api/types';
import { binaryAnswerNote, isBinaryAnswer } from './binaryAnswer';
import { parseJsonObject } from './values';

export interface ResponseExample {
  id: string;
  request_id: string;
  name: string;
  status_code: number;
  status_text: string;
  response_size_bytes: number;
  /** Absent on an example made by hand. */
  response_time_ms?: number;
  headers: Record<string, string[]>;
  body: string;
  created_at: number;
  original_request: { method: string; url: string; headers?: string; body?: string };
}

/** A random UUID, or 7 base-36 characters where the page has no UUID source. */
export function newId(): string {
  try {
    if (typeof globalThis.crypto?.randomUUID === 'function') return globalThis.crypto.randomUUID();
  } catch {
    // fall back below
  }
  let s = '';
  while (s.length < 7) s += Math.random().toString(36).slice(2);
  return s.slice(0, 7);
}

export function getExamples(settings: string | null | undefined): ResponseExample[] {
  const obj = parseJsonObject(settings);
  return obj && Array.isArray(obj.examples) ? (obj.examples as ResponseExample[]) : [];
}

export function upsertExample(settings: string | null | undefined, example: ResponseExample): string {
  const obj = parseJsonObject(settings) ?? {};
  const list = Array.isArray(obj.examples) ? (obj.examples as ResponseExample[]).slice() : [];
  const i = list.findIndex((e) => e && e.id === example.id);
  if (i >= 0) list[i] = example;
  else list.push(example);
  return JSON.stringify({ ...obj, examples: list });
}

export function deleteExample(settings: string | null | undefined, exampleId: string): string {
  if (settings === null || settings === undefined || settings.trim() === '') return '{}';
  let obj: unknown;
  try {
    obj = JSON.parse(settings);
  } catch {
    return settings;
  }
  if (obj === null || typeof obj !== 'object' || Array.isArray(obj)) return settings;
  const rec = obj as Record<string, unknown>;
  if (!Array.isArray(rec.examples)) return settings;
  return JSON.stringify({ ...rec, examples: (rec.examples as ResponseExample[]).filter((e) => !e || e.id !== exampleId) });
}

export function buildExampleFromResponse(
  request: Pick<SavedRequest, 'id' | 'method' | 'url' | 'headers' | 'body'>,
  answer: Pick<ExecutionResponse, 'status_code' | 'status_text' | 'response_size_bytes' | 'duration_ms' | 'headers' | 'body' | 'body_base64'>,
  name: string,
): ResponseExample {
  const statusText = answer.status_text ? answer.status_text : '';
  const given = (name ?? '').trim();
  const headers: Record<string, string[]> = {};
  for (const [k, v] of Object.entries(answer.headers ?? {})) {
    headers[k] = Array.isArray(v) ? v : [String(v)];
  }
  return {
    id: newId(),
    request_id: request.id ?? '',
    name: given !== '' ? given : `${answer.status_code} ${statusText || 'Response'}`.trim(),
    status_code: answer.status_code,
    status_text: statusText || 'OK',
    response_size_bytes: answer.response_size_bytes,
    response_time_ms: answer.duration_ms,
    headers,
    // A binary answer's text would be garbage: the example keeps what it was, as the history does.
    body: isBinaryAnswer(answer) ? binaryAnswerNote(answer) : (answer.body ?? ''),
    created_at: Date.now(),
    original_request: {
      method: request.method,
      url: request.url,
      headers: request.headers,
      body: request.body,
    },
  };
}
