import { ArrowDownLeft, ArrowUpRight, Check, Copy, Plug, Save, Send, Trash2, Unplug, Wand2 } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { SavedRequest } from '../../api/types';
import { UrlBar } from '../../components/UrlBar';
import { WindowedList } from '../../components/WindowedList';
import { useEnvironmentStore } from '../../stores/EnvironmentStore';
import {
  CLOSE_CODE,
  CLOSE_REASON,
  CONNECT_FAILED,
  estimateMessageHeight,
  filterMessages,
  INIT_FAILED,
  INITIAL_MESSAGE,
  isCut,
  keepNewest,
  makeMessage,
  parseSubprotocols,
  PRESETS,
  prettify,
  receivedMessage,
  resolveWsAddress,
  serverCloseText,
  SHOWN_PAYLOAD_CHARS,
  shownPayloadOnce,
  type DirectionFilter,
  type WebSocketMessage,
  type WsState,
} from './wsLogic';
import { utf8Size } from '../../text/utf8Size';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS', 'WS'];

export interface WebSocketPanelProps {
  request: SavedRequest;
  onUrlChange: (text: string) => void;
  onMethodChange: (method: string) => void;
  onSave: () => void;
}

const STATE_LABEL: Record<WsState, { text: string; cls: string }> = {
  connected: { text: 'Connected', cls: 'text-green-500' },
  connecting: { text: 'Connecting...', cls: 'text-amber-500' },
  disconnected: { text: 'Disconnected', cls: 'text-content-muted' },
  error: { text: 'Error', cls: 'text-red-500' },
};

const messageOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : '');

// A row is drawn again only when its message or its check mark changes, not on every new message.
const MessageRow = memo(function MessageRow({ m, copied, onCopy }: { m: WebSocketMessage; copied: boolean; onCopy: (m: WebSocketMessage) => void }) {
  return (
    <div className="px-2 pt-2">
      <div className="rounded border border-border p-2" data-testid="ws-message" data-direction={m.direction}>
        <div className="mb-1 flex items-center gap-2 whitespace-nowrap text-[11px] text-content-muted">
          <span
            className={`flex items-center rounded px-1 font-semibold ${m.direction === 'sent' ? 'bg-blue-500/15 text-blue-500' : 'bg-green-500/15 text-green-600'}`}
          >
            {m.direction === 'sent' ? <ArrowUpRight size={11} /> : <ArrowDownLeft size={11} />}
            {m.direction === 'sent' ? ' SENT' : ' RECV'}
          </span>
          <span>{m.timestamp}</span>
          <span>•</span>
          <span data-testid="ws-size">{m.size} B</span>
          {m.isJson && <span className="text-amber-500">[JSON]</span>}
          <span className="flex-1" />
          <button type="button" title="Copy message payload" onClick={() => onCopy(m)}>
            {copied ? <Check size={12} className="text-green-500" /> : <Copy size={12} />}
          </button>
        </div>
        <pre className="whitespace-pre-wrap break-all font-mono text-content-primary" data-testid="ws-payload">
          {shownPayloadOnce(m)}
        </pre>
        {isCut(m) && (
          <div className="mt-1 text-[11px] text-amber-500" data-testid="ws-cut">
            Showing the first {formatBytes(SHOWN_PAYLOAD_CHARS)} of {formatBytes(m.size)}; the copy button copies the whole message.
          </div>
        )}
      </div>
    </div>
  );
});

const formatBytes = (n: number) => (n >= 1024 * 1024 ? `${(n / (1024 * 1024)).toFixed(1)} MB` : n >= 1024 ? `${Math.round(n / 1024)} KB` : `${n} B`);

// Keys of the log's rows: a message's own id is random and short, so two could meet.
const rowKeys = new WeakMap<WebSocketMessage, string>();
let nextRowKey = 0;
function messageKey(m: WebSocketMessage): string {
  let k = rowKeys.get(m);
  if (k === undefined) rowKeys.set(m, (k = String(nextRowKey++)));
  return k;
}

