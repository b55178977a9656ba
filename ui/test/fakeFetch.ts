import { vi } from 'vitest';

export interface SeenRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | undefined;
}

export type Answer = Response | 'network-error';
export type Handler = (req: SeenRequest) => Answer | Promise<Answer>;

export const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
export const text = (status: number, body: string) => new Response(body, { status });

/** Replaces `fetch` with a handler and records every call it gets. */
export function fakeFetch(handler: Handler): SeenRequest[] {
  const seen: SeenRequest[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const headers: Record<string, string> = {};
      new Headers(init?.headers).forEach((v, k) => (headers[k] = v));
      const req: SeenRequest = {
        method: init?.method ?? 'GET',
        url: String(input),
        headers,
        body: typeof init?.body === 'string' ? init.body : undefined,
      };
      seen.push(req);
      const answer = await handler(req);
      if (answer === 'network-error') throw new TypeError('Failed to fetch');
      return answer;
    }),
  );
  return seen;
}
