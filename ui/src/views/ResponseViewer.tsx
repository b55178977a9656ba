import { loader } from '@monaco-editor/react';
import { BookmarkPlus, Copy, FileQuestion, Loader2, Variable, WrapText } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { tooLargeText } from '../api/bigAnswer';
import type { ExecutionResponse } from '../api/types';
import { isBinaryAnswer, mediaTypeOf } from '../formats/binaryAnswer';
import { isEventStream, parseSseEvents } from '../formats/sse';
import { openDialog } from '../stores/DialogStore';
import { useTabStore, type TabState } from '../stores/TabStore';
import { CodeEditor } from '../components/CodeEditor';
import { RawBody } from './response/RawBody';
import { contentTypeOf, cookieExpires, headerLines, sizeKb, statusColour } from './response/responseLogic';
import { usePrettyBody } from './response/usePrettyBody';
import { SseView } from './response/SseView';

type View = 'body' | 'headers' | 'tests' | 'cookies' | 'sse';
type Mode = 'pretty' | 'raw' | 'preview';

const STATUS_CLS: Record<string, string> = {
  green: 'bg-green-500/15 text-green-600',
  blue: 'bg-blue-500/15 text-blue-500',
  amber: 'bg-amber-500/15 text-amber-600',
  red: 'bg-red-500/15 text-red-500',
};

export function ResponseViewer() {
  // Only what the viewer shows: an edit of the tab's request does not draw the answer again.
  const active = (s: TabState) => s.tabs.find((t) => t.id === s.activeTabId);
  const hasTab = useTabStore((s) => !!active(s));
  const tabResponse = useTabStore((s) => active(s)?.response);
  const isExecuting = useTabStore((s) => active(s)?.isExecuting);
  const tabError = useTabStore((s) => active(s)?.error);
  const tab = hasTab ? { response: tabResponse, isExecuting, error: tabError } : undefined;
  // View state belongs to the viewer, shared by all tabs.
  const [view, setView] = useState<View>('body');
  const [mode, setMode] = useState<Mode>('pretty');
  const [wrap, setWrap] = useState(true);
  const [filter, setFilter] = useState('');
  const [expanded, setExpanded] = useState<Record<number, boolean>>({});
  const lastSseBody = useRef<string | null>(null);

  const response = tab?.response ?? null;
  const contentType = useMemo(() => contentTypeOf(response?.headers), [response]);
  const stream = useMemo(() => !!response && isEventStream(contentType, response.body ?? ''), [response, contentType]);
  const events = useMemo(() => (stream && response?.body ? parseSseEvents(response.body) : []), [stream, response]);

  // The editor's code loads while the first send runs, not after its answer came.
  useEffect(() => {
    if (isExecuting) loader.init().catch(() => {});
  }, [isExecuting]);

  useEffect(() => {
    if (!response || !stream) return;
    if (lastSseBody.current !== response.body) {
      lastSseBody.current = response.body;
      setView('sse');
    }
  }, [response, stream]);

  if (!tab) return <Empty />;
  // Always in place under an answer and only shown while a send runs: putting it in and taking
  // it out again restyled the answer's editor twice a send.
  const spinner = (shown: boolean) => (
    <div
      className="absolute inset-0 z-30 flex-col items-center justify-center gap-2 bg-canvas text-sm text-content-muted"
      style={{ display: shown ? 'flex' : 'none' }}
      data-testid={shown ? 'response-executing' : undefined}
    >
      {shown && <Loader2 className="animate-spin" />}
      {shown && 'Executing request...'}
    </div>
  );
  if (tab.error && !tab.isExecuting) {
    return (
      <div className="p-4" data-testid="response-viewer">
        <div className="rounded border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-500" data-testid="response-error">
          {tab.error}
        </div>
      </div>
    );
  }
  if (!response || tab.error) {
    return tab.isExecuting ? (
      <div className="relative h-full" data-testid="response-viewer">
        {spinner(true)}
      </div>
    ) : (
      <Empty />
    );
  }

  const shownView: View =
    view === 'tests' && !response.test_results?.length
      ? 'body'
      : view === 'cookies' && !response.cookies?.length
        ? 'body'
        : view === 'sse' && !stream
          ? 'body'
          : view;
  // The answer stays mounted under the spinner, so its editor is not built again for each send.
  return (
    <div className="relative flex h-full flex-col" data-testid="response-viewer">
      {spinner(!!tab.isExecuting)}
      <StatusRow response={response} stream={stream} />
      <ViewStrip response={response} view={shownView} setView={setView} stream={stream} eventCount={events.length} />
      <div className="min-h-0 flex-1 overflow-hidden" style={{ contain: 'strict' }}>
        {shownView === 'body' && <BodyView response={response} contentType={contentType} mode={mode} setMode={setMode} wrap={wrap} setWrap={setWrap} />}
        {shownView === 'headers' && <HeadersView response={response} />}
        {shownView === 'tests' && <TestsView response={response} />}
        {shownView === 'cookies' && <CookiesView response={response} />}
        {shownView === 'sse' && <SseView events={events} state={{ filter, setFilter, expanded, setExpanded }} />}
      </div>
    </div>
  );
}

