// Headings and labels as the user sees them: innerText follows CSS text-transform, so a
// class that shouts a label in capitals shows up here even though the DOM text is right.
import assert from 'node:assert/strict';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { engineJson, withPage } from './harness.mjs';
import { createFolder, createRequest } from '../testkit/seed.mjs';

/** Every element under `scope` whose text is `text` is drawn as `text`. */
async function shownAsWritten(scope, text) {
  const found = scope.getByText(text, { exact: true });
  await found.first().waitFor();
  const shown = (await found.allInnerTexts()).map((s) => s.trim());
  assert.ok(shown.length > 0, `no element reads "${text}"`);
  for (const s of shown) assert.equal(s, text, `"${text}" is drawn as "${s}"`);
}

export const shownTextsTests = [
  {
    name: 'shown texts: panel, overview, header, history, code and completion labels keep their casing',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        const folder = await createFolder('Texts Folder');
        await createFolder('Texts Sub', folder);
        await createRequest('Texts request', folder);
        await engineJson('POST', '/api/requests/execute', { workspace_id: 'local-default', method: 'GET', url: fixture.url + '/texts', headers: {}, params: {}, body_type: 'none', body: '', auth: { type: 'none' } });

        await withPage(env, {}, async ({ page }) => {
          const sidebar = page.getByTestId('sidebar');

          // The fresh request tab: code dialog and the variable completion.
          await page.getByTitle('Generate Code Snippet').click();
          const code = page.getByTestId('dialog-code');
          await code.waitFor();
          for (const t of ['Client SDK', 'Popular', 'Backend & Enterprise', 'Mobile & Client']) await shownAsWritten(code, t);
          await page.keyboard.press('Escape');
          await code.waitFor({ state: 'detached' });

          await page.getByTestId('url-input').click();
          await page.keyboard.type('{{$');
          const suggestions = page.getByTestId('variable-suggestions');
          await suggestions.waitFor();
          await shownAsWritten(suggestions, 'dynamic');
          await page.keyboard.press('Escape');

          await shownAsWritten(sidebar, 'Collections');

          // The folder's page: kind label, export menu heading, runner tiles.
          await page.getByTestId('tree-folder').filter({ has: page.getByTitle('Texts Folder', { exact: true }) }).click();
          const overview = page.getByTestId('collection-overview');
          await overview.waitFor();
          await shownAsWritten(overview, 'Collection');
          await page.getByTitle('Export koleksi & dokumentasi').click();
          await shownAsWritten(page.getByTestId('export-menu'), 'Export Options');
          await page.getByTitle('Export koleksi & dokumentasi').click();
          await page.getByTestId('section-runner').click();
          for (const t of ['Total Requests', 'Environment', 'Iterations & Delay']) await shownAsWritten(overview, t);

          // The first click expanded the folder; its subfolder's page says Folder.
          await page.getByTestId('tree-folder').filter({ has: page.getByTitle('Texts Sub', { exact: true }) }).click();
          await env.waitFor(async () => (await overview.getByText('Texts Sub', { exact: true }).count()) > 0, 'the subfolder page');
          await shownAsWritten(overview, 'Folder');

          await page.getByTestId('pane-environments').click();
          await shownAsWritten(page.getByTestId('environments-pane'), 'Environments');
          await page.getByTestId('env-picker').click();
          await shownAsWritten(page.getByTestId('env-menu'), 'Environments');
          await page.getByTestId('env-picker').click();

          await page.getByTestId('pane-history').click();
          await shownAsWritten(sidebar, 'Request History');
          await page.getByTestId('history-card').first().waitFor();
          await shownAsWritten(sidebar, 'Today');
        });
      } finally {
        await fixture.close();
      }
    },
  },
];
