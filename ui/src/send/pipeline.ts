import { EngineApi } from '../api/EngineApi';
import type { AuthConfig, ExecutionRequest, ExecutionResponse, SavedRequest, TestResult } from '../api/types';
import { isBlank, parseObject } from '../formats/values';
import { runPreRequestScriptOffPage, runTestScriptOffPage } from '../scripting/scriptHost';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useHistoryStore } from '../stores/HistoryStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { useTabStore, type TabResultPatch } from '../stores/TabStore';
import { nextFrameDrawn } from './afterFrame';
import { urlToSend } from '../text/sendUrl';
import { applyChainingResults, evaluateChainingRules, getChainingRules, hasActiveEnvironment, NO_ACTIVE_ENVIRONMENT } from './chaining';

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The name of the failed result that stands for a pre-request script's error. */
export const PRE_REQUEST_RESULT = 'Pre-request Script';

// Imported files carry numbers and booleans where the engine wants text.
export function toText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

export function textRecord(obj: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(obj)) out[k] = toText(v);
  return out;
}

/** The params object as the engine takes it: a text per name, or the list of a repeated name's values. */
export function paramsRecord(obj: Record<string, unknown>): Record<string, string | string[]> {
  const out: Record<string, string | string[]> = {};
  for (const [k, v] of Object.entries(obj)) out[k] = Array.isArray(v) ? v.map(toText) : toText(v);
  return out;
}

/** The request's authentication; empty or unparsable text is no authentication. */
export function parseAuth(text: string | null | undefined): AuthConfig {
  const obj = parseObject(text);
  const auth: AuthConfig = { type: typeof obj.type === 'string' && obj.type ? obj.type : 'none' };
  for (const key of ['token', 'username', 'password', 'key', 'value', 'add_to'] as const) {
    if (obj[key] !== undefined && obj[key] !== null) auth[key] = toText(obj[key]);
  }
  return auth;
}

/** Builds what is posted to the engine for a request, without running its scripts. */
export function buildExecutionRequest(
  request: SavedRequest,
  requestId: string,
  globalSettings: Record<string, unknown>,
  variables: Record<string, string>,
): ExecutionRequest {
  return executionPayload(request, requestId, requestSettings(request, globalSettings), variables);
}

const requestSettings = (request: SavedRequest, globalSettings: Record<string, unknown>) => ({
  ...globalSettings,
  ...parseObject(request.settings),
});

// Without settings the engine uses its shared client and defaults, and the body goes as stored.
function executionPayload(
  request: SavedRequest,
  requestId: string,
  settings: Record<string, unknown> | undefined,
  variables: Record<string, string>,
): ExecutionRequest {
  return {
    workspace_id: request.workspace_id,
    request_id: requestId,
    name: request.name,
    method: request.method,
    url: urlToSend(request.url, variables),
    headers: textRecord(parseObject(request.headers)),
    params: paramsRecord(parseObject(request.params)),
    body_type: request.body_type,
    body: sendBody(request, settings),
    auth: parseAuth(request.auth),
    pre_request_script: request.pre_request_script ?? '',
    test_script: request.test_script ?? '',
    ...(settings ? { settings } : {}),
    variables: textRecord(variables),
  };
}

function sendBody(request: SavedRequest, settings: Record<string, unknown> | undefined): string {
  const body = toText(request.body);
  return settings?.trim_body_values === true && body !== '' ? body.trim() : body;
}

export interface SendResult {
  response: ExecutionResponse;
  /** Set when the request has a test script. */
  testResults?: TestResult[];
}

/**
 * One send of a saved request: its pre-request script, the variables, the engine's execute
 * call, its test script and its chaining rules, in that order. Script failures do not stop it:
 * each becomes a failed test result (a pre-request script's comes first); an engine failure throws.
 */
