import { create } from 'zustand';

/** What a call that could not reach the engine says instead of the browser's fetch error. */
export const ENGINE_UNREACHABLE = 'The engine is not reachable (127.0.0.1:4040). The page reconnects as soon as it answers again.';

/** A network failure of an engine call; still a TypeError, as the fetch failure it stands for. */
export class EngineUnreachableError extends TypeError {
  constructor() {
    super(ENGINE_UNREACHABLE);
    this.name = 'EngineUnreachableError';
  }
}

/** How often the page asks for the engine's health while it cannot reach it. */
export const ENGINE_RETRY_MS = 2000;

export interface EngineStatusState {
  reachable: boolean;
}

export const useEngineStatusStore = create<EngineStatusState>()(() => ({ reachable: true }));

const backListeners = new Set<() => void>();
const restartListeners = new Set<() => void>();
// The id the engine's health answer gave last: another one means the engine started again.
let lastInstance: string | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

/** Called after the engine answered again following a lost connection. */
export function onEngineBack(fn: () => void): () => void {
  backListeners.add(fn);
  return () => backListeners.delete(fn);
}

export function noteEngineAnswered(): void {
  if (retryTimer !== null) {
    clearTimeout(retryTimer);
    retryTimer = null;
  }
  if (useEngineStatusStore.getState().reachable) return;
  useEngineStatusStore.setState({ reachable: true });
  for (const fn of [...backListeners]) {
    try {
      fn();
    } catch (err) {
      console.error('After the engine came back:', err);
    }
  }
}

/** Marks the engine lost and keeps asking for its health until it answers. */
export function noteEngineUnreachable(probe: () => Promise<unknown>): void {
  if (useEngineStatusStore.getState().reachable) useEngineStatusStore.setState({ reachable: false });
  if (retryTimer !== null) return;
  const again = () => {
    retryTimer = setTimeout(() => {
      // The probe goes through the engine client, which notes the answer (or the failure) itself.
      retryTimer = null;
      void probe().then(() => {
        if (!useEngineStatusStore.getState().reachable && retryTimer === null) again();
      });
    }, ENGINE_RETRY_MS);
  };
  again();
}

/** Called when the engine answers with another instance id than before: it started again. */
export function onEngineRestart(fn: () => void): () => void {
  restartListeners.add(fn);
  return () => restartListeners.delete(fn);
}

/** Notes the instance id of a health answer; an engine without one is not followed. */
export function noteEngineInstance(id: unknown): void {
  if (typeof id !== 'string' || id === '') return;
  const before = lastInstance;
  lastInstance = id;
  if (before === null || before === id) return;
  for (const fn of [...restartListeners]) {
    try {
      fn();
    } catch (err) {
      console.error('After the engine restarted:', err);
    }
  }
}
