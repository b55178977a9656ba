import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectBody } from '../src/views/response/responseLogic';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The formatting worker, run in place: formats as the real one does, and records its end.
const made: FakeFormatter[] = [];
class FakeFormatter {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  terminated = false;
  constructor() {
    made.push(this);
  }
  postMessage(job: { id: number; contentType: string; body: string }) {
    setTimeout(() => {
      if (!this.terminated) this.onmessage?.({ data: { id: job.id, shown: detectBody(job.contentType, job.body) } } as MessageEvent);
    }, 10);
  }
  terminate() {
    this.terminated = true;
  }
}
vi.mock('../src/views/response/prettyWorker?worker&inline', () => ({ default: FakeFormatter }));

const bigJson = (name: string) => JSON.stringify({ name, items: Array.from({ length: 6000 }, (_, i) => ({ i, text: `${name}-${i}`.padEnd(40, '.') })) });

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});
beforeEach(() => {
  made.length = 0;
  vi.useFakeTimers();
  vi.stubGlobal('Worker', FakeFormatter);
});

describe('formatting worker', () => {
  it('is ended once idle, and a later big answer is formatted whole by a new one', async () => {
    const { usePrettyBody, WORKER_IDLE_MS, WORKER_THRESHOLD } = await import('../src/views/response/usePrettyBody');
    let shown: { text: string; partial?: boolean } = { text: '', partial: false };
    function Viewer({ body }: { body: string }) {
      shown = usePrettyBody('application/json', body);
      return null;
    }
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);

    const first = bigJson('first');
    expect(first.length).toBeGreaterThan(WORKER_THRESHOLD);
    act(() => root!.render(<Viewer body={first} />));
    expect(shown.partial).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(shown.partial).toBeFalsy();
    expect(shown.text).toBe(JSON.stringify(JSON.parse(first), null, 2));
    expect(made).toHaveLength(1);

    await act(() => vi.advanceTimersByTimeAsync(WORKER_IDLE_MS - 100));
    expect(made[0].terminated).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(made[0].terminated).toBe(true);

    const second = bigJson('second');
    act(() => root!.render(<Viewer body={second} />));
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(made).toHaveLength(2);
    expect(shown.partial).toBeFalsy();
    expect(shown.text).toBe(JSON.stringify(JSON.parse(second), null, 2));
  });
});
