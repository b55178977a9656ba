import { describe, expect, it } from 'vitest';
import type { ExecutionResponse, SavedRequest } from '../src/api/types';
import { secretNames } from '../src/stores/EnvironmentStore';
import { getExamples, type ResponseExample } from '../src/formats/responseExamples';
import { getChainingRules } from '../src/send/chaining';
import { saveActiveSettings } from '../src/send/settingsSave';
import { useDialogStore } from '../src/stores/DialogStore';
import { newRequestTemplate, useTabStore } from '../src/stores/TabStore';
import {
  applyExampleEdits,
  bodyPreview,
  exampleDefaultName,
  examplePreview,
  exampleFields,
  extractNowMessage,
  followName,
  kb,
  newBlankExample,
  newRule,
  RULE_PRESETS,
  topLevelKeys,
  variableNameFromPath,
  variableSuggestions,
} from '../src/send/toolsLogic';
import { fakeFetch, json } from './fakeFetch';

describe('example defaults', () => {
  it.each([
    [404, '', '404 Response'],
    [200, 'OK', '200 OK'],
    [0, '', '0 Response'],
    [201, 'Created ', '201 Created'],
  ])('an answer %d %j proposes %j', (code, text, want) => {
    expect(exampleDefaultName({ status_code: code, status_text: text })).toBe(want);
  });

  it('a new blank example is 26 bytes of JSON with the request address and no time', () => {
    const e = newBlankExample({ id: 'r1', method: 'POST', url: 'http://x.test/a' }, 1234, 'ex1');
    expect(e).toEqual({
      id: 'ex1',
      request_id: 'r1',
      name: '200 OK Example',
      status_code: 200,
      status_text: 'OK',
      headers: { 'content-type': ['application/json'] },
      body: '{\n  "message": "success"\n}',
      response_size_bytes: 26,
      created_at: 1234,
      original_request: { method: 'POST', url: 'http://x.test/a' },
    });
  });

  const base = newBlankExample({ id: 'r', method: 'GET', url: 'u' }, 1, 'e');
  it.each<[string, Parameters<typeof applyExampleEdits>[1], Partial<ResponseExample>]>([
    [
      'emptied name takes code and text',
      { name: '  ', statusCode: 404, statusText: 'Not Found', body: 'x', headers: '{}' },
      { name: '404 Not Found', status_code: 404, status_text: 'Not Found' },
    ],
    [
      'status 0 and blank text',
      { name: 'n', statusCode: 0, statusText: ' ', body: '', headers: '{}' },
      { name: 'n', status_code: 200, status_text: 'OK', response_size_bytes: 0 },
    ],
    ['not a number', { name: '', statusCode: NaN, statusText: '', body: '', headers: '{}' }, { name: '200 OK', status_code: 200 }],
    ['multi-byte body size', { name: 'n', statusCode: 200, statusText: 'OK', body: '{"w":"ünï€"}', headers: '{}' }, { response_size_bytes: 16 }],
    ['unparsable headers', { name: 'n', statusCode: 200, statusText: 'OK', body: '', headers: '{nope' }, { headers: {} }],
    ['list headers are not an object', { name: 'n', statusCode: 200, statusText: 'OK', body: '', headers: '[1]' }, { headers: {} }],
    ['headers kept', { name: 'n', statusCode: 200, statusText: 'OK', body: '', headers: '{"X-A":["1"]}' }, { headers: { 'X-A': ['1'] } }],
  ])('saving edits: %s', (_what, fields, want) => {
    const out = applyExampleEdits(base, fields);
    expect(out).toMatchObject(want);
    expect(out.id).toBe('e');
  });

  it('edit fields and the preview answer', () => {
    expect(exampleFields({ ...base, headers: {} }).headers).toBe('{}');
    expect(exampleFields(base).headers).toBe('{\n  "content-type": [\n    "application/json"\n  ]\n}');
    const p = examplePreview(base, { name: 'x', statusCode: 418, statusText: 'Teapot', body: 'é', headers: 'bad' }, 99);
    expect(p).toEqual({
      status_code: 418,
      status_text: 'Teapot',
      headers: {},
      body: 'é',
      duration_ms: 0,
      response_size_bytes: 2,
      executed_at: 99,
      test_results: [],
    });
    expect(examplePreview({ ...base, response_time_ms: 42 }, exampleFields(base), 1).duration_ms).toBe(42);
  });

  it('sizes and previews of the save dialog', () => {
    expect(kb(1536)).toBe('1.5 KB');
    expect(kb(undefined)).toBe('0.0 KB');
    expect(bodyPreview('a'.repeat(150))).toBe('a'.repeat(150));
    expect(bodyPreview('a'.repeat(151))).toBe('a'.repeat(150) + '...');
  });
});

