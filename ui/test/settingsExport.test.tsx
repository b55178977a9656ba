import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { blankRequest, type Collection } from '../src/api/types';
import { SettingsDialog } from '../src/dialogs/SettingsDialog';
import { useWorkspaceStore } from '../src/stores/WorkspaceStore';
import { fakeFetch, json } from './fakeFetch';

// The export runs on its own timers after the click, as in the page: React draws as it goes.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

let root: Root | null = null;
afterEach(() => {
  root?.unmount();
  root = null;
  document.body.innerHTML = '';
  useWorkspaceStore.setState({ collections: [], requests: [] });
});

const folder = (id: string, name: string, parent_id: string | null = null) =>
  ({ id, workspace_id: 'local-default', name, parent_id, sort_order: 0 }) as unknown as Collection;
const request = (id: string, name: string, collection_id: string) => blankRequest({ id, collection_id, name, url: `http://api.test/${id}` });

// Three top collections; two of them hold folders, one two levels deep. Subfolders are listed
// before their tops, as a list sorted by name may have them.
const collections = [
  folder('deep', 'Deep', 'mid'),
  folder('nested', 'Nested Folder', 'top1'),
  folder('mid', 'Mid', 'top3'),
  folder('top1', 'Export Me'),
  folder('top2', 'Second Top'),
  folder('top3', 'Third Top'),
];
const requests = [request('r1', 'In nested', 'nested'), request('r2', 'In deep', 'deep'), request('r3', 'In top', 'top2')];

type Doc = { info: { name: string }; item: { name: string; item?: Doc['item'] }[] };
const names = (items: Doc['item']): unknown[] => items.map((i) => (i.item ? { [i.name]: names(i.item) } : i.name));

describe('Export Collections', () => {
  it('writes one file per top collection, with its folders inside it', async () => {
    fakeFetch(() => json(200, []));
    useWorkspaceStore.setState({ collections, requests });
    const files: { name: string; url: string }[] = [];
    const blobs = new Map<string, Blob>();
    Object.assign(URL, {
      createObjectURL: (b: Blob) => {
        const url = `blob:test/${blobs.size}`;
        blobs.set(url, b);
        return url;
      },
      revokeObjectURL: () => undefined,
    });
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      files.push({ name: this.download, url: this.href });
    });

    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    root.render(<SettingsDialog isOpen onClose={() => undefined} onOpenOnboarding={() => undefined} />);
    const shown = <T,>(find: () => T | null | undefined) =>
      vi.waitFor(() => find() ?? Promise.reject(new Error('not drawn yet')), { timeout: 30_000, interval: 20 }) as Promise<T>;
    (await shown(() => host.querySelector<HTMLElement>('[data-testid="settings-nav-data"]'))).click();
    (await shown(() => [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('Export Collections')))).click();
    // The notice comes once the last file has been handed over; the limit only ends a hang.
    const notice = await shown(() => host.querySelector('[data-testid="settings-notice"]')?.textContent?.match(/Exported \d+ collection.*/)?.[0]);

    expect(files.map((f) => f.name).sort()).toEqual([
      'Export_Me.postman_collection.json',
      'Second_Top.postman_collection.json',
      'Third_Top.postman_collection.json',
    ]);
    const read = (b: Blob) =>
      new Promise<string>((done) => {
        const r = new FileReader();
        r.onload = () => done(r.result as string);
        r.readAsText(b);
      });
    const docs = await Promise.all(files.map(async (f) => JSON.parse(await read(blobs.get(f.url)!)) as Doc));
    const byName = Object.fromEntries(docs.map((d) => [d.info.name, names(d.item)]));
    expect(byName).toEqual({
      'Export Me': [{ 'Nested Folder': ['In nested'] }],
      'Second Top': ['In top'],
      'Third Top': [{ Mid: [{ Deep: ['In deep'] }] }],
    });
    expect(notice).toBe('Exported 3 collection(s) in Postman v2.1 format');
  }, 60_000);
});
