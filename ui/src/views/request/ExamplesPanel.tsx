import { BookOpen, Check, Copy, Eye, Plus, Save, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { SavedRequest } from '../../api/types';
import { CodeEditor } from '../../components/CodeEditor';
import { StatusBadge } from '../../components/StatusBadge';
import { useCopied } from '../../components/useCopied';
import { deleteExample, getExamples, upsertExample } from '../../formats/responseExamples';
import { saveActiveSettingsLogged } from '../../send/settingsSave';
import { useTabStore } from '../../stores/TabStore';
import { applyExampleEdits, examplePreview, exampleFields, kb, newBlankExample, type ExampleFields } from '../../send/toolsLogic';

const field = 'rounded border border-border bg-surface-input px-2 py-1 text-xs outline-none focus:border-brand';
const EMPTY: ExampleFields = { name: '', statusCode: 200, statusText: '', body: '', headers: '{}' };

export function ExamplesPanel({ request }: { request: SavedRequest }) {
  const examples = getExamples(request.settings);
  const [selectedId, setSelectedId] = useState<string | null>(() => examples[0]?.id ?? null);
  const [sub, setSub] = useState<'body' | 'headers'>('body');
  const [fields, setFields] = useState<ExampleFields>(EMPTY);
  const [copied, copyText] = useCopied();
  const [loaded, setLoaded] = useState(false);
  const shown = examples.find((e) => e.id === selectedId) ?? examples[0] ?? null;
  const shownId = shown?.id ?? null;

  // The edit fields follow the shown example, not every change of the request.
  useEffect(() => {
    const e = getExamples(useTabStore.getState().tabs.find((t) => t.id === useTabStore.getState().activeTabId)?.request?.settings).find(
      (x) => x.id === shownId,
    );
    setFields(e ? exampleFields(e) : EMPTY);
  }, [shownId]);

  useEffect(() => {
    if (!loaded) return;
    const t = setTimeout(() => setLoaded(false), 2500);
    return () => clearTimeout(t);
  }, [loaded]);

  const create = () => {
    const e = newBlankExample(request, Date.now());
    setSelectedId(e.id);
    void saveActiveSettingsLogged(upsertExample(request.settings, e));
  };

  if (!shown) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center text-xs text-content-muted" data-testid="examples-panel">
        <BookOpen size={28} />
        <div className="text-sm font-semibold text-content-secondary">Belum ada Response Example</div>
        <p className="max-w-md">
          Simpan contoh respons dari API untuk dokumentasi tim dan mock server. Jalankan request dan klik <b>Save as Example</b> di panel Response, atau buat
          secara manual.
        </p>
        <button type="button" className="flex items-center gap-1 rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover" onClick={create}>
          <Plus size={13} /> Buat Example Baru
        </button>
      </div>
    );
  }

  const save = () => void saveActiveSettingsLogged(upsertExample(request.settings, applyExampleEdits(shown, fields)));
  const remove = () => {
    if (!window.confirm('Are you sure you want to delete this example?')) return;
    const next = deleteExample(request.settings, shown.id);
    setSelectedId(getExamples(next)[0]?.id ?? null);
    void saveActiveSettingsLogged(next);
  };
  const preview = () => {
    const { tabs, activeTabId } = useTabStore.getState();
    if (!activeTabId) return;
    const response = examplePreview(shown, fields, Date.now());
    useTabStore.setState({ tabs: tabs.map((t) => (t.id === activeTabId ? { ...t, response, error: null } : t)) });
    setLoaded(true);
  };

  return (
    <div className="flex h-full min-h-0 text-xs" data-testid="examples-panel">
      <div className="flex w-44 shrink-0 flex-col border-r border-border">
        <div className="flex items-center justify-between px-3 py-2 font-semibold text-content-secondary">
          <span>Saved Examples ({examples.length})</span>
          <button type="button" title="Tambah Example Baru" className="rounded p-1 hover:bg-surface-hover" onClick={create}>
            <Plus size={13} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto px-2 pb-2">
          {examples.map((e) => (
            <button
              type="button"
              key={e.id}
              data-testid="example-row"
              aria-current={e.id === shown.id}
              onClick={() => {
                setSelectedId(e.id);
                setLoaded(false);
              }}
              className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left ${e.id === shown.id ? 'bg-brand-subtle text-brand' : 'hover:bg-surface-hover'}`}
            >
              <StatusBadge code={Number(e.status_code) || 0} />
              <span className="min-w-0 flex-1 truncate">{e.name}</span>
              <span className="shrink-0 text-[10px] text-content-muted">{kb(e.response_size_bytes)}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-2 p-3">
        <div className="flex flex-wrap items-center gap-2">
          <input
            className={`${field} min-w-[120px] flex-1`}
            placeholder="Example Name"
            value={fields.name}
            onChange={(e) => setFields({ ...fields, name: e.target.value })}
            data-testid="example-edit-name"
          />
          <input
            className={`${field} w-20`}
            type="number"
            placeholder="200"
            value={Number.isFinite(fields.statusCode) ? fields.statusCode : ''}
            onChange={(e) => setFields({ ...fields, statusCode: e.target.valueAsNumber })}
            data-testid="example-edit-status"
          />
          <input
            className={`${field} w-28`}
            placeholder="OK"
            value={fields.statusText}
            onChange={(e) => setFields({ ...fields, statusText: e.target.value })}
            data-testid="example-edit-status-text"
          />
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <button
            type="button"
            title="Tampilkan respons contoh ini di panel Response Viewer sebelah kanan"
            className="flex items-center gap-1 rounded border border-border px-2 py-1 hover:bg-surface-hover"
            onClick={preview}
          >
            {loaded ? <Check size={12} className="text-green-500" /> : <Eye size={12} />} {loaded ? 'Loaded!' : 'Preview in Viewer'}
          </button>
          <button
            type="button"
            title="Copy example body"
            className="rounded border border-border p-1.5 hover:bg-surface-hover"
            onClick={() => copyText(fields.body)}
          >
            {copied ? <Check size={12} className="text-green-500" /> : <Copy size={12} />}
          </button>
          <button type="button" title="Hapus example ini" className="rounded border border-border p-1.5 text-red-500 hover:bg-surface-hover" onClick={remove}>
            <Trash2 size={12} />
          </button>
          <span className="flex-1" />
          <button
            type="button"
            className="flex items-center gap-1 rounded bg-brand px-3 py-1 font-semibold text-white hover:bg-brand-hover"
            onClick={save}
            data-testid="example-save"
          >
            <Save size={12} /> Save
          </button>
        </div>
        <div className="flex gap-1 border-b border-border">
          {(['body', 'headers'] as const).map((v) => (
            <button
              type="button"
              key={v}
              role="tab"
              aria-selected={sub === v}
              onClick={() => setSub(v)}
              className={`border-b-2 px-2 py-1.5 ${sub === v ? 'border-brand text-content-primary' : 'border-transparent text-content-secondary'}`}
            >
              {v === 'body' ? 'Response Body' : 'Response Headers'}
            </button>
          ))}
        </div>
        <div className="min-h-[160px] flex-1 overflow-hidden rounded border border-border">
          {sub === 'body' ? (
            <CodeEditor
              key={`body-${shown.id}`}
              testId="example-body-editor"
              value={fields.body}
              language="json"
              fontSize={12.5}
              lineHeight={20}
              onChange={(v) => setFields((f) => ({ ...f, body: v }))}
            />
          ) : (
            <div className="flex h-full flex-col">
              <div className="px-2 py-1 text-content-muted">Response Headers (JSON Record format):</div>
              <div className="min-h-0 flex-1">
                <CodeEditor
                  key={`headers-${shown.id}`}
                  testId="example-headers-editor"
                  value={fields.headers}
                  language="json"
                  fontSize={12}
                  lineHeight={18}
                  onChange={(v) => setFields((f) => ({ ...f, headers: v === '' ? '{}' : v }))}
                />
              </div>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
