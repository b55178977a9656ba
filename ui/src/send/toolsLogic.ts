import type { EnvironmentVariable, ExecutionResponse, SavedRequest } from '../api/types';
import { newId, type ResponseExample } from '../formats/responseExamples';
import type { ChainingRule } from './chaining';
import { utf8Size } from '../text/utf8Size';

/** The name the save dialog proposes for an answer: "404 Response" when it has no status text. */
export function exampleDefaultName(answer: Pick<ExecutionResponse, 'status_code' | 'status_text'>): string {
  return `${answer.status_code} ${answer.status_text || 'Response'}`.trim();
}

export const kb = (bytes: number | undefined) => `${((bytes ?? 0) / 1024).toFixed(1)} KB`;

export function bodyPreview(body: string): string {
  return body.length > 150 ? body.slice(0, 150) + '...' : body;
}

/** The member names of a body that parses as a JSON object (not a list), in order. */
export function topLevelKeys(body: string | undefined): string[] {
  try {
    const v: unknown = JSON.parse(body ?? '');
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? Object.keys(v) : [];
  } catch {
    return [];
  }
}

/** A variable name from a path: its last dotted piece (the whole path when that is empty), other characters as "_". */
export function variableNameFromPath(path: string): string {
  const dot = path.lastIndexOf('.');
  const last = dot >= 0 ? path.slice(dot + 1) : path;
  return (last === '' ? path : last).replace(/[^A-Za-z0-9_]/g, '_');
}

/** The name follows the path while it is empty or still equal to the previous path text. */
export function followName(name: string, previousPath: string, nextPath: string): string {
  return name === '' || name === previousPath ? variableNameFromPath(nextPath) : name;
}

export const BLANK_EXAMPLE_BODY = JSON.stringify({ message: 'success' }, null, 2);

export function newBlankExample(request: Pick<SavedRequest, 'id' | 'method' | 'url'>, now: number, id = newId()): ResponseExample {
  return {
    id,
    request_id: request.id,
    name: '200 OK Example',
    status_code: 200,
    status_text: 'OK',
    headers: { 'content-type': ['application/json'] },
    body: BLANK_EXAMPLE_BODY,
    response_size_bytes: utf8Size(BLANK_EXAMPLE_BODY),
    created_at: now,
    original_request: { method: request.method, url: request.url },
  };
}

export interface ExampleFields {
  name: string;
  statusCode: number;
  statusText: string;
  body: string;
  headers: string;
}

export function exampleFields(e: ResponseExample): ExampleFields {
  const h = e.headers && typeof e.headers === 'object' && Object.keys(e.headers).length > 0 ? JSON.stringify(e.headers, null, 2) : '{}';
  return { name: e.name ?? '', statusCode: Number(e.status_code) || 0, statusText: e.status_text ?? '', body: e.body ?? '', headers: h };
}

/** Headers text as an object; text that does not parse (or is not an object) gives {}. */
export function parseHeadersText(text: string): Record<string, string[]> {
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string[]>) : {};
  } catch {
    return {};
  }
}

const statusOr200 = (n: number) => (Number.isFinite(n) && n !== 0 ? Math.trunc(n) : 200);

/** The example after "Save" in the panel. */
export function applyExampleEdits(e: ResponseExample, f: ExampleFields): ResponseExample {
  const statusCode = statusOr200(f.statusCode);
  const statusText = f.statusText.trim() || 'OK';
  return {
    ...e,
    name: f.name.trim() || `${statusCode} ${statusText}`,
    status_code: statusCode,
    status_text: statusText,
    body: f.body,
    headers: parseHeadersText(f.headers),
    response_size_bytes: utf8Size(f.body),
  };
}

/** The answer "Preview in Viewer" puts on the tab: the unsaved edits as they stand. */
export function examplePreview(e: ResponseExample, f: ExampleFields, now: number): ExecutionResponse {
  return {
    status_code: Number.isFinite(f.statusCode) ? f.statusCode : 0,
    status_text: f.statusText,
    headers: parseHeadersText(f.headers),
    body: f.body,
    duration_ms: e.response_time_ms ?? 0,
    response_size_bytes: utf8Size(f.body),
    executed_at: now,
    test_results: [],
  };
}

export interface RulePreset {
  label: string;
  variable_name: string;
  source: string;
  property_path: string;
}

export const RULE_PRESETS: RulePreset[] = [
  { label: '+ Token (token)', variable_name: 'token', source: 'json_body', property_path: 'token' },
  { label: '+ Bearer Token (data.token)', variable_name: 'auth_token', source: 'json_body', property_path: 'data.token' },
  { label: '+ User ID (data.user.id)', variable_name: 'user_id', source: 'json_body', property_path: 'data.user.id' },
  { label: '+ Status Code', variable_name: 'last_status', source: 'status_code', property_path: '' },
  { label: '+ Header Value', variable_name: 'auth_header', source: 'header', property_path: 'Authorization' },
];

export function newRule(preset?: RulePreset, id = newId()): ChainingRule {
  return {
    id,
    enabled: true,
    variable_name: preset?.variable_name ?? '',
    source: preset?.source ?? 'json_body',
    property_path: preset?.property_path ?? '',
    target_scope: 'environment',
    description: '',
  };
}

export const PATH_PLACEHOLDER: Record<string, string> = {
  json_body: 'e.g. data.token, items[0].id',
  header: 'e.g. Authorization, X-Auth-Token',
  regex: 'e.g. token=([^;]+)',
};

/** Name suggestions: the active environment's keys, then the globals', no repeats or blanks. */
export function variableSuggestions(active: EnvironmentVariable[], globals: EnvironmentVariable[]): string[] {
  const out: string[] = [];
  for (const v of [...active, ...globals]) {
    const k = typeof v?.key === 'string' ? v.key : '';
    if (k.trim() !== '' && !out.includes(k)) out.push(k);
  }
  return out;
}

export type ToolMessage = { text: string; kind: 'success' | 'error'; fades: boolean };

const scopeWord = (scope: string) => (scope === 'globals' ? 'Globals' : 'Active Environment');

/**
 * The message of "Extract Now" once results were applied: where each value went (one scope
 * word when they all went to one), then every refused rule with its error. Any refusal makes
 * it an error message.
 */
export function extractNowMessage(applied: { variableName: string; targetScope: string }[], errors: string[]): ToolMessage {
  const n = applied.length;
  const scopes = new Set(applied.map((a) => a.targetScope));
  let done = '';
  if (n > 0) {
    const count = `${n} ${n > 1 ? 'variables' : 'variable'}`;
    done =
      scopes.size === 1
        ? `Successfully extracted ${count} to ${scopeWord(applied[0].targetScope)}`
        : `Successfully extracted ${count}: ${applied.map((a) => `${a.variableName} to ${scopeWord(a.targetScope)}`).join(', ')}`;
  }
  if (errors.length === 0) {
    return n > 0 ? { text: done + '!', kind: 'success', fades: true } : { text: 'Extraction completed with no changes.', kind: 'error', fades: true };
  }
  const refused = `Not extracted: ${errors.join(', ')}`;
  return { text: n > 0 ? `${done}. ${refused}` : refused, kind: 'error', fades: true };
}

export const NO_ACTIVE_RULES: ToolMessage = { text: 'No active rules to extract. Add or enable rules first.', kind: 'error', fades: false };
