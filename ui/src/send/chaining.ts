import type { ExecutionResponse } from '../api/types';
import { pathSteps, readJsonText, spanValue } from '../formats/jsonText';
import { useEnvironmentStore } from '../stores/EnvironmentStore';

export interface ChainingRule {
  id: string;
  enabled: boolean;
  variable_name: string;
  source: 'json_body' | 'header' | 'status_code' | 'regex' | string;
  property_path: string;
  target_scope?: 'environment' | 'globals' | string;
  description?: string;
}

export interface ExtractionResult {
  value: string;
  success: boolean;
  error?: string;
}

export interface ChainingResult {
  ruleId: string;
  variableName: string;
  value: string;
  targetScope: string;
  success: boolean;
  error?: string;
}

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** The value at a dotted path (data.items[0].id) inside parsed JSON; own properties only. */
export function readJsonPath(value: unknown, path: string): unknown {
  if (value === null || typeof value !== 'object') return undefined;
  if (!path || path.trim() === '') return value;
  let p = path.trim().replace(/\[(\w+)\]/g, '.$1');
  if (p.startsWith('.')) p = p.slice(1);
  let cur: unknown = value;
  for (const step of p.split('.')) {
    if (cur === null || cur === undefined || typeof cur !== 'object') return undefined;
    if (!own(cur, step)) return undefined;
    cur = (cur as Record<string, unknown>)[step];
  }
  return cur;
}

const failed = (error: string): ExtractionResult => ({ value: '', success: false, error });

export function extractChainValue(response: ExecutionResponse, rule: ChainingRule): ExtractionResult {
  try {
    const path = rule.property_path ?? '';
    switch (rule.source) {
      case 'status_code':
        return { value: String(response.status_code), success: true };
      case 'header': {
        const key = path.trim();
        if (!key) return failed('Header key is required');
        const lower = key.toLowerCase();
        const name = Object.keys(response.headers ?? {}).find((h) => h.toLowerCase() === lower);
        if (name === undefined) return failed(`Header "${path}" not found in response`);
        const v = response.headers[name] as unknown;
        return { value: Array.isArray(v) ? v.join(', ') : String(v), success: true };
      }
      case 'regex': {
        const pattern = path.trim();
        if (!pattern) return failed('Regex pattern is required');
        let re: RegExp;
        try {
          re = new RegExp(pattern);
        } catch (e) {
          return failed('Invalid regex: ' + (e instanceof Error ? e.message : String(e)));
        }
        const m = re.exec(response.body ?? '');
        if (!m) return failed('Pattern did not match response body');
        return { value: m.length > 1 && m[1] !== undefined ? m[1] : m[0], success: true };
      }
      case 'json_body': {
        const body = response.body ?? '';
        if (body.trim() === '') return failed('Response body is empty');
        // Read from the text, so a number keeps the digits the answer wrote.
        const found = readJsonText(body, path.trim() === '' ? [] : pathSteps(path));
        if (found === 'invalid') return failed('Response body is not valid JSON');
        if (path.trim() === '') {
          return { value: found && (found.kind === 'object' || found.kind === 'array') ? spanValue(found) : body, success: true };
        }
        if (found === undefined) return failed(`Property "${path}" was not found in response body`);
        return { value: spanValue(found), success: true };
      }
      default:
        return failed(`Unknown source type "${rule.source}"`);
    }
  } catch (e) {
    return failed(e instanceof Error && e.message ? e.message : 'Extraction failed');
  }
}

export function evaluateChainingRules(response: ExecutionResponse, rules: ChainingRule[]): ChainingResult[] {
  const out: ChainingResult[] = [];
  for (const rule of rules) {
    if (!rule || !rule.enabled) continue;
    const name = (rule.variable_name ?? '').trim();
    if (!name) continue;
    const r = extractChainValue(response, rule);
    out.push({
      ruleId: rule.id,
      variableName: name,
      value: r.value,
      targetScope: rule.target_scope || 'environment',
      success: r.success,
      ...(r.error !== undefined ? { error: r.error } : {}),
    });
  }
  return out;
}

export const NO_ACTIVE_ENVIRONMENT = 'No active environment: activate one, or extract to Globals.';

/** Whether environment-scope writes have somewhere to go. */
export function hasActiveEnvironment(): boolean {
  const { environments, activeEnvironmentId } = useEnvironmentStore.getState();
  return environments.some((e) => e.id === activeEnvironmentId);
}

export interface AppliedValue {
  variableName: string;
  targetScope: string;
}

export async function applyChainingResults(
  results: ChainingResult[],
): Promise<{ appliedCount: number; errors: string[]; applied: AppliedValue[]; noEnvironment: string[] }> {
  const errors: string[] = [];
  const applied: AppliedValue[] = [];
  // Names refused only because no environment is active: the send pipeline reports them.
  const noEnvironment: string[] = [];
  let appliedCount = 0;
  for (const r of results) {
    if (!r.success) {
      if (r.error) errors.push(`${r.variableName}: ${r.error}`);
      continue;
    }
    const env = useEnvironmentStore.getState();
    if (r.targetScope !== 'globals' && !hasActiveEnvironment()) {
      errors.push(`${r.variableName}: ${NO_ACTIVE_ENVIRONMENT}`);
      noEnvironment.push(r.variableName);
      continue;
    }
    try {
      if (r.targetScope === 'globals') env.updateGlobalVariable(r.variableName, r.value);
      else await env.updateVariable(r.variableName, r.value);
      appliedCount++;
      applied.push({ variableName: r.variableName, targetScope: r.targetScope === 'globals' ? 'globals' : 'environment' });
    } catch (e) {
      errors.push(`${r.variableName}: ${e instanceof Error && e.message ? e.message : 'Failed to update'}`);
    }
  }
  return { appliedCount, errors, applied, noEnvironment };
}

function parseSettings(text: string | null | undefined): Record<string, unknown> | undefined {
  if (!text || text.trim() === '') return undefined;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

export function getChainingRules(settings: string | null | undefined): ChainingRule[] {
  const obj = parseSettings(settings);
  const list = obj?.chaining_rules;
  return Array.isArray(list) ? (list as ChainingRule[]) : [];
}

export function setChainingRules(settings: string | null | undefined, rules: ChainingRule[]): string {
  const obj = parseSettings(settings) ?? {};
  return JSON.stringify({ ...obj, chaining_rules: rules });
}
