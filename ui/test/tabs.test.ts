import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { HistoryEntry, SavedRequest } from '../src/api/types';
import { buildExampleFromResponse, deleteExample, getExamples, upsertExample, type ResponseExample } from '../src/formats/responseExamples';
import { useDialogStore } from '../src/stores/DialogStore';
import { followStoredCopies, newRequestTemplate, statusTextFor, useTabStore } from '../src/stores/TabStore';
import { useWorkspaceStore, withSavedRequest } from '../src/stores/WorkspaceStore';
import { fakeFetch, json, text, type SeenRequest } from './fakeFetch';

const tabs = () => useTabStore.getState();
const ids = () => tabs().tabs.map((t) => t.id);
const saved = (id: string, name = `Req ${id}`): SavedRequest => ({ ...newRequestTemplate('col1'), id, name, url: `http://x.test/${id}` });
const entry = (id: string, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  method: 'POST',
  url: 'http://x.test/h',
  status_code: 201,
  duration_ms: 12,
  response_size_bytes: 3,
  response_headers: '{"X-A":["1"]}',
  response_body: 'abc',
  executed_at: 1700000000000,
  ...over,
});

/** An engine that stores saved requests and hands out ids for new ones. */
function engine() {
  let n = 0;
  const posted: SavedRequest[] = [];
  const seen = fakeFetch((r: SeenRequest) => {
    if (r.method === 'POST' && r.url.endsWith('/api/requests')) {
      const body = JSON.parse(r.body!) as SavedRequest;
      posted.push(body);
      return json(200, { id: body.id || `new-${++n}`, status: 'saved', updated_at: 1 });
    }
    return json(200, []);
  });
  return { seen, posted };
}

const saveDialogOpen = () => useDialogStore.getState().openDialog?.name === 'saveRequest';

beforeEach(() => {
  useTabStore.setState({ tabs: [], activeTabId: null });
  useWorkspaceStore.setState({ requests: [], collections: [] });
  useDialogStore.setState({ openDialog: null });
});

describe('new request template', () => {
  it('has the fixed fields', () => {
    expect(newRequestTemplate()).toEqual({
      id: '',
      workspace_id: 'local-default',
      collection_id: null,
      name: 'Untitled Request',
      method: 'GET',
      url: '{{base_url}}/get',
      headers: '{"Content-Type": "application/json"}',
      params: '{}',
      body_type: 'none',
      body: '',
      auth: '{"type":"none"}',
      pre_request_script: '',
      test_script: '',
      settings: '{}',
    });
    expect(newRequestTemplate('c9', 'ws2')).toMatchObject({ collection_id: 'c9', workspace_id: 'ws2' });
  });
});

