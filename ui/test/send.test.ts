import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Environment, ExecutionRequest, ExecutionResponse, SavedRequest } from '../src/api/types';
import { loadScriptRuntime } from '../src/scripting/runtime';
import {
  applyChainingResults,
  evaluateChainingRules,
  extractChainValue,
  getChainingRules,
  readJsonPath,
  setChainingRules,
  type ChainingRule,
} from '../src/send/chaining';
import { dynamicVariables, generateDynamicValue, getDynamicVariable, isDynamicVariable, resolveDynamicVariables } from '../src/text/dynamicVariables';
import { buildExecutionRequest, executeActiveTab } from '../src/send/pipeline';
import { createSaveQueue, queueRequestSave } from '../src/send/saveQueue';
import { useEnvironmentStore } from '../src/stores/EnvironmentStore';
import { useSettingsStore, defaultExecutionSettings } from '../src/stores/SettingsStore';
import { newRequestTemplate, useTabStore } from '../src/stores/TabStore';
import { fakeFetch, json, type SeenRequest } from './fakeFetch';

const answer = (over: Partial<ExecutionResponse> = {}): ExecutionResponse => ({
  status_code: 200,
  status_text: 'OK',
  duration_ms: 5,
  response_size_bytes: 10,
  headers: { 'Content-Type': ['application/json', 'charset=utf-8'], 'X-Id': ['a', 'b'] },
  body: '{"data":{"items":[{"name":"first"},{"name":"second"}],"obj":{"a":1},"n":null,"flag":false}}',
  executed_at: 0,
  ...over,
});

const rule = (over: Partial<ChainingRule>): ChainingRule => ({
  id: 'r',
  enabled: true,
  variable_name: 'v',
  source: 'json_body',
  property_path: '',
  ...over,
});

describe('generated values', () => {
  it('knows names with or without "$" and gives fresh values per reference', () => {
    expect(isDynamicVariable('timestamp')).toBe(true);
    expect(isDynamicVariable(' $guid ')).toBe(true);
    expect(isDynamicVariable('$nope')).toBe(false);
    expect(getDynamicVariable('randomInt')?.description).toBe('Random integer between 1 and 1000');
    expect(generateDynamicValue('$unknown')).toBeUndefined();
    expect(dynamicVariables).toHaveLength(17);
    const seen = new Set<string>();
    for (let i = 0; i < 20; i++) {
      const [a, b] = resolveDynamicVariables('{{$randomUUID}}|{{$randomUUID}}').split('|');
      expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(a).not.toBe(b);
      seen.add(a);
    }
    expect(seen.size).toBe(20);
  });

  it.each([
    ['$randomInt', /^([1-9]\d{0,2}|1000)$/],
    ['$randomPrice', /^\d{1,3}\.\d\d$/],
    ['$randomIP', /^192\.168\.\d{1,3}\.\d{1,3}$/],
    ['$randomPhoneNumber', /^\+1-555-[1-9]\d{3}$/],
    ['$randomEmail', /^[a-z]+\.\d{2,3}@example\.com$/],
    ['$randomBoolean', /^(true|false)$/],
    ['$timestamp', /^\d{10}$/],
    ['$isoTimestamp', /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/],
  ])('%s has its form', (name, pattern) => {
    for (let i = 0; i < 50; i++) expect(generateDynamicValue(name)).toMatch(pattern);
  });

  it('leaves unknown names, blanks inside braces and plain references alone', () => {
    const text = 'a {{$unknown}} {{ $randomInt }} {{base}} {{$}}';
    expect(resolveDynamicVariables(text)).toBe(text);
    expect(resolveDynamicVariables('')).toBe('');
    const two = resolveDynamicVariables('{{$randomInt}}-{{$randomInt}}').split('-');
    expect(two.every((n) => Number(n) >= 1 && Number(n) <= 1000)).toBe(true);
  });
});

