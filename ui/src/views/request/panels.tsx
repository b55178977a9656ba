import { Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import type { SavedRequest } from '../../api/types';
import { VariableInput } from '../../components/VariableInput';
import { preRequestSnippets, testSnippets } from '../../scripting/snippets';
import { useTabStore } from '../../stores/TabStore';
import { appendSnippet, hasOwnSettings, kvRows, kvText, parseObject, resetSettings, setSetting, type KvRow, type SubTab } from './editorLogic';
import { CodeEditor, tabModelPath } from '../../components/CodeEditor';
import { memoOnFields } from './fieldMemo';

const update = (field: string, value: unknown) => useTabStore.getState().updateActiveField(field, value);

function KeyValuePanel({ request, field }: { request: Pick<SavedRequest, 'params' | 'headers'>; field: 'params' | 'headers' }) {
  const text = request[field];
  const isParams = field === 'params';
  // The drawn rows live here; they are rebuilt only when the stored text changes from elsewhere.
  const [drawn, setDrawn] = useState(() => ({ text, rows: kvRows.fromText(text, isParams) }));
  // Only one row may lack a name; pressing add while it is there says so instead of doing nothing.
  const [addNote, setAddNote] = useState(false);
  let rows = drawn.rows;
  if (drawn.text !== text) {
    rows = kvRows.fromText(text, isParams);
    setDrawn({ text, rows });
    setAddNote(false);
  }
  const edit = (next: KvRow[]) => {
    const written = kvText(next, isParams);
    setAddNote(false);
    setDrawn({ text: written, rows: next });
    update(field, written);
  };
  const add = () => {
    if (rows.some((r) => r.key === '')) setAddNote(true);
    else edit(kvRows.add(rows));
  };
  return (
    <div className="flex flex-col gap-2 p-3" data-testid={`${field}-table`}>
      <div className="flex items-center justify-between text-xs">
        <span className="font-semibold">{isParams ? 'Query Parameters' : 'Headers'}</span>
        <button type="button" className="flex items-center gap-1 text-brand" onClick={add}>
          <Plus size={12} />
          {isParams ? ' Add Param' : ' Add Header'}
        </button>
      </div>
      {addNote && (
        <div role="status" className="text-[11px] text-amber-600 dark:text-amber-400" data-testid="kv-add-note">
          {isParams
            ? 'Name the row that has no key first: only one row can be without one.'
            : 'Name the row that has no header name first: only one row can be without one.'}
        </div>
      )}
      {rows.length === 0 && <div className="text-xs text-content-muted">{isParams ? 'No query parameters.' : 'No custom headers.'}</div>}
      {rows.map((r) => (
        <div key={r.id} className="flex items-center gap-2" data-testid="kv-row">
          <VariableInput value={r.key} placeholder={isParams ? 'Key' : 'Header Name'} onValueChange={(nk) => edit(kvRows.rename(rows, r.id, nk))} />
          <VariableInput value={r.value} placeholder="Value" onValueChange={(nv) => edit(kvRows.setValue(rows, r.id, nv))} />
          {!isParams && !r.stored && r.key !== '' && (
            <span
              className="shrink-0 text-[10px] text-amber-600 dark:text-amber-400"
              data-testid="kv-row-unsent"
              title="A header name is sent once: the first row with it is the one sent and saved"
            >
              repeated: not sent
            </span>
          )}
          <button type="button" title="Remove" onClick={() => edit(kvRows.remove(rows, r.id))}>
            <Trash2 size={13} />
          </button>
        </div>
      ))}
    </div>
  );
}

const fieldCls = 'w-full rounded border border-border bg-surface-input px-2 py-1 font-mono text-xs outline-none focus:border-brand';

function AuthFields({ request }: { request: Pick<SavedRequest, 'auth'> }) {
  const auth = parseObject(request.auth);
  const type = typeof auth.type === 'string' && auth.type ? auth.type : 'none';
  const str = (k: string) => (typeof auth[k] === 'string' ? (auth[k] as string) : auth[k] === undefined || auth[k] === null ? '' : String(auth[k]));
  const set = (k: string, v: string) => update('auth', JSON.stringify({ ...auth, [k]: v }));
  return (
    <div className="flex max-w-lg flex-col gap-3 p-3 text-xs" data-testid="auth-panel">
      <label className="flex flex-col gap-1">
        Auth Type
        <select className={fieldCls} value={type} onChange={(e) => set('type', e.target.value)} data-testid="auth-type">
          <option value="none">No Auth</option>
          <option value="bearer">Bearer Token</option>
          <option value="basic">Basic Auth</option>
          <option value="apikey">API Key</option>
        </select>
      </label>
      {type === 'bearer' && (
        <label className="flex flex-col gap-1">
          Token
          <input
            type="password"
            className={fieldCls}
            placeholder="Bearer token string or {{token}}"
            value={str('token')}
            onChange={(e) => set('token', e.target.value)}
          />
        </label>
      )}
      {type === 'basic' && (
        <>
          <label className="flex flex-col gap-1">
            Username
            <input className={fieldCls} value={str('username')} onChange={(e) => set('username', e.target.value)} />
          </label>
          <label className="flex flex-col gap-1">
            Password
            <input type="password" className={fieldCls} value={str('password')} onChange={(e) => set('password', e.target.value)} />
          </label>
        </>
      )}
      {type === 'apikey' && (
        <>
          <label className="flex flex-col gap-1">
            Key
            <input className={fieldCls} placeholder="e.g. X-API-Key" value={str('key')} onChange={(e) => set('key', e.target.value)} />
          </label>
          <label className="flex flex-col gap-1">
            Value
            <input className={fieldCls} placeholder="API key value or {{api_key}}" value={str('value')} onChange={(e) => set('value', e.target.value)} />
          </label>
          <label className="flex flex-col gap-1">
            Add To
            <select className={fieldCls} value={str('add_to') || 'header'} onChange={(e) => set('add_to', e.target.value)}>
              <option value="header">Header</option>
              <option value="query">Query Parameter</option>
            </select>
          </label>
        </>
      )}
    </div>
  );
}

function ScriptsFields({
  request,
  textKey,
  kind,
  onSwitch,
}: {
  request: Pick<SavedRequest, 'pre_request_script' | 'test_script'>;
  textKey: string;
  kind: 'pre-request' | 'tests';
  onSwitch: (t: SubTab) => void;
}) {
  const pre = kind === 'pre-request';
  const field = pre ? 'pre_request_script' : 'test_script';
  const script = (pre ? request.pre_request_script : request.test_script) ?? '';
  const snippets = pre ? preRequestSnippets : testSnippets;
  return (
    <div className="flex h-full gap-3 p-3 text-xs" data-testid={`${kind}-panel`}>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex items-center justify-between">
          <div>
            <span className="font-semibold">{pre ? 'Pre-request Script (JavaScript)' : 'Post-Response Test Script (JavaScript)'}</span>{' '}
            <span className="text-content-muted">{pre ? 'Runs before request' : 'Runs after response'}</span>
          </div>
          <button type="button" className="text-brand" onClick={() => onSwitch(pre ? 'tests' : 'pre-request')}>
            {pre ? 'Switch to Tests →' : '← Switch to Pre-request'}
          </button>
        </div>
        <div className="text-content-muted">{pre ? 'pm.environment.set() & pm.variables' : 'pm.test() & pm.expect()'}</div>
        <div className="min-h-[240px] flex-1 rounded border border-border">
          <CodeEditor
            testId={`${kind}-editor`}
            value={script}
            language="javascript"
            modelPath={tabModelPath({ id: textKey }, field)}
            onChange={(v) => update(field, v)}
          />
        </div>
      </div>
      <div className="flex w-56 shrink-0 flex-col gap-1">
        <div className="font-semibold">{pre ? 'Pre-request Snippets' : 'Test Snippets'}</div>
        <div className="text-content-muted">
          {pre ? 'Click a snippet to append it to your pre-request script:' : 'Click a snippet below to append it to your test script:'}
        </div>
        {snippets.map((s) => (
          <button
            type="button"
            key={s.name}
            className="rounded px-2 py-1 text-left text-brand hover:bg-surface-hover"
            onClick={() => update(field, appendSnippet(script, s.code))}
          >
            {s.name}
          </button>
        ))}
      </div>
    </div>
  );
}

const SWITCHES: { label: string; help: string; key: string; on: (v: unknown) => boolean }[] = [
  {
    label: 'Enable SSL certificate verification',
    help: 'When turned off, requests will not verify SSL/TLS certificates and allow self-signed or invalid certificates.',
    key: 'ssl_verification',
    on: (v) => v !== false,
  },
  { label: 'Automatically follow redirects', help: 'Follow 3xx HTTP redirect responses automatically.', key: 'follow_redirects', on: (v) => v !== false },
  {
    label: 'Follow Authorization header',
    help: 'Retain Authorization header when following redirects to the target host.',
    key: 'follow_auth_header',
    on: (v) => v === true,
  },
  {
    label: 'Follow original HTTP method',
    help: 'Redirect with the original HTTP method instead of changing to GET.',
    key: 'follow_original_method',
    on: (v) => v === true,
  },
];
const SWITCHES_AFTER: typeof SWITCHES = [
  {
    label: 'Encode URL automatically',
    help: 'Automatically percent-encode characters in URL query parameters and path.',
    key: 'encode_url_automatically',
    on: (v) => v !== false,
  },
  {
    label: 'Disable cookie jar',
    help: 'Prevent cookies received from this request from being stored in the active session cookie jar.',
    key: 'disable_cookie_jar',
    on: (v) => v === true,
  },
];

function SettingsFields({ request }: { request: Pick<SavedRequest, 'settings'> }) {
  const settings = parseObject(request.settings);
  const row = (s: (typeof SWITCHES)[number]) => {
    const on = s.on(settings[s.key]);
    return (
      <div key={s.key} className="flex items-center justify-between gap-4 border-b border-border py-2">
        <div>
          <div className="font-semibold">{s.label}</div>
          <div className="text-content-muted">{s.help}</div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label={s.label}
          onClick={() => update('settings', setSetting(request.settings, s.key, !on))}
          className={`h-5 w-9 shrink-0 rounded-full p-0.5 ${on ? 'bg-brand' : 'bg-border-strong'}`}
        >
          <span className={`block h-4 w-4 rounded-full bg-white transition-transform ${on ? 'translate-x-4' : ''}`} />
        </button>
      </div>
    );
  };
  const timeout = settings.timeout_ms;
  return (
    <div className="flex max-w-2xl flex-col p-3 text-xs" data-testid="settings-panel">
      <div className="flex items-center justify-between">
        <div>
          <div className="text-sm font-semibold">Request Settings</div>
          <div className="text-content-muted">Configure execution behavior for this specific request. Overrides global settings.</div>
        </div>
        {hasOwnSettings(request.settings) && (
          <button type="button" className="rounded border border-border px-2 py-1" onClick={() => update('settings', resetSettings(request.settings))}>
            Reset to Defaults
          </button>
        )}
      </div>
      {SWITCHES.map(row)}
      <div className="flex items-center justify-between gap-4 border-b border-border py-2">
        <div>
          <div className="font-semibold">Request timeout in ms</div>
          <div className="text-content-muted">Set how long the request will wait for a response before timing out (0 for default).</div>
        </div>
        <div className="flex items-center gap-1">
          <input
            type="number"
            min={0}
            step={500}
            placeholder="0"
            aria-label="Request timeout in ms"
            className="w-24 rounded border border-border bg-surface-input px-2 py-1"
            value={typeof timeout === 'number' ? timeout : ''}
            onChange={(e) =>
              update('settings', setSetting(request.settings, 'timeout_ms', e.target.value === '' ? 0 : Math.max(0, Number(e.target.value) || 0)))
            }
          />
          ms
        </div>
      </div>
      {SWITCHES_AFTER.map(row)}
    </div>
  );
}

export const KeyValueTable = memoOnFields(KeyValuePanel, ['params', 'headers']);
export const AuthPanel = memoOnFields(AuthFields, ['auth']);
export const ScriptsPanel = memoOnFields(ScriptsFields, ['pre_request_script', 'test_script']);
export const SettingsPanel = memoOnFields(SettingsFields, ['settings']);