describe('closing tabs', () => {
  it.each([
    ['the active middle tab activates its right neighbour', ['a', 'b', 'c'], 'b', 'b', ['a', 'c'], 'c'],
    ['the active last tab activates the new last', ['a', 'b', 'c'], 'c', 'c', ['a', 'b'], 'b'],
    ['another tab keeps the active one', ['a', 'b', 'c'], 'a', 'c', ['a', 'b'], 'a'],
    ['an unknown id does nothing', ['a', 'b'], 'a', 'zz', ['a', 'b'], 'a'],
  ])('%s', (_n, open, active, close, left, nowActive) => {
    for (const id of open) tabs().openRequestTab(saved(id));
    tabs().selectTab(active);
    tabs().closeTab(close);
    expect(ids()).toEqual(left);
    expect(tabs().activeTabId).toBe(nowActive);
  });

  it('closing the only tab leaves one new Untitled Request tab', () => {
    tabs().openRequestTab(saved('a'));
    tabs().closeTab('a');
    expect(tabs().tabs).toHaveLength(1);
    expect(tabs().tabs[0]).toMatchObject({ title: 'Untitled Request', method: 'GET', isDirty: false });
    expect(tabs().tabs[0].id).toMatch(/^temp-\d+$/);
    expect(tabs().activeTabId).toBe(tabs().tabs[0].id);
  });

  it('closeAllTabs leaves one new tab; closeOtherTabs keeps one', () => {
    for (const id of ['a', 'b', 'c']) tabs().openRequestTab(saved(id));
    tabs().closeOtherTabs('b');
    expect(ids()).toEqual(['b']);
    tabs().closeOtherTabs('nope');
    expect(ids()).toEqual(['b']);
    tabs().closeAllTabs();
    expect(tabs().tabs.map((t) => t.title)).toEqual(['Untitled Request']);
  });

  it('closeRequestTabs closes the request and its history tabs', () => {
    tabs().openRequestTab(saved('a'));
    tabs().openHistoryTab(entry('h1', { request_id: 'a' }));
    tabs().openRequestTab(saved('b'));
    tabs().closeRequestTabs('a');
    expect(ids()).toEqual(['b']);
  });

  it('closeCollectionTabs activates the last remaining tab and opens none', () => {
    tabs().openRequestTab(saved('a'));
    tabs().openCollectionTab({ id: 'c1', workspace_id: 'w', name: 'C1' });
    tabs().openRequestTab(saved('b'));
    tabs().selectTab('col-c1');
    tabs().closeCollectionTabs('c1');
    expect(ids()).toEqual(['a', 'b']);
    expect(tabs().activeTabId).toBe('b');
    tabs().closeTab('a');
    tabs().openCollectionTab({ id: 'c2', workspace_id: 'w', name: 'C2' });
    tabs().closeTab('b');
    tabs().closeCollectionTabs('c2');
    expect(tabs().tabs).toEqual([]);
    expect(tabs().activeTabId).toBeNull();
  });
});

describe('opening tabs', () => {
  it('opening an open request activates it and makes no second tab', () => {
    tabs().openRequestTab(saved('a'));
    tabs().openRequestTab(saved('b'));
    tabs().openRequestTab(saved('a'));
    expect(ids()).toEqual(['a', 'b']);
    expect(tabs().activeTabId).toBe('a');
    expect(tabs().tabs[0]).toMatchObject({ requestId: 'a', title: 'Req a', method: 'GET', isDirty: false });
  });

  it('fills missing scripts of a record with empty texts', () => {
    const r = saved('a') as Partial<SavedRequest>;
    delete r.pre_request_script;
    delete r.test_script;
    tabs().openRequestTab(r as SavedRequest);
    expect(tabs().tabs[0].request).toMatchObject({ pre_request_script: '', test_script: '' });
  });

  it('a collection tab is found by its collection', () => {
    tabs().openCollectionTab({ id: 'c1', workspace_id: 'w', name: 'C1' });
    tabs().createNewTab();
    tabs().openCollectionTab({ id: 'c1', workspace_id: 'w', name: 'C1' });
    expect(tabs().tabs).toHaveLength(2);
    expect(tabs().activeTabId).toBe('col-c1');
    expect(tabs().tabs[0]).toMatchObject({ type: 'collection', collectionId: 'c1', title: 'C1' });
  });

  it('two new tabs made in the same millisecond get different ids', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1234);
    tabs().createNewTab();
    tabs().createNewTab();
    expect(new Set(ids()).size).toBe(2);
  });

  it('a history entry replaces an untouched new tab, else it is appended', () => {
    tabs().createNewTab();
    tabs().openHistoryTab(entry('h1'));
    expect(ids()).toEqual(['hist-h1']);
    tabs().openHistoryTab(entry('h1'));
    expect(ids()).toEqual(['hist-h1']);

    useTabStore.setState({ tabs: [], activeTabId: null });
    tabs().createNewTab();
    tabs().updateActiveField('url', 'http://changed');
    tabs().openHistoryTab(entry('h2'));
    expect(tabs().tabs).toHaveLength(2);
    expect(tabs().activeTabId).toBe('hist-h2');
  });

  it('builds the answer and working copy of a history tab', () => {
    tabs().openHistoryTab(entry('h1', { request_id: 'r9', name: null, body: null, headers: '{"A":"b"}', workspace_id: '' }));
    const t = tabs().tabs[0];
    expect(t).toMatchObject({ id: 'hist-h1', requestId: 'r9', title: 'http://x.test/h', method: 'POST', isDirty: false });
    expect(t.response).toEqual({
      status_code: 201,
      status_text: 'Created',
      duration_ms: 12,
      response_size_bytes: 3,
      headers: { 'X-A': ['1'] },
      body: 'abc',
      executed_at: 1700000000000,
      test_results: [],
    });
    expect(t.request).toMatchObject({
      id: 'r9',
      workspace_id: 'local-default',
      collection_id: null,
      headers: '{"A":"b"}',
      body: '',
      params: '{}',
      settings: '{}',
    });
  });

  it('a history tab without a request id has none', () => {
    tabs().openHistoryTab(entry('h1', { response_headers: 'garbage' }));
    expect(tabs().tabs[0].requestId).toBeUndefined();
    expect(tabs().tabs[0].request?.id).toBe('');
    expect(tabs().tabs[0].response?.headers).toEqual({});
  });

  it.each([
    [200, 'OK'],
    [204, 'No Content'],
    [304, 'Not Modified'],
    [418, 'Error'],
    [199, 'OK'],
    [0, 'OK'],
    [504, 'Gateway Timeout'],
    [599, 'Error'],
  ])('status %i reads %s', (code, textOut) => {
    expect(statusTextFor(code)).toBe(textOut);
  });
});

