import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ExecutionResponse } from '../src/api/types';

// A stand-in for the script thread: answers each run with no tests and the variables it got,
// and records what the page asked of it.
class FakeThread {
  static made: FakeThread[] = [];
  /** Laid over each answer (an interpreter that ran out of memory says so here). */
  static answerWith: Record<string, unknown> = {};
  /** While set, answers wait in `held` until the test lets them go. */
  static holding = false;
  static held: (() => void)[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  terminated = false;
  posted: unknown[] = [];
  constructor() {
    FakeThread.made.push(this);
  }
  postMessage(job: unknown) {
    this.posted.push(job);
    if (job === 'load' || this.terminated) return;
    const { id, variables } = job as { id: number; variables: Record<string, string> };
    const reply = () =>
      this.onmessage?.({
        data: { id, ok: true, result: { testResults: [], environmentUpdates: {}, logs: [] }, variables, ...FakeThread.answerWith },
      } as MessageEvent);
    if (FakeThread.holding) FakeThread.held.push(reply);
    else queueMicrotask(reply);
  }
  terminate() {
    this.terminated = true;
  }
}

const answer = { status_code: 200, status_text: 'OK', duration_ms: 1, response_size_bytes: 2, headers: {}, body: '{}', executed_at: 0 } as ExecutionResponse;

describe('script thread', () => {
  beforeEach(() => {
    FakeThread.made = [];
    FakeThread.answerWith = {};
    FakeThread.holding = false;
    FakeThread.held = [];
    vi.resetModules();
    vi.useFakeTimers();
    vi.stubGlobal('Worker', FakeThread);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('is ended once idle and made again for the next script', async () => {
    const host = await import('../src/scripting/scriptHost');
    await host.warmScriptRuntime();
    await host.warmScriptRuntime();
    expect(FakeThread.made).toHaveLength(1);
    const [first] = FakeThread.made;
    expect(first.posted).toEqual(['load']);

    // A run just before the idle time is up keeps the thread for a whole idle time after it.
    await vi.advanceTimersByTimeAsync(host.IDLE_RELEASE_MS - 1000);
    await host.runTestScriptOffPage('pm.test("a", () => {})', answer, {});
    await vi.advanceTimersByTimeAsync(host.IDLE_RELEASE_MS - 1000);
    expect(first.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(first.terminated).toBe(true);

    // The next script gets a new thread and its answer, and that thread too is let go.
    const vars = { k: 'v' };
    const result = await host.runTestScriptOffPage('pm.test("b", () => {})', answer, vars);
    expect(result.testResults).toEqual([]);
    expect(vars).toEqual({ k: 'v' });
    expect(FakeThread.made).toHaveLength(2);
    expect(FakeThread.made[1].posted).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(host.IDLE_RELEASE_MS + 1000);
    expect(FakeThread.made[1].terminated).toBe(true);
  });

  type Host = typeof import('../src/scripting/scriptHost');
  const hog = 'let a = []; for (;;) a.push(a)';
  it.each([
    [
      'test',
      (host: Host) => host.runTestScriptOffPage(hog, answer, {}),
      { testResults: [{ name: 'Script Execution', passed: false, error: 'Syntax or Runtime Error: out of memory' }], environmentUpdates: {}, logs: [] },
    ],
    [
      'pre-request',
      (host: Host) => host.runPreRequestScriptOffPage(hog, {}, {}),
      { environmentUpdates: {}, logs: ['[Pre-request Error] out of memory'], error: 'out of memory' },
    ],
  ])('a thread whose interpreter ran out of memory in a %s script is ended at once, and the next script gets a new one', async (_kind, run, outOfMemory) => {
    const host = await import('../src/scripting/scriptHost');
    FakeThread.answerWith = { outOfMemory: true, result: outOfMemory };
    // The script's own answer still reaches the page.
    expect(await run(host)).toEqual(outOfMemory);
    expect(FakeThread.made).toHaveLength(1);
    expect(FakeThread.made[0].terminated).toBe(true);

    FakeThread.answerWith = {};
    const result = await host.runTestScriptOffPage('pm.test("b", () => {})', answer, {});
    expect(result.testResults).toEqual([]);
    expect(FakeThread.made).toHaveLength(2);
    expect(FakeThread.made[1].terminated).toBe(false);
  });

  it('is not ended by the idle release while a script runs', async () => {
    const host = await import('../src/scripting/scriptHost');
    await host.warmScriptRuntime();
    const [thread] = FakeThread.made;
    // A script starts just before the idle time is up and is still running when it is.
    await vi.advanceTimersByTimeAsync(host.IDLE_RELEASE_MS - 1000);
    FakeThread.holding = true;
    const vars = { k: 'v' };
    const running = host.runTestScriptOffPage('pm.test("slow", () => {})', answer, vars);
    expect(FakeThread.held).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(thread.terminated).toBe(false);

    FakeThread.held[0]();
    const result = await running;
    expect(result.testResults).toEqual([]);
    expect(vars).toEqual({ k: 'v' });
    expect(FakeThread.made).toHaveLength(1);
    // The thread is kept a whole idle time after that script, then let go.
    await vi.advanceTimersByTimeAsync(host.IDLE_RELEASE_MS - 1000);
    expect(thread.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(thread.terminated).toBe(true);
  });
});
