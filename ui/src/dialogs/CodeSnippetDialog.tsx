import { Check, Copy, WrapText, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import type { SavedRequest } from '../api/types';
import { CodeEditor } from '../components/CodeEditor';
import { useCopied } from '../components/useCopied';
import { codeTargets, resolvedSnippet, type CodeTarget, type CodeTargetId, type SnippetVariables } from '../formats/codegen';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { DialogFrame } from './DialogFrame';
import { SECRET_COPIED, snippetVariables } from '../send/snippetVariables';

export interface CodeSnippetDialogProps {
  isOpen: boolean;
  onClose: () => void;
  /** The active tab's working copy. */
  request: SavedRequest | null | undefined;
}

const METHOD_BADGE: Record<string, string> = {
  GET: 'bg-emerald-500/15 text-emerald-500 border-emerald-500/40',
  POST: 'bg-amber-500/15 text-amber-500 border-amber-500/40',
  PUT: 'bg-blue-500/15 text-blue-500 border-blue-500/40',
  PATCH: 'bg-purple-500/15 text-purple-500 border-purple-500/40',
};
const OTHER_METHOD_BADGE = 'bg-rose-500/15 text-rose-500 border-rose-500/40';

/** Targets that pass the filter (name, library or category, any letter case). */
export function filterTargets(filter: string): CodeTarget[] {
  const f = filter.trim().toLowerCase();
  if (f === '') return codeTargets;
  return codeTargets.filter((t) => [t.name, t.library, t.category].some((s) => s.toLowerCase().includes(f)));
}

/** "n lines • m bytes": pieces between new lines, and the UTF-8 length. */
export const codeStats = (code: string) => `${code.split('\n').length} lines • ${new TextEncoder().encode(code).length} bytes`;

function Badge({ target }: { target: CodeTarget }) {
  return (
    <span className={`inline-flex h-6 min-w-8 items-center justify-center rounded border px-1 font-mono text-[10px] font-bold ${target.badgeClass}`}>
      {target.badge}
    </span>
  );
}

function Switch({ on, onToggle, title, label, testId }: { on: boolean; onToggle: () => void; title: string; label: React.ReactNode; testId: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      title={title}
      onClick={onToggle}
      data-testid={testId}
      className="flex items-center gap-2 rounded px-2 py-1 text-xs text-content-secondary hover:bg-surface-hover"
    >
      <span className={`relative inline-block h-4 w-7 rounded-full transition-colors ${on ? 'bg-brand' : 'bg-border-strong'}`}>
        <span className={`absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all ${on ? 'left-3.5' : 'left-0.5'}`} />
      </span>
      {label}
    </button>
  );
}

export function CodeSnippetDialog({ isOpen, onClose, request }: CodeSnippetDialogProps) {
  const [targetId, setTargetId] = useState<CodeTargetId>('curl');
  const [filter, setFilter] = useState('');
  const [resolve, setResolve] = useState(false);
  const [wrap, setWrap] = useState(true);
  const [copied, copy] = useCopied();
  const [copiedSecret, setCopiedSecret] = useState(false);
  const globalSize = useSettingsStore((s) => s.settings.editor_font_size);
  const envLabel = useEnvironmentStore((s) => s.environments.find((e) => e.id === s.activeEnvironmentId)?.name ?? 'Active Environment');

  // Each opening starts with raw {{var}} references, so a value is never resolved unasked.
  useEffect(() => {
    if (!isOpen) setResolve(false);
  }, [isOpen]);

  // Read once per request and switch change, so generated values hold while targets change.
  const vars = useMemo<SnippetVariables | undefined>(() => (isOpen && request && resolve ? snippetVariables() : undefined), [isOpen, request, resolve]);
  const target = codeTargets.find((t) => t.id === targetId) ?? codeTargets[0];
  const snippet = useMemo(() => (isOpen && request ? resolvedSnippet(request, target.id, vars) : undefined), [isOpen, request, target.id, vars]);

  if (!isOpen || !request || !snippet) return null;

  const code = snippet.code;
  const listed = filterTargets(filter);
  const categories = [...new Set(listed.map((t) => t.category))];
  const fontSize = typeof globalSize === 'number' && globalSize > 0 ? globalSize : 12.5;
  const method = request.method || 'GET';

  return (
    // Escape closes it even from inside the code view, which keeps the key for itself.
    <DialogFrame
      label="Code Snippet Generator"
      testId="dialog-code"
      onClose={onClose}
      escape={{ evenIfTaken: true }}
      overlayClassName="z-50 bg-black/60 p-4"
      panel="flex flex-col overflow-hidden rounded-xl border border-border bg-surface shadow-2xl"
      className="h-[min(760px,92vh)] w-[min(1100px,96vw)]"
    >
      <div className="flex items-start gap-3 border-b border-border px-5 py-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h2 className="text-base font-semibold text-content-primary">Code Snippet Generator</h2>
            <span className="rounded-full border border-brand/40 bg-brand-subtle px-2 py-0.5 text-[10px] font-semibold tracking-wide text-brand">
              Client SDK
            </span>
          </div>
          <div className="mt-1 flex min-w-0 items-center gap-2 text-xs text-content-secondary">
            <span
              className={`rounded border px-1.5 py-0.5 font-mono text-[10px] font-bold ${METHOD_BADGE[method] ?? OTHER_METHOD_BADGE}`}
              data-testid="code-method"
            >
              {method}
            </span>
            <span className="shrink-0 font-medium text-content-primary">{request.name || 'Untitled Request'}</span>
            <span className="truncate font-mono" title={request.url}>
              {`• ${request.url || 'No URL'}`}
            </span>
          </div>
        </div>
        <button
          type="button"
          title="Close modal (Esc)"
          onClick={onClose}
          className="flex items-center gap-1.5 rounded px-2 py-1 text-content-secondary hover:bg-surface-hover"
          data-testid="code-close"
        >
          <kbd className="rounded border border-border px-1 font-mono text-[10px]">Esc</kbd>
          <X size={16} />
        </button>
      </div>

      <div className="flex min-h-0 flex-1">
        <div className="flex w-60 shrink-0 flex-col border-r border-border max-[980px]:w-48">
          <div className="relative p-3">
            <input
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
              placeholder="Filter languages..."
              className="w-full rounded border border-border bg-surface-input py-1.5 pl-2 pr-7 text-xs text-content-primary outline-none focus:border-brand"
              data-testid="code-filter"
            />
            {filter !== '' && (
              <button
                type="button"
                onClick={() => setFilter('')}
                className="absolute right-4 top-1/2 -translate-y-1/2 text-content-muted hover:text-content-primary"
                data-testid="code-filter-clear"
              >
                ×
              </button>
            )}
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3" data-testid="code-targets">
            {listed.length === 0 && <div className="px-2 py-4 text-center text-xs text-content-muted">Tidak ada bahasa yang cocok</div>}
            {categories.map((cat) => (
              <div key={cat} className="mb-2">
                <div className="px-2 py-1 text-[10px] font-semibold tracking-wide text-content-muted">{cat}</div>
                {listed
                  .filter((t) => t.category === cat)
                  .map((t) => (
                    <button
                      key={t.id}
                      type="button"
                      onClick={() => setTargetId(t.id)}
                      aria-pressed={t.id === target.id}
                      data-testid={`code-target-${t.id}`}
                      className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left ${t.id === target.id ? 'bg-brand-subtle ring-1 ring-brand/40' : 'hover:bg-surface-hover'}`}
                    >
                      <Badge target={t} />
                      <span className="min-w-0">
                        <span className="block truncate text-xs font-medium text-content-primary">{t.name}</span>
                        <span className="block truncate text-[10px] text-content-muted">{t.library}</span>
                      </span>
                    </button>
                  ))}
              </div>
            ))}
          </div>
        </div>

        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex flex-wrap items-center gap-2 border-b border-border px-4 py-2">
            <Badge target={target} />
            <div className="mr-auto min-w-0">
              <div className="text-sm font-semibold text-content-primary" data-testid="code-selected-name">
                {target.name}
              </div>
              <div className="text-[11px] text-content-muted">{target.library}</div>
            </div>
            <Switch
              on={resolve}
              onToggle={() => setResolve((v) => !v)}
              title={resolve ? `Resolving variables using ${envLabel}` : 'Toggle variable resolution (raw {{var}} vs resolved)'}
              label="Resolve Variables"
              testId="code-resolve"
            />
            <Switch
              on={wrap}
              onToggle={() => setWrap((v) => !v)}
              title={wrap ? 'Word Wrap Enabled' : 'Word Wrap Disabled'}
              label={<WrapText size={13} />}
              testId="code-wrap"
            />
            <button
              type="button"
              onClick={() => {
                if (code === '') return;
                copy(code);
                setCopiedSecret(snippet.hasSecret);
              }}
              className="flex items-center gap-1 rounded bg-brand px-3 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover"
              data-testid="code-copy"
            >
              {copied ? <Check size={13} /> : <Copy size={13} />}
              {copied ? 'Copied!' : 'Copy Snippet'}
            </button>
            {copied && copiedSecret && (
              <span role="status" className="text-[11px] font-medium text-amber-500" data-testid="code-copied-secret">
                {SECRET_COPIED}
              </span>
            )}
          </div>
          <div className="min-h-0 flex-1" data-testid="code-editor">
            <CodeEditor value={snippet.shown} language={target.language} readOnly wrap={wrap} pretty fontSize={fontSize} padding={12} />
          </div>
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-3 border-t border-border px-5 py-2 text-[11px] text-content-muted">
        <span data-testid="code-stats">{codeStats(code)}</span>
        {resolve && <span className="text-brand">{`Values resolved from ${envLabel}`}</span>}
        {snippet.hasSecret && (
          <span className="text-amber-500" data-testid="code-secret-note">
            Secret values are masked here; Copy Snippet copies them in clear
          </span>
        )}
        <span className="ml-auto">
          Press <kbd className="rounded border border-border px-1 font-mono">Esc</kbd> to exit
        </span>
        <button
          type="button"
          onClick={onClose}
          className="rounded border border-border px-3 py-1 text-xs text-content-primary hover:bg-surface-hover"
          data-testid="code-done"
        >
          Done
        </button>
      </div>
    </DialogFrame>
  );
}
