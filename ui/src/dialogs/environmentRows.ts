// Working rows of the environment manager: every field present, and the edit rules that
// keep value, initial value and current value in step.
import type { EnvironmentVariable } from '../api/types';

export const GLOBALS_ID = '__ombrix_globals__';

export interface WorkingRow {
  key: string;
  value: string;
  initial_value: string;
  current_value: string;
  enabled: boolean;
  is_secret: boolean;
  type: 'default' | 'secret';
}

const has = (x: unknown): x is string | number | boolean => typeof x === 'string' || typeof x === 'number' || typeof x === 'boolean';
const text = (x: unknown) => (has(x) ? String(x) : '');

export function toWorkingRow(v: EnvironmentVariable): WorkingRow {
  const value = has(v.value) ? text(v.value) : text(v.current_value) !== '' ? text(v.current_value) : text(v.initial_value);
  const initial_value = has(v.initial_value) ? text(v.initial_value) : has(v.value) ? text(v.value) : '';
  const current_value = has(v.current_value) ? text(v.current_value) : has(v.value) ? text(v.value) : '';
  const is_secret = v.is_secret === true || v.type === 'secret';
  return {
    key: text(v.key),
    value,
    initial_value,
    current_value,
    enabled: v.enabled !== false,
    is_secret,
    type: is_secret ? 'secret' : 'default',
  };
}

/** Rows from an environment's `variables` text; none when it does not parse to a list. */
export function rowsFromText(variables: string | null | undefined): WorkingRow[] {
  try {
    const v: unknown = JSON.parse(variables === null || variables === undefined || variables === '' ? '[]' : variables);
    return Array.isArray(v) ? v.filter((x) => x && typeof x === 'object').map((x) => toWorkingRow(x as EnvironmentVariable)) : [];
  } catch {
    return [];
  }
}

export const rowsFromList = (list: EnvironmentVariable[]) => (Array.isArray(list) ? list.filter(Boolean).map(toWorkingRow) : []);

// Rows whose current value is a copy of the initial value being typed, not typed itself: the
// copy follows every key of the initial value, not only the first. Kept beside the rows, so
// what a row holds (compared, exported) stays its fields.
const followsInitial = new WeakSet<WorkingRow>();

export function applyRowEdit(row: WorkingRow, change: Partial<WorkingRow>): WorkingRow {
  const next = { ...row, ...change };
  if ('current_value' in change) next.value = next.current_value;
  else if ('initial_value' in change && (row.current_value === '' || followsInitial.has(row))) {
    next.value = next.initial_value;
    next.current_value = next.initial_value;
    followsInitial.add(next);
  } else if (followsInitial.has(row)) followsInitial.add(next);
  if ('type' in change) next.is_secret = next.type === 'secret';
  else if ('is_secret' in change) next.type = next.is_secret ? 'secret' : 'default';
  return next;
}

export const persistAll = (rows: WorkingRow[]) =>
  rows.map((r) => ({ ...r, initial_value: r.current_value !== '' ? r.current_value : r.value !== '' ? r.value : '' }));

export const resetAll = (rows: WorkingRow[]) => rows.map((r) => ({ ...r, current_value: r.initial_value ?? '', value: r.initial_value ?? '' }));

export const newRow = (): WorkingRow => ({ key: '', value: '', initial_value: '', current_value: '', enabled: true, is_secret: false, type: 'default' });

/** What a save writes: rows with a key, the key trimmed, `value` from the current value. */
export const rowsForSave = (rows: WorkingRow[]): WorkingRow[] =>
  rows
    .filter((r) => r.key.trim() !== '')
    .map((r) => ({
      key: r.key.trim(),
      value: r.current_value,
      initial_value: r.initial_value,
      current_value: r.current_value,
      enabled: r.enabled,
      is_secret: r.is_secret,
      type: r.type,
    }));

export const rowMatches = (r: WorkingRow, search: string) => {
  const n = search.toLowerCase();
  return !n || r.key.toLowerCase().includes(n) || r.current_value.toLowerCase().includes(n) || r.initial_value.toLowerCase().includes(n);
};

export type InviteCheck = { ok: true; userId: string } | { ok: false; error: string | null };

/** The access dialog's invite rule, letter case ignored. */
export function checkInvite(text: string, creator: string, members: { user_id: string }[]): InviteCheck {
  const t = text.trim();
  if (!t) return { ok: false, error: null };
  if (t.toLowerCase() === creator.toLowerCase()) return { ok: false, error: 'Creator sudah otomatis memiliki hak akses penuh (Owner).' };
  if (members.some((m) => String(m.user_id).toLowerCase() === t.toLowerCase())) return { ok: false, error: 'Pengguna ini sudah terdaftar dalam daftar akses.' };
  return { ok: true, userId: t };
}
