import { Code2, Copy, Loader2, Save, Send, Star, Terminal, Trash2, TriangleAlert } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import type { ExecutionResponse, SavedRequest } from '../api/types';
import { useCopied } from '../components/useCopied';
import { openDialog } from '../stores/DialogStore';
import { warmScriptRuntime } from '../scripting/scriptHost';
import { executeActiveTab } from '../send/pipeline';
import { UrlBar } from '../components/UrlBar';
import { getExamples } from '../formats/responseExamples';
import { isHistoryTabId, STORED_CHANGED_NOTICE, STORED_DELETED_NOTICE, useTabStore, type StoredNotice } from '../stores/TabStore';
import { memoOnFields } from './request/fieldMemo';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { BodyEditor } from './request/BodyEditor';
import {
  enabledRuleCount,
  entriesOf,
  hasBody,
  httpMethodChange,
  isWebSocketLayout,
  pastedCurlNotes,
  subTabLabels,
  urlChange,
  wsMethodChange,
  type Patch,
  type SubTab,
} from './request/editorLogic';
import { AuthPanel, KeyValueTable, ScriptsPanel, SettingsPanel } from './request/panels';
import { WebSocketPanel } from './request/WebSocketPanel';
import { ChainingPanel } from './request/ChainingPanel';
import { ExamplesPanel } from './request/ExamplesPanel';

// The code generators are loaded on first use (a pointer over the button starts it): the first
// screen has no need of them.
const snippetFlow = () => import('../send/snippetVariables');

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS', 'WS'];
const METHOD_COLOUR: Record<string, string> = {
  GET: 'text-http-get',
  POST: 'text-http-post',
  PUT: 'text-http-put',
  PATCH: 'text-http-patch',
  DELETE: 'text-http-delete',
};

const apply = (patch: Patch) => {
  const update = useTabStore.getState().updateActiveField;
  for (const [f, v] of patch) update(f, v);
};

// Read when a button is pressed, so the rows that hold it need not draw again on every edit.
const activeRequest = () => {
  const s = useTabStore.getState();
  return s.tabs.find((t) => t.id === s.activeTabId)?.request;
};

// A history tab is a copy: until it is saved, nothing in it acts on the request it came from.
const isBlank = (s: string | null | undefined) => !s || s.trim() === '';

const savedRequestId = (tabId: string, request: SavedRequest) => (isHistoryTabId(tabId) ? '' : request.id);

export function RequestEditor() {
  const tab = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  const [subTab, setSubTab] = useState<SubTab>('params');
  const lastId = useRef<string | undefined>(undefined);
  const request = tab?.request;
  const pasted = usePastedCommand(tab?.id);

  // Compile the script interpreter early for a request that has (or is given) a script, so its
  // first send does not wait for it; a page without scripts never holds the interpreter.
  const wantsScripts = !isBlank(request?.pre_request_script) || !isBlank(request?.test_script) || subTab === 'pre-request' || subTab === 'tests';
  useEffect(() => {
    if (wantsScripts) warmScriptRuntime().catch((err: unknown) => console.error('Script runtime failed to load:', err));
  }, [wantsScripts, tab?.id]);

  // A request with a body and no parameters opens on its body.
  useEffect(() => {
    if (!request) return;
    const key = request.id || tab?.id;
    if (lastId.current === key) return;
    lastId.current = key;
    if (hasBody(request) && entriesOf(request.params).length === 0) setSubTab((cur) => (cur === 'params' ? 'body' : cur));
  }, [request, tab?.id]);

  if (!tab || !request || tab.type === 'collection') {
    return (
      <div className="flex h-full items-center justify-center text-sm text-content-muted" data-testid="request-editor">
        No active tab. Open or create a request.
      </div>
    );
  }

  const ws = isWebSocketLayout(request);
  return (
    <div className="flex h-full flex-col" data-testid="request-editor">
      <NameRow request={request} savedId={savedRequestId(tab.id, request)} tools={!ws} onSubTab={setSubTab} />
      {tab.storedNotice && <StoredNoticeStrip notice={tab.storedNotice} />}
      {ws ? (
        <WebSocketPanel
          request={request}
          onUrlChange={(t) => {
            const patch = urlChange(t, request.method);
            pasted.record(patch);
            apply(patch);
          }}
          onMethodChange={(m) => apply(wsMethodChange(m, request.url))}
          onSave={() => void useTabStore.getState().saveActiveTab()}
        />
      ) : (
        <HttpLayout
          tabId={tab.id}
          textKey={tab.editorKey ?? tab.id}
          request={request}
          response={tab.response}
          executing={tab.isExecuting === true}
          subTab={subTab}
          setSubTab={setSubTab}
          pasted={pasted}
        />
      )}
    </div>
  );
}

