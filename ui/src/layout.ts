import { KEYS, readText } from './stores/storage';

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 600;
export const SIDEBAR_DEFAULT = 288;
export const EDITOR_MIN = 25;
export const EDITOR_MAX = 75;
export const EDITOR_DEFAULT = 50;

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Whole pixels, 180..600; a missing or unreadable value gives 288. */
export function parseSidebarWidth(text: string | null): number {
  if (text === null) return SIDEBAR_DEFAULT;
  const n = Math.trunc(Number(text.trim()));
  return text.trim() === '' || !Number.isFinite(n) ? SIDEBAR_DEFAULT : clamp(n, SIDEBAR_MIN, SIDEBAR_MAX);
}

/** Percent with its fraction, 25..75; a missing or unreadable value gives 50. */
export function parseEditorPct(text: string | null): number {
  if (text === null) return EDITOR_DEFAULT;
  const n = Number(text.trim());
  return text.trim() === '' || !Number.isFinite(n) ? EDITOR_DEFAULT : clamp(n, EDITOR_MIN, EDITOR_MAX);
}

export const readSidebarWidth = () => parseSidebarWidth(readText(KEYS.sidebarWidth));
export const readEditorPct = () => parseEditorPct(readText(KEYS.editorSplitPct));

/** A tab that the request editor shows as a WebSocket session is never sent by the send shortcut. */
export function isWebSocketRequest(method: string | undefined, url: string | undefined): boolean {
  const u = (url ?? '').trim().toLowerCase();
  return method === 'WS' || u.startsWith('ws://') || u.startsWith('wss://');
}