describe('editing, renaming and duplicating', () => {
  it('updateActiveField follows name and method and marks dirty; collection tabs are untouched', () => {
    tabs().openRequestTab(saved('a'));
    tabs().updateActiveField('name', 'Renamed');
    tabs().updateActiveField('method', 'PUT');
    expect(tabs().tabs[0]).toMatchObject({ title: 'Renamed', method: 'PUT', isDirty: true });
    expect(tabs().tabs[0].request).toMatchObject({ name: 'Renamed', method: 'PUT' });
    tabs().openCollectionTab({ id: 'c', workspace_id: 'w', name: 'C' });
    tabs().updateActiveField('name', 'x');
    expect(tabs().tabs[1]).toMatchObject({ title: 'C', isDirty: false });
  });

  it('renaming a temp tab stays in the page; a saved request is renamed on the engine', async () => {
    const seen = fakeFetch(() => json(200, {}));
    tabs().createNewTab();
    tabs().renameTab(tabs().activeTabId!, '  Local name ');
    expect(tabs().tabs[0]).toMatchObject({ title: 'Local name', isDirty: false });
    expect(seen).toHaveLength(0);
    tabs().openRequestTab(saved('a'));
    tabs().renameTab('a', 'Server name');
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(seen[0]).toMatchObject({ method: 'PATCH', url: 'http://127.0.0.1:4040/api/requests/a/rename' });
    tabs().renameTab('a', '   ');
    expect(tabs().tabs[1].title).toBe('Server name');
  });

  it('renaming a collection tab renames the collection', async () => {
    const seen = fakeFetch(() => json(200, {}));
    tabs().openCollectionTab({ id: 'c1', workspace_id: 'w', name: 'C' });
    tabs().renameTab('col-c1', 'New');
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(seen[0]).toMatchObject({ method: 'PUT', url: 'http://127.0.0.1:4040/api/collections/c1' });
    expect(tabs().tabs[0].title).toBe('New');
  });

  it('duplicating makes an unsaved dirty copy right after the original', () => {
    tabs().openRequestTab(saved('a', 'Orig'));
    tabs().openRequestTab(saved('b'));
    useTabStore.setState({ tabs: tabs().tabs.map((t) => (t.id === 'a' ? { ...t, error: 'boom' } : t)) });
    tabs().duplicateTab('a');
    const copy = tabs().tabs[1];
    expect(ids()[0]).toBe('a');
    expect(ids()[2]).toBe('b');
    expect(copy).toMatchObject({ type: 'request', title: 'Orig (Copy)', isDirty: true, error: 'boom' });
    expect(copy.requestId).toBeUndefined();
    expect(copy.request).toMatchObject({ id: '', name: 'Orig (Copy)' });
    expect(tabs().activeTabId).toBe(copy.id);
  });

  it('sync helpers update titles and working copies', () => {
    tabs().openRequestTab(saved('a'));
    tabs().openCollectionTab({ id: 'c1', workspace_id: 'w', name: 'C' });
    tabs().syncRenamedRequest('a', 'N');
    tabs().syncRenamedCollection('c1', 'CC');
    tabs().syncFavoriteRequest('a', true);
    expect(tabs().tabs[0]).toMatchObject({ title: 'N', request: { name: 'N', is_favorite: true } });
    expect(tabs().tabs[1].title).toBe('CC');
  });
});