describe('readJsonPath', () => {
  const v = { data: { items: [{ id: 1 }, { id: 2 }] }, 'a b': 1 };
  it.each([
    ['data.items[1].id', 2],
    ['.data.items.0.id', 1],
    ['  ', v],
    ['data.items[5].id', undefined],
    ['data.missing', undefined],
    ['toString', undefined],
    ['data.constructor', undefined],
    ['data.items.length', 2],
    ['__proto__', undefined],
  ])('%s', (path, expected) => {
    expect(readJsonPath(v, path)).toEqual(expected);
  });
  it('gives nothing for a value that is not an object or list', () => {
    expect(readJsonPath('x', '')).toBeUndefined();
    expect(readJsonPath(null, 'a')).toBeUndefined();
  });
});

describe('extractChainValue', () => {
  it.each([
    [{ source: 'status_code' }, { value: '200', success: true }],
    [
      { source: 'header', property_path: ' x-id ' },
      { value: 'a, b', success: true },
    ],
    [
      { source: 'header', property_path: 'content-type' },
      { value: 'application/json, charset=utf-8', success: true },
    ],
    [
      { source: 'header', property_path: '  ' },
      { value: '', success: false, error: 'Header key is required' },
    ],
    [
      { source: 'header', property_path: 'X-Nope' },
      { value: '', success: false, error: 'Header "X-Nope" not found in response' },
    ],
    [
      { source: 'json_body', property_path: 'data.items[1].name' },
      { value: 'second', success: true },
    ],
    [
      { source: 'json_body', property_path: 'data.obj' },
      { value: '{"a":1}', success: true },
    ],
    [
      { source: 'json_body', property_path: 'data.n' },
      { value: 'null', success: true },
    ],
    [
      { source: 'json_body', property_path: 'data.flag' },
      { value: 'false', success: true },
    ],
    [
      { source: 'json_body', property_path: 'data.gone' },
      { value: '', success: false, error: 'Property "data.gone" was not found in response body' },
    ],
    [
      { source: 'regex', property_path: '' },
      { value: '', success: false, error: 'Regex pattern is required' },
    ],
    [{ source: 'magic' }, { value: '', success: false, error: 'Unknown source type "magic"' }],
  ])('%j', (over, expected) => {
    expect(extractChainValue(answer(), rule(over))).toEqual(expected);
  });

  it.each([
    ['id=(\\d+)', 'id=42', { value: '42', success: true }],
    ['id=\\d+', 'id=42', { value: 'id=42', success: true }],
    ['id=(x)?\\d+', 'id=42', { value: 'id=42', success: true }],
    ['zzz', 'id=42', { value: '', success: false, error: 'Pattern did not match response body' }],
  ])('regex %s on %s', (pattern, body, expected) => {
    expect(extractChainValue(answer({ body }), rule({ source: 'regex', property_path: pattern }))).toEqual(expected);
  });

  it('reports bodies it cannot read and bad patterns', () => {
    expect(extractChainValue(answer({ body: ' ' }), rule({})).error).toBe('Response body is empty');
    expect(extractChainValue(answer({ body: 'x' }), rule({})).error).toBe('Response body is not valid JSON');
    expect(extractChainValue(answer({ body: ' [1, 2] ' }), rule({})).value).toBe('[1,2]');
    expect(extractChainValue(answer({ body: '7' }), rule({})).value).toBe('7');
    expect(extractChainValue(answer(), rule({ source: 'regex', property_path: '(' })).error).toMatch(/^Invalid regex: /);
  });
});