function Empty() {
  return (
    <div className="flex h-full items-center justify-center text-sm text-content-muted" data-testid="response-viewer">
      Hit Send (or Cmd+Enter) to execute request
    </div>
  );
}

// The answer's parts are drawn again only when the answer or the view changes, not when a send
// starts or ends: that is the spinner's alone.
const StatusRow = memo(function StatusRow({ response, stream }: { response: ExecutionResponse; stream: boolean }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <div className="flex flex-wrap items-center gap-x-3 gap-y-1 whitespace-nowrap border-b border-border px-3 py-2 text-xs">
      <span className={`rounded px-2 py-0.5 font-semibold ${STATUS_CLS[statusColour(response.status_code)]}`} data-testid="response-status">
        {response.status_code} {response.status_text}
      </span>
      <span data-testid="response-duration">{response.duration_ms} ms</span>
      <span data-testid="response-size">{sizeKb(response.response_size_bytes)}</span>
      {response.body_truncated === true &&
        (stream ? (
          <span
            className="text-amber-500"
            data-testid="response-truncated"
            title="The stream had not ended: what arrived before the request timeout (or the Max response size) is shown"
          >
            stream cut off
          </span>
        ) : (
          <span
            className="text-amber-500"
            data-testid="response-truncated"
            title="The answer was longer; only its first bytes up to the Max response size setting were read"
          >
            truncated at Max response size
          </span>
        ))}
      {response.too_large_for_page === true && (
        <span className="whitespace-normal text-amber-500" data-testid="response-too-large">
          {tooLargeText(response)} The start of its body is shown.
        </span>
      )}
      {response.history_body_cut === true && (
        <span
          className="text-amber-500"
          data-testid="response-history-cut"
          title="History keeps the first 256 KB of an answer body; the rest of this answer was not kept"
        >
          cut in History at 256 KB
        </span>
      )}
      <span className="flex-1" />
      <button
        type="button"
        className="flex items-center gap-1 rounded border border-border px-2 py-1 hover:bg-surface-hover"
        title="Extract value from this response into an environment variable"
        onClick={() => openDialog({ name: 'extractVariable' })}
      >
        <Variable size={12} /> Extract to Variable
      </button>
      <button
        type="button"
        className="flex items-center gap-1 rounded border border-border px-2 py-1 hover:bg-surface-hover"
        title="Save this response as an example"
        onClick={() => openDialog({ name: 'saveExample' })}
      >
        <BookmarkPlus size={12} /> Save as Example
      </button>
      <button
        type="button"
        className="flex items-center gap-1 rounded border border-border px-2 py-1 disabled:opacity-50"
        data-testid="response-copy"
        // A binary answer has no text a clipboard could hold.
        disabled={isBinaryAnswer(response)}
        title={isBinaryAnswer(response) ? 'A binary answer has no text to copy' : undefined}
        onClick={() => {
          if (response.body) void navigator.clipboard?.writeText(response.body).catch(() => {});
          setCopied(true);
        }}
      >
        <Copy size={12} /> {copied ? 'Copied' : 'Copy'}
      </button>
    </div>
  );
});