function StoredNoticeStrip({ notice }: { notice: StoredNotice }) {
  return (
    <div
      className="flex items-center gap-2 border-b border-amber-500/40 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-700 dark:text-amber-300"
      role="status"
      data-testid="stored-notice"
    >
      <TriangleAlert size={14} className="shrink-0" />
      <span className="flex-1">{notice === 'deleted' ? STORED_DELETED_NOTICE : STORED_CHANGED_NOTICE}</span>
      {notice === 'deleted' && (
        <button
          type="button"
          className="shrink-0 rounded border border-amber-500/50 px-2 py-0.5 font-semibold hover:bg-amber-500/20"
          onClick={() => void useTabStore.getState().saveActiveTab(true)}
        >
          Save As
        </button>
      )}
    </div>
  );
}

type NameRowProps = { request: Pick<SavedRequest, 'name' | 'is_favorite' | 'settings'>; savedId: string; tools: boolean; onSubTab: (t: SubTab) => void };

const NameRow = memoOnFields(
  function NameRow({ request, savedId, tools, onSubTab }: NameRowProps) {
    const rules = enabledRuleCount(request.settings);
    const examples = getExamples(request.settings).length;
    const [curlCopied, copyCurl] = useCopied();
    const [curlNote, setCurlNote] = useState('Copied');
    const remove = () => {
      if (!window.confirm(`Are you sure you want to delete request "${request.name}"?`)) return;
      useTabStore.getState().closeRequestTabs(savedId);
      void useWorkspaceStore.getState().deleteRequest(savedId);
    };
    return (
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        <input
          className="min-w-32 flex-1 bg-transparent text-sm font-semibold outline-none"
          placeholder="Request Name"
          value={request.name}
          data-testid="request-name"
          onChange={(e) => {
            useTabStore.getState().updateActiveField('name', e.target.value);
            if (savedId) useTabStore.getState().syncRenamedRequest(savedId, e.target.value);
          }}
          onBlur={(e) => {
            if (savedId && e.target.value.trim() !== '') void useWorkspaceStore.getState().renameRequest(savedId, e.target.value.trim());
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
        />
        {savedId && (
          <button
            type="button"
            title={request.is_favorite ? 'Unfavorite request' : 'Favorite request'}
            onClick={async () => {
              await useWorkspaceStore.getState().toggleFavoriteRequest(savedId);
              useTabStore.getState().syncFavoriteRequest(savedId, !request.is_favorite);
            }}
          >
            <Star size={14} className={request.is_favorite ? 'fill-amber-400 text-amber-400' : 'text-content-muted'} />
          </button>
        )}
        {tools && (
          <>
            <button
              type="button"
              className="flex items-center gap-1 rounded px-2 py-1 text-xs hover:bg-surface-hover"
              title="Copy request as cURL"
              data-testid="copy-curl"
              onPointerEnter={() => void snippetFlow()}
              onFocus={() => void snippetFlow()}
              onClick={async () => {
                const r = activeRequest();
                if (!r) return;
                const { curlToCopy, SECRET_COPIED } = await snippetFlow();
                const c = curlToCopy(r);
                copyCurl(c.code);
                setCurlNote(c.hasSecret ? SECRET_COPIED : 'Copied');
              }}
            >
              <Terminal size={12} /> {curlCopied ? curlNote : 'cURL'}
            </button>
            <button
              type="button"
              className="flex items-center gap-1 rounded px-2 py-1 text-xs hover:bg-surface-hover"
              title="Generate Code Snippet"
              data-testid="open-code"
              onClick={() => openDialog({ name: 'codeSnippet' })}
            >
              <Code2 size={12} /> Code
            </button>
            <button
              type="button"
              className="rounded px-2 py-1 text-xs hover:bg-surface-hover"
              title="Visual Request Chaining (extract response into variables)"
              onClick={() => onSubTab('chaining')}
            >
              {'Chaining' + (rules > 0 ? ` (${rules})` : '')}
            </button>
            <button
              type="button"
              className="rounded px-2 py-1 text-xs hover:bg-surface-hover"
              title="View and manage response examples"
              onClick={() => onSubTab('examples')}
            >
              {'Examples ' + (examples > 0 ? `(${examples})` : '')}
            </button>
          </>
        )}
        {savedId && (
          <button
            type="button"
            className="flex items-center gap-1 rounded px-2 py-1 text-xs text-red-500 hover:bg-surface-hover"
            title="Delete this request"
            onClick={remove}
          >
            <Trash2 size={12} /> Delete
          </button>
        )}
      </div>
    );
  },
  ['name', 'is_favorite', 'settings'],
);

/** What a pasted command replaced, kept by the editor so that one step brings it back. */
interface PastedCommand {
  undo: { tabId: string; before: Patch } | null;
  record: (patch: Patch) => void;
  clear: () => void;
}

function usePastedCommand(tabId: string | undefined): PastedCommand {
  const [undo, setUndo] = useState<{ tabId: string; before: Patch } | null>(null);
  return {
    undo,
    record: (patch) => {
      const r = activeRequest();
      if (!tabId || !r || !patch.some(([f]) => f === 'auth')) return;
      const before: Patch = (['method', 'url', 'headers', 'body', 'body_type', 'auth'] as const).map((f) => [f, r[f]]);
      // Typing a command by hand replaces on each key: the request from before the first one is kept.
      setUndo((cur) => (cur && cur.tabId === tabId ? cur : { tabId, before }));
    },
    clear: () => setUndo(null),
  };
}

function HttpLayout({
  tabId,
  textKey,
  request,
  response,
  executing,
  subTab,
  setSubTab,
  pasted,
}: {
  tabId: string;
  textKey: string;
  request: SavedRequest;
  response: ExecutionResponse | null | undefined;
  executing: boolean;
  subTab: SubTab;
  setSubTab: (t: SubTab) => void;
  pasted: PastedCommand;
}) {
  // What the last pasted command could not bring along, shown while its URL stands.
  const [pasteNotes, setPasteNotes] = useState<{ url: string; notes: string[] }>({ url: '', notes: [] });
  const onUrl = (t: string) => {
    const patch = urlChange(t, request.method);
    pasted.record(patch);
    const notes = pastedCurlNotes(t);
    const url = patch.find(([f]) => f === 'url')?.[1];
    // Typing leaves an empty note list as it is, so a keystroke sets no state here.
    if (notes.length > 0 || pasteNotes.notes.length > 0) setPasteNotes({ url: typeof url === 'string' ? url : '', notes });
    apply(patch);
  };
  const pasteUndo = pasted.undo;
  const notes = pasteNotes.notes.length > 0 && pasteNotes.url === request.url ? pasteNotes.notes : [];
  return (
    <>
      <div className="url-row px-3 py-2">
        <MethodSelect method={request.method} />
        <UrlBar spread url={request.url} onChange={onUrl} placeholder="Paste URL or cURL command..." disabled={executing} />
        <SendActions executing={executing} canSend={request.url !== ''} />
      </div>
      {pasteUndo && pasteUndo.tabId === tabId && (
        <div
          className="mx-3 mb-2 flex items-center gap-3 rounded border border-brand/40 bg-brand/10 px-3 py-1.5 text-xs"
          data-testid="curl-paste-undo"
          role="status"
        >
          <span className="flex-1">Request replaced by the pasted cURL command.</span>
          <button
            type="button"
            className="rounded border border-border px-2 py-0.5 font-semibold"
            onClick={() => {
              if (useTabStore.getState().activeTabId === pasteUndo.tabId) apply(pasteUndo.before);
              pasted.clear();
              setPasteNotes({ url: '', notes: [] });
            }}
          >
            Undo
          </button>
          <button type="button" title="Dismiss" onClick={pasted.clear}>
            ×
          </button>
        </div>
      )}
      {notes.length > 0 && (
        <ul
          className="mx-3 mb-2 rounded border border-amber-500/40 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-600 dark:text-amber-400"
          data-testid="curl-paste-notes"
          role="status"
        >
          {notes.map((n) => (
            <li key={n}>{n}</li>
          ))}
        </ul>
      )}
      <SubTabs request={request} subTab={subTab} setSubTab={setSubTab} />
      <SubTabBody
        tabId={tabId}
        textKey={textKey}
        request={request}
        response={subTab === 'chaining' ? response : undefined}
        subTab={subTab}
        setSubTab={setSubTab}
      />
    </>
  );
}

// The sub-tab's panel is drawn again only when what it shows changes, not when a send starts
// or ends (only the chaining panel reads the answer).
const SubTabBody = memo(function SubTabBody({
  tabId,
  textKey,
  request,
  response,
  subTab,
  setSubTab,
}: {
  tabId: string;
  textKey: string;
  request: SavedRequest;
  response: ExecutionResponse | null | undefined;
  subTab: SubTab;
  setSubTab: (t: SubTab) => void;
}) {
  return (
    <div className="min-h-0 flex-1 overflow-auto">
      {subTab === 'params' && <KeyValueTable key={tabId} request={request} field="params" />}
      {subTab === 'headers' && <KeyValueTable key={tabId} request={request} field="headers" />}
      {subTab === 'body' && <BodyEditor request={request} textKey={textKey} />}
      {subTab === 'auth' && <AuthPanel request={request} />}
      {(subTab === 'pre-request' || subTab === 'tests') && <ScriptsPanel request={request} textKey={textKey} kind={subTab} onSwitch={setSubTab} />}
      {subTab === 'chaining' && <ChainingPanel request={request} response={response} />}
      {subTab === 'examples' && <ExamplesPanel request={request} />}
      {subTab === 'settings' && <SettingsPanel request={request} />}
    </div>
  );
});

type LabelFields = Parameters<typeof subTabLabels>[0];

const SubTabs = memoOnFields(
  function SubTabs({ request, subTab, setSubTab }: { request: LabelFields; subTab: SubTab; setSubTab: (t: SubTab) => void }) {
    const tabs = subTabLabels(request);
    return (
      <div className="flex flex-wrap gap-x-1 border-b border-border px-3 text-xs" role="tablist">
        {tabs.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.id}
            data-testid={`subtab-${t.id}`}
            aria-selected={subTab === t.id}
            onClick={() => setSubTab(t.id)}
            className={`whitespace-nowrap border-b-2 px-2 py-2 ${subTab === t.id ? 'border-brand text-content-primary' : 'border-transparent text-content-secondary'}`}
          >
            {t.label}
          </button>
        ))}
      </div>
    );
  },
  ['params', 'headers', 'body_type', 'body', 'auth', 'pre_request_script', 'test_script', 'settings'],
);

