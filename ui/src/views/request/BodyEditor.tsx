import { Check, ChevronDown, Plus, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { SavedRequest } from '../../api/types';
import { useTabStore } from '../../stores/TabStore';
import {
  BODY_KINDS,
  chooseKind,
  currentRawFormat,
  emptyField,
  rawBodyFormats,
  readBinary,
  readFields,
  readFileAsDataUrl,
  readGraphql,
  reformatJson,
  shownGraphqlVariables,
  withContentType,
  writeGraphql,
  type FormDataItem,
} from './bodyLogic';
import type { Patch } from './editorLogic';
import { CodeEditor, tabModelPath } from '../../components/CodeEditor';
import { memoOnFields } from './fieldMemo';

type BodyFields = Pick<SavedRequest, 'body' | 'body_type' | 'headers'>;

const activeTab = () => {
  const s = useTabStore.getState();
  return s.tabs.find((t) => t.id === s.activeTabId);
};

const apply = (patch: Patch) => {
  const update = useTabStore.getState().updateActiveField;
  for (const [f, v] of patch) update(f, v);
};

// The engine sends no body with exactly these methods.
const BODYLESS = new Set(['GET', 'HEAD']);

function choose(kind: string) {
  const tab = activeTab();
  const r = tab?.request;
  if (!r) return;
  const chosen = chooseKind(kind, r.body ?? '', r.headers, r.body_type, tab.bodyDrafts);
  useTabStore.getState().setActiveDrafts({ bodyDrafts: chosen.drafts });
  apply(chosen.patch);
}

function BodyPanel({ request, textKey }: { request: BodyFields & Pick<SavedRequest, 'method'>; textKey: string }) {
  const kind = request.body_type === 'json' ? 'raw' : request.body_type || 'none';
  const unsent = kind !== 'none' && (request.body ?? '').trim() !== '' && BODYLESS.has(request.method);
  return (
    <div className="flex h-full flex-col gap-3 p-3" data-testid="body-editor">
      <div className="flex flex-wrap items-center gap-4 text-xs" role="radiogroup">
        {BODY_KINDS.map((k) => (
          <label key={k} className="flex cursor-pointer items-center gap-1">
            <input type="radio" name="body-kind" value={k} checked={kind === k} onChange={() => choose(k)} />
            {k}
          </label>
        ))}
        {unsent && (
          <span
            className="rounded border border-amber-500/40 bg-amber-500/10 px-2 py-0.5 text-amber-600 dark:text-amber-400"
            data-testid="body-not-sent"
            role="status"
          >
            {`not sent with ${request.method}`}
          </span>
        )}
      </div>
      <div className="min-h-0 flex-1">
        {kind === 'none' && (
          <div className="p-4 text-xs text-content-muted">
            This request does not have a body. Select raw, form-data, or x-www-form-urlencoded above to configure payload.
          </div>
        )}
        {(kind === 'form-data' || kind === 'x-www-form-urlencoded') && <FormFields request={request} withFiles={kind === 'form-data'} />}
        {kind === 'raw' && <RawBody request={request} textKey={textKey} />}
        {kind === 'binary' && <BinaryPicker request={request} />}
        {kind === 'GraphQL' && <GraphqlBody body={request.body ?? ''} textKey={textKey} />}
      </div>
    </div>
  );
}

function FormFields({ request, withFiles }: { request: BodyFields; withFiles: boolean }) {
  const items = readFields(request.body ?? '');
  const write = (next: FormDataItem[]) => useTabStore.getState().updateActiveField('body', JSON.stringify(next));
  const change = (i: number, patch: Partial<FormDataItem>) => write(items.map((it, j) => (j === i ? { ...it, ...patch } : it)));
  return (
    <div className="flex flex-col gap-2" data-testid="form-fields">
      <div className="flex items-center justify-between text-xs">
        <span className="font-semibold">Fields</span>
        <button type="button" className="flex items-center gap-1 text-brand" onClick={() => write([...items, emptyField()])}>
          <Plus size={12} /> Add Field
        </button>
      </div>
      {items.length === 0 && <div className="text-xs text-content-muted">No form fields. Click + Add Field.</div>}
      {items.map((it, i) => (
        <div key={i} className="flex items-center gap-2" data-testid="form-field">
          <input type="checkbox" checked={it.enabled === true} onChange={(e) => change(i, { enabled: e.target.checked })} />
          <input
            className="min-w-0 flex-1 rounded border border-border bg-surface-input px-2 py-1 font-mono text-xs"
            placeholder="Key"
            value={it.key ?? ''}
            onChange={(e) => change(i, { key: e.target.value })}
          />
          {withFiles && (
            <select
              className="rounded border border-border bg-surface-input px-1 py-1 text-xs"
              value={it.type === 'file' ? 'file' : 'text'}
              onChange={(e) => change(i, { type: e.target.value })}
            >
              <option value="text">Text</option>
              <option value="file">File</option>
            </select>
          )}
          {withFiles && it.type === 'file' ? (
            <label className="min-w-0 flex-1 cursor-pointer truncate rounded border border-dashed border-border px-2 py-1 text-xs">
              {it.filename || 'Select File...'}
              <input
                type="file"
                className="hidden"
                data-testid="form-file-input"
                onChange={async (e) => {
                  const file = e.target.files?.[0];
                  if (!file) return;
                  try {
                    const url = await readFileAsDataUrl(file);
                    const comma = url.indexOf(',');
                    const fresh = readFields(useTabStore.getState().tabs.find((t) => t.id === useTabStore.getState().activeTabId)?.request?.body ?? '');
                    write(
                      fresh.map((x, j) => (j === i ? { ...x, filename: file.name, file_data: comma >= 0 ? url.slice(comma + 1) : '', value: file.name } : x)),
                    );
                  } catch {
                    // an unreadable file leaves the body as it was
                  }
                }}
              />
            </label>
          ) : (
            <input
              className="min-w-0 flex-1 rounded border border-border bg-surface-input px-2 py-1 font-mono text-xs"
              placeholder="Value"
              value={it.value ?? ''}
              onChange={(e) => change(i, { value: e.target.value })}
            />
          )}
          <button type="button" title="Remove field" onClick={() => write(items.filter((_, j) => j !== i))}>
            <Trash2 size={13} />
          </button>
        </div>
      ))}
    </div>
  );
}

function RawBody({ request, textKey }: { request: BodyFields; textKey: string }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [message, setMessage] = useState('');
  const menuRef = useRef<HTMLDivElement>(null);
  const format = currentRawFormat(request.headers);
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menuOpen]);
  useEffect(() => {
    if (!message) return;
    const t = setTimeout(() => setMessage(''), 3500);
    return () => clearTimeout(t);
  }, [message]);
  const tool = (mode: 'pretty' | 'minify') => {
    const r = reformatJson(request.body ?? '', mode);
    if (r.error) setMessage(r.error);
    else if (r.body !== undefined) useTabStore.getState().updateActiveField('body', r.body);
  };
  return (
    <div className="flex h-full flex-col gap-2">
      <div className="flex items-center gap-2 text-xs">
        <div className="relative" ref={menuRef}>
          <button
            type="button"
            data-testid="raw-format"
            className="flex items-center gap-1 rounded border border-border px-2 py-1"
            onClick={() => setMenuOpen((o) => !o)}
          >
            {format.format} <ChevronDown size={12} />
          </button>
          {menuOpen && (
            <div className="absolute left-0 top-full z-40 mt-1 w-36 rounded border border-border bg-surface shadow-lg">
              {rawBodyFormats.map((f) => (
                <button
                  type="button"
                  key={f.format}
                  className="flex w-full items-center justify-between px-2 py-1 text-left hover:bg-surface-hover"
                  onClick={() => {
                    apply([
                      ['headers', withContentType(request.headers, f.mime)],
                      ['body_type', 'raw'],
                    ]);
                    setMenuOpen(false);
                  }}
                >
                  {f.format}
                  {f.format === format.format && <Check size={12} />}
                </button>
              ))}
            </div>
          )}
        </div>
        {format.format === 'JSON' && (
          <>
            <button type="button" title="Beautify JSON" className="rounded border border-border px-2 py-1" onClick={() => tool('pretty')}>
              Prettify
            </button>
            <button type="button" title="Minify JSON" className="rounded border border-border px-2 py-1" onClick={() => tool('minify')}>
              Minify
            </button>
          </>
        )}
      </div>
      {message && (
        <div className="text-xs text-red-500" data-testid="json-tool-message">
          {message}
        </div>
      )}
      <div className="min-h-[260px] flex-1 rounded border border-border">
        <CodeEditor
          testId="raw-body-editor"
          value={request.body ?? ''}
          language={format.language}
          withVariables
          modelPath={tabModelPath({ id: textKey }, 'body')}
          onChange={(v) => useTabStore.getState().updateActiveField('body', v)}
        />
      </div>
    </div>
  );
}

