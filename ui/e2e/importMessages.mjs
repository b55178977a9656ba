// What the import dialog says, on the real engine, for files it cannot take whole: a YAML
// document that its aliases blow up, the workspace backup, and a collection with parts the
// system has no place for.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickSend, engineJson, shot, withPage } from './harness.mjs';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'test', 'fixtures');
const REFUSED = 'The document repeats parts of itself (YAML aliases) so often that it would expand past 100,000 values or 10 MB; it is not imported';
const collections = () => engineJson('GET', '/api/collections?workspace_id=local-default');
const requests = () => engineJson('GET', '/api/requests?workspace_id=local-default');
const environments = () => engineJson('GET', '/api/environments?workspace_id=local-default');

async function openImport(page, mode) {
  await page.getByTitle('Import cURL or Postman Collection').click();
  await page.getByTestId('dialog-import').waitFor();
  await page.getByTestId(`import-mode-${mode}`).click();
}

/** Gives the file to the picker and answers the message shown, with its kind. */
async function importFile(page, name, text) {
  await page.getByTestId('import-file-input').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });
  const box = page.getByTestId('import-success').or(page.getByTestId('import-error')).first();
  await box.waitFor();
  return { kind: await box.getAttribute('data-testid'), text: await box.innerText() };
}

export const importMessagesTests = [
  {
    name: 'import messages: YAML alias bombs as a collection, an environment and an OpenAPI document are refused and store nothing',
    engine: 'running',
    run: async (env) => {
      const counts = async () => ({ c: (await collections()).length, r: (await requests()).length, e: (await environments()).length });
      const before = await counts();
      // A fresh page for each, so each message shown is that import's own.
      for (const [file, mode] of [['collection.yaml', 'json'], ['openapi.yaml', 'json'], ['environment.yaml', 'json'], ['environment.yaml', 'file']]) {
        await withPage(env, {}, async ({ page }) => {
          const text = readFileSync(join(fixtures, 'alias-bombs', file), 'utf8');
          await openImport(page, mode);
          if (mode === 'file') {
            assert.deepEqual(await importFile(page, file, text), { kind: 'import-error', text: `Failed to import file: ${REFUSED}` });
          } else {
            await page.getByTestId('import-json-text').fill(text);
            await page.getByTestId('import-json-button').click();
            await page.getByTestId('import-error').waitFor();
            assert.equal(await page.getByTestId('import-error').innerText(), `Failed to import: ${REFUSED}`, file);
          }
        });
      }
      assert.deepEqual(await counts(), before);
    },
  },
  {
    name: 'import messages: the workspace backup file is recognised and refused, not imported as an empty collection',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        await engineJson('POST', '/api/collections', { name: 'Kept', workspace_id: 'local-default' });
        await page.evaluate(() => window.__ombrix.workspace.getState().loadData());
        const backup = await page.evaluate(() => JSON.stringify(window.__ombrix.files.buildWorkspaceBackup(), null, 2));
        assert.ok(JSON.parse(backup).collections.some((c) => c.name === 'Kept'));
        const before = (await collections()).length;
        await openImport(page, 'file');
        const shown = await importFile(page, `ombrix_full_backup_${Date.now()}.json`, backup);
        assert.deepEqual(shown, { kind: 'import-error', text: 'Failed to import file: This file is a full workspace backup, which cannot be imported here; nothing was imported' });
        assert.equal((await collections()).length, before);
        assert.ok(await page.getByTestId('dialog-import').isVisible());
      }),
  },
  {
    name: 'import messages: an unnamed folder gets a free name and the import goes on; what was left out is said and stays shown',
    engine: 'running',
    run: (env) =>
      withPage(env, {}, async ({ page }) => {
        const doc = {
          info: { name: 'Partly', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
          auth: { type: 'oauth2', oauth2: [] },
          event: [{ listen: 'prerequest', script: { type: 'text/javascript', exec: ['pm.variables.set("a", 1)'] } }],
          item: [
            { item: [{ name: 'In the first', request: { method: 'GET', url: 'https://api.example.com/a', auth: { type: 'oauth1', oauth1: [] } } }] },
            { name: '', item: [{ name: 'In the second', request: { method: 'GET', url: 'https://api.example.com/b' } }] },
            { name: 'Not an item' },
          ],
        };
        await openImport(page, 'file');
        const shown = await importFile(page, 'partly.postman_collection.json', JSON.stringify(doc));
        assert.deepEqual(shown, {
          kind: 'import-success',
          text:
            'Imported Collection "Partly" (2 requests); 1 auth setting not supported (oauth1), imported as no auth; 1 collection or folder auth setting not imported; ' +
            '1 collection or folder script not imported; 1 entry skipped (neither a folder nor a request).',
        });
        const cols = await collections();
        const top = cols.find((c) => c.name === 'Partly' && !c.parent_id);
        assert.deepEqual(cols.filter((c) => c.parent_id === top.id).map((c) => c.name).sort(), ['Untitled Folder', 'Untitled Folder (1)']);
        const reqs = (await requests()).filter((r) => r.name.startsWith('In the '));
        assert.equal(reqs.length, 2);
        assert.deepEqual(JSON.parse(reqs.find((r) => r.name === 'In the first').auth), { type: 'none' });
        // The side panel shows the new collection while the message is still up.
        await page.getByText('Partly', { exact: true }).first().waitFor();
        assert.ok(await page.getByTestId('import-success').isVisible());
        await page.getByTestId('dialog-import').getByTitle('Close').click();
        await page.getByTestId('dialog-import').waitFor({ state: 'detached' });
      }),
  },
  {
    name: 'import messages: path variables and query text of a collection are sent as the file means; unset names and a file body are said',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await withPage(env, {}, async ({ page }) => {
          const port = new URL(fixture.url).port;
          const doc = {
            info: { name: 'Paths', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
            item: [
              {
                name: 'Filled in',
                request: {
                  method: 'GET',
                  url: {
                    raw: `${fixture.url}/anything/:id/sub/:other?q=a%20b&s=%2B1&t=x+y`,
                    protocol: 'http',
                    host: ['127', '0', '0', '1'],
                    port,
                    path: ['anything', ':id', 'sub', ':other'],
                    query: [{ key: 'q', value: 'a%20b' }, { key: 's', value: '%2B1' }, { key: 't', value: 'x+y' }],
                    variable: [{ key: 'id', value: '42' }, { key: 'other', value: 'x y' }],
                  },
                },
              },
              { name: 'Left as written', request: { method: 'GET', url: `${fixture.url}/u/:gone` } },
              { name: 'A file', request: { method: 'POST', url: `${fixture.url}/f`, body: { mode: 'file', file: { src: '/home/someone/data.bin' } } } },
            ],
          };
          await openImport(page, 'file');
          const shown = await importFile(page, 'paths.postman_collection.json', JSON.stringify(doc));
          assert.deepEqual(shown, {
            kind: 'import-success',
            text: 'Imported Collection "Paths" (3 requests); 1 path variable without a value (:gone), left in the URL as written; 1 file body imported without its file: choose the file in the Body tab.',
          });
          await shot(page, 'import-paths-message');
          await page.getByTestId('dialog-import').getByTitle('Close').click();
          await page.getByTestId('dialog-import').waitFor({ state: 'detached' });
          await page.getByText('Paths', { exact: true }).first().click();
          await page.getByText('Filled in', { exact: true }).first().click();
          await clickSend(page);
          const got = fixture.last('/anything/42/sub/x%20y');
          assert.ok(got, `arrived: ${fixture.received.map((r) => r.path).join(', ')}`);
          assert.equal(got.query, '?q=a%20b&s=%2B1&t=x+y');
          await shot(page, 'import-paths-sent');
        });
      } finally {
        await fixture.close();
      }
    },
  },
];
