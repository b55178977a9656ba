import { Check, Copy, Download, Eye, EyeOff, Globe, Layers, Plus, Search, Trash2, Upload } from 'lucide-react';
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { DEFAULT_WORKSPACE_ID } from '../api/EngineApi';
import type { Environment, EnvironmentVariable } from '../api/types';
import { exportEnvironment } from '../formats/postman';
import { importEnvironment } from '../send/engineImport';
import { parseVariables, useEnvironmentStore } from '../stores/EnvironmentStore';
import {
  applyRowEdit,
  GLOBALS_ID,
  newRow,
  persistAll,
  resetAll,
  rowMatches,
  rowsForSave,
  rowsFromList,
  rowsFromText,
  type WorkingRow,
} from './environmentRows';
import { DialogFrame, DialogHeader, PANEL_LOOK } from './DialogFrame';

export interface EnvironmentManagerProps {
  isOpen: boolean;
  onClose: () => void;
  initialEnvId?: string | null;
}

const EXAMPLE_BASE_URL = 'https://api.example.com';
const SAVED_MS = 2000;

const iconBtn = 'rounded p-1 text-content-secondary hover:bg-surface-hover hover:text-content-primary';
const toolBtn =
  'flex items-center gap-1 rounded border border-border px-2 py-1 text-xs text-content-secondary hover:bg-surface-hover hover:text-content-primary';
const cellInput =
  'w-full rounded border border-transparent bg-transparent px-2 py-1 text-xs text-content-primary placeholder:text-content-muted hover:border-border focus:border-brand focus:outline-none';

function hasUnsavedEdits(selection: string, name: string, rows: WorkingRow[], environments: Environment[], globals: EnvironmentVariable[]): boolean {
  if (selection === GLOBALS_ID) return JSON.stringify(rows) !== JSON.stringify(rowsFromList(globals));
  const env = environments.find((e) => e.id === selection);
  if (!env) return false;
  return name !== env.name || JSON.stringify(rows) !== JSON.stringify(rowsFromText(env.variables));
}

const varCount = (env: Environment) => (parseVariables(env.variables) ?? []).length;
const errMessage = (err: unknown) => (err instanceof Error && err.message ? err.message : 'Format tidak valid');
const report = (what: string) => (err: unknown) => console.error(what, err);

