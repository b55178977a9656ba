import type { Environment, EnvironmentVariable } from '../api/types';
import { dynamicVariables, getDynamicVariable, sentGenerator } from '../text/dynamicVariables';
import { effectiveValue, parseVariables } from '../stores/EnvironmentStore';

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
  /** A disabled variable: offered, but said not to be sent. */
  disabled?: boolean;
  category?: string;
  description?: string;
}

export interface UrlVariable {
  name: string;
  isResolved: boolean;
  value?: string;
  is_secret: boolean;
  source?: 'global' | 'env' | 'dynamic';
  /** Why a reference that looks like a variable goes out as written. */
  note?: string;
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

// The same entries, values and precedence the send posts (the environment store's
// `getInterpolatedVariables`): exact keys, the effective value, disabled rows not sent. A
// disabled row is kept only where no sent row has its name, so it can be shown as disabled.
function addAll(map: Map<string, LookupEntry>, list: EnvironmentVariable[], source: 'global' | 'env') {
  for (const v of list) {
    if (!v || typeof v.key !== 'string' || v.key === '') continue;
    const enabled = v.enabled !== false;
    if (!enabled && map.get(v.key)?.enabled) continue;
    map.set(v.key, { value: effectiveValue(v), is_secret: v.is_secret === true, source, enabled });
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

/**
 * What the engine's substitution does with one reference, given its inner text as written:
 * a sent variable of exactly that name wins, then a generator written "$name"; anything else
 * goes out as written.
 */
function resolveName(inner: string, lookup: Map<string, LookupEntry>): UrlVariable {
  const e = lookup.get(inner);
  if (e && e.enabled) return { name: inner, isResolved: true, value: e.value, is_secret: e.is_secret, source: e.source };
  if (sentGenerator(inner)) return { name: inner, isResolved: true, value: dynamicValueText(inner), is_secret: false, source: 'dynamic' };
  const out: UrlVariable = { name: inner, isResolved: false, is_secret: e?.is_secret ?? false, ...(e ? { source: e.source } : {}) };
  const trimmed = inner.trim();
  if (e) out.note = 'This variable is disabled: the reference is sent as written.';
  else if (trimmed !== inner && (lookup.get(trimmed)?.enabled || sentGenerator(trimmed)))
    out.note = `Blanks inside the braces are part of the name: write {{${trimmed}}}.`;
  else if (!trimmed.startsWith('$') && getDynamicVariable(trimmed) && sentGenerator('$' + trimmed))
    out.note = `Generated values are written with "$": {{$${trimmed}}}.`;
  return out;
}

const REF = /\{\{([^}]+)\}\}/g;
const GENERATED_IN_VALUE = /\{\{(\$[A-Za-z0-9_]+)\}\}/g;

export function splitUrl(url: string, lookup: Map<string, LookupEntry>): { segments: UrlSegment[]; variables: UrlVariable[] } {
  const segments: UrlSegment[] = [];
  const variables: UrlVariable[] = [];
  const seen = new Set<string>();
  let last = 0;
  for (const m of url.matchAll(REF)) {
    const at = m.index ?? 0;
    if (at > last) segments.push({ kind: 'text', text: url.slice(last, at) });
    const name = m[1];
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

/** The text as the send will write it: generated values as "<$name>", secrets masked, the rest as written. */
export function previewUrl(url: string, lookup: Map<string, LookupEntry>): string {
  return url.replace(REF, (whole, inner: string) => {
    const v = resolveName(inner, lookup);
    if (!v.isResolved) return whole;
    if (v.source === 'dynamic') return `<${inner}>`;
    if (v.is_secret) return SECRET_MASK;
    // A value's own generated references are filled in by the send too.
    return (v.value ?? '').replace(GENERATED_IN_VALUE, (w, n: string) => (sentGenerator(n) ? `<${n}>` : w));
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
    if (name.toLowerCase().includes(q)) out.push({ name, value: e.value, is_secret: e.is_secret, source: e.source, ...(e.enabled ? {} : { disabled: true }) });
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
