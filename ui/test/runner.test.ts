import { describe, expect, it } from 'vitest';
import type { Environment, ExecutionRequest, SavedRequest } from '../src/api/types';
import { runPlan } from '../src/send/collectionRun';
import { useEnvironmentStore } from '../src/stores/EnvironmentStore';
import { fakeFetch, json } from './fakeFetch';
import {
  exportDocument,
  exportFileName,
  exportText,
  filterRequests,
  filterResults,
  isFailedResult,
  isReportPass,
  planFailed,
  planSelected,
  progressPercent,
  readDelay,
  readIterations,
  reportText,
  runFigures,
  selectionKey,
  type RunnerResult,
} from '../src/send/runnerRules';

const req = (id: string, extra: Partial<SavedRequest> = {}) => ({ id, name: `Req ${id}`, method: 'GET', url: `http://h/${id}`, ...extra }) as SavedRequest;

const result = (requestId: string, statusCode: number, tests: boolean[] = [], extra: Partial<RunnerResult> = {}): RunnerResult => ({
  requestId,
  name: `Req ${requestId}`,
  method: 'GET',
  url: `http://h/${requestId}`,
  statusCode,
  statusText: statusCode === 0 ? 'Failed' : 'OK',
  durationMs: 10,
  testResults: tests.map((passed, i) => (passed ? { name: `t${i}`, passed } : { name: `t${i}`, passed, error: 'boom' })),
  ...extra,
});

describe('selection reset key', () => {
  const a = [req('1'), req('2')];
  it.each([
    ['same ids in a new array', 'c1', [req('1'), req('2')], true],
    ['another collection', 'c2', a, false],
    ['a request added', 'c1', [...a, req('3')], false],
    ['a request removed', 'c1', [req('1')], false],
    ['requests moved', 'c1', [req('2'), req('1')], false],
    ['same ids, other names (a rename keeps the choice)', 'c1', [req('1', { name: 'x' }), req('2')], true],
  ])('%s', (_label, collection, list, same) => {
    expect(selectionKey('c1', a) === selectionKey(collection, list)).toBe(same);
  });
});

describe('failed and passed', () => {
  it.each([
    [200, [], false, true],
    [302, [], false, true],
    [399, [], false, true],
    [400, [], true, false],
    [199, [], true, false],
    [0, [], true, false],
    [500, [true], true, false],
    [200, [true, false], true, false],
    [204, [true, true], false, true],
  ])('status %i with tests %j: failed %s, report PASS %s', (status, tests, failed, pass) => {
    const r = result('1', status, tests);
    expect(isFailedResult(r)).toBe(failed);
    expect(isReportPass(r)).toBe(pass);
  });
});

describe('plans', () => {
  const list = [req('a'), req('b'), req('c'), req('d')];
  it('Run takes the list order, not the order of ticking', () => {
    expect(planSelected(list, ['d', 'a', 'c']).map((r) => r.id)).toEqual(['a', 'c', 'd']);
    expect(planSelected(list, [])).toEqual([]);
  });
  it('failed requests once each in list order, also when they failed in several iterations', () => {
    const results = [result('c', 500), result('a', 200), result('b', 200, [false]), result('c', 500), result('c', 200)];
    expect(planFailed(list, results).map((r) => r.id)).toEqual(['b', 'c']);
    expect(planFailed(list, [result('x', 0)])).toEqual([]);
  });
});

describe('figures and progress', () => {
  it('counts results, failures, tests and latency', () => {
    const f = runFigures([result('a', 200, [true, true]), result('b', 404, [true, false]), result('c', 0)]);
    expect(f).toEqual({ total: 3, failed: 2, passed: 1, totalTests: 4, passedTests: 3, totalDurationMs: 30 });
  });
  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [2, 2, 100],
    [7, 5, 100],
  ])('%i of %i is %i%%', (done, size, pct) => expect(progressPercent(done, size)).toBe(pct));
});

describe('filters and fields', () => {
  const results = [result('a', 200), result('b', 500), result('c', 201, [false])];
  it.each([
    ['all', ['a', 'b', 'c']],
    ['passed', ['a']],
    ['failed', ['b', 'c']],
  ] as const)('result filter %s', (f, ids) => expect(filterResults(results, f).map((r) => r.requestId)).toEqual(ids));

  it('request filter matches name, URL or method ignoring case', () => {
    const list = [req('1', { name: 'Login', method: 'POST' }), req('2', { name: 'Users', url: 'http://api/LIST' }), req('3', { name: 'x' })];
    expect(filterRequests(list, 'login').map((r) => r.id)).toEqual(['1']);
    expect(filterRequests(list, 'post').map((r) => r.id)).toEqual(['1']);
    expect(filterRequests(list, 'list').map((r) => r.id)).toEqual(['2']);
    expect(filterRequests(list, '')).toHaveLength(3);
  });

  it.each([
    ['5', 5],
    ['0', 1],
    ['-3', 1],
    ['', 1],
    ['abc', 1],
    ['2.7', 2],
    ['50', 50],
  ])('iterations typed %j gives %i', (text, n) => expect(readIterations(text)).toBe(n));

  it.each([
    ['150', 150],
    ['', 0],
    ['x', 0],
  ])('delay %j gives %i', (text, n) => expect(readDelay(text)).toBe(n));
});

