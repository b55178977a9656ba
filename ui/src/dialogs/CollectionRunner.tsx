import { Check, CheckCircle2, ChevronDown, ChevronRight, Copy, Download, Play, RotateCcw, Square, XCircle } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Collection, SavedRequest } from '../api/types';
import { MethodLabel } from '../components/MethodLabel';
import { useVirtualHeights } from '../components/windowing';
import { useCopied } from '../components/useCopied';
import { downloadText } from '../formats/download';
import { runPlan } from '../send/collectionRun';
import {
  exportFileName,
  exportText,
  filterRequests,
  filterResults,
  isFailedResult,
  planFailed,
  planSelected,
  progressPercent,
  readDelay,
  readIterations,
  reportText,
  runFigures,
  selectionKey,
  type ResultFilter,
  type RunnerResult,
} from '../send/runnerRules';
import { DialogFrame, DialogHeader, PANEL_LOOK } from './DialogFrame';
import { useEnvironmentStore } from '../stores/EnvironmentStore';

export interface CollectionRunnerProps {
  isOpen: boolean;
  onClose: () => void;
  collection: Collection | null;
  requests: SavedRequest[];
}

// Drawing the list less often than every frame leaves the thread to the run's own calls.
const FLUSH_MS = 100;

// Row geometry of the result list: fixed heights, so only the visible rows are drawn.
const ROW_H = 44;
const TEST_H = 40;
const DETAIL_PAD = 12;
const rowHeight = (r: RunnerResult, open: boolean) => ROW_H + (open && r.testResults.length ? r.testResults.length * TEST_H + DETAIL_PAD : 0);

