// Pure rules of the collection runner: what runs, what counts as failed, and the two
// report forms (clipboard text and JSON file).
import type { SavedRequest, TestResult } from '../api/types';

export interface RunnerResult {
  requestId: string;
  name: string;
  method: string;
  url: string;
  statusCode: number;
  statusText: string;
  durationMs: number;
  testResults: TestResult[];
  error?: string;
}

export type ResultFilter = 'all' | 'passed' | 'failed';

/**
 * The selection is reset whenever this key changes: another collection, or a request of
 * the list added, removed or moved. A new array with the same ids keeps the user's choice.
 */
export function selectionKey(collectionId: string | null | undefined, requests: Pick<SavedRequest, 'id'>[]): string {
  return JSON.stringify([collectionId ?? null, requests.map((r) => r.id)]);
}

export function isFailedResult(r: Pick<RunnerResult, 'statusCode' | 'testResults'>): boolean {
  return r.statusCode < 200 || r.statusCode >= 400 || r.testResults.some((t) => !t.passed);
}

/** The report marks 2xx and 3xx without a failed test as PASS. */
export function isReportPass(r: Pick<RunnerResult, 'statusCode' | 'testResults'>): boolean {
  return r.statusCode >= 200 && r.statusCode <= 399 && !r.testResults.some((t) => !t.passed);
}

/** "Run": the selected requests in list order. */
export function planSelected<T extends { id: string }>(requests: T[], selected: Iterable<string>): T[] {
  const set = new Set(selected);
  return requests.filter((r) => set.has(r.id));
}

/** "Re-run Failed Only": each request of the list with at least one failed result, once. */
export function planFailed<T extends { id: string }>(requests: T[], results: RunnerResult[]): T[] {
  const failed = new Set(results.filter(isFailedResult).map((r) => r.requestId));
  return requests.filter((r) => failed.has(r.id));
}

export interface RunFigures {
  total: number;
  failed: number;
  passed: number;
  totalTests: number;
  passedTests: number;
  totalDurationMs: number;
}

export function runFigures(results: RunnerResult[]): RunFigures {
  let failed = 0;
  let totalTests = 0;
  let passedTests = 0;
  let totalDurationMs = 0;
  for (const r of results) {
    if (isFailedResult(r)) failed++;
    totalTests += r.testResults.length;
    for (const t of r.testResults) if (t.passed) passedTests++;
    totalDurationMs += r.durationMs;
  }
  return { total: results.length, failed, passed: results.length - failed, totalTests, passedTests, totalDurationMs };
}

export function progressPercent(done: number, planSize: number): number {
  if (planSize <= 0) return 0;
  return Math.min(100, Math.round((done / planSize) * 100));
}

export function filterResults(results: RunnerResult[], filter: ResultFilter): RunnerResult[] {
  if (filter === 'all') return results;
  return results.filter((r) => isFailedResult(r) === (filter === 'failed'));
}

export function filterRequests<T extends Pick<SavedRequest, 'name' | 'url' | 'method'>>(requests: T[], text: string): T[] {
  const needle = text.toLowerCase();
  if (!needle) return requests;
  return requests.filter(
    (r) => (r.name ?? '').toLowerCase().includes(needle) || (r.url ?? '').toLowerCase().includes(needle) || (r.method ?? '').toLowerCase().includes(needle),
  );
}

/** The delay slider's value as a whole number, 0 when it is not one. */
export function readDelay(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

/** Iterations: a whole number; below 1 or not a number becomes 1, larger values stay. */
export function readIterations(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

export function reportText(collectionName: string, environmentName: string | null, results: RunnerResult[]): string {
  const f = runFigures(results);
  const pct = f.totalTests === 0 ? 100 : Math.round((f.passedTests / f.totalTests) * 100);
  const lines = [
    `📋 Ombrix Collection Run Report: ${collectionName}`,
    `Environment: ${environmentName ?? 'None'}`,
    `Total Requests: ${f.total} | Latency: ${f.totalDurationMs}ms`,
    `Assertions: ${f.passedTests}/${f.totalTests} passed (${pct}%)`,
    `Failed Requests: ${f.failed}`,
    '-'.repeat(40),
  ];
  results.forEach((r, i) => {
    const status = r.statusCode === 0 ? 'ERR' : String(r.statusCode);
    const tests = r.testResults.length ? ` (${r.testResults.filter((t) => t.passed).length}/${r.testResults.length} tests)` : '';
    lines.push(`[${isReportPass(r) ? 'PASS' : 'FAIL'}] #${i + 1} ${r.method} ${r.name} - ${status} (${r.durationMs}ms)${tests}`);
  });
  return lines.join('\n');
}

export function exportFileName(collectionName: string, nowMs: number): string {
  return `ombrix-runner-${collectionName.toLowerCase().replace(/\s+/g, '-')}-${nowMs}.json`;
}

/** The exported document, keys in their fixed order. */
export function exportDocument(collectionName: string, results: RunnerResult[], now: Date) {
  const f = runFigures(results);
  return {
    collection: collectionName,
    timestamp: now.toISOString(),
    summary: {
      totalRequests: f.total,
      failedRequests: f.failed,
      totalTests: f.totalTests,
      passedTests: f.passedTests,
      totalDurationMs: f.totalDurationMs,
    },
    results: results.map((r) => ({
      requestId: r.requestId,
      name: r.name,
      method: r.method,
      url: r.url,
      statusCode: r.statusCode,
      statusText: r.statusText,
      durationMs: r.durationMs,
      testResults: r.testResults,
      ...(r.error !== undefined ? { error: r.error } : {}),
    })),
  };
}

export const exportText = (collectionName: string, results: RunnerResult[], now: Date) => JSON.stringify(exportDocument(collectionName, results, now), null, 2);