describe('chaining rules', () => {
  it('evaluates the enabled, named rules in order', () => {
    const results = evaluateChainingRules(answer(), [
      rule({ id: '1', variable_name: ' a ', source: 'status_code' }),
      rule({ id: '2', enabled: false, source: 'status_code' }),
      rule({ id: '3', variable_name: '  ', source: 'status_code' }),
      rule({ id: '4', variable_name: 'b', source: 'header', property_path: 'nope', target_scope: 'globals' }),
    ]);
    expect(results).toEqual([
      { ruleId: '1', variableName: 'a', value: '200', targetScope: 'environment', success: true },
      { ruleId: '4', variableName: 'b', value: '', targetScope: 'globals', success: false, error: 'Header "nope" not found in response' },
    ]);
  });

  it('reads and writes the list inside the settings text', () => {
    expect(getChainingRules('')).toEqual([]);
    expect(getChainingRules('{oops')).toEqual([]);
    expect(getChainingRules('{"chaining_rules":{}}')).toEqual([]);
    const r = [rule({})];
    expect(setChainingRules('{"timeout_ms":5,"chaining_rules":[]}', r)).toBe(JSON.stringify({ timeout_ms: 5, chaining_rules: r }));
    expect(setChainingRules('nope', [])).toBe('{"chaining_rules":[]}');
    expect(getChainingRules(setChainingRules('', r))).toEqual(r);
  });
});

// A small engine in memory behind the page's fetch.
interface FakeEngine {
  seen: SeenRequest[];
  executed: ExecutionRequest[];
  env: Environment;
  respond: (req: ExecutionRequest) => ExecutionResponse | Response | Promise<ExecutionResponse | Response>;
  envSaves: number;
}

function fakeEngine(respond: FakeEngine['respond']): FakeEngine {
  const fe: FakeEngine = {
    seen: [],
    executed: [],
    env: { id: 'e1', workspace_id: 'local-default', name: 'Dev', variables: '[]', is_active: 1 },
    respond,
    envSaves: 0,
  };
  fe.seen = fakeFetch(async (req) => {
    const path = new URL(req.url).pathname;
    if (path === '/api/environments' && req.method === 'GET') return json(200, [fe.env]);
    if (path === '/api/environments' && req.method === 'POST') {
      fe.envSaves++;
      const body = JSON.parse(req.body!);
      fe.env = { ...fe.env, variables: body.variables };
      return json(200, { id: fe.env.id });
    }
    if (path === '/api/requests/execute') {
      const posted = JSON.parse(req.body!) as ExecutionRequest;
      fe.executed.push(posted);
      const out = await fe.respond(posted);
      return out instanceof Response ? out : json(200, out);
    }
    if (path === '/api/history') return json(200, []);
    return json(404, { error: 'not found' });
  });
  return fe;
}

const envValue = (fe: FakeEngine, key: string) => (JSON.parse(fe.env.variables) as { key: string; value: string }[]).find((v) => v.key === key)?.value;

function openTab(over: Partial<SavedRequest>): string {
  const request = { ...newRequestTemplate(), id: 'req-1', url: 'http://127.0.0.1:9/x/{{id}}', ...over };
  useTabStore.setState({ tabs: [], activeTabId: null });
  useTabStore.getState().openRequestTab(request);
  return useTabStore.getState().activeTabId!;
}
const activeTab = () => useTabStore.getState().tabs.find((t) => t.id === useTabStore.getState().activeTabId)!;

