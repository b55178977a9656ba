import type { ExecutionResponse } from '../api/types';
import { SCRIPT_TIME_LIMIT_MS } from './limits';
import type { PreRequestScriptResult, RequestView, TestScriptResult } from './runtime';
import type { ScriptJob, ScriptReply } from './scriptWorker';

// Scripts run on a thread of their own, so a script that loops, allocates or logs a lot never
// stops the page from drawing; the interpreter keeps its own time and memory limits there. A
// thread that does not answer well past the time limit (stuck outside the interpreter's reach)
// is ended and a new one is made for the next run.
const STUCK_MARGIN_MS = 10_000;
// An idle thread keeps its interpreter's compiled code and heap (about 7 MB in the desktop
// window): it is ended once no script has run for this long, and made again for the next one.
export const IDLE_RELEASE_MS = 30_000;

type Pending = { job: ScriptJob; resolve: (r: ScriptReply) => void; limitMs: number };

let worker: Worker | null = null;
let nextId = 1;
const queue: Pending[] = [];
let running: { pending: Pending; timer: ReturnType<typeof setTimeout> } | null = null;
let idleTimer: ReturnType<typeof setTimeout> | null = null;

function releaseWhenIdle() {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    idleTimer = null;
    if (running || queue.length > 0) return;
    worker?.terminate();
    worker = null;
  }, IDLE_RELEASE_MS);
}

// The interpreter for where there is no worker (the unit tests' page): loaded only then, since
// it is most of the page's script.
const inPlace = () => import('./runtime');
const canUseWorker = () => typeof Worker !== 'undefined' && typeof window !== 'undefined';

function makeWorker(): Worker {
  const w = new Worker(new URL('./scriptWorker.ts', import.meta.url), { type: 'module', name: 'ombrix-scripts' });
  w.onmessage = (e: MessageEvent<ScriptReply | 'loaded'>) => {
    if (e.data === 'loaded' || !running || e.data.id !== running.pending.job.id) return;
    // The interpreter's heap grew to the ceiling and does not give it back: a new thread is
    // made for the next script, so the page does not keep that memory.
    if (e.data.ok && e.data.outOfMemory) restart(e.data);
    else finish(e.data);
  };
  w.onerror = (e) => {
    e.preventDefault();
    if (running) restart({ id: running.pending.job.id, ok: false, error: e.message || 'Script thread failed' });
  };
  return w;
}

function finish(reply: ScriptReply) {
  if (!running) return;
  clearTimeout(running.timer);
  const { pending } = running;
  running = null;
  pending.resolve(reply);
  pump();
}

function restart(reply: ScriptReply) {
  worker?.terminate();
  worker = null;
  finish(reply);
}

function pump() {
  if (running) return;
  if (queue.length === 0) {
    if (worker) releaseWhenIdle();
    return;
  }
  const pending = queue.shift()!;
  worker ??= makeWorker();
  const timer = setTimeout(
    () => restart({ id: pending.job.id, ok: false, error: `Script exceeded the time limit of ${pending.limitMs} ms` }),
    pending.limitMs + STUCK_MARGIN_MS,
  );
  running = { pending, timer };
  worker.postMessage(pending.job);
}

function post(job: ScriptJob, limitMs: number): Promise<ScriptReply> {
  return new Promise((resolve) => {
    queue.push({ job, resolve, limitMs });
    pump();
  });
}

/** Starts the script thread (and its interpreter) early, so the first script does not wait for it. */
export function warmScriptRuntime(): Promise<void> {
  if (!canUseWorker()) return inPlace().then((r) => r.loadScriptRuntime());
  if (!worker) {
    worker = makeWorker();
    worker.postMessage('load');
  }
  if (!running && queue.length === 0) releaseWhenIdle();
  return Promise.resolve();
}

const isBlank = (s: string | null | undefined) => !s || s.trim() === '';

/** `runTestScript` on the script thread; `variables` is changed in place as there. */
export async function runTestScriptOffPage(script: string, response: ExecutionResponse, variables: Record<string, string>): Promise<TestScriptResult> {
  if (isBlank(script)) return { testResults: [], environmentUpdates: {}, logs: [] };
  if (!canUseWorker()) {
    const inPage = await inPlace();
    await inPage.loadScriptRuntime();
    return inPage.runTestScript(script, response, variables);
  }
  // Only what the script reads crosses to its thread.
  const answer = {
    status_code: response.status_code,
    status_text: response.status_text,
    duration_ms: response.duration_ms,
    headers: response.headers,
    body: response.body,
  } as ExecutionResponse;
  const reply = await post({ id: nextId++, kind: 'test', script, response: answer, variables: { ...variables } }, SCRIPT_TIME_LIMIT_MS);
  if (!reply.ok)
    return { testResults: [{ name: 'Script Execution', passed: false, error: 'Syntax or Runtime Error: ' + reply.error }], environmentUpdates: {}, logs: [] };
  if (reply.variables) {
    for (const k of Object.keys(variables)) if (!(k in reply.variables)) delete variables[k];
    Object.assign(variables, reply.variables);
  }
  return reply.result as TestScriptResult;
}

/** `runPreRequestScript` on the script thread. */
export async function runPreRequestScriptOffPage(
  script: string,
  variables: Record<string, string>,
  request: Partial<RequestView>,
  timeLimitMs = SCRIPT_TIME_LIMIT_MS,
): Promise<PreRequestScriptResult> {
  if (isBlank(script)) return { environmentUpdates: {}, logs: [] };
  if (!canUseWorker()) {
    const inPage = await inPlace();
    await inPage.loadScriptRuntime();
    return inPage.runPreRequestScript(script, variables, request, timeLimitMs);
  }
  const reply = await post({ id: nextId++, kind: 'pre', script, variables: { ...variables }, request, timeLimitMs }, timeLimitMs);
  if (!reply.ok) return { environmentUpdates: {}, logs: ['[Pre-request Error] ' + reply.error], error: reply.error };
  return reply.result as PreRequestScriptResult;
}