const ViewStrip = memo(function ViewStrip({
  response,
  view,
  setView,
  stream,
  eventCount,
}: {
  response: ExecutionResponse;
  view: View;
  setView: (v: View) => void;
  stream: boolean;
  eventCount: number;
}) {
  const tests = response.test_results ?? [];
  const passed = tests.filter((t) => t.passed).length;
  const btn = (id: View, label: ReactNode) => (
    <button
      type="button"
      role="tab"
      data-testid={`view-${id}`}
      aria-selected={view === id}
      onClick={() => setView(id)}
      className={`flex items-center gap-1 whitespace-nowrap border-b-2 px-2 py-2 ${view === id ? 'border-brand text-content-primary' : 'border-transparent text-content-secondary'}`}
    >
      {label}
    </button>
  );
  return (
    <div className="flex gap-1 overflow-x-auto border-b border-border px-3 text-xs" role="tablist">
      {btn('body', 'Response Body')}
      {btn('headers', `Headers (${Object.keys(response.headers ?? {}).length})`)}
      {tests.length > 0 &&
        btn(
          'tests',
          <>
            Test Results
            <span
              className={`rounded px-1 ${passed === tests.length ? 'bg-green-500/15 text-green-600' : 'bg-red-500/15 text-red-500'}`}
              data-testid="tests-badge"
            >
              {passed}/{tests.length}
            </span>
          </>,
        )}
      {(response.cookies?.length ?? 0) > 0 && btn('cookies', `Cookies (${response.cookies!.length})`)}
      {stream &&
        btn(
          'sse',
          <>
            SSE Stream <span className="rounded bg-cyan-500/15 px-1 text-cyan-500">{eventCount}</span>
          </>,
        )}
    </div>
  );
});

function BinaryBody({ response }: { response: ExecutionResponse }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 p-4 text-xs text-content-muted" data-testid="response-binary">
      <FileQuestion size={28} />
      <div className="text-sm font-semibold text-content-primary">Binary answer</div>
      <div data-testid="response-binary-type">{mediaTypeOf(response.headers) || 'No content type'}</div>
      <div data-testid="response-binary-size">
        {sizeKb(response.response_size_bytes)} ({response.response_size_bytes} bytes)
      </div>
    </div>
  );
}

const BodyView = memo(function BodyView(props: {
  response: ExecutionResponse;
  contentType: string;
  mode: Mode;
  setMode: (m: Mode) => void;
  wrap: boolean;
  setWrap: (w: boolean) => void;
}) {
  // Its bytes drawn as text would be garbage: the viewer says what it is instead.
  if (isBinaryAnswer(props.response)) return <BinaryBody response={props.response} />;
  return <TextBody {...props} />;
});