export async function sendRequest(request: SavedRequest, requestId: string, settings?: Record<string, unknown>): Promise<SendResult> {
  const env = () => useEnvironmentStore.getState();
  // Environment writes with no active environment go nowhere; they are reported with the tests.
  const unstored: string[] = [];

  // A failed pre-request script does not stop the send; it is shown with the test results.
  let preRequestFailure: TestResult | undefined;
  if (!isBlank(request.pre_request_script)) {
    let updates: Record<string, string> = {};
    let failure: string | undefined;
    try {
      const ran = await runPreRequestScriptOffPage(request.pre_request_script, env().getInterpolatedVariables(), {
        url: request.url,
        method: request.method,
        headers: parseObject(request.headers),
        body: sendBody(request, settings),
      });
      updates = ran.environmentUpdates;
      failure = ran.error;
    } catch (err) {
      console.error('Pre-request script could not run:', err);
      failure = messageOf(err);
    }
    if (failure !== undefined) preRequestFailure = { name: PRE_REQUEST_RESULT, passed: false, error: 'Syntax or Runtime Error: ' + failure };
    for (const [k, v] of Object.entries(updates)) await env().updateVariable(k, v);
    unstored.push(...Object.keys(updates));
  }

  const variables = textRecord(env().getInterpolatedVariables());
  const response = await EngineApi.executeRequest(executionPayload(request, requestId, settings, variables));

  let testResults: TestResult[] | undefined;
  if (!isBlank(request.test_script)) {
    let result: Awaited<ReturnType<typeof runTestScriptOffPage>>;
    try {
      result = await runTestScriptOffPage(request.test_script, response, { ...variables });
    } catch (err) {
      console.error('Test script could not run:', err);
      result = {
        testResults: [{ name: 'Script Execution', passed: false, error: 'Syntax or Runtime Error: ' + messageOf(err) }],
        environmentUpdates: {},
        logs: [],
      };
    }
    testResults = result.testResults;
    for (const [k, v] of Object.entries(result.environmentUpdates)) await env().updateVariable(k, v);
    unstored.push(...Object.keys(result.environmentUpdates));
  }

  const rules = getChainingRules(request.settings);
  const refusedRules = rules.length > 0 ? (await applyChainingResults(evaluateChainingRules(response, rules))).noEnvironment : [];

  if (preRequestFailure) testResults = [preRequestFailure, ...(testResults ?? [])];
  if (!hasActiveEnvironment()) {
    const notKept: TestResult[] = [];
    const scriptNames = [...new Set(unstored)];
    if (scriptNames.length > 0) notKept.push({ name: `pm.environment.set: ${scriptNames.join(', ')}`, passed: false, error: NO_ACTIVE_ENVIRONMENT });
    if (refusedRules.length > 0) notKept.push({ name: `Chaining: ${refusedRules.join(', ')}`, passed: false, error: NO_ACTIVE_ENVIRONMENT });
    if (notKept.length > 0) testResults = [...(testResults ?? []), ...notKept];
  }
  return testResults ? { response, testResults } : { response };
}

export const HISTORY_CUT_BODY =
  'Not sent: History kept only the first 256 KB of this request body. Replace the body with the whole one, or send the saved request.';

/**
 * Sends the active tab's request: scripts and variables around the engine's execute call.
 * The send button and the send shortcut call this; the result goes into the tab through
 * the tab store's `patchTab`.
 */
export async function executeActiveTab(): Promise<void> {
  const { tabs, activeTabId } = useTabStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  if (!tab || tab.type === 'collection' || !tab.request) return;
  const tabId = tab.id;
  const request = tab.request;
  const patchTab = (patch: TabResultPatch) => useTabStore.getState().patchTab(tabId, patch);
  if (tab.cutBody !== undefined && request.body === tab.cutBody) {
    patchTab({ error: HISTORY_CUT_BODY });
    return;
  }

  patchTab({ isExecuting: true, error: null });
  try {
    const globalSettings = useSettingsStore.getState().settings as Record<string, unknown>;
    const sent = await sendRequest(request, tab.requestId ?? '', requestSettings(request, globalSettings));
    const response = sent.testResults ? { ...sent.response, test_results: sent.testResults } : sent.response;
    patchTab({ response, isExecuting: false, error: null });
    // The list's read and redraw wait until the answer is on screen.
    await nextFrameDrawn();
    void useHistoryStore.getState().loadHistory(request.workspace_id);
  } catch (err) {
    patchTab({ isExecuting: false, error: messageOf(err) });
  }
}
