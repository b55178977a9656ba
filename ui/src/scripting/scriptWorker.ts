// The script interpreter's own thread: the page posts one run at a time and gets its result back.
import type { ExecutionResponse } from '../api/types';
import { loadScriptRuntime, runPreRequestScript, runTestScript, type RequestView } from './runtime';

export type ScriptJob =
  | { id: number; kind: 'test'; script: string; response: ExecutionResponse; variables: Record<string, string> }
  | { id: number; kind: 'pre'; script: string; variables: Record<string, string>; request: Partial<RequestView>; timeLimitMs?: number };

export type ScriptReply =
  { id: number; ok: true; result: unknown; variables?: Record<string, string>; outOfMemory?: boolean } | { id: number; ok: false; error: string };

const OUT_OF_MEMORY = 'out of memory';

const scope = self as unknown as { onmessage: ((e: MessageEvent<ScriptJob | 'load'>) => void) | null; postMessage: (m: ScriptReply | 'loaded') => void };

scope.onmessage = (e) => {
  const job = e.data;
  if (job === 'load') {
    loadScriptRuntime().then(
      () => scope.postMessage('loaded'),
      () => undefined,
    );
    return;
  }
  loadScriptRuntime().then(
    () => {
      try {
        if (job.kind === 'test') {
          const result = runTestScript(job.script, job.response, job.variables);
          const outOfMemory = result.testResults.some((t) => t.error?.endsWith(OUT_OF_MEMORY));
          scope.postMessage({ id: job.id, ok: true, result, variables: job.variables, outOfMemory });
        } else {
          const result = runPreRequestScript(job.script, job.variables, job.request, job.timeLimitMs);
          scope.postMessage({ id: job.id, ok: true, result, outOfMemory: result.error === OUT_OF_MEMORY });
        }
      } catch (err) {
        scope.postMessage({ id: job.id, ok: false, error: err instanceof Error ? err.message : String(err) });
      }
    },
    (err: unknown) => scope.postMessage({ id: job.id, ok: false, error: err instanceof Error ? err.message : String(err) }),
  );
};
