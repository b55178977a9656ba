// Files in and out through the import dialog and the code tools, on the real engine: what the
// page stores is read back from the engine itself.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv from 'ajv';
import { activeEnvironment, ENGINE, engineJson, withPage as withBuiltPage } from './harness.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'test', 'fixtures');
const fixture = (name) => readFileSync(join(fixtures, name), 'utf8');
const validateCollection = new Ajv({ strict: false }).compile(JSON.parse(fixture('postman-collection-v2.1.0.schema.json')));

async function engineGet(path) {
  const res = await fetch(ENGINE + path);
  assert.ok(res.ok, `GET ${path}: ${res.status}`);
  return res.json();
}
const collections = () => engineGet('/api/collections?workspace_id=local-default');
const requests = () => engineGet('/api/requests?workspace_id=local-default');
const environments = () => engineGet('/api/environments?workspace_id=local-default');

async function withPage(env, fn, { viewport = { width: 1400, height: 900 } } = {}) {
  const setUp = (page, context) => context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(env.pageUrl).origin });
  await withBuiltPage(env, { viewport, context: { acceptDownloads: true }, setUp }, ({ page }) => fn(page));
}

async function openImport(page, mode) {
  await page.getByTitle('Import cURL or Postman Collection').click();
  await page.getByTestId('dialog-import').waitFor();
  await page.getByTestId(`import-mode-${mode}`).click();
}

async function pasteAndImport(page, text) {
  await openImport(page, 'json');
  await page.getByTestId('import-json-text').fill(text);
  await page.getByTestId('import-json-button').click();
  const box = page.getByTestId('import-success').or(page.getByTestId('import-error'));
  await box.first().waitFor();
  return box.first().innerText();
}

const waitClosed = (page) => page.getByTestId('dialog-import').waitFor({ state: 'detached' });

