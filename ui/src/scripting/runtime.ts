import variant from '@jitl/quickjs-singlefile-browser-release-sync';
import { newQuickJSWASMModuleFromVariant, type QuickJSContext, type QuickJSHandle, type QuickJSWASMModule } from 'quickjs-emscripten-core';
import type { ExecutionResponse, TestResult } from '../api/types';
import { randomUuid } from '../text/dynamicVariables';
import { SCRIPT_TIME_LIMIT_MS } from './limits';
import { HIDDEN_NAMES, PRELUDE } from './prelude';

// User scripts come from imported collections and from teammates, so they never run in the
// page: each run gets a fresh QuickJS runtime with a deadline and a memory ceiling.
export { SCRIPT_TIME_LIMIT_MS };
export const SCRIPT_MEMORY_LIMIT_BYTES = 128 * 1024 * 1024;
const SCRIPT_STACK_LIMIT_BYTES = 1024 * 1024;
// This interpreter build cannot see the size of its small blocks, so its own ceiling only
// stops single allocations past the limit; the heap is also weighed from the interrupt
// handler, at most this often (and never taking more than a fifth of the script's time).
const MEMORY_CHECK_INTERVAL_MS = 20;

export interface TestScriptResult {
  testResults: TestResult[];
  environmentUpdates: Record<string, string>;
  logs: string[];
}

export interface PreRequestScriptResult {
  environmentUpdates: Record<string, string>;
  logs: string[];
  error?: string;
}

export interface RequestView {
  url: string;
  method: string;
  headers: Record<string, unknown>;
  body: string;
}

let engine: QuickJSWASMModule | null = null;
let loading: Promise<QuickJSWASMModule> | null = null;

/** Loads the interpreter once; scripts run synchronously after it resolves. */
export function loadScriptRuntime(): Promise<void> {
  if (engine) return Promise.resolve();
  if (!loading) {
    loading = newQuickJSWASMModuleFromVariant(variant).then(
      (m) => (engine = m),
      (err: unknown) => {
        loading = null;
        throw err;
      },
    );
  }
  return loading.then(() => undefined);
}

export const isScriptRuntimeLoaded = () => engine !== null;

interface RawOutcome {
  tests: TestResult[];
  updates: Record<string, string>;
  logs: string[];
  failure: string | null;
  vars?: Record<string, string>;
}

const isBlank = (s: string | null | undefined) => !s || s.trim() === '';

function errorText(ctx: QuickJSContext, handle: QuickJSHandle, overMemory = false): string {
  try {
    const v: unknown = ctx.dump(handle);
    if (v && typeof v === 'object' && 'message' in v) {
      const m = String((v as { message: unknown }).message);
      if (m === 'interrupted') return overMemory ? 'out of memory' : `Script exceeded the time limit of ${SCRIPT_TIME_LIMIT_MS} ms`;
      return m;
    }
    return String(v);
  } catch {
    return 'Script failed';
  }
}

// What comes back is the script's own output: trust only the shapes we expect.
function sanitize(raw: unknown): RawOutcome {
  const out: RawOutcome = { tests: [], updates: {}, logs: [], failure: null };
  if (!raw || typeof raw !== 'object') return out;
  const r = raw as Record<string, unknown>;
  if (Array.isArray(r.tests)) {
    for (const t of r.tests) {
      if (!t || typeof t !== 'object') continue;
      const tt = t as Record<string, unknown>;
      const res: TestResult = { name: String(tt.name), passed: tt.passed === true };
      if (!res.passed) res.error = typeof tt.error === 'string' ? tt.error : 'Assertion failed';
      out.tests.push(res);
    }
  }
  if (r.updates && typeof r.updates === 'object' && !Array.isArray(r.updates)) {
    for (const [k, v] of Object.entries(r.updates as Record<string, unknown>)) out.updates[k] = String(v);
  }
  if (Array.isArray(r.logs)) out.logs = r.logs.map((l) => String(l));
  if (typeof r.failure === 'string') out.failure = r.failure;
  if (r.vars && typeof r.vars === 'object' && !Array.isArray(r.vars)) {
    out.vars = {};
    for (const [k, v] of Object.entries(r.vars as Record<string, unknown>)) out.vars[k] = String(v);
  }
  return out;
}