function TextBody({
  response,
  contentType,
  mode,
  setMode,
  wrap,
  setWrap,
}: {
  response: ExecutionResponse;
  contentType: string;
  mode: Mode;
  setMode: (m: Mode) => void;
  wrap: boolean;
  setWrap: (w: boolean) => void;
}) {
  const body = response.body ?? '';
  // One key per answer's text (kept while a big one grows from its first screen), so a tab
  // switch shows the editor kept for it.
  const shown = usePrettyBody(contentType, body);
  const effective: Mode = mode === 'preview' && !shown.isHtml ? 'pretty' : mode;
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-2 border-b border-border px-3 py-1 text-xs">
        {(['pretty', 'raw', ...(shown.isHtml ? ['preview'] : [])] as Mode[]).map((m) => (
          <button
            type="button"
            key={m}
            data-testid={`mode-${m}`}
            aria-pressed={effective === m}
            onClick={() => setMode(m)}
            className={`rounded px-2 py-0.5 ${effective === m ? 'bg-brand-subtle text-brand' : 'text-content-secondary'}`}
          >
            {m === 'pretty' ? 'Pretty' : m === 'raw' ? 'Raw' : 'Preview'}
          </button>
        ))}
        <button
          type="button"
          title={wrap ? 'Wrap Lines Enabled' : 'Wrap Lines Disabled'}
          onClick={() => setWrap(!wrap)}
          className={wrap ? 'text-brand' : 'text-content-muted'}
        >
          <WrapText size={14} />
        </button>
        <span className="flex-1" />
        <span className="text-content-muted" data-testid="body-language">
          {shown.language.toUpperCase()}
        </span>
      </div>
      <div className="relative min-h-0 flex-1 overflow-auto">
        {body === '' ? null : effective === 'pretty' ? (
          // The last few answers keep their editors; a big one shows its first screen while the
          // rest is formatted.
          <CodeEditor
            testId="response-pretty"
            value={shown.text}
            modelKey={shown.key}
            growing={shown.partial === true}
            wholeFrom={body.length}
            language={shown.language}
            readOnly
            wrap={wrap}
            pretty
          />
        ) : effective === 'raw' ? (
          <RawBody body={body} wrap={wrap} />
        ) : (
          <iframe title="Response HTML Preview" sandbox="allow-same-origin" srcDoc={body} className="h-full w-full bg-white" data-testid="response-preview" />
        )}
      </div>
    </div>
  );
}

function HeadersView({ response }: { response: ExecutionResponse }) {
  return (
    <div className="h-full overflow-auto p-3 font-mono text-xs" data-testid="headers-view">
      {headerLines(response.headers).map(({ name, value }, i) => (
        <div key={i} className="border-b border-border py-1" data-testid="header-line">
          <span className="font-semibold">{name}:</span> {value}
        </div>
      ))}
    </div>
  );
}

function TestsView({ response }: { response: ExecutionResponse }) {
  const tests = response.test_results ?? [];
  const passed = tests.filter((t) => t.passed).length;
  return (
    <div className="h-full overflow-auto p-3 text-xs" data-testid="tests-view">
      <div className="mb-2 font-semibold">
        Assertions Summary {passed} passed of {tests.length} total
      </div>
      {tests.map((t, i) => (
        <div key={i} className="border-b border-border py-1" data-testid="test-result">
          <div className="flex items-center gap-2">
            <span className={`rounded px-1 ${t.passed ? 'bg-green-500/15 text-green-600' : 'bg-red-500/15 text-red-500'}`}>{t.passed ? 'Pass' : 'Fail'}</span>
            <span>{t.name}</span>
          </div>
          {t.error && <div className="mt-0.5 pl-10 text-red-500">{t.error}</div>}
        </div>
      ))}
    </div>
  );
}

function CookiesView({ response }: { response: ExecutionResponse }) {
  const cookies = response.cookies ?? [];
  return (
    <div className="h-full overflow-auto p-3 text-xs" data-testid="cookies-view">
      <div className="mb-2 font-semibold">Session Cookies (Cookie Jar) {cookies.length} cookies stored</div>
      <table className="w-full text-left">
        <thead>
          <tr className="text-content-muted">
            <th>Name</th>
            <th>Value</th>
            <th>Domain</th>
            <th>Path</th>
            <th>Expires</th>
          </tr>
        </thead>
        <tbody>
          {cookies.map((c, i) => (
            <tr key={i} className="border-t border-border font-mono">
              <td>{c.Name}</td>
              <td className="max-w-[200px] truncate" title={c.Value}>
                {c.Value}
              </td>
              <td>{c.Domain || '-'}</td>
              <td>{c.Path || '/'}</td>
              <td>{cookieExpires(c.Expires)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