function BinaryPicker({ request }: { request: BodyFields }) {
  const body = request.body ?? '';
  const file = readBinary(body);
  return (
    <div className="flex flex-col gap-2 text-xs" data-testid="binary-body">
      <div>Select a file to send in the body</div>
      <div className="text-content-muted">The file will be sent as binary data in the request payload</div>
      <label className="w-fit cursor-pointer rounded border border-border px-3 py-1">
        Select File
        <input
          type="file"
          className="hidden"
          data-testid="binary-file-input"
          onChange={async (e) => {
            const f = e.target.files?.[0];
            if (!f) return;
            try {
              const data = await readFileAsDataUrl(f);
              const patch: Patch = [['body', JSON.stringify({ name: f.name, size: f.size, type: f.type, data })]];
              if (f.type) patch.push(['headers', withContentType(request.headers, f.type)]);
              apply(patch);
            } catch {
              // an unreadable file leaves the body as it was
            }
          }}
        />
      </label>
      {body !== '' && (
        <div className="flex items-center gap-2">
          <span data-testid="binary-name">{file ? `${file.name} (${Math.round((Number(file.size) || 0) / 1024)} KB)` : body}</span>
          <button type="button" title="Remove file" onClick={() => useTabStore.getState().updateActiveField('body', '')}>
            <X size={13} />
          </button>
        </div>
      )}
    </div>
  );
}

