// The collection runner's loop: each saved request as stored goes through the same
// script, variable and chaining steps as a send from a tab, one at a time, each awaited.
import type { SavedRequest } from '../api/types';
import { fullRequest, fullRequests, isFullRequest } from '../stores/WorkspaceStore';
import { sendRequest } from './pipeline';
import type { RunnerResult } from './runnerRules';

/** Runs one saved request; every failure becomes a failed result, never a throw. */
export async function runRunnerStep(request: SavedRequest): Promise<RunnerResult> {
  const base = { requestId: request.id, name: request.name, method: request.method, url: request.url };
  try {
    // The runner's list may lack bodies and scripts: the request is sent as stored in full.
    const stored = (await fullRequest(request)) ?? request;
    // No settings: the engine uses its shared client and defaults, and the body goes as stored.
    const { response, testResults = [] } = await sendRequest(stored, request.id);
    return {
      ...base,
      statusCode: response.status_code,
      statusText: response.status_text,
      durationMs: response.duration_ms,
      testResults,
    };
  } catch (err) {
    const message = err instanceof Error && err.message ? err.message : 'Execution error';
    return { ...base, statusCode: 0, statusText: 'Failed', durationMs: 0, testResults: [], error: message };
  }
}

export interface RunControl {
  iterations: number;
  delayMs: number;
  shouldStop: () => boolean;
  onResult: (result: RunnerResult) => void;
  step?: (request: SavedRequest) => Promise<RunnerResult>;
  sleep?: (ms: number) => Promise<void>;
  /** The plan's records in full, read before the first step. */
  prepare?: (plan: SavedRequest[]) => Promise<SavedRequest[]>;
}

/**
 * The plan's requests in full from one read of the list, so a step costs one engine call; a
 * request the read did not give (or a failed read) keeps its row, and its step reads it alone.
 */
export async function readPlanOnce(plan: SavedRequest[]): Promise<SavedRequest[]> {
  if (plan.every(isFullRequest)) return plan;
  try {
    const byId = new Map((await fullRequests(plan)).map((r) => [r.id, r]));
    return plan.map((r) => byId.get(r.id) ?? r);
  } catch {
    return plan;
  }
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Iterations × plan, in order; a delay after each request but the last of the plan. */
export async function runPlan(plan: SavedRequest[], control: RunControl): Promise<void> {
  const step = control.step ?? runRunnerStep;
  const sleep = control.sleep ?? defaultSleep;
  if (plan.length === 0) return;
  plan = await (control.prepare ?? readPlanOnce)(plan);
  for (let it = 1; it <= control.iterations; it++) {
    for (let i = 0; i < plan.length; i++) {
      if (control.shouldStop()) return;
      control.onResult(await step(plan[i]));
      if (control.delayMs > 0 && i < plan.length - 1) await sleep(control.delayMs);
    }
  }
}
