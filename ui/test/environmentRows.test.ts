import { describe, expect, it } from 'vitest';
import type { EnvironmentVariable } from '../src/api/types';
import {
  applyRowEdit,
  checkInvite,
  newRow,
  persistAll,
  resetAll,
  rowMatches,
  rowsForSave,
  rowsFromText,
  toWorkingRow,
  type WorkingRow,
} from '../src/dialogs/environmentRows';

const row = (p: Partial<WorkingRow> = {}): WorkingRow => ({ ...newRow(), key: 'k', ...p });

describe('working rows from stored variables', () => {
  it.each<[string, EnvironmentVariable, Partial<WorkingRow>]>([
    ['value only', { key: 'a', value: 'v' }, { value: 'v', initial_value: 'v', current_value: 'v', enabled: true, type: 'default', is_secret: false }],
    ['current and initial without value', { key: 'a', current_value: 'c', initial_value: 'i' }, { value: 'c', initial_value: 'i', current_value: 'c' }],
    ['empty current falls to initial for value', { key: 'a', current_value: '', initial_value: 'i' }, { value: 'i', current_value: '' }],
    ['present but empty value wins', { key: 'a', value: '', current_value: 'c' }, { value: '', current_value: 'c', initial_value: '' }],
    ['nothing at all', { key: 'a' }, { value: '', initial_value: '', current_value: '' }],
    ['disabled only when stored false', { key: 'a', enabled: false }, { enabled: false }],
    ['secret by type', { key: 'a', type: 'secret' }, { is_secret: true, type: 'secret' }],
    ['secret by flag', { key: 'a', is_secret: true, type: 'default' }, { is_secret: true, type: 'secret' }],
    ['numbers from imported files count as text', { key: 'n', value: 5 as unknown as string }, { value: '5', initial_value: '5' }],
  ])('%s', (_l, stored, expected) => expect(toWorkingRow(stored)).toMatchObject(expected));

  it.each([
    ['not JSON', '{oops'],
    ['not a list', '{"a":1}'],
    ['empty text', ''],
  ])('%s gives no rows', (_l, text) => expect(rowsFromText(text)).toEqual([]));
});

describe('edit rules', () => {
  it.each<[string, Partial<WorkingRow>, Partial<WorkingRow>, Partial<WorkingRow>]>([
    [
      'typing a current value sets value',
      { current_value: 'old', value: 'old', initial_value: 'i' },
      { current_value: 'new' },
      { value: 'new', current_value: 'new', initial_value: 'i' },
    ],
    [
      'initial into an empty current fills all three',
      { current_value: '', value: '' },
      { initial_value: 'x' },
      { value: 'x', current_value: 'x', initial_value: 'x' },
    ],
    [
      'initial with a current only changes initial',
      { current_value: 'c', value: 'c' },
      { initial_value: 'x' },
      { value: 'c', current_value: 'c', initial_value: 'x' },
    ],
    ['type secret sets the flag', {}, { type: 'secret' }, { is_secret: true, type: 'secret' }],
    ['type default clears the flag', { is_secret: true, type: 'secret' }, { type: 'default' }, { is_secret: false }],
    ['the flag sets the type', {}, { is_secret: true }, { type: 'secret' }],
  ])('%s', (_l, start, change, expected) => expect(applyRowEdit(row(start), change)).toMatchObject(expected));

  // Each step is one change as the dialog makes it, key by key, applied to the row the last step gave.
  const walk = (start: Partial<WorkingRow>, steps: Partial<WorkingRow>[]) => steps.reduce<WorkingRow>((r, c) => applyRowEdit(r, c), row(start));
  const typed = (field: 'initial_value' | 'current_value', text: string) => [...text].map((_, i) => ({ [field]: text.slice(0, i + 1) }));
  it.each<[string, Partial<WorkingRow>, Partial<WorkingRow>[], Partial<WorkingRow>]>([
    [
      'an initial value typed key by key into an empty current is copied whole',
      {},
      typed('initial_value', 'abcdef'),
      { value: 'abcdef', current_value: 'abcdef', initial_value: 'abcdef' },
    ],
    ['the copy follows a key taken back', {}, [...typed('initial_value', 'abc'), { initial_value: 'ab' }], { value: 'ab', current_value: 'ab' }],
    [
      'the copy follows through a change of another field',
      {},
      [...typed('initial_value', 'ab'), { enabled: false }, { initial_value: 'abc' }],
      { current_value: 'abc', enabled: false },
    ],
    [
      'a current value typed afterwards stops the copy',
      {},
      [...typed('initial_value', 'ab'), { current_value: 'mine' }, { initial_value: 'abc' }],
      { value: 'mine', current_value: 'mine', initial_value: 'abc' },
    ],
    [
      'a stored current equal to the initial does not follow',
      { initial_value: 'x', current_value: 'x', value: 'x' },
      typed('initial_value', 'xyz'),
      { current_value: 'x', initial_value: 'xyz' },
    ],
  ])('%s', (_l, start, steps, expected) => expect(walk(start, steps)).toMatchObject(expected));
});

describe('bulk tools and save', () => {
  it('Persist All copies current, else value, else empty into initial', () => {
    const out = persistAll([row({ current_value: 'c', value: 'v', initial_value: 'i' }), row({ current_value: '', value: 'v' }), row({ initial_value: 'i' })]);
    expect(out.map((r) => r.initial_value)).toEqual(['c', 'v', '']);
  });
  it('Reset All puts the initial value back, empty when there is none', () => {
    const out = resetAll([row({ current_value: 'c', value: 'c', initial_value: 'i' }), row({ current_value: 'c', value: 'c', initial_value: '' })]);
    expect(out.map((r) => [r.current_value, r.value])).toEqual([
      ['i', 'i'],
      ['', ''],
    ]);
  });
  it('save drops blank keys, trims keys and writes value from the current value', () => {
    const out = rowsForSave([
      row({ key: '  token ', current_value: 'c', value: 'stale', initial_value: 'i', type: 'secret', is_secret: true }),
      row({ key: '   ' }),
    ]);
    expect(out).toEqual([{ key: 'token', value: 'c', initial_value: 'i', current_value: 'c', enabled: true, is_secret: true, type: 'secret' }]);
  });
  it('row search looks at key, current and initial value in any case', () => {
    const r = row({ key: 'API_key', current_value: 'Secret', initial_value: 'Init' });
    expect(['api', 'secret', 'INIT', ''].map((t) => rowMatches(r, t))).toEqual([true, true, true, true]);
    expect(rowMatches(r, 'zzz')).toBe(false);
  });
});

describe('invites', () => {
  const members = [{ user_id: 'Alice@Team.io' }];
  it.each([
    ['   ', { ok: false, error: null }],
    ['LOCAL-USER', { ok: false, error: 'Creator sudah otomatis memiliki hak akses penuh (Owner).' }],
    ['alice@team.IO', { ok: false, error: 'Pengguna ini sudah terdaftar dalam daftar akses.' }],
    ['  bob ', { ok: true, userId: 'bob' }],
  ])('%j', (text, expected) => expect(checkInvite(text, 'local-user', members)).toEqual(expected));
});