function GraphqlBody({ body, textKey }: { body: string; textKey: string }) {
  const query = readGraphql(body).query;
  const variables = shownGraphqlVariables(body, activeTab()?.graphqlTyped);
  // Both editors write from what the tab holds at that moment, and keep the variables as typed.
  const write = (q: string | undefined, v: string | undefined) => {
    const current = activeTab()?.request?.body ?? '';
    const nextQuery = q ?? readGraphql(current).query;
    const nextVariables = v ?? shownGraphqlVariables(current, activeTab()?.graphqlTyped);
    const next = writeGraphql(nextQuery, nextVariables);
    useTabStore.getState().setActiveDrafts({ graphqlTyped: { body: next, variables: nextVariables } });
    useTabStore.getState().updateActiveField('body', next);
  };
  return (
    <div className="flex h-full flex-col gap-2 text-xs">
      <div className="font-semibold">Query</div>
      <div className="min-h-[200px] flex-[2] rounded border border-border">
        <CodeEditor
          testId="graphql-query"
          value={query}
          language="graphql"
          withVariables
          modelPath={tabModelPath({ id: textKey }, 'graphql-query')}
          onChange={(q) => write(q, undefined)}
        />
      </div>
      <div className="font-semibold">
        GraphQL Variables <span className="font-normal text-content-muted">(JSON format)</span>
      </div>
      <div className="min-h-[120px] flex-1 rounded border border-border">
        <CodeEditor
          testId="graphql-variables"
          small
          value={variables}
          language="json"
          withVariables
          modelPath={tabModelPath({ id: textKey }, 'graphql-variables')}
          onChange={(v) => write(undefined, v)}
        />
      </div>
    </div>
  );
}

export const BodyEditor = memoOnFields(BodyPanel, ['body', 'body_type', 'headers', 'method']);
