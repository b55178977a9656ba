import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ExecutionResponse } from '../src/api/types';

// A stand-in for the script thread: answers each run with no tests and the variables it got,
// and records what the page asked of it.
class FakeThread {
  static made: FakeThread[] = [];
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
    queueMicrotask(() => this.onmessage?.({ data: { id, ok: true, result: { testResults: [], environmentUpdates: {}, logs: [] }, variables } } as MessageEvent));
  }
  terminate() {
    this.terminated = true;
  }
}

const answer = { status_code: 200, status_text: 'OK', duration_ms: 1, response_size_bytes: 2, headers: {}, body: '{}', executed_at: 0 } as ExecutionResponse;

describe('script thread', () => {
  beforeEach(() => {
    FakeThread.made = [];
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
});