describe('saving', () => {
  it.each([
    ['a new tab', () => tabs().createNewTab(), false],
    ['a history tab', () => tabs().openHistoryTab(entry('h1', { request_id: 'r1' })), false],
    ['save as on a saved request', () => tabs().openRequestTab(saved('a')), true],
  ])('%s opens the save dialog and posts nothing', async (_n, open, saveAs) => {
    const { seen } = engine();
    open();
    await tabs().saveActiveTab(saveAs);
    expect(saveDialogOpen()).toBe(true);
    expect(seen).toHaveLength(0);
  });

  it('a saved request is posted at once, marked clean and put into the list without reading it again', async () => {
    const { seen, posted } = engine();
    const other = { ...saved('b'), body: 'x'.repeat(1000) };
    useWorkspaceStore.setState({ requests: [saved('a'), other] });
    tabs().openRequestTab(saved('a'));
    tabs().updateActiveField('url', 'http://new');
    await tabs().saveActiveTab();
    expect(posted).toHaveLength(1);
    expect(posted[0]).toMatchObject({ id: 'a', url: 'http://new' });
    expect(tabs().tabs[0].isDirty).toBe(false);
    expect(seen.filter((r) => r.method === 'GET')).toEqual([]);
    expect(useWorkspaceStore.getState().requests).toEqual([{ ...saved('a'), url: 'http://new', updated_at: 1 }, other]);
  });

  it('a save through the dialog adds the new request to the list and leaves a saved one where it was', async () => {
    const { seen } = engine();
    useWorkspaceStore.setState({ requests: [saved('a')] });
    tabs().createNewTab('col1');
    await tabs().saveTabWithDetails('Brand new', 'col2');
    tabs().openRequestTab(saved('a'));
    await tabs().saveTabWithDetails('Copied', null);
    expect(seen.filter((r) => r.method === 'GET')).toEqual([]);
    expect(useWorkspaceStore.getState().requests.map((r) => [r.id, r.name, r.collection_id])).toEqual([
      [saved('a').id, saved('a').name, saved('a').collection_id],
      ['new-1', 'Brand new', 'col2'],
      ['new-2', 'Copied', null],
    ]);
  });

  it('a failed save logs and leaves the tab dirty', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeFetch(() => text(500, ''));
    tabs().openRequestTab(saved('a'));
    tabs().updateActiveField('url', 'http://new');
    await tabs().saveActiveTab();
    expect(tabs().tabs[0].isDirty).toBe(true);
    expect(err).toHaveBeenCalledWith('Failed to save tab:', expect.any(Error));
  });

  it('saving a history tab creates a new request and leaves the origin alone', async () => {
    const { posted } = engine();
    tabs().openHistoryTab(entry('h1', { request_id: 'r1' }));
    await tabs().saveTabWithDetails('  From history ', 'col7');
    expect(posted[0]).toMatchObject({ id: '', name: 'From history', collection_id: 'col7', workspace_id: 'local-default' });
    expect(tabs().tabs[0]).toMatchObject({ id: 'new-1', requestId: 'new-1', title: 'From history', isDirty: false });
    expect(tabs().tabs[0].request).toMatchObject({ id: 'new-1', name: 'From history', collection_id: 'col7' });
    expect(tabs().activeTabId).toBe('new-1');
    expect(saveDialogOpen()).toBe(false);
  });

  it('save as on a saved request makes a new request and the tab follows it', async () => {
    const { posted } = engine();
    tabs().openRequestTab(saved('a'));
    tabs().openSaveModal();
    await tabs().saveTabWithDetails('', null);
    expect(posted).toHaveLength(1);
    expect(posted[0]).toMatchObject({ id: '', name: 'Untitled Request', collection_id: null });
    expect(ids()).toEqual(['new-1']);
  });

  it('a duplicated tab is saved as a new request', async () => {
    const { posted } = engine();
    tabs().openRequestTab(saved('a', 'Orig'));
    tabs().duplicateTab('a');
    await tabs().saveActiveTab();
    expect(saveDialogOpen()).toBe(true);
    await tabs().saveTabWithDetails('Orig (Copy)', 'col1');
    expect(posted[0].id).toBe('');
    expect(ids()).toEqual(['a', 'new-1']);
  });

  it('a failed save with details passes the failure on and changes nothing', async () => {
    fakeFetch(() => text(500, ''));
    tabs().createNewTab();
    const before = tabs().tabs[0];
    await expect(tabs().saveTabWithDetails('x', null)).rejects.toThrow('Failed to save request');
    expect(tabs().tabs[0]).toEqual(before);
  });
});