// The method and the buttons beside the URL hold still while the URL is typed.
const MethodSelect = memo(function MethodSelect({ method }: { method: string }) {
  return (
    <select
      className={`url-row-method rounded border border-border bg-surface-input px-2 py-2 text-xs font-bold ${METHOD_COLOUR[method] ?? 'text-content-muted'}`}
      value={method}
      onChange={(e) => apply(httpMethodChange(e.target.value, activeRequest()?.url ?? ''))}
      data-testid="method-select"
    >
      {METHODS.map((m) => (
        <option key={m} value={m} className={METHOD_COLOUR[m] ?? 'text-content-muted'}>
          {m}
        </option>
      ))}
    </select>
  );
});

const SendActions = memo(function SendActions({ executing, canSend }: { executing: boolean; canSend: boolean }) {
  return (
    <div className="url-row-actions flex gap-2">
      <button
        type="button"
        data-testid="send-button"
        disabled={executing || !canSend}
        onClick={() => void executeActiveTab()}
        className="flex items-center gap-1 rounded bg-brand px-4 py-2 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
      >
        {executing ? <Loader2 size={14} className="animate-spin" /> : <Send size={14} />}
        Send
      </button>
      <button
        type="button"
        data-testid="save-button"
        title="Save Request (Cmd+S)"
        onClick={() => void useTabStore.getState().saveActiveTab()}
        className="flex items-center gap-1 rounded border border-border px-3 py-2 text-xs"
      >
        <Save size={14} /> Save
      </button>
      <button
        type="button"
        title="Save As... (Cmd+Shift+S)"
        onClick={() => void useTabStore.getState().saveActiveTab(true)}
        className="rounded border border-border px-2 py-2 text-xs"
      >
        <Copy size={14} />
      </button>
    </div>
  );
});
