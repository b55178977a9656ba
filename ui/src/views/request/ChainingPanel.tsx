import { ArrowRight, Link2, Plus, Trash2, Zap } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import type { ExecutionResponse, SavedRequest } from '../../api/types';
import { applyChainingResults, evaluateChainingRules, extractChainValue, getChainingRules, setChainingRules, type ChainingRule } from '../../send/chaining';
import { saveActiveSettingsLogged } from '../../send/settingsSave';
import { parseVariables, useEnvironmentStore } from '../../stores/EnvironmentStore';
import {
  extractNowMessage,
  newRule,
  NO_ACTIVE_RULES,
  PATH_PLACEHOLDER,
  RULE_PRESETS,
  variableSuggestions,
  type RulePreset,
  type ToolMessage,
} from '../../send/toolsLogic';

const field = 'rounded border border-border bg-surface-input px-2 py-1 text-xs outline-none focus:border-brand';

export function ChainingPanel({ request, response }: { request: SavedRequest; response: ExecutionResponse | null | undefined }) {
  const rules = getChainingRules(request.settings);
  const [message, setMessage] = useState<ToolMessage | null>(null);
  const globals = useEnvironmentStore((s) => s.globals);
  const environments = useEnvironmentStore((s) => s.environments);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  const suggestions = useMemo(() => {
    const active = environments.find((e) => e.id === activeId);
    return variableSuggestions(active ? (parseVariables(active.variables) ?? []) : [], globals);
  }, [globals, environments, activeId]);

  useEffect(() => {
    if (!message?.fades) return;
    const t = setTimeout(() => setMessage(null), 4000);
    return () => clearTimeout(t);
  }, [message]);

  // One save per change, through the tab's save queue.
  const write = (next: ChainingRule[]) => void saveActiveSettingsLogged(setChainingRules(request.settings, next));
  const add = (preset?: RulePreset) => write([...rules, newRule(preset)]);
  const edit = (id: string, patch: Partial<ChainingRule>) => write(rules.map((r) => (r.id === id ? { ...r, ...patch } : r)));
  const remove = (id: string) => write(rules.filter((r) => r.id !== id));

  const extractNow = async () => {
    if (!response) return;
    const results = evaluateChainingRules(response, rules);
    if (results.length === 0) {
      setMessage(NO_ACTIVE_RULES);
      return;
    }
    const { applied, errors } = await applyChainingResults(results);
    setMessage(extractNowMessage(applied, errors));
  };

  return (
    <div className="flex flex-col gap-3 p-3 text-xs" data-testid="chaining-panel">
      <div className="flex items-start gap-3">
        <Link2 size={18} className="mt-0.5 shrink-0 text-brand" />
        <div className="min-w-0 flex-1">
          <h3 className="flex items-center gap-2 text-sm font-semibold">
            Visual Request Chaining <span className="whitespace-nowrap rounded bg-green-500/15 px-1.5 text-[10px] font-medium text-green-600">Zero Code</span>
          </h3>
          <p className="text-content-muted">
            Automatically extract values (such as auth tokens, IDs, or timestamps) from this request’s response directly into environment or global variables
            for subsequent requests.
          </p>
        </div>
        <button
          type="button"
          disabled={!response || rules.length === 0}
          title={response ? 'Extract and save variables from current response right now' : 'Execute request first to run extraction'}
          onClick={() => void extractNow()}
          className="flex shrink-0 items-center gap-1 rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
          data-testid="extract-now"
        >
          <Zap size={13} /> Extract Now
        </button>
      </div>
      {message && (
        <div
          className={`rounded border px-3 py-2 ${message.kind === 'success' ? 'border-green-500/40 bg-green-500/10 text-green-600' : 'border-red-500/40 bg-red-500/10 text-red-500'}`}
          data-testid="chaining-message"
        >
          {message.text}
        </div>
      )}
      <div className="flex flex-wrap items-center gap-1">
        <span className="text-content-muted">Quick Presets:</span>
        {RULE_PRESETS.map((p) => (
          <button type="button" key={p.label} className="rounded border border-border px-2 py-0.5 hover:bg-surface-hover" onClick={() => add(p)}>
            {p.label}
          </button>
        ))}
      </div>
      <datalist id="chaining-variable-names">
        {suggestions.map((n) => (
          <option key={n} value={n} />
        ))}
      </datalist>
      {rules.length === 0 ? (
        <div className="flex flex-col items-center gap-2 rounded border border-dashed border-border p-6 text-center text-content-muted">
          <div className="text-sm font-semibold text-content-secondary">No Chaining Rules configured</div>
          <div>Add a rule to extract response values into variables, or click one of the quick presets above.</div>
          <button type="button" className="flex items-center gap-1 rounded border border-border px-3 py-1 hover:bg-surface-hover" onClick={() => add()}>
            <Plus size={13} /> Add Rule
          </button>
        </div>
      ) : (
        <>
          {rules.map((r) => {
            const preview = r.enabled && response ? extractChainValue(response, r) : null;
            return (
              <div key={r.id} className={`rounded border border-border p-2 ${r.enabled ? '' : 'opacity-50'}`} data-testid="chaining-rule">
                <div className="flex flex-wrap items-center gap-2">
                  <input
                    type="checkbox"
                    checked={r.enabled}
                    title={r.enabled ? 'Disable rule' : 'Enable rule'}
                    onChange={() => edit(r.id, { enabled: !r.enabled })}
                  />
                  <select className={field} value={r.source} onChange={(e) => edit(r.id, { source: e.target.value })} data-testid="rule-source">
                    <option value="json_body">JSON Body</option>
                    <option value="header">Response Header</option>
                    <option value="status_code">Status Code</option>
                    <option value="regex">Regex Match</option>
                  </select>
                  {r.source === 'status_code' ? (
                    <span className="min-w-[140px] flex-1 text-content-muted">Extracts HTTP status code (e.g. 200, 404)</span>
                  ) : (
                    <input
                      className={`${field} min-w-[140px] flex-1 font-mono`}
                      placeholder={PATH_PLACEHOLDER[r.source] ?? ''}
                      value={r.property_path ?? ''}
                      onChange={(e) => edit(r.id, { property_path: e.target.value })}
                      data-testid="rule-path"
                    />
                  )}
                  <ArrowRight size={13} className="text-content-muted" />
                  <input
                    className={`${field} w-36 font-mono`}
                    placeholder="Variable name"
                    list="chaining-variable-names"
                    value={r.variable_name ?? ''}
                    onChange={(e) => edit(r.id, { variable_name: e.target.value })}
                    data-testid="rule-name"
                  />
                  <select
                    className={field}
                    value={r.target_scope === 'globals' ? 'globals' : 'environment'}
                    onChange={(e) => edit(r.id, { target_scope: e.target.value })}
                    data-testid="rule-scope"
                  >
                    <option value="environment">Environment</option>
                    <option value="globals">Globals</option>
                  </select>
                  <button type="button" title="Delete rule" className="rounded p-1 text-red-500 hover:bg-surface-hover" onClick={() => remove(r.id)}>
                    <Trash2 size={13} />
                  </button>
                </div>
                {preview && (
                  <div className="mt-1 truncate pl-6 font-mono" data-testid="rule-preview">
                    <span className="font-sans text-content-muted">Preview: </span>
                    <span className={preview.success ? 'text-green-600' : 'text-red-500'}>
                      {preview.success ? (preview.value === '' ? '<empty string>' : preview.value) : preview.error}
                    </span>
                  </div>
                )}
              </div>
            );
          })}
          <div className="flex items-center gap-3">
            <button
              type="button"
              className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded border border-border px-3 py-1 hover:bg-surface-hover"
              onClick={() => add()}
            >
              <Plus size={13} /> Add Extraction Rule
            </button>
            <span className="text-content-muted">Rules are automatically executed on every request completion.</span>
          </div>
        </>
      )}
    </div>
  );
}