describe('a saved request in the list', () => {
  const row = (id: string, over: Partial<SavedRequest> = {}): SavedRequest => ({
    ...saved(id),
    is_favorite: false,
    sort_order: 0,
    created_at: 10,
    updated_at: 10,
    ...over,
  });
  const answer = (id: string) => ({ id, status: 'saved', updated_at: 99 });

  it.each<[string, SavedRequest[], SavedRequest, string, string[]]>([
    ['a new one goes after the rows of sort order 0', [row('a'), row('b', { sort_order: 2 })], { ...saved(''), name: 'N' }, 'n', ['a', 'n', 'b']],
    ['a new one goes last when no row sorts later', [row('a'), row('b')], { ...saved(''), name: 'N' }, 'n', ['a', 'b', 'n']],
    ['a known one keeps its place', [row('a'), row('b', { sort_order: 2 })], { ...saved('b'), name: 'B2' }, 'b', ['a', 'b']],
    ['a new one of another workspace is not listed', [row('a')], { ...saved(''), workspace_id: 'team-1' }, 'n', ['a']],
  ])('%s', (_n, list, sent, id, order) => {
    expect(withSavedRequest(list, sent, answer(id), 'local-default').map((r) => r.id)).toEqual(order);
  });

  it('takes what the engine stores: the sent texts and, only when sent, the folder and favourite flag', () => {
    const old = row('a', { collection_id: 'c1', is_favorite: true, created_at: 5, sort_order: 3, workspace_id: 'local-default' });
    const sent = { ...saved('a'), name: 'Renamed', method: '', body: 'new body', collection_id: 'c2' } as SavedRequest;
    delete (sent as Partial<SavedRequest>).is_favorite;
    delete (sent as Partial<SavedRequest>).test_script;
    const [next] = withSavedRequest([old], sent, answer('a'), 'local-default');
    expect(next).toEqual({
      ...old,
      name: 'Renamed',
      method: 'GET',
      body: 'new body',
      test_script: '',
      collection_id: 'c2',
      is_favorite: true,
      created_at: 5,
      sort_order: 3,
      updated_at: 99,
    });
    const { collection_id: _c, ...noFolder } = sent;
    expect(withSavedRequest([old], { ...noFolder, is_favorite: false } as SavedRequest, answer('a'), 'local-default')[0]).toMatchObject({
      collection_id: 'c1',
      is_favorite: false,
    });
    const [added] = withSavedRequest([], { ...saved(''), is_favorite: true }, answer('n'), 'local-default');
    expect(added).toMatchObject({ id: 'n', collection_id: 'col1', is_favorite: true, sort_order: 0, created_at: 99, updated_at: 99 });
  });
});

