import { blankRequest, type MockRoute, type SavedRequest } from '../api/types';

export const JSON_HEADERS = '{"Content-Type":"application/json"}';
export const ROUTE_BODY = JSON.stringify({ status: 'success', data: {} }, null, 2);

/** A form entry read as a whole number; `fallback` for text that is not a number. */
function wholeNumber(entry: string | number, fallback: number): number {
  const n = typeof entry === 'number' ? entry : String(entry).trim() === '' ? NaN : Number(entry);
  return Number.isFinite(n) ? Math.trunc(n) : fallback;
}

/** Delays: whole milliseconds; non-numbers and negatives are 0. */
export const readDelay = (entry: string | number) => Math.max(0, wholeNumber(entry, 0));

/** A route's status: a whole number; 200 for 0 or for text that is not a number. */
export function readStatus(entry: string | number): number {
  const n = wholeNumber(entry, 200);
  return n === 0 ? 200 : n;
}

export interface RouteForm {
  method: string;
  path: string;
  status_code: string;
  headers: string;
  body: string;
  delay_ms: string;
}

export const NEW_ROUTE_FORM: RouteForm = { method: 'GET', path: '/', status_code: '200', headers: JSON_HEADERS, body: ROUTE_BODY, delay_ms: '0' };

export function routeForm(route: MockRoute): RouteForm {
  return {
    method: route.method || 'GET',
    path: route.path ?? '',
    status_code: String(route.status_code ?? 200),
    headers: route.headers ? route.headers : JSON_HEADERS,
    body: route.body ?? '',
    delay_ms: String(route.delay_ms ?? 0),
  };
}

/** The route posted for a form; the headers text goes as typed. */
export function routeFromForm(form: RouteForm, mockId: string, editedId?: string): MockRoute {
  return {
    ...(editedId ? { id: editedId } : {}),
    mock_id: mockId,
    method: form.method,
    path: form.path.trim(),
    status_code: readStatus(form.status_code),
    headers: form.headers,
    body: form.body,
    delay_ms: readDelay(form.delay_ms),
  };
}

/** The working request that "Test" opens for a route. */
export function mockTestRequest(route: MockRoute, endpointUrl: string, now: number): SavedRequest {
  return blankRequest({
    id: `mock_test_${now}`,
    name: `Mock: ${route.method} ${route.path}`,
    method: route.method,
    url: endpointUrl,
    headers: route.headers ? route.headers : JSON_HEADERS,
  });
}

export const isActive = (v: unknown) => v === 1 || v === true;

/** Route table: green for 2xx, amber otherwise. Log table: green for 200 to 399, red otherwise. */
export const routeStatusClass = (code: number) => (code >= 200 && code <= 299 ? 'text-green-600' : 'text-amber-600');
export const logStatusClass = (code: number) => (code >= 200 && code <= 399 ? 'text-green-600' : 'text-red-500');

export const ROUTE_HEADERS_INVALID = 'Response Headers must be a JSON object of header names to text values, for example {"X-Env": "mock"}.';

/** Whether a route's headers text is what the mock server applies: blank, or a JSON object of texts. */
export function headersTextReads(text: string): boolean {
  if (text.trim() === '') return true;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((x) => typeof x === 'string');
  } catch {
    return false;
  }
}