describe('variable names from paths', () => {
  it.each([
    ['items[0].id', 'id'],
    ['X-Auth-Token', 'X_Auth_Token'],
    ['data.token', 'token'],
    ['data.', 'data_'],
    ['token', 'token'],
    ['a.b-c d', 'b_c_d'],
    ['user.naïve', 'na_ve'],
    ['', ''],
  ])('%j gives %j', (path, want) => {
    expect(variableNameFromPath(path)).toBe(want);
  });

  it('follows a path typed key by key until it differs, and never replaces a typed name', () => {
    let name = '';
    let prev = '';
    for (const p of ['d', 'da', 'dat', 'data', 'data.', 'data.t', 'data.to', 'data.token']) {
      name = followName(name, prev, p);
      prev = p;
    }
    expect(name).toBe('data_');
    expect(followName('', '', 'items[0].id')).toBe('id');
    expect(followName('mine', 'a', 'ab')).toBe('mine');
  });

  it.each([
    ['{"token":"t","user":{"id":1}}', ['token', 'user']],
    ['[{"a":1}]', []],
    ['"text"', []],
    ['null', []],
    ['not json', []],
    ['', []],
  ])('top-level keys of %j', (body, want) => {
    expect(topLevelKeys(body)).toEqual(want);
  });
});

describe('chaining panel rules', () => {
  it('presets in order, all to the environment', () => {
    expect(RULE_PRESETS.map((p) => p.label)).toEqual([
      '+ Token (token)',
      '+ Bearer Token (data.token)',
      '+ User ID (data.user.id)',
      '+ Status Code',
      '+ Header Value',
    ]);
    expect(newRule(RULE_PRESETS[4], 'x')).toEqual({
      id: 'x',
      enabled: true,
      variable_name: 'auth_header',
      source: 'header',
      property_path: 'Authorization',
      target_scope: 'environment',
      description: '',
    });
    expect(newRule(undefined, 'y')).toEqual({
      id: 'y',
      enabled: true,
      variable_name: '',
      source: 'json_body',
      property_path: '',
      target_scope: 'environment',
      description: '',
    });
  });

  const env = (variableName: string) => ({ variableName, targetScope: 'environment' });
  const glob = (variableName: string) => ({ variableName, targetScope: 'globals' });
  it.each<[string, { variableName: string; targetScope: string }[], string[], string, string]>([
    ['one to the environment', [env('a')], [], 'Successfully extracted 1 variable to Active Environment!', 'success'],
    ['all to globals', [glob('a'), glob('b'), glob('c')], [], 'Successfully extracted 3 variables to Globals!', 'success'],
    ['two scopes name each value', [glob('g'), env('e')], [], 'Successfully extracted 2 variables: g to Globals, e to Active Environment!', 'success'],
    [
      'a refused rule is named with its error',
      [glob('gtok')],
      ['token: No env'],
      'Successfully extracted 1 variable to Globals. Not extracted: token: No env',
      'error',
    ],
    ['none applied with errors', [], ['a: x', 'b: y'], 'Not extracted: a: x, b: y', 'error'],
    ['none applied, no errors', [], [], 'Extraction completed with no changes.', 'error'],
  ])('Extract Now message: %s', (_what, applied, errors, text, kind) => {
    expect(extractNowMessage(applied, errors)).toEqual({ text, kind, fades: true });
  });

  it('suggests environment names first, then globals, without repeats or blanks', () => {
    expect(variableSuggestions([{ key: 'b' }, { key: ' ' }, { key: 'a' }], [{ key: 'a' }, { key: 'g' }, { key: '' }])).toEqual(['b', 'a', 'g']);
  });
});

describe('secret values', () => {
  it('masks a name that is secret in either scope', () => {
    const s = secretNames(
      [
        { key: 'gtoken', value: 'x', is_secret: true },
        { key: 'plain', value: 'p' },
      ],
      [
        { key: 'etoken', is_secret: true },
        { key: 'plain', is_secret: false },
      ],
    );
    expect([...s].sort()).toEqual(['etoken', 'gtoken']);
  });
});

