// Exports are written from the stored records: the lists the page holds may lack bodies and
// scripts, so the backup, a folder exported from the side panel and "Export Collections"
// must read the full requests first.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Collection, SavedRequest } from '../src/api/types';
import { downloadWorkspaceBackup } from '../src/send/workspaceBackup';
import { useWorkspaceStore } from '../src/stores/WorkspaceStore';
import { exportFolderFile } from '../src/views/sidebar/actions';
import { fakeFetch, json } from './fakeFetch';

const downloads: { name: string; doc: unknown }[] = [];
vi.mock('../src/formats/download', () => ({ downloadJson: (name: string, doc: unknown) => void downloads.push({ name, doc }) }));

afterEach(() => {
  downloads.length = 0;
  vi.unstubAllGlobals();
});

const top: Collection = { id: 'c1', workspace_id: 'local-default', parent_id: null, name: 'Top' };
const sub: Collection = { id: 'c2', workspace_id: 'local-default', parent_id: 'c1', name: 'Sub' };
const stored: SavedRequest[] = [
  {
    id: 'r1',
    workspace_id: 'local-default',
    collection_id: 'c1',
    name: 'Create',
    method: 'POST',
    url: 'https://h.test/a',
    headers: '{"Content-Type":"application/json"}',
    params: '{}',
    body_type: 'json',
    body: '{"order": 42, "note": "stored body"}',
    auth: '{"type":"none"}',
    pre_request_script: "pm.environment.set('a', '1');",
    test_script: "pm.test('ok', () => {});",
    settings: '{}',
  },
  {
    id: 'r2',
    workspace_id: 'local-default',
    collection_id: 'c2',
    name: 'Upload',
    method: 'PUT',
    url: 'https://h.test/b',
    headers: '{}',
    params: '{}',
    body_type: 'raw',
    body: 'line one\nline two',
    auth: '{"type":"none"}',
    pre_request_script: '',
    test_script: "pm.test('two', () => pm.expect(1).to.equal(1));",
    settings: '{}',
  },
];
// The rows of the list as the page holds them: no body and no scripts.
const rows = stored.map(({ body: _b, pre_request_script: _p, test_script: _t, ...row }) => row as SavedRequest);

function engineWithStored() {
  useWorkspaceStore.setState({ collections: [top, sub], requests: rows, activeWorkspaceId: 'local-default' } as never);
  return fakeFetch((r) => (r.method === 'GET' && r.url.includes('/api/requests') ? json(200, stored) : json(200, [])));
}

type Item = { name: string; request?: { body?: { raw?: string } }; event?: { listen: string; script: { exec: string[] } }[]; item?: Item[] };
const flat = (items: Item[]): Item[] => items.flatMap((i) => (i.item ? flat(i.item) : [i]));
const script = (i: Item, listen: string) => i.event?.find((e) => e.listen === listen)?.script.exec.join('\n') ?? '';

describe('exports hold the stored bodies and scripts', () => {
  it('the workspace backup', async () => {
    engineWithStored();
    await downloadWorkspaceBackup();
    const backup = downloads[0].doc as { requests: SavedRequest[] };
    expect(backup.requests).toEqual(stored);
  });

  it('a folder exported from the side panel', async () => {
    engineWithStored();
    await exportFolderFile(top);
    const items = flat((downloads[0].doc as { item: Item[] }).item);
    expect(items.map((i) => [i.name, i.request?.body?.raw, script(i, 'prerequest'), script(i, 'test')])).toEqual(
      stored.map((r) => [r.name, r.body, r.pre_request_script, r.test_script]),
    );
  });
});