export const filesTests = [
  {
    name: 'files: a Postman collection file imports through the picker; the engine holds its tree; export validates and is a fixed point',
    engine: 'running',
    run: (env) =>
      withPage(env, async (page) => {
        await openImport(page, 'file');
        await page.getByTestId('import-file-input').setInputFiles(join(fixtures, 'rich.postman_collection.json'));
        await page.getByTestId('import-success').waitFor();
        // The file holds an OAuth 2 request, two entries that are neither folder nor request,
        // a form-data file field and a file body, whose files are not read.
        assert.equal(
          await page.getByTestId('import-success').innerText(),
          'Imported Collection "Rich Collection" (10 requests); 1 auth setting not supported (oauth2), imported as no auth; 2 entries skipped (neither a folder nor a request); 1 form-data file field imported without its file: choose the files in the Body tab; 1 file body imported without its file: choose the file in the Body tab.',
        );
        // That message stays until the user closes the dialog.
        await page.getByTestId('dialog-import').getByTitle('Close').click();
        await waitClosed(page);

        const cols = await collections();
        const top = cols.find((c) => c.name === 'Rich Collection' && !c.parent_id);
        const child = (parent, name) => cols.find((c) => c.parent_id === parent.id && c.name === name);
        const l3 = child(child(child(top, 'Level 1'), 'Level 2'), 'Level 3');
        assert.ok(l3, 'three folder levels stored');
        const reqs = await requests();
        const upload = reqs.find((r) => r.name === 'Upload');
        assert.equal(upload.collection_id, l3.id);
        assert.equal(upload.body_type, 'form-data');
        const users = reqs.find((r) => r.name === 'List users');
        assert.deepEqual(JSON.parse(users.headers), { Accept: 'application/json', 'X-Count': '3' });
        assert.deepEqual(JSON.parse(users.params), { page: '7', sort: 'name' });
        assert.equal(users.test_script, "pm.test('ok', () => pm.response.to.have.status(200));");
        assert.equal(reqs.find((r) => r.name === 'Create user (json)').url, 'https://api.example.com/users');

        // The side panel's lists were reloaded by the import.
        await env.waitFor(() => page.evaluate((id) => window.__ombrix.workspace.getState().collections.some((c) => c.id === id), top.id), 'the store to hold the collection');

        // Export from the store, download it, and check the file; then round-trip it once more.
        const downloaded = page.waitForEvent('download');
        await page.evaluate((id) => {
          const { files, workspace } = window.__ombrix;
          const ws = workspace.getState();
          const col = ws.collections.find((c) => c.id === id);
          files.downloadJson(`${col.name}.postman_collection.json`, files.exportCollectionV21(col, ws.requests, ws.collections));
        }, top.id);
        const file = await downloaded;
        assert.equal(file.suggestedFilename(), 'Rich Collection.postman_collection.json');
        const first = JSON.parse(readFileSync(await file.path(), 'utf8'));
        assert.ok(validateCollection(first), JSON.stringify(validateCollection.errors));

        const second = await page.evaluate(async (doc) => {
          const { files, workspace } = window.__ombrix;
          const res = await files.importCollectionV21(doc);
          await workspace.getState().loadData();
          const ws = workspace.getState();
          return { res, doc: files.exportCollectionV21(ws.collections.find((c) => c.id === res.collectionId), ws.requests, ws.collections) };
        }, first);
        assert.equal(second.res.name, 'Rich Collection (1)');
        assert.ok(validateCollection(second.doc), JSON.stringify(validateCollection.errors));
        const strip = (d) => JSON.stringify({ ...d, info: { ...d.info, _postman_id: '', name: '' } });
        assert.equal(strip(second.doc), strip(first));
      }),
  },
  {
    name: 'files: pasted OpenAPI YAML imports tag folders and path templates; a pasted environment becomes active',
    engine: 'running',
    run: (env) =>
      withPage(env, async (page) => {
        const msg = await pasteAndImport(page, fixture('openapi/petstore3/openapi-f1ed336.yaml'));
        // Seven operations name the OAuth 2 scheme, which has no editor here.
        assert.equal(msg, 'Imported OpenAPI collection "Swagger Petstore - OpenAPI 3.0" (19 requests); 7 auth settings not supported (oauth2), imported as no auth.');
        await page.getByTestId('dialog-import').getByTitle('Close').click();
        await waitClosed(page);
        const cols = await collections();
        const top = cols.find((c) => c.name === 'Swagger Petstore - OpenAPI 3.0');
        assert.deepEqual(
          cols.filter((c) => c.parent_id === top.id).map((c) => c.name),
          ['pet', 'store', 'user'],
        );
        const reqs = await requests();
        const byId = reqs.find((r) => r.name === 'Find pet by ID.');
        assert.equal(byId.url, 'https://petstore3.swagger.io/api/v3/pet/{{petId}}');
        assert.deepEqual(JSON.parse(byId.auth), { type: 'apikey', key: 'api_key', value: '', add_to: 'header' });
        // The body is built from the schema its reference points to.
        assert.deepEqual(JSON.parse(reqs.find((r) => r.name === 'Add a new pet to the store.').body), {
          id: 10,
          name: 'doggie',
          category: { id: 1, name: 'Dogs' },
          photoUrls: ['string'],
          tags: [{ id: 1, name: 'string' }],
          status: 'string',
        });

        const envMsg = await pasteAndImport(page, JSON.stringify({ name: 'Staging', _postman_variable_scope: 'environment', values: [{ key: 'base_url', value: 'https://staging.example.com' }, { key: 'token', value: 's', type: 'secret' }, { key: '  ' }] }));
        assert.equal(envMsg, 'Successfully imported & activated Environment "Staging" (2 variables)!');
        const envs = await environments();
        const staging = envs.find((e) => e.name === 'Staging');
        assert.equal(staging.is_active, 1);
        assert.deepEqual(JSON.parse(staging.variables), [
          { key: 'base_url', value: 'https://staging.example.com', enabled: true, is_secret: false },
          { key: 'token', value: 's', enabled: true, is_secret: true },
        ]);
        await env.waitFor(() => page.evaluate((id) => window.__ombrix.environment.getState().activeEnvironmentId === id, staging.id), 'the page to show it active');
        await waitClosed(page);

        // The same environment again gets a free name; a parse failure keeps the dialog open.
        assert.equal(await pasteAndImport(page, JSON.stringify({ name: 'Staging', values: [] })), 'Successfully imported & activated Environment "Staging (1)" (0 variables)!');
        await waitClosed(page);
        assert.equal(await pasteAndImport(page, 'just words'), 'Failed to import: Parsed content is not a valid JSON or YAML object');
        assert.ok(await page.getByTestId('dialog-import').isVisible());
      }),
  },
  {
    name: 'files: cURL mode opens a new tab; the editor copies cURL and the code dialog copies a snippet',
    engine: 'running',
    run: (env) =>
      withPage(env, async (page) => {
        // The first load opens one empty tab; count only once it is drawn.
        await page.getByTestId('tab').first().waitFor();
        const before = await page.getByTestId('tab').count();
        await openImport(page, 'curl');
        await page.getByTestId('import-curl-text').fill(`curl -X PUT "https://api.example.com/items/1?x=1" \\\n  -H "X-Q: say \\"hi\\"" \\\n  -d '{"n":1}'`);
        await page.getByTestId('import-curl-button').click();
        assert.equal(await page.getByTestId('import-success').innerText(), 'cURL imported into active request successfully!');
        await waitClosed(page);
        assert.equal(await page.getByTestId('tab').count(), before + 1);
        const request = await page.evaluate(() => {
          const s = window.__ombrix.tabs.getState();
          return s.tabs.find((t) => t.id === s.activeTabId).request;
        });
        assert.equal(request.name, 'cURL: PUT https://api.example.com/items/1');
        assert.deepEqual(JSON.parse(request.headers), { 'X-Q': 'say "hi"', 'Content-Type': 'application/x-www-form-urlencoded' });

        await page.getByTestId('copy-curl').click();
        await page.getByTestId('copy-curl').getByText('Copied').waitFor();
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        assert.equal(copied, 'curl -X PUT "https://api.example.com/items/1?x=1" \\\n  -H "X-Q: say \\"hi\\"" \\\n  -H "Content-Type: application/x-www-form-urlencoded" \\\n  --data-raw "{\\"n\\":1}"');

        await page.getByTitle('Generate Code Snippet').click();
        await page.getByTestId('dialog-code').waitFor();
        await page.getByTestId('code-target-python').click();
        assert.equal(await page.getByTestId('code-selected-name').innerText(), 'Python');
        await page.getByTestId('code-copy').click();
        await page.getByText('Copied!').waitFor();
        const py = await page.evaluate(() => navigator.clipboard.readText());
        assert.ok(py.startsWith('import requests\n\nurl = "https://api.example.com/items/1?x=1"'), py);
        assert.match(await page.getByTestId('code-stats').innerText(), new RegExp(`^${py.split('\n').length} lines • ${Buffer.byteLength(py)} bytes$`));
        await page.keyboard.press('Escape');
        await page.getByTestId('dialog-code').waitFor({ state: 'detached' });
        // Reopened, it keeps the chosen target.
        await page.getByTitle('Generate Code Snippet').click();
        assert.equal(await page.getByTestId('code-selected-name').innerText(), 'Python');
        await page.getByTestId('code-done').click();
        await page.getByTestId('dialog-code').waitFor({ state: 'detached' });
      }),
  },
  {
    name: 'files: the code dialog starts unresolved at each opening, masks secrets, and a resolved copy says it holds one',
    engine: 'running',
    run: async (env) => {
      const envId = await activeEnvironment('Secret Code', [
        { key: 'base', value: 'http://127.0.0.1:5999', enabled: true, is_secret: false },
        { key: 'token', value: 's3cr3t', enabled: true, is_secret: true },
      ]);
      try {
        await withPage(env, async (page) => {
          await env.waitFor(() => page.evaluate((id) => window.__ombrix.environment.getState().activeEnvironmentId === id, envId), 'the environment to be active');
          await page.evaluate(() => {
            const t = window.__ombrix.tabs.getState();
            t.updateActiveField('url', '{{base}}/code');
            t.updateActiveField('auth', JSON.stringify({ type: 'bearer', token: '{{token}}' }));
          });
          const code = page.getByTestId('dialog-code');
          const lines = () => code.getByTestId('code-editor').locator('.view-lines').innerText().then((t) => t.replace(/\u00a0/g, ' '));
          const open = async () => {
            await page.getByTitle('Generate Code Snippet').click();
            await code.waitFor();
            assert.equal(await page.getByTestId('code-resolve').getAttribute('aria-checked'), 'false');
          };
          await open();
          await page.getByTestId('code-resolve').click();
          await env.waitFor(async () => (await lines()).includes('Bearer ••••••'), 'the masked token in the shown code');
          assert.ok(!(await lines()).includes('s3cr3t'));
          assert.ok((await lines()).includes('http://127.0.0.1:5999/code'));
          await page.getByTestId('code-copy').click();
          await page.getByTestId('code-copied-secret').waitFor();
          assert.ok((await page.evaluate(() => navigator.clipboard.readText())).includes('Bearer s3cr3t'));
          await page.keyboard.press('Escape');
          await code.waitFor({ state: 'detached' });
          // The next opening shows the references again, and a copy holds no secret.
          await open();
          await env.waitFor(async () => (await lines()).includes('{{base}}/code'), 'the raw reference');
          await page.getByTestId('code-copy').click();
          await page.getByText('Copied!').waitFor();
          assert.equal(await page.getByTestId('code-copied-secret').count(), 0);
          assert.ok(!(await page.evaluate(() => navigator.clipboard.readText())).includes('s3cr3t'));
          await page.getByTestId('code-done').click();
          await code.waitFor({ state: 'detached' });

          // "Copy request as cURL" resolves the same way and says that it copied a secret.
          await page.getByTestId('copy-curl').click();
          await page.getByTestId('copy-curl').getByText('Copied: the code holds a secret value in clear').waitFor();
          const curl = await page.evaluate(() => navigator.clipboard.readText());
          assert.ok(curl.startsWith('curl -X GET "http://127.0.0.1:5999/code"'), curl);
          assert.ok(curl.includes('Authorization: Bearer s3cr3t'), curl);
        });
      } finally {
        await engineJson('DELETE', `/api/environments/${encodeURIComponent(envId)}`);
      }
    },
  },
];