/** Pre-request scripts may use `crypto`: only its random helpers, backed by the page's source. */
function installCrypto(ctx: QuickJSContext): void {
  const obj = ctx.newObject();
  const uuid = ctx.newFunction('randomUUID', () => ctx.newString(randomUuid()));
  ctx.setProp(obj, 'randomUUID', uuid);
  uuid.dispose();
  const bytes = ctx.newFunction('randomBytes', (n) => {
    const count = Math.max(0, Math.min(65536, Math.floor(ctx.getNumber(n)) || 0));
    const buf = new Uint8Array(count);
    if (typeof crypto !== 'undefined' && crypto.getRandomValues) crypto.getRandomValues(buf);
    else for (let i = 0; i < count; i++) buf[i] = Math.floor(Math.random() * 256);
    return ctx.newString(JSON.stringify(Array.from(buf)));
  });
  ctx.setProp(obj, '__bytes', bytes);
  bytes.dispose();
  ctx.setProp(ctx.global, 'crypto', obj);
  obj.dispose();
  const r = ctx.evalCode(
    `(function(c){var b=c.__bytes;delete c.__bytes;c.getRandomValues=function(a){var v=JSON.parse(b(a.byteLength));` +
      `var u=new Uint8Array(a.buffer,a.byteOffset,a.byteLength);for(var i=0;i<v.length;i++)u[i]=v[i];return a;};})(crypto)`,
  );
  if (r.error) r.error.dispose();
  else r.value.dispose();
}

function runInInterpreter(kind: 'test' | 'pre', script: string, input: Record<string, unknown>, body = '', timeLimitMs = SCRIPT_TIME_LIMIT_MS): RawOutcome {
  if (!engine) return { tests: [], updates: {}, logs: [], failure: 'Script runtime is not loaded' };
  const rt = engine.newRuntime();
  rt.setMemoryLimit(SCRIPT_MEMORY_LIMIT_BYTES);
  rt.setMaxStackSize(SCRIPT_STACK_LIMIT_BYTES);
  let deadline = Date.now() + timeLimitMs;
  const ctx = rt.newContext();
  let weighHeap = true;
  let overMemory = false;
  let nextWeighing = 0;
  let stopped = false;
  rt.setInterruptHandler(() => {
    const now = Date.now();
    if (now > deadline) return (stopped = true);
    if (!weighHeap || now < nextWeighing) return false;
    const usage = rt.computeMemoryUsage();
    let used = 0;
    try {
      used = Number((ctx.dump(usage) as { memory_used_size?: unknown }).memory_used_size) || 0;
    } finally {
      usage.dispose();
    }
    if (used > SCRIPT_MEMORY_LIMIT_BYTES) {
      overMemory = true;
      return (stopped = true);
    }
    const after = Date.now();
    nextWeighing = after + Math.max(MEMORY_CHECK_INTERVAL_MS, 4 * (after - now));
    return false;
  });
  const handles: QuickJSHandle[] = [];
  try {
    if (kind === 'pre') installCrypto(ctx);
    const made = ctx.evalCode(PRELUDE, 'prelude.js');
    if (made.error) {
      const msg = errorText(ctx, made.error);
      made.error.dispose();
      return { tests: [], updates: {}, logs: [], failure: msg };
    }
    const factory = made.value;
    handles.push(factory);
    // The body travels as its own string, so a big answer is not copied twice.
    const inputHandle = ctx.newString(JSON.stringify({ kind, ...input }));
    handles.push(inputHandle);
    const bodyHandle = ctx.newString(body);
    handles.push(bodyHandle);
    const api = ctx.callFunction(factory, ctx.undefined, inputHandle, bodyHandle);
    if (api.error) {
      const msg = errorText(ctx, api.error);
      api.error.dispose();
      return { tests: [], updates: {}, logs: [], failure: msg };
    }
    handles.push(api.value);
    const run = ctx.getProp(api.value, 'run');
    const collect = ctx.getProp(api.value, 'collect');
    handles.push(run, collect);
    const src = ctx.newString(script);
    handles.push(src);
    const hiddenNames = kind === 'test' ? [...HIDDEN_NAMES, 'crypto'] : HIDDEN_NAMES;
    const hidden = ctx.evalCode(JSON.stringify(hiddenNames));
    const hiddenHandle = hidden.error ?? hidden.value;
    handles.push(hiddenHandle);

    let uncaught: string | null = null;
    const ran = ctx.callFunction(run, ctx.undefined, src, hiddenHandle);
    if (ran.error) {
      uncaught = errorText(ctx, ran.error, overMemory);
      ran.error.dispose();
    } else ran.value.dispose();
    // Promise reactions the script queued run before its results are read, under the same
    // deadline and memory ceiling.
    if (uncaught === null) {
      const jobs = rt.executePendingJobs();
      if (jobs.error) {
        uncaught = errorText(ctx, jobs.error, overMemory);
        jobs.error.dispose();
      }
      // A reaction stopped by the handler only rejects its own promise; it still ends the script.
      if (uncaught === null && stopped) uncaught = overMemory ? 'out of memory' : `Script exceeded the time limit of ${timeLimitMs} ms`;
    }

    // A script stopped at the deadline still reports what it did before.
    deadline = Date.now() + timeLimitMs;
    weighHeap = false;
    const got = ctx.callFunction(collect, ctx.undefined);
    let outcome: RawOutcome = { tests: [], updates: {}, logs: [], failure: null };
    let readable = false;
    if (got.error) {
      got.error.dispose();
    } else {
      const text = ctx.typeof(got.value) === 'string' ? ctx.getString(got.value) : '';
      got.value.dispose();
      try {
        const parsed: unknown = JSON.parse(text);
        readable = parsed !== null && typeof parsed === 'object';
        outcome = sanitize(parsed);
      } catch {
        /* keep the empty outcome */
      }
    }
    // Results that cannot be read back are an error, never an empty success.
    if (!readable && uncaught === null) uncaught = 'Script results could not be read';
    if (uncaught !== null) outcome.failure = uncaught;
    return outcome;
  } catch (err) {
    return { tests: [], updates: {}, logs: [], failure: err instanceof Error ? err.message : String(err) };
  } finally {
    for (const h of handles.reverse()) {
      try {
        if (h.alive) h.dispose();
      } catch {
        /* already gone with the context */
      }
    }
    try {
      ctx.dispose();
      rt.dispose();
    } catch {
      /* a runtime that ran out of memory may refuse a clean teardown; it is dropped anyway */
    }
  }
}