export function EnvironmentManager({ isOpen, onClose, initialEnvId }: EnvironmentManagerProps) {
  const environments = useEnvironmentStore((s) => s.environments);
  const globals = useEnvironmentStore((s) => s.globals);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);

  const [selection, setSelection] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [rows, setRows] = useState<WorkingRow[]>([]);
  const [revealed, setRevealed] = useState<Set<number>>(() => new Set());
  const [envSearch, setEnvSearch] = useState('');
  const [rowSearch, setRowSearch] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [formText, setFormText] = useState('');
  const [renaming, setRenaming] = useState(false);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  // The environment asked for at opening, until the rows below have been built for it: the
  // selection set alongside is not seen by them before the next drawing.
  const asked = useRef<string | null>(null);

  // Opening: reload, and select the environment asked for.
  useEffect(() => {
    if (!isOpen) return;
    if (initialEnvId) {
      asked.current = initialEnvId;
      setSelection(initialEnvId);
    }
    void useEnvironmentStore.getState().loadEnvironments();
  }, [isOpen, initialEnvId]);

  // The entry the shown rows were built for, and what they were built from: a reload of the
  // store (a copy, an activation, a new environment) keeps unsaved edits of the shown entry.
  const built = useRef<{ id: string | null; name: string; rows: string }>({ id: null, name: '', rows: '[]' });
  const latest = useRef({ name, rows });
  latest.current = { name, rows };
  const holdsEdits = (id: string) =>
    built.current.id === id && (latest.current.name !== built.current.name || JSON.stringify(latest.current.rows) !== built.current.rows);
  const build = (id: string | null, entryName: string, entryRows: WorkingRow[]) => {
    built.current = { id, name: entryName, rows: JSON.stringify(entryRows) };
    setName(entryName);
    setRows(entryRows);
  };

  // A reload of the store shows the stored copy, unless the shown entry holds unsaved edits.
  useEffect(() => {
    if (!isOpen) return;
    const wanted = asked.current ?? selection;
    asked.current = null;
    if (wanted === GLOBALS_ID) {
      if (!holdsEdits(GLOBALS_ID)) build(GLOBALS_ID, 'Global Variables', rowsFromList(globals));
      return;
    }
    const env = environments.find((e) => e.id === wanted) ?? environments.find((e) => e.id === activeId) ?? environments[0];
    if (env) {
      if (env.id !== wanted) setSelection(env.id);
      if (!holdsEdits(env.id)) build(env.id, env.name, rowsFromText(env.variables));
    } else {
      if (wanted !== null) setSelection(null);
      build(null, '', []);
    }
  }, [environments, globals, activeId, selection, isOpen]);

  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);

  // Escape never throws typed work away: with unsaved edits it does nothing.
  const unsaved = isOpen && selection !== null && hasUnsavedEdits(selection, name, rows, environments, globals);
  if (!isOpen) return null;

  const store = () => useEnvironmentStore.getState();
  const isGlobals = selection === GLOBALS_ID;
  const current = isGlobals ? undefined : environments.find((e) => e.id === selection);

  // Showing another entry drops the unsaved edits of this one: only when the user says so.
  const mayLeave = () => !unsaved || window.confirm(`Perubahan pada "${name}" belum disimpan dan akan hilang. Lanjutkan?`);

  const choose = (id: string) => {
    if (id !== selection && !mayLeave()) return;
    setSelection(id);
    setRenaming(false);
    setRevealed(new Set());
    if (id === GLOBALS_ID) {
      build(GLOBALS_ID, 'Global Variables', rowsFromList(store().globals));
    } else {
      const env = store().environments.find((e) => e.id === id);
      if (env) build(env.id, env.name, rowsFromText(env.variables));
    }
  };

  const showSaved = () => {
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
  };

  const save = async () => {
    if (selection === null) return;
    const list = rowsForSave(rows);
    // Saved, the rows are rebuilt from the stored copy at the next reload; a failed save keeps them.
    const before = built.current;
    built.current = { ...before, id: null };
    if (isGlobals) {
      store().saveGlobals(list as EnvironmentVariable[]);
      showSaved();
      return;
    }
    if (!current) return;
    try {
      await store().saveEnvironment({
        id: current.id,
        workspace_id: current.workspace_id,
        name: name.trim() || 'Untitled Environment',
        variables: JSON.stringify(list),
        is_active: current.is_active,
      });
      showSaved();
    } catch (err) {
      built.current = before;
      report('Failed to save environment:')(err);
    }
  };

  const create = async () => {
    const envName = formText.trim() || 'New Environment';
    try {
      await store().saveEnvironment({
        workspace_id: DEFAULT_WORKSPACE_ID,
        name: envName,
        is_active: 0,
        variables: JSON.stringify([
          {
            key: 'base_url',
            value: EXAMPLE_BASE_URL,
            initial_value: EXAMPLE_BASE_URL,
            current_value: EXAMPLE_BASE_URL,
            enabled: true,
            type: 'default',
            is_secret: false,
          },
        ]),
      });
      setFormOpen(false);
      setFormText('');
    } catch (err) {
      report('Failed to create environment:')(err);
    }
  };

  const copyEnv = (env: Environment) => {
    store()
      .saveEnvironment({ workspace_id: env.workspace_id || DEFAULT_WORKSPACE_ID, name: env.name + ' (Copy)', variables: env.variables, is_active: 0 })
      .catch(report('Failed to copy environment:'));
  };

  const remove = () => {
    if (!current) return;
    if (!window.confirm(`Hapus environment "${name}"?`)) return;
    store().deleteEnvironment(current.id).catch(report('Failed to delete environment:'));
  };

  const toggleActive = () => {
    if (!current) return;
    store()
      .setActiveEnvironment(current.id === activeId ? null : current.id)
      .catch(report('Failed to change environment:'));
  };

  const exportCurrent = () => {
    if (isGlobals) {
      exportEnvironment({ id: GLOBALS_ID, workspace_id: DEFAULT_WORKSPACE_ID, name: 'Globals', variables: JSON.stringify(rows), is_active: 1 });
    } else if (current) {
      exportEnvironment({ ...current, name, variables: JSON.stringify(rows) });
    }
  };

  const onFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    try {
      if (!file || !mayLeave()) return;
      const doc: unknown = JSON.parse(await file.text());
      const created = await importEnvironment(doc, DEFAULT_WORKSPACE_ID);
      await store().loadEnvironments();
      setSelection(created.id);
      await store().setActiveEnvironment(created.id);
    } catch (err) {
      window.alert('Gagal mengimpor environment: ' + errMessage(err));
    } finally {
      input.value = '';
    }
  };

  const edit = (i: number, change: Partial<WorkingRow>) => setRows((prev) => prev.map((r, j) => (j === i ? applyRowEdit(r, change) : r)));
  const shownEnvs = environments.filter((e) => e.name.toLowerCase().includes(envSearch.toLowerCase()));
  const allEnabled = rows.length > 0 && rows.every((r) => r.enabled);

  const emptyState = (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center" data-testid="env-empty">
      <Layers size={32} className="text-content-muted" />
      <div className="text-sm font-semibold text-content-primary">Belum ada environment yang dipilih</div>
      <div className="max-w-sm text-xs text-content-muted">
        Pilih salah satu environment di sebelah kiri atau buat environment baru untuk mulai mengelola variabel.
      </div>
      <button
        type="button"
        className="mt-2 rounded bg-brand px-3 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover"
        onClick={() => setFormOpen(true)}
      >
        Buat Environment Baru
      </button>
    </div>
  );

  return (
    <DialogFrame
      label="Manage Environments & Variables"
      testId="dialog-environments"
      onClose={onClose}
      escape={{ active: !unsaved }}
      panel={`flex flex-col overflow-hidden ${PANEL_LOOK}`}
      className="h-[85vh] w-[1100px] max-w-[96vw]"
    >
      <DialogHeader closeTitle="Tutup (Esc)" closeClassName={iconBtn} onClose={onClose}>
        <Globe size={18} className="shrink-0 text-brand" />
        <div className="min-w-0 flex-1">
          <h2 className="text-sm font-semibold text-content-primary">Manage Environments &amp; Variables</h2>
          <div className="truncate text-xs text-content-muted">Konfigurasikan variabel environment dan rahasia ala Postman untuk request execution.</div>
        </div>
      </DialogHeader>

      <div className="flex min-h-0 flex-1">
        <div className="flex w-[260px] shrink-0 flex-col border-r border-border">
          <div className="flex items-center justify-between px-3 pt-3">
            <span className="text-xs font-semibold text-content-primary">Environments ({environments.length})</span>
            <span className="flex gap-1">
              <button type="button" className={iconBtn} title="Import Postman Environment (.json)" onClick={() => fileInput.current?.click()}>
                <Upload size={14} />
              </button>
              <input ref={fileInput} type="file" accept=".json" className="hidden" onChange={(e) => void onFile(e)} data-testid="env-import-input" />
              <button type="button" className={iconBtn} title="Buat Environment Baru" onClick={() => setFormOpen(true)}>
                <Plus size={14} />
              </button>
            </span>
          </div>
          <div className="relative px-3 py-2">
            <Search size={12} className="absolute left-5 top-1/2 -translate-y-1/2 text-content-muted" />
            <input
              className="w-full rounded border border-border bg-surface-input py-1 pl-7 pr-2 text-xs text-content-primary placeholder:text-content-muted"
              placeholder="Cari environment..."
              value={envSearch}
              onChange={(e) => setEnvSearch(e.target.value)}
            />
          </div>
          {formOpen && (
            <form
              className="mx-3 mb-2 space-y-2 rounded border border-border bg-surface-elevated p-2"
              onSubmit={(e) => {
                e.preventDefault();
                void create();
              }}
              data-testid="env-new-form"
            >
              <input
                autoFocus
                className="w-full rounded border border-border bg-surface-input px-2 py-1 text-xs text-content-primary placeholder:text-content-muted"
                placeholder="Nama environment..."
                value={formText}
                onChange={(e) => setFormText(e.target.value)}
              />
              <div className="flex justify-end gap-1">
                <button type="button" className={toolBtn} onClick={() => setFormOpen(false)}>
                  Batal
                </button>
                <button type="submit" className="rounded bg-brand px-2 py-1 text-xs font-semibold text-white hover:bg-brand-hover">
                  Tambah
                </button>
              </div>
            </form>
          )}
          <div className="min-h-0 flex-1 overflow-y-auto px-2">
            <button
              type="button"
              className={`flex w-full items-center gap-2 rounded px-2 py-2 text-left ${isGlobals ? 'bg-brand-subtle' : 'hover:bg-surface-hover'}`}
              onClick={() => choose(GLOBALS_ID)}
              data-testid="env-globals"
            >
              <Layers size={14} className="shrink-0 text-brand" />
              <span className="min-w-0 flex-1">
                <span className="block text-xs font-semibold text-content-primary">Globals</span>
                <span className="block text-[10px] text-content-muted">Shared across all envs</span>
              </span>
              <span className="text-[10px] text-content-muted">{globals.length}</span>
            </button>
            <div className="px-2 pb-1 pt-3 text-[10px] font-semibold uppercase tracking-wide text-content-muted">Environments</div>
            {shownEnvs.length === 0 ? (
              <div className="px-2 py-3 text-xs text-content-muted">Tidak ada environment ditemukan.</div>
            ) : (
              shownEnvs.map((env) => (
                <div
                  key={env.id}
                  className={`group flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 ${selection === env.id ? 'bg-brand-subtle' : 'hover:bg-surface-hover'}`}
                  onClick={() => choose(env.id)}
                  data-testid="env-row"
                >
                  {env.id === activeId ? (
                    <span className="ml-1 mr-0.5 h-2 w-2 shrink-0 animate-pulse rounded-full bg-green-500" />
                  ) : (
                    <Globe size={13} className="shrink-0 text-content-muted" />
                  )}
                  <span className="min-w-0 flex-1 truncate text-xs text-content-primary">{env.name}</span>
                  <span className="text-[10px] text-content-muted">{varCount(env)}</span>
                  <button
                    type="button"
                    className={iconBtn}
                    title="Duplikat Environment"
                    onClick={(e) => {
                      e.stopPropagation();
                      copyEnv(env);
                    }}
                  >
                    <Copy size={12} />
                  </button>
                </div>
              ))
            )}
          </div>
          {current && (
            <div className="border-t border-border p-3">
              <button
                type="button"
                className={`w-full rounded px-3 py-1.5 text-xs font-semibold ${current.id === activeId ? 'border border-green-500/50 text-green-500' : 'bg-brand text-white hover:bg-brand-hover'}`}
                onClick={toggleActive}
                data-testid="env-activate"
              >
                {current.id === activeId ? 'Environment Aktif' : 'Jadikan Environment Aktif'}
              </button>
            </div>
          )}
        </div>

        {selection === null ? (
          emptyState
        ) : (
          <div className="flex min-w-0 flex-1 flex-col">
            <div className="flex items-center gap-2 border-b border-border px-4 py-3">
              <div className="min-w-0 flex-1">
                {isGlobals ? (
                  <>
                    <div className="flex items-center gap-2">
                      <span className="text-sm font-semibold text-content-primary">Global Variables</span>
                      <span className="rounded bg-brand-subtle px-1.5 py-0.5 text-[10px] font-semibold text-brand">Always Active</span>
                    </div>
                    <div className="text-xs text-content-muted">Base variables applied across all requests and environments</div>
                  </>
                ) : (
                  <div className="flex items-center gap-2">
                    {renaming ? (
                      <input
                        autoFocus
                        className="rounded border border-brand bg-surface-input px-2 py-0.5 text-sm font-semibold text-content-primary"
                        value={name}
                        onChange={(e) => setName(e.target.value)}
                        onBlur={() => setRenaming(false)}
                        onKeyDown={(e) => e.key === 'Enter' && setRenaming(false)}
                        data-testid="env-name-input"
                      />
                    ) : (
                      <span
                        className="cursor-text truncate text-sm font-semibold text-content-primary"
                        title="Klik untuk ubah nama environment"
                        onClick={() => setRenaming(true)}
                        data-testid="env-name"
                      >
                        {name}
                      </span>
                    )}
                    {current?.id === activeId && <span className="rounded bg-green-500/15 px-1.5 py-0.5 text-[10px] font-semibold text-green-500">Active</span>}
                  </div>
                )}
              </div>
              {!isGlobals && current && (
                <button type="button" className={toolBtn} title="Duplikat environment ini" onClick={() => copyEnv(current)}>
                  <Copy size={12} /> Duplikat
                </button>
              )}
              <button type="button" className={toolBtn} title={isGlobals ? 'Export Globals' : 'Export format Postman v2.1'} onClick={exportCurrent}>
                <Download size={12} /> Export
              </button>
              {!isGlobals && (
                <button type="button" className={`${toolBtn} hover:text-red-500`} title="Hapus environment ini" onClick={remove}>
                  <Trash2 size={12} /> Hapus
                </button>
              )}
              <button
                type="button"
                className="flex items-center gap-1 rounded bg-brand px-3 py-1 text-xs font-semibold text-white hover:bg-brand-hover"
                onClick={() => void save()}
                data-testid="env-save"
              >
                {saved && <Check size={12} />}
                {saved ? 'Tersimpan!' : 'Simpan Perubahan'}
              </button>
            </div>

            <div className="flex items-center gap-2 px-4 py-2">
              <div className="relative flex-1">
                <Search size={12} className="absolute left-2 top-1/2 -translate-y-1/2 text-content-muted" />
                <input
                  className="w-full rounded border border-border bg-surface-input py-1 pl-7 pr-2 text-xs text-content-primary placeholder:text-content-muted"
                  placeholder="Cari variabel (key atau value)..."
                  value={rowSearch}
                  onChange={(e) => setRowSearch(e.target.value)}
                />
              </div>
              <button type="button" className={toolBtn} title="Salin semua Current Value ke Initial Value" onClick={() => setRows(persistAll)}>
                Persist All
              </button>
              <button type="button" className={toolBtn} title="Reset Current Value kembali ke Initial Value" onClick={() => setRows(resetAll)}>
                Reset All
              </button>
            </div>

            <div className="min-h-0 flex-1 overflow-auto px-4">
              <table className="w-full table-fixed border-collapse text-xs" data-testid="env-table">
                <thead>
                  <tr className="border-b border-border text-left text-[10px] font-semibold uppercase text-content-muted">
                    <th className="w-8 py-2">
                      <input
                        type="checkbox"
                        title="Aktifkan / Nonaktifkan Semua"
                        checked={allEnabled}
                        onChange={(e) => {
                          const on = e.target.checked;
                          setRows((prev) => prev.map((r) => ({ ...r, enabled: on })));
                        }}
                      />
                    </th>
                    <th className="py-2">VARIABLE</th>
                    <th className="w-24 py-2">TYPE</th>
                    <th className="py-2">INITIAL VALUE</th>
                    <th className="py-2">CURRENT VALUE</th>
                    <th className="w-8 py-2" />
                  </tr>
                </thead>
                <tbody>
                  {rows.map((r, i) =>
                    rowMatches(r, rowSearch) ? (
                      <tr key={i} className="border-b border-border" data-testid="env-var-row">
                        <td className="py-1">
                          <input type="checkbox" checked={r.enabled} onChange={(e) => edit(i, { enabled: e.target.checked })} />
                        </td>
                        <td className="py-1 pr-1">
                          <input
                            className={cellInput}
                            placeholder="variable_name"
                            value={r.key}
                            onChange={(e) => edit(i, { key: e.target.value })}
                            data-testid="env-var-key"
                          />
                        </td>
                        <td className="py-1 pr-1">
                          <select
                            className="w-full rounded border border-border bg-surface-input px-1 py-1 text-xs text-content-primary"
                            value={r.type}
                            onChange={(e) => edit(i, { type: e.target.value as WorkingRow['type'] })}
                          >
                            <option value="default">default</option>
                            <option value="secret">secret</option>
                          </select>
                        </td>
                        <td className="py-1 pr-1">
                          <input
                            className={cellInput}
                            placeholder="Initial value"
                            value={r.initial_value}
                            onChange={(e) => edit(i, { initial_value: e.target.value })}
                            data-testid="env-var-initial"
                          />
                        </td>
                        <td className="py-1 pr-1">
                          <div className="flex items-center">
                            <input
                              className={cellInput}
                              type={r.is_secret && !revealed.has(i) ? 'password' : 'text'}
                              placeholder="Current value"
                              value={r.current_value}
                              onChange={(e) => edit(i, { current_value: e.target.value })}
                              data-testid="env-var-current"
                            />
                            {r.is_secret && (
                              <button
                                type="button"
                                className={iconBtn}
                                title={revealed.has(i) ? 'Sembunyikan nilai' : 'Tampilkan nilai'}
                                onClick={() =>
                                  setRevealed((prev) => {
                                    const next = new Set(prev);
                                    if (next.has(i)) next.delete(i);
                                    else next.add(i);
                                    return next;
                                  })
                                }
                              >
                                {revealed.has(i) ? <EyeOff size={12} /> : <Eye size={12} />}
                              </button>
                            )}
                          </div>
                        </td>
                        <td className="py-1">
                          <button
                            type="button"
                            className={`${iconBtn} hover:text-red-500`}
                            title="Hapus variabel"
                            onClick={() => setRows((prev) => prev.filter((_, j) => j !== i))}
                          >
                            <Trash2 size={12} />
                          </button>
                        </td>
                      </tr>
                    ) : null,
                  )}
                </tbody>
              </table>
              <button
                type="button"
                className="mt-2 flex items-center gap-1 py-1 text-xs text-brand hover:underline"
                onClick={() => setRows((prev) => [...prev, newRow()])}
                data-testid="env-add-row"
              >
                <Plus size={12} /> Add new variable
              </button>
            </div>

            <div className="flex items-center justify-between border-t border-border px-4 py-2 text-xs text-content-muted">
              <span>
                Gunakan variabel dalam URL, header, params, atau body dengan sintaks{' '}
                <code className="rounded bg-surface-elevated px-1 font-mono text-brand">{'{{variable_name}}'}</code>
              </span>
              <span data-testid="env-total">Total: {rows.length} variabel</span>
            </div>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