describe('executeActiveTab', () => {
  beforeAll(async () => {
    await loadScriptRuntime();
  });
  beforeEach(async () => {
    useSettingsStore.setState({ settings: { ...defaultExecutionSettings } });
    useEnvironmentStore.setState({ environments: [], globals: [], activeEnvironmentId: null });
  });

  async function withEnvironment(fe: FakeEngine, vars: unknown[]) {
    fe.env = { ...fe.env, variables: JSON.stringify(vars) };
    await useEnvironmentStore.getState().loadEnvironments();
    expect(useEnvironmentStore.getState().activeEnvironmentId).toBe('e1');
  }

  it('sends with the pre-request variable, runs tests, chains and puts the answer on the tab', async () => {
    const fe = fakeEngine(() => answer({ body: '{"token":"abc","ok":true}' }));
    await withEnvironment(fe, [
      { key: 'base', value: 'b', enabled: true },
      { key: 'num', value: 5, enabled: true },
    ]);
    useSettingsStore.setState({ settings: { ...defaultExecutionSettings, timeout_ms: 100, trim_body_values: true } });
    openTab({
      headers: '{"X-A":"{{id}}","X-Q":"say \\"hi\\"","X-N":3}',
      params: '{"p":true}',
      auth: '{"type":"bearer","token":"{{token}}"}',
      body_type: 'raw',
      body: '  {"a":1}\n',
      pre_request_script: 'pm.environment.set("id", 7); pm.environment.set("seenBody", pm.request.body);',
      test_script:
        'pm.test("ok", function(){ pm.expect(pm.response.json().ok).to.be.true; }); pm.test("bad", function(){ pm.expect(1).to.equal(2); }); pm.environment.set("fromTest", "t");',
      settings: JSON.stringify({ timeout_ms: 250, chaining_rules: [rule({ variable_name: 'token', property_path: 'token' })] }),
    });
    await executeActiveTab();

    expect(fe.executed).toHaveLength(1);
    const posted = fe.executed[0];
    expect(posted.url).toBe('http://127.0.0.1:9/x/{{id}}');
    expect(posted.variables).toMatchObject({ base: 'b', num: '5', id: '7', seenBody: '{"a":1}' });
    expect(posted.body).toBe('{"a":1}');
    expect(posted.headers).toEqual({ 'X-A': '{{id}}', 'X-Q': 'say "hi"', 'X-N': '3' });
    expect(posted.params).toEqual({ p: 'true' });
    expect(posted.auth).toEqual({ type: 'bearer', token: '{{token}}' });
    expect(posted.request_id).toBe('req-1');
    expect(posted.settings).toMatchObject({ timeout_ms: 250, trim_body_values: true, follow_redirects: true });
    expect(posted.settings!.chaining_rules).toHaveLength(1);

    const tab = activeTab();
    expect(tab.isExecuting).toBe(false);
    expect(tab.error).toBeNull();
    expect(tab.response?.test_results).toEqual([
      { name: 'ok', passed: true },
      { name: 'bad', passed: false, error: 'expected 1 to strictly equal 2' },
    ]);
    expect(envValue(fe, 'fromTest')).toBe('t');
    expect(envValue(fe, 'token')).toBe('abc');
    expect(envValue(fe, 'id')).toBe('7');
  });

  it('still sends after a pre-request error, with the writes made before it, and shows the error first among the results', async () => {
    const fe = fakeEngine(() => answer());
    await withEnvironment(fe, []);
    openTab({ pre_request_script: 'pm.environment.set("id", "1"); throw new Error("x");' });
    await executeActiveTab();
    expect(fe.executed[0].variables).toMatchObject({ id: '1' });
    expect(activeTab().response?.test_results).toEqual([{ name: 'Pre-request Script', passed: false, error: 'Syntax or Runtime Error: x' }]);
    openTab({ pre_request_script: 'throw new Error("y");', test_script: 'pm.test("after", function () {});' });
    await executeActiveTab();
    expect(activeTab().response?.test_results).toEqual([
      { name: 'Pre-request Script', passed: false, error: 'Syntax or Runtime Error: y' },
      { name: 'after', passed: true },
    ]);
  });

  it('keeps the previous answer and skips tests and chaining when the execute call fails', async () => {
    let fail = false;
    const fe = fakeEngine(() => (fail ? json(500, { error: 'Execution error: connection refused' }) : answer()));
    await withEnvironment(fe, []);
    openTab({ test_script: 'pm.environment.set("t", "1")', settings: JSON.stringify({ chaining_rules: [rule({ source: 'status_code' })] }) });
    await executeActiveTab();
    const first = activeTab().response;
    const saves = fe.envSaves;
    fail = true;
    await executeActiveTab();
    expect(activeTab().error).toBe('Execution error: connection refused');
    expect(activeTab().isExecuting).toBe(false);
    expect(activeTab().response).toBe(first);
    expect(fe.envSaves).toBe(saves);
  });

  it.each([
    ['once the frame that shows the answer is drawn', true],
    ['by its time limit when the page draws no frame', false],
  ])('reads the history list again after the answer is on the tab: %s', async (_, draws) => {
    const fe = fakeEngine(() => answer());
    await withEnvironment(fe, []);
    openTab({});
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const historyReads = () => fe.seen.filter((r) => new URL(r.url).pathname === '/api/history').length;
      const answered = new Promise<void>((resolve) => {
        const stop = useTabStore.subscribe(() => {
          if (activeTab().response && !activeTab().isExecuting) {
            stop();
            resolve();
          }
        });
      });
      const done = executeActiveTab();
      await answered;
      await vi.advanceTimersByTimeAsync(0);
      expect(historyReads()).toBe(0);
      if (draws) for (const cb of frames.splice(0)) cb(0);
      else await vi.advanceTimersByTimeAsync(200);
      await done;
      await vi.waitFor(() => expect(historyReads()).toBe(1));
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  it('puts the answer on the tab as it is now and never brings back a closed tab', async () => {
    let release: () => void = () => {};
    const fe = fakeEngine(() => new Promise((r) => (release = () => r(answer({ body: 'late' })))));
    await withEnvironment(fe, []);
    const id = openTab({});
    const sending = executeActiveTab();
    await vi.waitFor(() => expect(fe.executed).toHaveLength(1));
    expect(activeTab().isExecuting).toBe(true);
    useTabStore.getState().updateActiveField('url', 'http://changed');
    release();
    await sending;
    expect(activeTab().request?.url).toBe('http://changed');
    expect(activeTab().response?.body).toBe('late');

    const sending2 = executeActiveTab();
    await vi.waitFor(() => expect(fe.executed).toHaveLength(2));
    useTabStore.setState({ tabs: useTabStore.getState().tabs.filter((t) => t.id !== id) });
    release();
    await sending2;
    expect(useTabStore.getState().tabs.some((t) => t.id === id)).toBe(false);
  });

  it('reports a timed-out test script as "Script Execution" and keeps the page going', async () => {
    const fe = fakeEngine(() => answer());
    await withEnvironment(fe, []);
    openTab({ test_script: 'pm.test("first", function(){}); for(;;){}' });
    await executeActiveTab();
    const results = activeTab().response?.test_results ?? [];
    expect(results.map((r) => [r.name, r.passed])).toEqual([
      ['first', true],
      ['Script Execution', false],
    ]);
  }, 20000);

  it('drops variable writes without an active environment but still writes globals', async () => {
    const fe = fakeEngine(() => answer());
    openTab({
      pre_request_script: 'pm.environment.set("x", "1")',
      settings: JSON.stringify({ chaining_rules: [rule({ variable_name: 'g', source: 'status_code', target_scope: 'globals' })] }),
    });
    await executeActiveTab();
    expect(fe.executed[0].variables).toEqual({});
    expect(fe.envSaves).toBe(0);
    expect(useEnvironmentStore.getState().globals).toEqual([{ key: 'g', value: '200', enabled: true, is_secret: false }]);
  });
});

describe('buildExecutionRequest', () => {
  it.each([
    [{ auth: '{"type":"apikey","key":"K","value":123,"add_to":"query"}' }, 'auth', { type: 'apikey', key: 'K', value: '123', add_to: 'query' }],
    [{ auth: 'not json' }, 'auth', { type: 'none' }],
    [{ auth: '{"token":"t"}' }, 'auth', { type: 'none', token: 't' }],
    [{ headers: '[1,2]' }, 'headers', {}],
    [{ headers: '{"A":{"b":1},"B":null}' }, 'headers', { A: '{"b":1}', B: '' }],
    [{ params: '{"n":1.5,"f":false}' }, 'params', { n: '1.5', f: 'false' }],
    [{ body: 7 as unknown as string }, 'body', '7'],
    [{ body: '  x \n', settings: '{"trim_body_values":true}' }, 'body', 'x'],
    [{ body: '  x ', settings: 'broken' }, 'body', '  x '],
  ])('%j gives %s %j', (over, key, expected) => {
    const posted = buildExecutionRequest({ ...newRequestTemplate(), ...over }, '', {}, { n: 1 as unknown as string });
    expect(posted[key as keyof ExecutionRequest]).toEqual(expected);
    expect(posted.variables).toEqual({ n: '1' });
  });
});

describe('applyChainingResults', () => {
  it('counts applied writes and collects failures', async () => {
    const fe = fakeEngine(() => answer());
    fe.env = { ...fe.env, variables: '[]' };
    await useEnvironmentStore.getState().loadEnvironments();
    const out = await applyChainingResults([
      { ruleId: '1', variableName: 'a', value: '1', targetScope: 'environment', success: true },
      { ruleId: '2', variableName: 'b', value: '', targetScope: 'environment', success: false, error: 'Pattern did not match response body' },
    ]);
    expect(out).toEqual({
      appliedCount: 1,
      errors: ['b: Pattern did not match response body'],
      applied: [{ variableName: 'a', targetScope: 'environment' }],
      noEnvironment: [],
    });
    expect(envValue(fe, 'a')).toBe('1');
  });
});

describe('createSaveQueue', () => {
  it('keeps one save in flight per tab and sends only the newest waiting copy', async () => {
    const stored: string[] = [];
    const gates: (() => void)[] = [];
    const save = vi.fn((r: SavedRequest) => new Promise<void>((res) => gates.push(() => (stored.push(r.url), res()))));
    const enqueue = createSaveQueue(save);
    const copy = (url: string) => ({ ...newRequestTemplate(), url });
    const p1 = enqueue('tab', copy('1'));
    const p2 = enqueue('tab', copy('2'));
    const p3 = enqueue('tab', copy('3'));
    const other = enqueue('other', copy('o'));
    expect(save).toHaveBeenCalledTimes(2);
    gates.shift()!();
    await p1;
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(3));
    gates.shift()!();
    await other;
    gates.shift()!();
    await Promise.all([p2, p3]);
    expect(stored).toEqual(['1', 'o', '3']);
  });

  it('rejects the callers of a failed copy and goes on with the next', async () => {
    let n = 0;
    const enqueue = createSaveQueue(async () => {
      if (n++ === 0) throw new Error('down');
    });
    const a = enqueue('t', newRequestTemplate());
    const b = enqueue('t', newRequestTemplate());
    await expect(a).rejects.toThrow('down');
    await expect(b).resolves.toBeUndefined();
  });
});

describe('queueRequestSave', () => {
  it('keeps a tab dirty until the copy holding its newest text is stored', async () => {
    const gates: (() => void)[] = [];
    const stored: string[] = [];
    fakeFetch(
      (req) =>
        new Promise((res) =>
          gates.push(() => {
            stored.push(JSON.parse(req.body!).url);
            res(json(200, { id: 'req-1' }));
          }),
        ),
    );
    const tabId = openTab({ url: 'http://127.0.0.1:9/0' });
    const edit = (url: string) => useTabStore.getState().updateActiveField('url', url);
    const storeOne = async (done: Promise<void>) => {
      await vi.waitFor(() => expect(gates).toHaveLength(1));
      gates.shift()!();
      await done;
    };

    edit('http://127.0.0.1:9/1');
    const first = queueRequestSave(tabId, activeTab().request!);
    edit('http://127.0.0.1:9/2');
    const second = queueRequestSave(tabId, activeTab().request!);
    // An older copy stored while a newer one waits.
    await storeOne(first);
    expect(activeTab().isDirty).toBe(true);
    // A newer edit typed while the second copy is on its way, and not queued.
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    edit('http://127.0.0.1:9/3');
    await storeOne(second);
    expect(activeTab().isDirty).toBe(true);
    // The copy with the newest text.
    await storeOne(queueRequestSave(tabId, activeTab().request!));
    expect(stored).toEqual(['http://127.0.0.1:9/1', 'http://127.0.0.1:9/2', 'http://127.0.0.1:9/3']);
    expect(activeTab().isDirty).toBe(false);
  });
});
