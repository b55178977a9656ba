import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import type { Collection } from '../src/api/types';
import { CollectionAccessDialog } from '../src/dialogs/CollectionAccessDialog';
import { fakeFetch, json } from './fakeFetch';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

const collection = { id: 'c1', workspace_id: 'local-default', name: 'Payments', created_by: 'owner', visibility: 'restricted' } as Collection;
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function mount(handler: Parameters<typeof fakeFetch>[0]) {
  const seen = fakeFetch(handler);
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  let closed = 0;
  await act(async () => root!.render(<CollectionAccessDialog collection={collection} onClose={() => closed++} />));
  await flush();
  return { host, seen, closed: () => closed };
}

const byTest = (host: HTMLElement, id: string) => host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
function type(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const invite = (host: HTMLElement, text: string) => {
  type(byTest(host, 'access-invite') as HTMLInputElement, text);
  act(() => (byTest(host, 'access-invite')!.closest('form') as HTMLFormElement).requestSubmit());
};

describe('collection access dialog', () => {
  it('refuses the creator and a second invite in other letter cases, then sends the whole list with "team"', async () => {
    const { host, seen } = await mount((r) =>
      r.method === 'GET' && r.url.endsWith('/access')
        ? json(200, { visibility: 'restricted', created_by: 'Owner', members: [{ user_id: 'ana', role: 'editor', created_at: 1 }] })
        : json(200, []),
    );
    expect(host.textContent).toContain('2 orang');
    invite(host, 'OWNER');
    expect(byTest(host, 'access-error')?.textContent).toContain('Creator sudah otomatis memiliki hak akses penuh (Owner).');
    invite(host, 'ANA');
    expect(byTest(host, 'access-error')?.textContent).toContain('Pengguna ini sudah terdaftar dalam daftar akses.');
    invite(host, '  bo@team.io ');
    expect(byTest(host, 'access-error')).toBeNull();
    expect(host.querySelectorAll('[data-testid="access-member"]')).toHaveLength(2);

    act(() => (host.querySelector('input[value="team"]') as HTMLInputElement).click());
    expect(host.querySelectorAll('[data-testid="access-member"]')).toHaveLength(0);
    await act(async () => byTest(host, 'access-save')!.click());
    await flush();
    const put = seen.find((r) => r.method === 'PUT');
    expect(put?.url).toBe('http://127.0.0.1:4040/api/collections/c1/access');
    const body = JSON.parse(put!.body!);
    expect(body.visibility).toBe('team');
    expect(body.members.map((m: { user_id: string; role: string }) => [m.user_id, m.role])).toEqual([
      ['ana', 'editor'],
      ['bo@team.io', 'viewer'],
    ]);
    expect(byTest(host, 'access-success')?.textContent).toContain('Hak akses berhasil diperbarui!');
  });

  it("a failed load keeps the record's values and shows the error; a failed save stays open", async () => {
    const { host, closed } = await mount((r) =>
      r.method === 'GET' && r.url.endsWith('/access') ? json(500, {}) : r.method === 'PUT' ? json(500, {}) : json(200, []),
    );
    expect(byTest(host, 'access-error')?.textContent).toContain('Failed to fetch collection access');
    expect(host.textContent).toContain('owner');
    expect((host.querySelector('input[value="restricted"]') as HTMLInputElement).checked).toBe(true);
    await act(async () => byTest(host, 'access-save')!.click());
    await flush();
    expect(byTest(host, 'access-error')?.textContent).toContain('Failed to update collection access');
    expect(closed()).toBe(0);
  });
});