function ResultRow({ result, index, open, onToggle }: { result: RunnerResult; index: number; open: boolean; onToggle: () => void }) {
  const failed = isFailedResult(result);
  const hasTests = result.testResults.length > 0;
  const passedTests = result.testResults.filter((t) => t.passed).length;
  const ok = result.statusCode >= 200 && result.statusCode <= 299;
  return (
    <div
      className={`mb-1 overflow-hidden rounded border ${failed ? 'border-red-500/60 bg-red-500/5' : 'border-border bg-surface'}`}
      style={{ height: rowHeight(result, open) - 4 }}
      data-testid="runner-result"
      data-failed={failed ? 'true' : 'false'}
    >
      <div
        className={`flex h-[40px] items-center gap-2 px-2 text-xs ${hasTests ? 'cursor-pointer hover:bg-surface-hover' : ''}`}
        onClick={hasTests ? onToggle : undefined}
      >
        <span className="w-4 shrink-0 text-content-muted">{hasTests ? open ? <ChevronDown size={13} /> : <ChevronRight size={13} /> : null}</span>
        <span className="w-10 shrink-0 text-content-muted">#{index + 1}</span>
        <MethodLabel method={result.method} />
        <span className="min-w-0 max-w-[30%] shrink-0 truncate font-medium text-content-primary" title={result.name}>
          {result.name}
        </span>
        <span className="min-w-0 flex-1 truncate font-mono text-[11px] text-content-muted" title={result.url}>
          {result.url}
        </span>
        <span className={`shrink-0 font-mono ${ok ? 'text-green-500' : 'text-red-500'}`} data-testid="runner-result-status">
          {result.statusCode === 0 ? 'ERR' : result.statusCode} {result.statusText}
        </span>
        <span className="w-16 shrink-0 text-right text-content-secondary">{result.durationMs} ms</span>
        {hasTests && (
          <span
            className={`shrink-0 rounded px-1.5 py-0.5 text-[10px] font-semibold ${passedTests === result.testResults.length ? 'bg-green-500/15 text-green-500' : 'bg-red-500/15 text-red-500'}`}
          >
            {passedTests}/{result.testResults.length} Tests
          </span>
        )}
      </div>
      {open && hasTests && (
        <div className="border-t border-border px-8 py-1" data-testid="runner-result-details">
          {result.testResults.map((t, i) => (
            <div key={i} className="flex h-[40px] items-start gap-2 overflow-hidden pt-1 text-xs">
              {t.passed ? (
                <CheckCircle2 size={13} className="mt-0.5 shrink-0 text-green-500" />
              ) : (
                <XCircle size={13} className="mt-0.5 shrink-0 text-red-500" />
              )}
              <div className="min-w-0">
                <div className={`truncate ${t.passed ? 'text-content-primary' : 'font-bold text-red-500'}`}>{t.name}</div>
                {t.error && <div className="truncate font-mono text-[10px] text-content-muted">{t.error}</div>}
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function ResultList({ shown }: { shown: RunnerResult[] }) {
  const [openRows, setOpenRows] = useState<Set<number>>(() => new Set());

  const offsets = useMemo(() => {
    const out = new Float64Array(shown.length + 1);
    for (let i = 0; i < shown.length; i++) out[i + 1] = out[i] + rowHeight(shown[i], openRows.has(i));
    return out;
  }, [shown, openRows]);
  const total = offsets[shown.length];
  const { ref: box, first, last } = useVirtualHeights(offsets, 5);

  const toggle = (i: number) =>
    setOpenRows((prev) => {
      const next = new Set(prev);
      if (next.has(i)) next.delete(i);
      else next.add(i);
      return next;
    });

  const rows = [];
  for (let i = first; i < last; i++) {
    rows.push(
      <div key={i} style={{ position: 'absolute', top: offsets[i], left: 0, right: 0 }}>
        <ResultRow result={shown[i]} index={i} open={openRows.has(i)} onToggle={() => toggle(i)} />
      </div>,
    );
  }
  return (
    <div ref={box} className="min-h-0 flex-1 overflow-y-auto px-4 pb-4" data-testid="runner-results">
      <div style={{ position: 'relative', height: total }}>{rows}</div>
    </div>
  );
}

// Drawn again only when the list, the selection or the running flag changes, not per result.
const RequestChecklist = memo(function RequestChecklist({
  kept,
  selected,
  running,
  onToggle,
}: {
  kept: SavedRequest[];
  selected: string[];
  running: boolean;
  onToggle: (id: string) => void;
}) {
  const set = useMemo(() => new Set(selected), [selected]);
  if (kept.length === 0) return <div className="px-2 py-4 text-center text-xs text-content-muted">No requests match search</div>;
  return (
    <>
      {kept.map((r) => (
        <label key={r.id} className="flex cursor-pointer items-center gap-2 rounded px-1 py-1 text-xs hover:bg-surface-hover">
          <input type="checkbox" checked={set.has(r.id)} disabled={running} onChange={() => onToggle(r.id)} />
          <MethodLabel method={r.method} />
          <span className="truncate text-content-primary">{r.name}</span>
        </label>
      ))}
    </>
  );
});

export function CollectionRunner({ isOpen, onClose, collection, requests }: CollectionRunnerProps) {
  const environments = useEnvironmentStore((s) => s.environments);
  const activeEnvironmentId = useEnvironmentStore((s) => s.activeEnvironmentId);

  const [selected, setSelected] = useState<string[]>([]);
  const [delayMs, setDelayMs] = useState(100);
  const [iterations, setIterations] = useState(1);
  const [iterationsText, setIterationsText] = useState('1');
  const [requestFilter, setRequestFilter] = useState('');
  const [resultFilter, setResultFilter] = useState<ResultFilter>('all');
  const [copied, copy] = useCopied();
  const [running, setRunning] = useState(false);
  const [completed, setCompleted] = useState(false);
  const [planSize, setPlanSize] = useState(0);
  // Results are collected outside React state and drawn at most every FLUSH_MS, so a run of
  // many thousand steps does not copy the whole list per step.
  const resultsRef = useRef<RunnerResult[]>([]);
  const [results, setResults] = useState<RunnerResult[]>([]);
  const frame = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopFlag = useRef(false);

  const key = selectionKey(collection?.id, requests);
  const lastKey = useRef<string | null>(null);
  // Closed, it forgets the key, so being given a collection again selects every request.
  if (!isOpen || !collection) lastKey.current = null;
  else if (lastKey.current !== key) {
    lastKey.current = key;
    const all = requests.map((r) => r.id);
    if (selected.length !== all.length || selected.some((id, i) => id !== all[i])) setSelected(all);
  }

  useEffect(
    () => () => {
      if (frame.current !== null) clearTimeout(frame.current);
    },
    [],
  );

  const figures = useMemo(() => runFigures(results), [results]);
  const shown = useMemo(() => filterResults(results, resultFilter), [results, resultFilter]);
  const keptRequests = useMemo(() => filterRequests(requests, requestFilter), [requests, requestFilter]);
  const requestsRef = useRef(requests);
  requestsRef.current = requests;
  const toggleRequest = useCallback((id: string) => {
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return requestsRef.current.filter((r) => next.has(r.id)).map((r) => r.id);
    });
  }, []);

  if (!isOpen || !collection) return null;

  const flush = () => {
    frame.current = null;
    setResults(resultsRef.current.slice());
  };
  const scheduleFlush = () => {
    if (frame.current === null) frame.current = setTimeout(flush, FLUSH_MS);
  };

  const start = async (plan: SavedRequest[]) => {
    if (plan.length === 0 || running) return;
    setRunning(true);
    setCompleted(false);
    resultsRef.current = [];
    setResults([]);
    stopFlag.current = false;
    setPlanSize(plan.length * iterations);
    try {
      await runPlan(plan, {
        iterations,
        delayMs,
        shouldStop: () => stopFlag.current,
        onResult: (r) => {
          resultsRef.current.push(r);
          scheduleFlush();
        },
      });
    } finally {
      if (frame.current !== null) clearTimeout(frame.current);
      flush();
      setRunning(false);
      setCompleted(true);
    }
  };

  const copyReport = () => {
    const envs = useEnvironmentStore.getState();
    const active = envs.environments.find((e) => e.id === envs.activeEnvironmentId);
    copy(reportText(collection.name, active ? active.name : null, resultsRef.current));
  };

  const exportResults = () => {
    const now = new Date();
    try {
      downloadText(exportFileName(collection.name, now.getTime()), exportText(collection.name, resultsRef.current, now), 'application/json');
    } catch {
      // a refused download reports nothing
    }
  };

  const chooseEnvironment = (id: string) => {
    useEnvironmentStore
      .getState()
      .setActiveEnvironment(id === '' ? null : id)
      .catch((err: unknown) => console.error('Failed to change environment:', err));
  };

  const pct = progressPercent(results.length, planSize);
  const runLabel = 'Run ' + collection.name;
  const barColour = running ? 'bg-brand animate-pulse' : figures.failed === 0 ? 'bg-green-500' : 'bg-amber-500';
  const filterBtn = (f: ResultFilter, label: string) => (
    <button
      type="button"
      className={`rounded px-2 py-1 text-xs ${resultFilter === f ? 'bg-brand text-white' : 'text-content-secondary hover:bg-surface-hover'}`}
      onClick={() => setResultFilter(f)}
      data-testid={`runner-filter-${f}`}
    >
      {label}
    </button>
  );

  return (
    <DialogFrame
      label="Collection Runner"
      testId="dialog-runner"
      onClose={onClose}
      panel={`flex flex-col overflow-hidden ${PANEL_LOOK}`}
      className="h-[88vh] w-[1100px] max-w-[96vw]"
    >
      <DialogHeader closeTestId="runner-close" onClose={onClose}>
        <Play size={18} className="shrink-0 text-brand" />
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-sm font-semibold text-content-primary" data-testid="runner-title">
            Collection Runner: {collection.name}
          </h2>
          <div className="truncate text-xs text-content-muted">Automated batch execution with environment chaining &amp; assertion validation</div>
        </div>
        <label className="flex shrink-0 items-center gap-1.5 text-xs text-content-secondary">
          Env:
          <select
            className="rounded border border-border bg-surface-input px-2 py-1 text-xs text-content-primary"
            value={activeEnvironmentId ?? ''}
            disabled={running}
            onChange={(e) => chooseEnvironment(e.target.value)}
            data-testid="runner-env"
          >
            <option value="">No Environment</option>
            {environments.map((e) => (
              <option key={e.id} value={e.id}>
                {e.name}
              </option>
            ))}
          </select>
        </label>
      </DialogHeader>

      <div className="flex min-h-0 flex-1">
        <div className="flex w-[300px] shrink-0 flex-col border-r border-border">
          <div className="flex items-center justify-between px-3 pt-3 text-xs">
            <span className="font-semibold text-content-primary" data-testid="runner-count">
              Requests ({selected.length}/{requests.length})
            </span>
            <span className="flex gap-2">
              <button type="button" className="text-brand hover:underline disabled:opacity-50" onClick={() => setSelected(requests.map((r) => r.id))}>
                All
              </button>
              <button type="button" className="text-brand hover:underline disabled:opacity-50" onClick={() => setSelected([])}>
                None
              </button>
            </span>
          </div>
          <div className="px-3 py-2">
            <input
              className="w-full rounded border border-border bg-surface-input px-2 py-1 text-xs text-content-primary placeholder:text-content-muted"
              placeholder="Filter requests..."
              value={requestFilter}
              disabled={running}
              onChange={(e) => setRequestFilter(e.target.value)}
            />
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto px-2" data-testid="runner-requests">
            <RequestChecklist kept={keptRequests} selected={selected} running={running} onToggle={toggleRequest} />
          </div>
          <div className="space-y-3 border-t border-border p-3 text-xs text-content-secondary">
            <label className="block">
              <div className="mb-1 flex justify-between">
                <span>Delay between requests</span>
                <span className="font-mono text-content-primary" data-testid="runner-delay-value">
                  {delayMs} ms
                </span>
              </div>
              <input
                type="range"
                min={0}
                max={2000}
                step={50}
                value={delayMs}
                disabled={running}
                className="w-full accent-[var(--brand-primary)]"
                onChange={(e) => setDelayMs(readDelay(e.target.value))}
                data-testid="runner-delay"
              />
            </label>
            <label className="flex items-center justify-between gap-2">
              <span>Iterations</span>
              <span className="flex items-center gap-1">
                <input
                  type="number"
                  min={1}
                  max={20}
                  className="w-16 rounded border border-border bg-surface-input px-2 py-1 text-right text-content-primary"
                  value={iterationsText}
                  disabled={running}
                  onChange={(e) => {
                    setIterationsText(e.target.value);
                    setIterations(readIterations(e.target.value));
                  }}
                  onBlur={() => setIterationsText(String(iterations))}
                  data-testid="runner-iterations"
                />
                <span className="font-mono text-content-primary">{iterations}x</span>
              </span>
            </label>
            {running ? (
              <button
                type="button"
                className="flex w-full items-center justify-center gap-2 rounded bg-red-600 px-3 py-2 font-semibold text-white hover:bg-red-700"
                onClick={() => (stopFlag.current = true)}
                data-testid="runner-stop"
              >
                <Square size={13} /> Stop Runner
              </button>
            ) : (
              <>
                <button
                  type="button"
                  className="flex w-full items-center justify-center gap-2 rounded bg-brand px-3 py-2 font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
                  disabled={selected.length === 0}
                  onClick={() => void start(planSelected(requests, selected))}
                  data-testid="runner-run"
                >
                  <Play size={13} /> <span className="truncate">{runLabel}</span>
                </button>
                {completed && figures.failed > 0 && (
                  <button
                    type="button"
                    className="flex w-full items-center justify-center gap-2 rounded border border-amber-500 px-3 py-2 font-semibold text-amber-500 hover:bg-amber-500/10"
                    onClick={() => void start(planFailed(requests, resultsRef.current))}
                    data-testid="runner-rerun-failed"
                  >
                    <RotateCcw size={13} /> Re-run Failed Only ({figures.failed})
                  </button>
                )}
              </>
            )}
          </div>
        </div>

        <div className="flex min-w-0 flex-1 flex-col">
          {(running || results.length > 0) && (
            <div className="border-b border-border p-4" data-testid="runner-progress">
              <div className="flex flex-wrap items-center gap-6 text-xs">
                <div>
                  <div className="text-content-muted">Progress</div>
                  <div className="font-mono text-sm text-content-primary" data-testid="runner-progress-text">
                    {results.length} / {planSize} ({pct}%)
                  </div>
                </div>
                <div>
                  <div className="text-content-muted">Assertions</div>
                  <div className="font-mono text-sm text-content-primary" data-testid="runner-assertions">
                    {figures.passedTests} / {figures.totalTests}
                  </div>
                </div>
                <div>
                  <div className="text-content-muted">Total Latency</div>
                  <div className="font-mono text-sm text-content-primary" data-testid="runner-latency">
                    {figures.totalDurationMs} ms
                  </div>
                </div>
                {completed && !running && (
                  <div className="ml-auto flex items-center gap-2">
                    <button
                      type="button"
                      className="flex items-center gap-1 rounded border border-border px-2 py-1 text-content-secondary hover:bg-surface-hover"
                      title="Copy Summary to Clipboard"
                      onClick={copyReport}
                      data-testid="runner-copy"
                    >
                      {copied ? <Check size={12} className="text-green-500" /> : <Copy size={12} />}
                      {copied ? 'Copied' : 'Copy'}
                    </button>
                    <button
                      type="button"
                      className="flex items-center gap-1 rounded border border-border px-2 py-1 text-content-secondary hover:bg-surface-hover"
                      title="Export Run Results as JSON"
                      onClick={exportResults}
                      data-testid="runner-export"
                    >
                      <Download size={12} /> Export
                    </button>
                    <span className="rounded bg-green-500/15 px-2 py-0.5 text-[10px] font-semibold text-green-500" data-testid="runner-completed">
                      Completed
                    </span>
                  </div>
                )}
              </div>
              <div className="mt-3 h-1.5 w-full overflow-hidden rounded bg-surface-elevated">
                <div className={`h-full ${barColour}`} style={{ width: `${pct}%` }} />
              </div>
            </div>
          )}
          {results.length > 0 ? (
            <>
              <div className="flex gap-1 px-4 py-2">
                {filterBtn('all', `All (${figures.total})`)}
                {filterBtn('passed', `Passed (${figures.passed})`)}
                {filterBtn('failed', `Failed (${figures.failed})`)}
              </div>
              <ResultList shown={shown} />
            </>
          ) : (
            !running && (
              <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center text-content-muted" data-testid="runner-empty">
                <Play size={32} />
                <div className="text-sm font-semibold text-content-primary">Runner Ready</div>
                <div className="text-xs">Select requests and click &quot;{runLabel}&quot; to execute automated assertions and tests.</div>
              </div>
            )
          )}
        </div>
      </div>
    </DialogFrame>
  );
}
