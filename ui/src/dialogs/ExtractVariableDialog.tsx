import { Variable } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ExecutionResponse, SavedRequest } from '../api/types';
import { newId } from '../formats/responseExamples';
import { extractChainValue, getChainingRules, hasActiveEnvironment, NO_ACTIVE_ENVIRONMENT, setChainingRules, type ChainingRule } from '../send/chaining';
import { saveActiveSettings } from '../send/settingsSave';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { followName, PATH_PLACEHOLDER, topLevelKeys } from '../send/toolsLogic';
import { DialogForm, DialogFrame, DialogHeader, FormButtons, inputCls } from './DialogFrame';

export interface ExtractVariableDialogProps {
  isOpen: boolean;
  onClose: () => void;
  request: SavedRequest | null | undefined;
  response: ExecutionResponse | null | undefined;
}

const PATH_LABEL: Record<string, string> = { json_body: 'JSON Property Path', header: 'Header Name', regex: 'Regex Pattern' };

export function ExtractVariableDialog({ isOpen, onClose, request, response }: ExtractVariableDialogProps) {
  const [source, setSource] = useState('json_body');
  const [path, setPath] = useState('');
  const [name, setName] = useState('');
  const [scope, setScope] = useState('environment');
  const [keepRule, setKeepRule] = useState(true);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const keys = useMemo(() => topLevelKeys(response?.body), [response]);
  const lastPath = useRef('');

  useEffect(() => {
    if (!isOpen || !response) return;
    const first = topLevelKeys(response.body)[0] ?? '';
    setPath(first);
    setName(first);
    lastPath.current = first;
    setError(null);
  }, [isOpen, response]);

  const preview = useMemo(() => {
    if (!response) return null;
    const trial: ChainingRule = { id: 'temp', enabled: true, variable_name: name, source, property_path: path, target_scope: scope };
    return extractChainValue(response, trial);
  }, [response, name, source, path, scope]);

  if (!isOpen || !request || !response || !preview) return null;

  const changePath = (next: string) => {
    const previous = lastPath.current;
    setName((cur) => followName(cur, previous, next));
    lastPath.current = next;
    setPath(next);
  };

  const apply = async () => {
    if (applying || name.trim() === '') return;
    if (!preview.success) {
      setError('Cannot extract variable: ' + (preview.error || 'Unknown error'));
      return;
    }
    if (scope !== 'globals' && !hasActiveEnvironment()) {
      setError(NO_ACTIVE_ENVIRONMENT);
      return;
    }
    setApplying(true);
    setError(null);
    try {
      const key = name.trim();
      const env = useEnvironmentStore.getState();
      if (scope === 'globals') env.updateGlobalVariable(key, preview.value);
      else await env.updateVariable(key, preview.value);
      if (keepRule) {
        const rule: ChainingRule = { id: newId(), enabled: true, variable_name: key, source, property_path: path.trim(), target_scope: scope };
        await saveActiveSettings(setChainingRules(request.settings, [...getChainingRules(request.settings), rule]));
      }
      onClose();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Failed to apply variable');
    } finally {
      setApplying(false);
    }
  };

  return (
    <DialogFrame label="Extract Response to Variable" testId="dialog-extract-variable" className="w-[520px]" onClose={onClose}>
      <DialogForm className="flex flex-col gap-3 overflow-auto p-5 text-xs" onSubmit={() => void apply()}>
        <DialogHeader className="flex items-center gap-2" onClose={onClose}>
          <Variable size={18} className="text-brand" />
          <h2 className="flex-1 text-sm font-semibold">Extract Response to Variable</h2>
        </DialogHeader>
        {error && (
          <div className="rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-red-500" data-testid="extract-error">
            {error}
          </div>
        )}
        <label className="flex flex-col gap-1 font-medium">
          Extract Source
          <select className={inputCls} value={source} onChange={(e) => setSource(e.target.value)} data-testid="extract-source">
            <option value="json_body">JSON Body Property</option>
            <option value="header">Response Header</option>
            <option value="status_code">Status Code</option>
            <option value="regex">Regex Match on Body</option>
          </select>
        </label>
        {source !== 'status_code' && (
          <label className="flex flex-col gap-1 font-medium">
            {PATH_LABEL[source]}
            <input
              className={`${inputCls} font-mono`}
              placeholder={PATH_PLACEHOLDER[source]}
              value={path}
              onChange={(e) => changePath(e.target.value)}
              list={source === 'json_body' ? 'extract-keys' : undefined}
              data-testid="extract-path"
            />
            {source === 'json_body' && (
              <datalist id="extract-keys">
                {keys.map((k) => (
                  <option key={k} value={k} />
                ))}
              </datalist>
            )}
          </label>
        )}
        <div className="flex gap-2">
          <label className="flex flex-1 flex-col gap-1 font-medium">
            Target Variable Name
            <input
              className={`${inputCls} font-mono`}
              placeholder="e.g. auth_token"
              value={name}
              onChange={(e) => setName(e.target.value)}
              data-testid="extract-name"
            />
          </label>
          <label className="flex w-36 flex-col gap-1 font-medium">
            Scope
            <select className={inputCls} value={scope} onChange={(e) => setScope(e.target.value)} data-testid="extract-scope">
              <option value="environment">Environment</option>
              <option value="globals">Globals</option>
            </select>
          </label>
        </div>
        <div className="rounded border border-border bg-surface-elevated p-3">
          <div className="mb-1 text-content-muted">Extracted Value Preview</div>
          <pre
            className={`max-h-24 overflow-auto whitespace-pre-wrap break-all font-mono ${preview.success ? 'text-green-600' : 'text-red-500'}`}
            data-testid="extract-preview"
          >
            {preview.success ? (preview.value === '' ? '<empty string>' : preview.value) : preview.error || 'Enter a valid property path'}
          </pre>
        </div>
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={keepRule} onChange={(e) => setKeepRule(e.target.checked)} data-testid="extract-keep-rule" /> Also save as automatic
          chaining rule for future runs
        </label>
        <FormButtons
          onCancel={onClose}
          submitLabel="Extract Variable"
          busy={applying}
          busyLabel="Applying..."
          disabled={name.trim() === '' || !preview.success || applying}
          testId="extract-apply"
        />
      </DialogForm>
    </DialogFrame>
  );
}