describe('response examples', () => {
  const ex = (id: string): ResponseExample => ({ id }) as ResponseExample;

  it.each([
    ['', []],
    ['   ', []],
    ['not json', []],
    ['{"examples":{}}', []],
    ['{"examples":[{"id":"a"}]}', [{ id: 'a' }]],
  ])('getExamples(%j)', (settings, out) => {
    expect(getExamples(settings)).toEqual(out);
  });

  it('upsertExample keeps other keys, replaces by id and appends', () => {
    const one = upsertExample('{"timeout_ms":500}', { ...ex('a'), name: 'first' });
    expect(JSON.parse(one)).toEqual({ timeout_ms: 500, examples: [{ id: 'a', name: 'first' }] });
    const two = upsertExample(one, { ...ex('a'), name: 'second' });
    const three = upsertExample(two, ex('b'));
    expect(JSON.parse(three).examples).toEqual([{ id: 'a', name: 'second' }, { id: 'b' }]);
    expect(upsertExample('garbage', ex('c'))).toBe('{"examples":[{"id":"c"}]}');
  });

  it.each([
    ['', 'a', '{}'],
    ['not json', 'a', 'not json'],
    ['{"x":1}', 'a', '{"x":1}'],
    ['{"x":1,"examples":[{"id":"a"},{"id":"b"}]}', 'a', '{"x":1,"examples":[{"id":"b"}]}'],
  ])('deleteExample(%j, %s)', (settings, id, out) => {
    expect(deleteExample(settings, id)).toBe(out);
  });

  it('builds an example from an answer', () => {
    vi.spyOn(Date, 'now').mockReturnValue(42);
    const req = saved('r1');
    const answer = { status_code: 404, status_text: '', response_size_bytes: 9, duration_ms: 7, headers: { A: ['1'], B: 'x' as never }, body: '' };
    const e = buildExampleFromResponse(req, answer, '   ');
    expect(e).toMatchObject({
      request_id: 'r1',
      name: '404 Response',
      status_code: 404,
      status_text: 'OK',
      response_size_bytes: 9,
      response_time_ms: 7,
      headers: { A: ['1'], B: ['x'] },
      body: '',
      created_at: 42,
      original_request: { method: 'GET', url: 'http://x.test/r1', headers: req.headers, body: '' },
    });
    expect(e.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(buildExampleFromResponse(req, { ...answer, status_text: 'Not Found' }, ' Mine ').name).toBe('Mine');
    expect(buildExampleFromResponse(req, { ...answer, status_text: 'Not Found' }, '').name).toBe('404 Not Found');
    // A binary answer keeps its type and size, as its history row does, not its bytes as damaged text.
    const png = { ...answer, status_code: 200, headers: { 'Content-Type': ['image/png'] }, body: '\uFFFDPNG\r\n', body_base64: 'iVBORw0K' };
    expect(buildExampleFromResponse(req, png, 'logo').body).toBe('[Binary answer: image/png, 9 bytes]');
    expect(buildExampleFromResponse(req, { ...png, headers: {} }, 'logo').body).toBe('[Binary answer: unknown type, 9 bytes]');
    expect(buildExampleFromResponse(req, { ...png, body_base64: undefined }, 'text').body).toBe('\uFFFDPNG\r\n');
  });
});

describe('tabs follow their stored request', () => {
  const stored = (id: string, over: Partial<SavedRequest> = {}): SavedRequest => ({ ...saved(id), updated_at: 100, ...over });
  const tab = (id: string) => tabs().tabs.find((t) => t.requestId === id)!;
  const edit = (id: string, url: string) => {
    tabs().selectTab(id);
    tabs().updateActiveField('url', url);
  };

  it.each([
    ['a clean tab takes the changed copy', false, { url: 'http://x.test/theirs', updated_at: 200 }, 'http://x.test/theirs', undefined, false],
    ['a dirty tab keeps its edits and says the copy changed', true, { url: 'http://x.test/theirs', updated_at: 200 }, 'http://x.test/mine', 'changed', true],
    ['a new time alone (a rename, a favourite) changes nothing', true, { updated_at: 200 }, 'http://x.test/mine', undefined, true],
    ['a clean tab whose row did not move is left alone', false, {}, 'http://x.test/a', undefined, false],
  ])('%s', async (_name, dirty, change, url, notice, isDirty) => {
    fakeFetch(() => json(200, []));
    tabs().openRequestTab(stored('a'));
    if (dirty) edit('a', 'http://x.test/mine');
    await followStoredCopies([stored('a', change)]);
    expect({ url: tab('a').request!.url, notice: tab('a').storedNotice, isDirty: tab('a').isDirty }).toEqual({ url, notice, isDirty });
  });

  it('reads a changed summary row in full before a clean tab takes it, and marks tabs of a request gone from the list', async () => {
    const full = stored('a', { url: 'http://x.test/pulled', body: 'from the team', updated_at: 300 });
    const seen = fakeFetch((r) => (r.url.includes('id=a') ? json(200, [full]) : json(200, [])));
    tabs().openRequestTab(stored('a'));
    tabs().openRequestTab(stored('b'));
    edit('b', 'http://x.test/kept');
    const summary = {
      id: 'a',
      workspace_id: 'local-default',
      collection_id: 'col1',
      name: 'Req a',
      method: 'GET',
      url: full.url,
      updated_at: 300,
    } as SavedRequest;
    await followStoredCopies([summary]);
    expect(seen.map((r) => r.url)).toEqual([expect.stringContaining('id=a')]);
    expect(tab('a').request).toMatchObject({ url: 'http://x.test/pulled', body: 'from the team' });
    expect(tab('a').isDirty).toBe(false);
    expect(tab('b')).toMatchObject({ storedNotice: 'deleted', isDirty: true, request: { url: 'http://x.test/kept' } });
  });

  it('a tab that was never a stored copy (a mock test) is not followed', async () => {
    fakeFetch(() => json(200, []));
    tabs().openRequestTab({ ...saved('mock_test_1') });
    await followStoredCopies([]);
    expect(tab('mock_test_1').storedNotice).toBeUndefined();
  });

  it('saving a tab whose request was deleted posts nothing, keeps the edits unsaved and says so; Save As makes a new request', async () => {
    const { posted } = engine();
    tabs().openRequestTab(stored('a'));
    edit('a', 'http://x.test/edited');
    await tabs().saveActiveTab();
    expect(posted).toEqual([]);
    expect(tab('a')).toMatchObject({ isDirty: true, storedNotice: 'deleted', request: { url: 'http://x.test/edited' } });
    await tabs().saveTabWithDetails('Kept', null);
    expect(posted).toMatchObject([{ id: '', name: 'Kept', url: 'http://x.test/edited', collection_id: null }]);
    expect(tabs().tabs[0]).toMatchObject({ id: 'new-1', isDirty: false, storedNotice: undefined });
  });

  it('a save of a live request clears the notice, and the listing it leads to does not raise it again', async () => {
    const { posted } = fakeFetchSaving();
    tabs().openRequestTab(stored('a'));
    edit('a', 'http://x.test/mine');
    await followStoredCopies([stored('a', { url: 'http://x.test/theirs', updated_at: 200 })]);
    expect(tab('a').storedNotice).toBe('changed');
    await tabs().saveActiveTab();
    expect(posted.map((p) => p.url)).toEqual(['http://x.test/mine']);
    expect(tab('a')).toMatchObject({ isDirty: false, storedNotice: undefined });
    await followStoredCopies(useWorkspaceStore.getState().requests);
    expect(tab('a')).toMatchObject({ isDirty: false, storedNotice: undefined, request: { url: 'http://x.test/mine' } });
  });

  /** An engine that has request "a" live and answers its saves with a new time. */
  function fakeFetchSaving() {
    const posted: SavedRequest[] = [];
    fakeFetch((r) => {
      if (r.method === 'POST') {
        posted.push(JSON.parse(r.body!) as SavedRequest);
        return json(200, { id: 'a', status: 'saved', updated_at: 999 });
      }
      return json(200, r.url.includes('id=a') ? [{ id: 'a' }] : []);
    });
    useWorkspaceStore.setState({ requests: [stored('a')] });
    return { posted };
  }
});
