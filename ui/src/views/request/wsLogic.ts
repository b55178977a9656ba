import { resolveDynamicVariables } from '../../text/dynamicVariables';
import { reindentJson } from '../../formats/jsonText';
import { utf8Size } from '../../text/utf8Size';

export type WsState = 'disconnected' | 'connecting' | 'connected' | 'error';
export type Direction = 'sent' | 'received';
export type DirectionFilter = 'all' | Direction;

export interface WebSocketMessage {
  id: string;
  direction: Direction;
  data: string;
  timestamp: string;
  size: number;
  isJson: boolean;
}

export const BINARY_DATA = '[Binary data]';
export const CONNECT_FAILED = 'WebSocket connection failed. Verify URL and server availability.';
export const INIT_FAILED = 'Failed to initialize WebSocket';
export const CLOSE_CODE = 1000;
export const CLOSE_REASON = 'User disconnected';

/**
 * What the panel says when the other side ended an open connection: the close code and the
 * reason the server gave, or that no close frame came at all.
 */
export function serverCloseText(code: number, reason: string, wasClean: boolean): string {
  if (!wasClean) return `Connection lost without a close frame (code ${code})`;
  if (code === 1005) return 'Closed by the server without a close code';
  return `Closed by the server: code ${code}${reason ? `, reason "${reason}"` : ''}`;
}

const indent = (v: unknown) => JSON.stringify(v, null, 2);
export const INITIAL_MESSAGE = indent({ event: 'ping' });
export const PRESETS: { label: string; text: string }[] = [
  { label: 'ping', text: indent({ type: 'ping' }) },
  { label: 'subscribe', text: indent({ action: 'subscribe', topic: 'updates' }) },
  { label: 'text', text: 'Hello WebSocket Server!' },
];

/**
 * The address the socket opens: every {{name}} of the variable map replaced by its value as
 * literal text (no character of a name or a value is special), then the generated values.
 */
export function resolveWsAddress(url: string, variables: Record<string, string>): string {
  let out = url;
  for (const [name, value] of Object.entries(variables)) {
    out = out.split(`{{${name}}}`).join(value);
  }
  return resolveDynamicVariables(out);
}

/** The sub-protocol list: none for a blank text, else each comma-separated piece trimmed. */
export function parseSubprotocols(text: string): string[] | undefined {
  if (text.trim() === '') return undefined;
  return text.split(',').map((p) => p.trim());
}

export function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function shortId(): string {
  let s = '';
  while (s.length < 7) s += Math.random().toString(36).slice(2);
  return s.slice(0, 7);
}

// What toLocaleTimeString() gives, worked out once a second: formatting is most of a message's
// cost when a server sends thousands at once, and the text changes only with the second.
let timeFormat: Intl.DateTimeFormat | null = null;
let lastSecond = NaN;
let lastText = '';
export function localTime(at: Date): string {
  const second = Math.floor(at.getTime() / 1000);
  if (second !== lastSecond) {
    timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
    lastText = timeFormat.format(at);
    lastSecond = second;
  }
  return lastText;
}

/**
 * A payload longer than this is drawn cut: its first part only, with its full size beside it
 * (the copy button still copies it whole). Such a payload is not parsed either: parsing it
 * would hold the page, and build an object many times its size, for an indent nobody sees.
 */
export const SHOWN_PAYLOAD_CHARS = 64 * 1024;

/** How much of the log stays in memory: the newest messages, up to both of these. */
export const KEPT_MESSAGES = 5000;
export const KEPT_PAYLOAD_CHARS = 64 * 1024 * 1024;

export const isCut = (m: WebSocketMessage) => m.data.length > SHOWN_PAYLOAD_CHARS;

export function makeMessage(direction: Direction, data: string, size: number, at = new Date()): WebSocketMessage {
  return { id: shortId(), direction, data, timestamp: localTime(at), size, isJson: data.length <= SHOWN_PAYLOAD_CHARS && parsesAsJson(data) };
}

/**
 * The log after new messages join it: the newest ones, at most `KEPT_MESSAGES` and (past the
 * newest one, which always stays) at most `KEPT_PAYLOAD_CHARS` of payload; `dropped` counts
 * the older messages let go.
 */
export function keepNewest(
  list: WebSocketMessage[],
  added: WebSocketMessage[],
  maxMessages = KEPT_MESSAGES,
  maxChars = KEPT_PAYLOAD_CHARS,
): { kept: WebSocketMessage[]; dropped: number } {
  const all = list.concat(added);
  let from = Math.max(0, all.length - maxMessages);
  let chars = 0;
  for (let i = all.length - 1; i >= from; i--) {
    chars += all[i].data.length;
    if (chars > maxChars && i < all.length - 1) {
      from = i + 1;
      break;
    }
  }
  return from === 0 ? { kept: all, dropped: 0 } : { kept: all.slice(from), dropped: from };
}

/** A received frame: text as it came, anything else as "[Binary data]" with its own byte length. */
export function receivedMessage(data: unknown, at = new Date()): WebSocketMessage {
  if (typeof data === 'string') return makeMessage('received', data, utf8Size(data), at);
  let size = 0;
  if (data instanceof ArrayBuffer) size = data.byteLength;
  else if (ArrayBuffer.isView(data)) size = data.byteLength;
  else if (typeof Blob !== 'undefined' && data instanceof Blob) size = data.size;
  return makeMessage('received', BINARY_DATA, size, at);
}

// Each payload is lower-cased once, not on every pass of the filter; a long one is searched in
// parts, so it is never copied whole.
const lowerCache = new WeakMap<WebSocketMessage, string>();
const SEARCH_PART = 1024 * 1024;

function containsIgnoringCase(m: WebSocketMessage, q: string): boolean {
  if (m.data.length <= SHOWN_PAYLOAD_CHARS) {
    let lower = lowerCache.get(m);
    if (lower === undefined) lowerCache.set(m, (lower = m.data.toLowerCase()));
    return lower.includes(q);
  }
  for (let at = 0; at < m.data.length; at += SEARCH_PART) {
    if (
      m.data
        .slice(at, at + SEARCH_PART + q.length - 1)
        .toLowerCase()
        .includes(q)
    )
      return true;
  }
  return false;
}

export function filterMessages(list: WebSocketMessage[], direction: DirectionFilter, text: string): WebSocketMessage[] {
  const q = text.toLowerCase();
  if (q === '' && direction === 'all') return list;
  return list.filter((m) => (direction === 'all' || m.direction === direction) && (q === '' || containsIgnoringCase(m, q)));
}

export function shownPayload(m: WebSocketMessage): string {
  if (isCut(m)) return m.data.slice(0, SHOWN_PAYLOAD_CHARS);
  if (!m.isJson) return m.data;
  return reindentJson(m.data) ?? m.data;
}

// A payload is shown as often as its row is drawn; its indented form is worked out once.
const shownCache = new WeakMap<WebSocketMessage, string>();

/** The payload as the log shows it, kept per message. */
export function shownPayloadOnce(m: WebSocketMessage): string {
  let text = shownCache.get(m);
  if (text === undefined) shownCache.set(m, (text = shownPayload(m)));
  return text;
}

/** A log row's height before it is drawn: the header, the payload's lines and the row's padding. */
export function estimateMessageHeight(m: WebSocketMessage): number {
  let lines = 1;
  const text = shownPayloadOnce(m);
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) lines++;
  return 8 + 2 + 16 + 20 + lines * 16;
}

/** "Prettify": the JSON re-indented by 2, tokens as written, or nothing when it does not parse. */
export function prettify(text: string): string | undefined {
  return reindentJson(text);
}
