import type { Environment, EnvironmentVariable } from '../api/types';
import { dynamicVariables, getDynamicVariable, isDynamicVariable } from '../send/dynamicVariables';
import { parseVariables } from '../stores/EnvironmentStore';

export interface LookupEntry {
  value: string;
  is_secret: boolean;
  source: 'global' | 'env';
  enabled: boolean;
}

export interface VariableSuggestion {
  name: string;
  value: string;
  is_secret: boolean;
  source: 'global' | 'env' | 'dynamic';
  category?: string;
  description?: string;
}

export interface UrlVariable {
  name: string;
  isResolved: boolean;
  value?: string;
  is_secret: boolean;
  source?: 'global' | 'env' | 'dynamic';
}

export type UrlSegment = { kind: 'text'; text: string } | { kind: 'ref'; text: string; variable: UrlVariable };

export interface CompletionState {
  isOpen: boolean;
  query: string;
  startIndex: number;
  endIndex: number;
  selectedIndex: number;
}

export const CLOSED: CompletionState = { isOpen: false, query: '', startIndex: 0, endIndex: 0, selectedIndex: 0 };
export const SECRET_MASK = '••••••';

const valueText = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');

function addAll(map: Map<string, LookupEntry>, list: EnvironmentVariable[], source: 'global' | 'env') {
  for (const v of list) {
    if (!v || typeof v.key !== 'string' || v.key.trim() === '') continue;
    map.set(v.key.trim(), { value: valueText(v.value), is_secret: v.is_secret === true, source, enabled: v.enabled !== false });
  }
}

/** Globals first, then the active environment's variables replacing same-named globals in place. */
export function buildLookup(globals: EnvironmentVariable[], active: Environment | undefined): Map<string, LookupEntry> {
  const map = new Map<string, LookupEntry>();
  addAll(map, Array.isArray(globals) ? globals : [], 'global');
  if (active) addAll(map, parseVariables(active.variables) ?? [], 'env');
  return map;
}

export function dynamicValueText(name: string): string {
  const d = getDynamicVariable(name);
  return d ? `[Dynamic] ${d.description} (e.g. ${d.example})` : '';
}

function resolveName(name: string, lookup: Map<string, LookupEntry>): UrlVariable {
  if (isDynamicVariable(name)) return { name, isResolved: true, value: dynamicValueText(name), is_secret: false, source: 'dynamic' };
  const e = lookup.get(name);
  if (e) return { name, isResolved: e.enabled, value: e.value, is_secret: e.is_secret, source: e.source };
  return { name, isResolved: false, is_secret: false };
}

const REF = /\{\{([^}]+)\}\}/g;

export function splitUrl(url: string, lookup: Map<string, LookupEntry>): { segments: UrlSegment[]; variables: UrlVariable[] } {
  const segments: UrlSegment[] = [];
  const variables: UrlVariable[] = [];
  const seen = new Set<string>();
  let last = 0;
  for (const m of url.matchAll(REF)) {
    const at = m.index ?? 0;
    if (at > last) segments.push({ kind: 'text', text: url.slice(last, at) });
    const name = m[1].trim();
    const variable = resolveName(name, lookup);
    segments.push({ kind: 'ref', text: m[0], variable });
    if (!seen.has(name)) {
      seen.add(name);
      variables.push(variable);
    }
    last = at + m[0].length;
  }
  if (last < url.length) segments.push({ kind: 'text', text: url.slice(last) });
  return { segments, variables };
}

export function previewUrl(url: string, lookup: Map<string, LookupEntry>): string {
  return url.replace(REF, (_whole, inner: string) => {
    const name = inner.trim();
    if (isDynamicVariable(name)) return `<${getDynamicVariable(name)!.name}>`;
    const e = lookup.get(name);
    if (e) return e.is_secret ? SECRET_MASK : e.value;
    return `{{${name}}}`;
  });
}

/** Where the completion list stands for a text and caret. */
export function completionAt(text: string, caret: number | null | undefined): CompletionState {
  const pos = caret === null || caret === undefined || caret <= 0 ? text.length : Math.min(caret, text.length);
  const before = text.slice(0, pos);
  const open = before.lastIndexOf('{{');
  if (open < 0) return CLOSED;
  if (before.indexOf('}}', open + 2) >= 0) return CLOSED;
  const close = text.indexOf('}}', pos);
  return {
    isOpen: true,
    query: before.slice(open + 2).trim(),
    startIndex: open,
    endIndex: close >= 0 ? close + 2 : pos,
    selectedIndex: 0,
  };
}

export function suggestionsFor(query: string, lookup: Map<string, LookupEntry>): VariableSuggestion[] {
  const q = query.toLowerCase();
  const out: VariableSuggestion[] = [];
  for (const [name, e] of lookup) {
    if (name.toLowerCase().includes(q)) out.push({ name, value: e.value, is_secret: e.is_secret, source: e.source });
  }
  for (const d of dynamicVariables) {
    if (d.name.toLowerCase().includes(q) || d.description.toLowerCase().includes(q)) {
      out.push({ name: d.name, value: d.example, is_secret: false, source: 'dynamic', category: d.category, description: d.description });
    }
  }
  return out;
}

/** The text with the reference under completion replaced, and the caret after its "}}". */
export function applySuggestion(text: string, state: CompletionState, name: string): { text: string; caret: number } {
  const insert = `{{${name}}}`;
  return { text: text.slice(0, state.startIndex) + insert + text.slice(state.endIndex), caret: state.startIndex + insert.length };
}

/**
 * Names of variables whose values are secret: a name marked secret among the globals or in
 * the active environment is masked, whichever scope's value wins.
 */
export function secretNames(globals: EnvironmentVariable[], active: EnvironmentVariable[]): Set<string> {
  const out = new Set<string>();
  for (const v of [...globals, ...active]) if (v && v.is_secret === true && typeof v.key === 'string') out.add(v.key);
  return out;
}