describe('report text', () => {
  it('has the fixed lines and one line per result whatever the filter', () => {
    const results = [
      result('a', 200, [true, true], { name: 'Login', method: 'POST', durationMs: 12 }),
      result('b', 302, [], { name: 'Moved', durationMs: 3 }),
      result('c', 0, [], { name: 'Down', durationMs: 0, error: 'connection refused' }),
      result('d', 200, [true, false], { name: 'Check', durationMs: 5 }),
    ];
    expect(reportText('My API', 'Staging', results)).toBe(
      [
        '📋 Ombrix Collection Run Report: My API',
        'Environment: Staging',
        'Total Requests: 4 | Latency: 20ms',
        'Assertions: 3/4 passed (75%)',
        'Failed Requests: 2',
        '----------------------------------------',
        '[PASS] #1 POST Login - 200 (12ms) (2/2 tests)',
        '[PASS] #2 GET Moved - 302 (3ms)',
        '[FAIL] #3 GET Down - ERR (0ms)',
        '[FAIL] #4 GET Check - 200 (5ms) (1/2 tests)',
      ].join('\n'),
    );
  });
  it('without tests the assertions are 100% and no environment reads None', () => {
    const text = reportText('C', null, [result('a', 200)]);
    expect(text.split('\n')[1]).toBe('Environment: None');
    expect(text.split('\n')[3]).toBe('Assertions: 0/0 passed (100%)');
  });
});

describe('export', () => {
  it.each([
    ['My   API  Tests', 'ombrix-runner-my-api-tests-1700000000000.json'],
    ['Single', 'ombrix-runner-single-1700000000000.json'],
    ['Tab\tand\nline', 'ombrix-runner-tab-and-line-1700000000000.json'],
  ])('file name of %j', (name, file) => expect(exportFileName(name, 1700000000000)).toBe(file));

  it('keeps its key order, error only where present, indented by two', () => {
    const now = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6));
    const results = [result('a', 200, [true]), result('b', 0, [], { error: 'Execution error' })];
    const doc = exportDocument('C', results, now);
    expect(Object.keys(doc)).toEqual(['collection', 'timestamp', 'summary', 'results']);
    expect(doc.timestamp).toBe('2026-01-02T03:04:05.006Z');
    expect(Object.keys(doc.summary)).toEqual(['totalRequests', 'failedRequests', 'totalTests', 'passedTests', 'totalDurationMs']);
    expect(doc.summary).toEqual({ totalRequests: 2, failedRequests: 1, totalTests: 1, passedTests: 1, totalDurationMs: 20 });
    expect(Object.keys(doc.results[0])).toEqual(['requestId', 'name', 'method', 'url', 'statusCode', 'statusText', 'durationMs', 'testResults']);
    expect(Object.keys(doc.results[1]).at(-1)).toBe('error');
    const text = exportText('C', results, now);
    expect(text.split('\n')[1]).toBe('  "collection": "C",');
    expect(JSON.parse(text)).toEqual(doc);
  });
});

describe('run loop', () => {
  const plan = [req('1'), req('2'), req('3')];
  const ok = async (r: SavedRequest) => result(r.id, 200);

  it.each([
    [2, 100, 6, 4],
    [2, 0, 6, 0],
    [1, 50, 3, 2],
    [3, 10, 9, 6],
  ])('%i iterations, delay %i: %i steps and %i waits', async (iterations, delayMs, steps, waits) => {
    const order: string[] = [];
    const slept: number[] = [];
    await runPlan(plan, {
      iterations,
      delayMs,
      shouldStop: () => false,
      onResult: (r) => order.push(r.requestId),
      step: ok,
      sleep: async (ms) => void slept.push(ms),
    });
    expect(order).toHaveLength(steps);
    expect(order.slice(0, 3)).toEqual(['1', '2', '3']);
    expect(slept).toEqual(Array(waits).fill(delayMs));
  });

  it('a stop during a step keeps its result, lets the delay pass and runs nothing after', async () => {
    let stop = false;
    const got: string[] = [];
    const slept: number[] = [];
    const five = ['1', '2', '3', '4', '5'].map((id) => req(id));
    await runPlan(five, {
      iterations: 2,
      delayMs: 100,
      shouldStop: () => stop,
      onResult: (r) => got.push(r.requestId),
      step: async (r) => {
        if (r.id === '2') stop = true;
        return result(r.id, 200);
      },
      sleep: async (ms) => void slept.push(ms),
    });
    expect(got).toEqual(['1', '2']);
    expect(slept).toEqual([100, 100]);
  });
});