export function WebSocketPanel({ request, onUrlChange, onMethodChange, onSave }: WebSocketPanelProps) {
  const [state, setState] = useState<WsState>('disconnected');
  const [error, setError] = useState<string | null>(null);
  // How the server ended the last connection, when it was the server that did.
  const [closedBy, setClosedBy] = useState<string | null>(null);
  const userClosing = useRef(false);
  const [log, setLog] = useState<{ messages: WebSocketMessage[]; dropped: number }>({ messages: [], dropped: 0 });
  const messages = log.messages;
  const [direction, setDirection] = useState<DirectionFilter>('all');
  const [filter, setFilter] = useState('');
  const [protocols, setProtocols] = useState('');
  const [compose, setCompose] = useState(INITIAL_MESSAGE);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const socket = useRef<WebSocket | null>(null);
  // Messages wait here and join the log at most once per frame, so a burst of frames is one draw.
  const pending = useRef<WebSocketMessage[]>([]);
  const frame = useRef<number | null>(null);
  const flush = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    const batch = pending.current;
    pending.current = [];
    if (batch.length > 0)
      setLog((was) => {
        const { kept, dropped } = keepNewest(was.messages, batch);
        return { messages: kept, dropped: was.dropped + dropped };
      });
  };
  const append = (m: WebSocketMessage) => {
    pending.current.push(m);
    if (frame.current === null) frame.current = requestAnimationFrame(flush);
  };

  // Worked out again only when the URL changes, so a generated value stays the same meanwhile.
  const address = useMemo(() => resolveWsAddress(request.url, useEnvironmentStore.getState().getInterpolatedVariables()), [request.url]);

  // The socket belongs to the panel: it closes when the panel goes.
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      const ws = socket.current;
      socket.current = null;
      if (ws) {
        ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
        try {
          ws.close(CLOSE_CODE, CLOSE_REASON);
        } catch {
          // already closed
        }
      }
    },
    [],
  );

  useEffect(() => {
    if (!copiedId) return;
    const t = setTimeout(() => setCopiedId(null), 2000);
    return () => clearTimeout(t);
  }, [copiedId]);

  const connect = () => {
    setError(null);
    setClosedBy(null);
    userClosing.current = false;
    setState('connecting');
    let ws: WebSocket;
    try {
      const list = parseSubprotocols(protocols);
      ws = list ? new WebSocket(address, list) : new WebSocket(address);
    } catch (err) {
      setState('error');
      setError(messageOf(err) || INIT_FAILED);
      return;
    }
    ws.binaryType = 'arraybuffer';
    socket.current = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      setState('connected');
      setError(null);
    };
    ws.onmessage = (ev: MessageEvent) => append(receivedMessage(ev.data));
    ws.onerror = () => {
      setState('error');
      setError(CONNECT_FAILED);
    };
    ws.onclose = (ev: CloseEvent) => {
      if (socket.current === ws) socket.current = null;
      if (opened && !userClosing.current) setClosedBy(serverCloseText(ev.code, ev.reason, ev.wasClean));
      setState('disconnected');
    };
  };

  const copy = useCallback((m: WebSocketMessage) => {
    void navigator.clipboard?.writeText(m.data).catch(() => {});
    setCopiedId(m.id);
  }, []);

  const clearLog = () => {
    pending.current = [];
    flush();
    setLog({ messages: [], dropped: 0 });
  };

  const disconnect = () => {
    userClosing.current = true;
    socket.current?.close(CLOSE_CODE, CLOSE_REASON);
  };

  const canSend = state === 'connected' && compose.trim() !== '';
  const send = () => {
    if (!canSend || !socket.current) return;
    const text = compose.trim();
    try {
      socket.current.send(text);
      // After whatever arrived before it.
      pending.current.push(makeMessage('sent', text, utf8Size(text)));
      flush();
    } catch (err) {
      setError('Failed to send message: ' + messageOf(err));
    }
  };

  const onComposeKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      // Sends here only; the window's shortcut would send the tab's HTTP request.
      e.preventDefault();
      e.stopPropagation();
      send();
    }
  };

  const busy = state === 'connecting' || state === 'connected';
  const shown = useMemo(() => filterMessages(messages, direction, filter), [messages, direction, filter]);
  const label = STATE_LABEL[state];

  return (
    <div className="@container flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3 text-xs" data-testid="websocket-panel">
      <div className="flex items-center gap-2">
        <span className="rounded bg-purple-500/15 px-1.5 py-0.5 text-[10px] font-bold text-purple-400">WSS</span>
        <span className="font-semibold">WebSocket Client</span>
        <span className={`flex items-center gap-1 ${label.cls}`} data-testid="ws-state">
          <span className={`h-2 w-2 rounded-full bg-current ${state === 'connected' ? 'animate-pulse' : ''}`} />
          {label.text}
        </span>
        {closedBy && state === 'disconnected' && (
          <span className="min-w-0 truncate text-content-muted" data-testid="ws-closed" title={closedBy}>
            {closedBy}
          </span>
        )}
      </div>
      <div className="url-row">
        <select
          title="HTTP / WebSocket Method"
          className="url-row-method rounded border border-border bg-surface-input px-2 py-2 text-xs font-bold"
          value={request.method}
          onChange={(e) => onMethodChange(e.target.value)}
          data-testid="ws-method"
        >
          {METHODS.map((m) => (
            <option key={m}>{m}</option>
          ))}
        </select>
        <UrlBar spread url={request.url} onChange={onUrlChange} placeholder="ws://localhost:8080/socket or wss://echo.example.com" disabled={busy} />
        <div className="url-row-actions flex gap-2">
          <button
            type="button"
            data-testid="ws-connect"
            onClick={busy ? disconnect : connect}
            className={`flex items-center gap-1 rounded px-4 py-2 font-semibold text-white ${busy ? 'bg-red-500 hover:bg-red-600' : 'bg-brand hover:bg-brand-hover'}`}
          >
            {busy ? <Unplug size={14} /> : <Plug size={14} />}
            {busy ? 'Disconnect' : 'Connect'}
          </button>
          <button type="button" title="Save Request (Cmd+S)" onClick={onSave} className="flex items-center gap-1 rounded border border-border px-3 py-2">
            <Save size={14} /> Save
          </button>
        </div>
      </div>
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-content-secondary">Subprotocols (comma-separated):</span>
        <input
          className="min-w-0 flex-1 rounded border border-border bg-surface-input px-2 py-1 font-mono outline-none focus:border-brand disabled:opacity-60"
          placeholder="e.g. soap, json, chat"
          value={protocols}
          disabled={state === 'connected'}
          onChange={(e) => setProtocols(e.target.value)}
          data-testid="ws-protocols"
        />
      </div>
      {error && (
        <div className="rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-red-500" data-testid="ws-error">
          {error}
        </div>
      )}
      <div className="flex min-h-[360px] flex-1 gap-3 @max-2xl:flex-col">
        <div className="flex min-h-[160px] min-w-0 flex-1 flex-col rounded border border-border">
          <div className="flex flex-wrap items-center gap-2 border-b border-border px-2 py-1.5">
            <span className="font-semibold" data-testid="ws-count">
              Messages ({messages.length})
            </span>
            {log.dropped > 0 && (
              <span className="text-content-muted" data-testid="ws-dropped" title="Only the newest messages are kept">
                {log.dropped} older {log.dropped === 1 ? 'message' : 'messages'} dropped
              </span>
            )}
            <div className="flex gap-1">
              {(['all', 'sent', 'received'] as const).map((d) => (
                <button
                  type="button"
                  key={d}
                  aria-pressed={direction === d}
                  onClick={() => setDirection(d)}
                  className={`rounded px-2 py-0.5 ${direction === d ? 'bg-brand-subtle text-brand' : 'text-content-secondary hover:bg-surface-hover'}`}
                >
                  {d[0].toUpperCase() + d.slice(1)}
                </button>
              ))}
            </div>
            <input
              className="min-w-[80px] flex-1 rounded border border-border bg-surface-input px-2 py-0.5 outline-none focus:border-brand"
              placeholder="Filter payload..."
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
            <button
              type="button"
              title="Hapus semua log pesan"
              disabled={messages.length === 0}
              onClick={clearLog}
              className="rounded p-1 text-content-secondary hover:bg-surface-hover disabled:opacity-40"
            >
              <Trash2 size={13} />
            </button>
          </div>
          {shown.length === 0 ? (
            <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-1 p-2 text-center text-content-muted" data-testid="ws-log">
              <div className="font-semibold text-content-secondary">Belum ada pesan WebSocket</div>
              <div>
                {state === 'connected'
                  ? 'Ketik pesan di bawah dan klik Kirim untuk memulai interaksi.'
                  : 'Sambungkan ke server WebSocket untuk mulai mengirim dan menerima pesan.'}
              </div>
            </div>
          ) : (
            <WindowedList
              className="min-h-0 flex-1 overflow-auto pb-2"
              testId="ws-log"
              items={shown}
              itemKey={messageKey}
              estimate={estimateMessageHeight}
              followEnd={messages}
              renderItem={(m) => <MessageRow m={m} copied={copiedId === m.id} onCopy={copy} />}
            />
          )}
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-2 rounded border border-border p-2">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-semibold">Compose Message</span>
            <span className="flex-1" />
            <button
              type="button"
              title="Format JSON"
              onClick={() => {
                const p = prettify(compose);
                if (p !== undefined) setCompose(p);
              }}
              className="flex items-center gap-1 rounded px-2 py-0.5 text-content-secondary hover:bg-surface-hover"
            >
              <Wand2 size={12} /> Prettify
            </button>
          </div>
          <div className="flex flex-wrap items-center gap-1">
            <span className="text-content-muted">Presets:</span>
            {PRESETS.map((p) => (
              <button
                type="button"
                key={p.label}
                onClick={() => setCompose(p.text)}
                className="rounded border border-border px-2 py-0.5 hover:bg-surface-hover"
              >
                {p.label}
              </button>
            ))}
          </div>
          <textarea
            className="min-h-[90px] flex-1 resize-none rounded border border-border bg-surface-input p-2 font-mono outline-none focus:border-brand"
            placeholder="Enter message text or JSON..."
            value={compose}
            onChange={(e) => setCompose(e.target.value)}
            onKeyDown={onComposeKey}
            data-testid="ws-compose"
          />
          <div className="flex items-center justify-between">
            <span className="text-content-muted">Cmd+Enter / Ctrl+Enter to send</span>
            <button
              type="button"
              data-testid="ws-send"
              disabled={!canSend}
              onClick={send}
              className="flex items-center gap-1 rounded bg-brand px-4 py-1.5 font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
            >
              <Send size={13} /> Send
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
