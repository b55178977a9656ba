// Builds workspaces on the real engine through its API, for the browser tests and the benches.
import { engineJson } from './engine.mjs';

export async function createFolder(name, parentId = null) {
  const made = await engineJson('POST', '/api/collections', { name, workspace_id: 'local-default', parent_id: parentId });
  return made.id;
}

/** A saved request's fields with nothing set, as the engine stores them; `fields` on top. */
export const blankRequest = (fields = {}) => ({
  workspace_id: 'local-default',
  collection_id: null,
  method: 'GET',
  headers: '{}',
  params: '{}',
  body_type: 'none',
  body: '',
  auth: '{"type":"none"}',
  pre_request_script: '',
  test_script: '',
  settings: '{}',
  ...fields,
});

export async function createRequest(name, collectionId, extra = {}) {
  const made = await engineJson('POST', '/api/requests', blankRequest({ id: '', collection_id: collectionId, name, url: `https://api.example.com/${encodeURIComponent(name)}`, ...extra }));
  return made.id;
}

export const listRequests = () => engineJson('GET', '/api/requests?workspace_id=local-default');
export const listFolders = () => engineJson('GET', '/api/collections?workspace_id=local-default');

/** Runs `fn` over `items` with at most `width` calls in flight. */
export async function pool(items, width, fn) {
  const out = new Array(items.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(width, items.length) }, async () => {
      while (next < items.length) {
        const i = next++;
        out[i] = await fn(items[i], i);
      }
    }),
  );
  return out;
}
