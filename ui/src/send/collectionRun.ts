// The collection runner's loop: each saved request as stored goes through the same
// script, variable and chaining steps as a send from a tab, one at a time, each awaited.
import { EngineApi } from '../api/EngineApi';
import type { ExecutionResponse, SavedRequest, TestResult } from '../api/types';
import { loadScriptRuntime, runPreRequestScript, runTestScript } from '../scripting/runtime';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { applyChainingResults, evaluateChainingRules, getChainingRules } from './chaining';
import { parseAuth, parseObjectText, textRecord, toText } from './pipeline';
import type { RunnerResult } from './runnerRules';

const isBlank = (s: string | null | undefined) => !s || s.trim() === '';
const env = () => useEnvironmentStore.getState();

/** Runs one saved request; every failure becomes a failed result, never a throw. */
export async function runRunnerStep(request: SavedRequest): Promise<RunnerResult> {
  const base = { requestId: request.id, name: request.name, method: request.method, url: request.url };
  try {
    const headers = parseObjectText(request.headers);
    const params = parseObjectText(request.params);
    const auth = parseAuth(request.auth);
    const body = toText(request.body);

    if (!isBlank(request.pre_request_script)) {
      let updates: Record<string, string> = {};
      try {
        await loadScriptRuntime();
        updates = runPreRequestScript(request.pre_request_script, env().getInterpolatedVariables(), {
          url: request.url,
          method: request.method,
          headers,
          body,
        }).environmentUpdates;
      } catch (err) {
        console.error('Pre-request script could not run:', err);
      }
      for (const [k, v] of Object.entries(updates)) await env().updateVariable(k, v);
    }

    const variables = textRecord(env().getInterpolatedVariables());
    // No settings: the engine uses its shared client and defaults, and the body goes as stored.
    const response: ExecutionResponse = await EngineApi.executeRequest({
      workspace_id: request.workspace_id,
      request_id: request.id,
      name: request.name,
      method: request.method,
      url: request.url,
      headers: textRecord(headers),
      params: textRecord(params),
      body_type: request.body_type,
      body,
      auth,
      pre_request_script: request.pre_request_script ?? '',
      test_script: request.test_script ?? '',
      variables,
    });

    let testResults: TestResult[] = [];
    if (!isBlank(request.test_script)) {
      try {
        await loadScriptRuntime();
      } catch (err) {
        console.error('Test script could not run:', err);
      }
      const out = runTestScript(request.test_script, response, { ...variables });
      testResults = out.testResults;
      for (const [k, v] of Object.entries(out.environmentUpdates)) await env().updateVariable(k, v);
    }

    const rules = getChainingRules(request.settings);
    if (rules.length > 0) await applyChainingResults(evaluateChainingRules(response, rules));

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
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Iterations × plan, in order; a delay after each request but the last of the plan. */
export async function runPlan(plan: SavedRequest[], control: RunControl): Promise<void> {
  const step = control.step ?? runRunnerStep;
  const sleep = control.sleep ?? defaultSleep;
  for (let it = 1; it <= control.iterations; it++) {
    for (let i = 0; i < plan.length; i++) {
      if (control.shouldStop()) return;
      control.onResult(await step(plan[i]));
      if (control.delayMs > 0 && i < plan.length - 1) await sleep(control.delayMs);
    }
  }
}