describe('run loop through the send pipeline', () => {
  it('sends the next request only once the chained variable is stored', async () => {
    let env: Environment = {
      id: 'e1',
      workspace_id: 'local-default',
      name: 'Dev',
      variables: JSON.stringify([{ key: 'tok', value: 'stale', enabled: true }]),
      is_active: 1,
    };
    const executed: ExecutionRequest[] = [];
    fakeFetch(async (req) => {
      const path = new URL(req.url).pathname;
      if (path === '/api/environments' && req.method === 'GET') return json(200, [env]);
      if (path === '/api/environments' && req.method === 'POST') {
        // The engine answers a save only after a turn of the event loop, as over a socket.
        await new Promise((r) => setTimeout(r, 20));
        env = { ...env, variables: JSON.parse(req.body!).variables };
        return json(200, { id: env.id });
      }
      // The runner reads each request in full before it sends it.
      if (path === '/api/requests' && req.method === 'GET') {
        const id = new URL(req.url).searchParams.get('id');
        return json(
          200,
          plan.filter((r) => r.id === id).map((r) => ({ ...r, body: '', pre_request_script: '', test_script: '' })),
        );
      }
      if (path === '/api/requests/execute') {
        const posted = JSON.parse(req.body!) as ExecutionRequest;
        executed.push(posted);
        const body = posted.url === 'http://h/login' ? '{"token":"fresh"}' : '{}';
        return json(200, { status_code: 200, status_text: 'OK', duration_ms: 1, response_size_bytes: body.length, headers: {}, body, executed_at: 0 });
      }
      return json(404, { error: 'not found' });
    });
    await useEnvironmentStore.getState().loadEnvironments();
    expect(useEnvironmentStore.getState().activeEnvironmentId).toBe('e1');

    const chain = JSON.stringify({ chaining_rules: [{ id: 'r', enabled: true, variable_name: 'tok', source: 'json_body', property_path: 'token' }] });
    const plan = [req('login', { url: 'http://h/login', settings: chain }), req('use', { url: 'http://h/use?t={{tok}}' })];
    const got: RunnerResult[] = [];
    await runPlan(plan, { iterations: 1, delayMs: 0, shouldStop: () => false, onResult: (r) => got.push(r) });
    expect(got.map((r) => r.statusCode)).toEqual([200, 200]);
    expect(executed.map((e) => e.variables?.tok)).toEqual(['stale', 'fresh']);
  });

  it.each([
    ['the list has every request', ['a', 'b', 'c'], ['GET list', 'execute a', 'execute b', 'execute c', 'execute a', 'execute b', 'execute c']],
    ['the list lacks one', ['a', 'c'], ['GET list', 'execute a', 'GET b', 'execute b', 'execute c', 'execute a', 'GET b', 'execute b', 'execute c']],
  ])("reads the run's requests once up front when %s", async (_what, listed, want) => {
    const calls: string[] = [];
    const full = (id: string) => ({
      ...req(id),
      workspace_id: 'local-default',
      headers: '{}',
      params: '{}',
      body_type: 'raw',
      body: `body ${id}`,
      auth: '{"type":"none"}',
      pre_request_script: '',
      test_script: '',
      settings: '{}',
    });
    fakeFetch(async (r) => {
      const url = new URL(r.url);
      if (url.pathname === '/api/requests' && r.method === 'GET') {
        const id = url.searchParams.get('id');
        calls.push(id ? `GET ${id}` : 'GET list');
        return json(200, id ? [full(id)] : listed.map(full));
      }
      if (url.pathname === '/api/requests/execute') {
        const posted = JSON.parse(r.body!) as ExecutionRequest;
        calls.push(`execute ${posted.request_id}`);
        expect(posted.body).toBe(`body ${posted.request_id}`);
        return json(200, { status_code: 200, status_text: 'OK', duration_ms: 1, response_size_bytes: 2, headers: {}, body: '{}', executed_at: 0 });
      }
      return json(404, { error: 'not found' });
    });
    const got: RunnerResult[] = [];
    await runPlan(
      ['a', 'b', 'c'].map((id) => req(id, { workspace_id: 'local-default' })),
      { iterations: 2, delayMs: 0, shouldStop: () => false, onResult: (x) => got.push(x) },
    );
    expect(got.map((x) => x.statusCode)).toEqual([200, 200, 200, 200, 200, 200]);
    expect(calls).toEqual(want);
  });
});