describe('saving a request setting', () => {
  const answer: ExecutionResponse = { status_code: 200, status_text: 'OK', duration_ms: 1, response_size_bytes: 2, headers: {}, body: '{}', executed_at: 0 };
  const tabWith = (id: string, request: SavedRequest) =>
    useTabStore.setState({
      tabs: [{ id, requestId: request.id || undefined, title: request.name, isDirty: false, request, response: answer }],
      activeTabId: id,
    });
  useDialogStore.setState({ openDialog: null });

  it('stores the working copy with the new settings and ends clean', async () => {
    const seen = fakeFetch((r) => (r.url.includes('/api/requests') && r.method === 'POST' ? json(200, { id: 'r1' }) : json(200, [])));
    tabWith('r1', { ...newRequestTemplate(), id: 'r1', url: 'http://edited.test' });
    const settings = JSON.stringify({ chaining_rules: [newRule(RULE_PRESETS[0], 'k')] });
    await saveActiveSettings(settings);
    const posts = seen.filter((r) => r.method === 'POST' && r.url.endsWith('/api/requests'));
    expect(posts).toHaveLength(1);
    const body = JSON.parse(posts[0].body!) as SavedRequest;
    expect(body.url).toBe('http://edited.test');
    expect(getChainingRules(body.settings)[0].variable_name).toBe('token');
    expect(useTabStore.getState().tabs[0].isDirty).toBe(false);
  });

  it('opens the save dialog for a request never saved and keeps the change in the tab', async () => {
    const seen = fakeFetch(() => json(200, []));
    tabWith('temp-1', newRequestTemplate());
    await saveActiveSettings(JSON.stringify({ examples: [newBlankExample({ id: '', method: 'GET', url: 'u' }, 1, 'e')] }));
    expect(seen.filter((r) => r.method === 'POST')).toHaveLength(0);
    const s = useTabStore.getState();
    expect(useDialogStore.getState().openDialog).toEqual({ name: 'saveRequest' });
    expect(getExamples(s.tabs[0].request!.settings)).toHaveLength(1);
    expect(s.tabs[0].isDirty).toBe(true);
  });

  it('rejects when the engine refuses, leaving the tab dirty', async () => {
    fakeFetch((r) => (r.method === 'POST' ? json(500, { error: 'disk full' }) : json(200, [])));
    tabWith('r2', { ...newRequestTemplate(), id: 'r2' });
    await expect(saveActiveSettings('{"examples":[]}')).rejects.toThrow('Failed to save request');
    expect(useTabStore.getState().tabs[0].isDirty).toBe(true);
  });
});

describe('body editor completion', () => {
  it('shows no secret value, global or environment', async () => {
    const { registerVariableCompletion } = await import('../src/components/CodeEditor');
    const { useEnvironmentStore } = await import('../src/stores/EnvironmentStore');
    useEnvironmentStore.setState({
      globals: [
        { key: 'g_secret', value: 'GLOBAL-SECRET', enabled: true, is_secret: true },
        { key: 'g_plain', value: 'plain-value', enabled: true },
      ],
      environments: [
        {
          id: 'e1',
          workspace_id: 'local-default',
          name: 'E',
          is_active: 1,
          variables: JSON.stringify([{ key: 'e_secret', value: 'ENV-SECRET', enabled: true, is_secret: true }]),
        },
      ],
      activeEnvironmentId: 'e1',
    });
    type Provider = { provideCompletionItems: (model: unknown, pos: unknown) => { suggestions: { label: string; documentation: string }[] } };
    const providers: Provider[] = [];
    const monaco = { languages: { registerCompletionItemProvider: (_l: string, p: Provider) => providers.push(p), CompletionItemKind: { Variable: 4 } } };
    registerVariableCompletion(monaco as never);
    const model = { getValueInRange: () => '{"a": "{{' };
    const { suggestions } = providers[0].provideCompletionItems(model, { lineNumber: 1, column: 10 });
    const docs = Object.fromEntries(suggestions.map((s) => [s.label, s.documentation]));
    expect(docs).toEqual({
      '{{g_secret}}': 'Current Value: •••••• (secret)',
      '{{g_plain}}': 'Current Value: plain-value',
      '{{e_secret}}': 'Current Value: •••••• (secret)',
    });
  });
});