function textMap(vars: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(vars ?? {})) out[k] = typeof v === 'string' ? v : String(v);
  return out;
}

/**
 * Runs a test script against an answer. `variables` is changed in place by the script's
 * `pm.environment.set` and `unset`.
 */
export function runTestScript(script: string, response: ExecutionResponse, variables: Record<string, string>): TestScriptResult {
  if (isBlank(script)) return { testResults: [], environmentUpdates: {}, logs: [] };
  const answer = {
    status_code: response.status_code,
    status_text: response.status_text,
    duration_ms: response.duration_ms,
    headers: response.headers ?? {},
  };
  const out = runInInterpreter('test', script, { variables: textMap(variables), response: answer }, response.body ?? '');
  const testResults = out.tests;
  if (out.failure !== null) {
    testResults.push({ name: 'Script Execution', passed: false, error: 'Syntax or Runtime Error: ' + out.failure });
  }
  if (out.vars) {
    for (const k of Object.keys(variables)) if (!(k in out.vars)) delete variables[k];
    Object.assign(variables, out.vars);
  } else Object.assign(variables, out.updates);
  return { testResults, environmentUpdates: out.updates, logs: out.logs };
}

/**
 * Runs a pre-request script; the map passed in is not changed. The time limit is the page's
 * own unless a caller that measures something else (the memory ceiling) sets it out of reach.
 */
export function runPreRequestScript(
  script: string,
  variables: Record<string, string>,
  request: Partial<RequestView>,
  timeLimitMs = SCRIPT_TIME_LIMIT_MS,
): PreRequestScriptResult {
  if (isBlank(script)) return { environmentUpdates: {}, logs: [] };
  const view: RequestView = {
    url: request.url ?? '',
    method: request.method ? request.method : 'GET',
    headers: request.headers && typeof request.headers === 'object' ? request.headers : {},
    body: request.body ?? '',
  };
  const out = runInInterpreter('pre', script, { variables: textMap(variables), request: view }, '', timeLimitMs);
  const result: PreRequestScriptResult = { environmentUpdates: out.updates, logs: out.logs };
  if (out.failure !== null) {
    result.logs.push('[Pre-request Error] ' + out.failure);
    result.error = out.failure;
  }
  return result;
}
