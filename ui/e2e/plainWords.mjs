// Small places where the page said something untrue or nothing at all: an empty filter, an add
// button that could not add, a URL field squeezed by its buttons, a team server's odd answer.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { closeServer, engineJson, listen, shot, withPage } from './harness.mjs';

export const plainWordsTests = [
  {
    name: 'plain words: a history filter without a hit says that nothing matches, not that the history is empty',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await engineJson('POST', '/api/requests/execute', { workspace_id: 'local-default', method: 'GET', url: fixture.url + '/plain-history', headers: {}, params: {}, body_type: 'none', body: '', auth: { type: 'none' } });
        await withPage(env, { viewport: { width: 900, height: 600 } }, async ({ page }) => {
          await page.getByTestId('pane-history').click();
          const card = page.getByTestId('history-card').filter({ hasText: '/plain-history' });
          await card.waitFor();
          await page.getByTestId('history-search').fill('zz-nothing-like-it');
          const none = page.getByTestId('history-no-match');
          await none.waitFor();
          assert.match(await none.innerText(), /No match for "zz-nothing-like-it"/);
          assert.equal(await page.getByText('No requests in history').count(), 0);
          await shot(page, 'plain-words-history-no-match');
          await page.getByTestId('history-search').fill('');
          await card.waitFor();
          assert.equal(await none.count(), 0);
        });
      } finally {
        await fixture.close();
      }
    },
  },

  {
    name: 'plain words: Add Param and Add Header while a row has no name say why no row is added',
    engine: 'running',
    run: async (env) => {
      await withPage(env, { viewport: { width: 1200, height: 800 } }, async ({ page }) => {
        for (const [tab, button, namePlaceholder] of [
          ['params', 'Add Param', 'Key'],
          ['headers', 'Add Header', 'Header Name'],
        ]) {
          await page.getByTestId(`subtab-${tab}`).click();
          const table = page.getByTestId(`${tab}-table`);
          const rows = table.getByTestId('kv-row');
          const before = await rows.count();
          await table.getByRole('button', { name: button }).click();
          await env.waitFor(async () => (await rows.count()) === before + 1, `a new ${tab} row`);
          await rows.last().getByPlaceholder('Value').fill('only-a-value');
          await table.getByRole('button', { name: button }).click();
          const note = table.getByTestId('kv-add-note');
          await note.waitFor();
          assert.match(await note.innerText(), /no (key|header name) first/);
          assert.equal(await rows.count(), before + 1, 'no second row without a name');
          await shot(page, `plain-words-add-${tab}`);
          // Once the row has a name, the note goes and the button adds again.
          await rows.last().getByPlaceholder(namePlaceholder).fill('named');
          await note.waitFor({ state: 'detached' });
          await table.getByRole('button', { name: button }).click();
          await env.waitFor(async () => (await rows.count()) === before + 2, `another ${tab} row`);
        }
      });
    },
  },

  {
    name: 'plain words: the URL field keeps the room before the Send buttons at 1200x800 and 900x600',
    engine: 'running',
    run: async (env) => {
      for (const viewport of [
        { width: 1200, height: 800 },
        { width: 900, height: 600 },
      ]) {
        await withPage(env, { viewport }, async ({ page }) => {
          const field = page.getByTestId('url-input');
          await field.waitFor();
          const [url, method, send, save, pane] = await Promise.all(
            [field, page.getByTestId('method-select'), page.getByTestId('send-button'), page.getByTestId('save-button'), page.getByTestId('editor-pane')].map((l) => l.boundingBox()),
          );
          // The pane is narrow at both sizes: the URL has the whole first row, less the row's padding.
          assert.ok(url.width >= pane.width - 30, `the URL field is ${url.width} px of a ${pane.width} px pane`);
          // The method and the buttons share the next row, side by side, below the field.
          const below = (b) => b.y >= url.y + url.height;
          assert.ok(below(method) && below(send), 'the method and the buttons are below the field');
          assert.ok(Math.abs(method.y + method.height / 2 - (send.y + send.height / 2)) < 4, 'the method sits on the row of the buttons');
          assert.ok(method.x + method.width <= send.x && send.x + send.width <= save.x, 'the method comes before the buttons');
          assert.ok(save.x + save.width <= pane.x + pane.width, 'the buttons stay inside the pane');
          await shot(page, `plain-words-url-${viewport.width}`);
        });
      }
    },
  },

  {
    name: 'plain words: a team server whose sign-in answer is not JSON is said to be unreadable, with its status',
    engine: 'running',
    run: async (env) => {
      // A server that answers every sign-in with a page of its own, as a proxy's login page does.
      const server = createServer((req, res) => {
        const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Content-Type', 'Access-Control-Allow-Methods': 'GET, POST' };
        if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
        req.resume();
        req.on('end', () => res.writeHead(200, { ...cors, 'Content-Type': 'text/html' }).end('<!doctype html><title>Sign in</title><p>Please sign in'));
      });
      const port = await listen(server);
      try {
        await withPage(env, { viewport: { width: 900, height: 600 }, storage: { ombrix_mode: 'onprem', ombrix_server_url: `http://127.0.0.1:${port}` } }, async ({ page }) => {
          await page.getByTestId('settings-button').click();
          await page.getByTestId('settings-nav-account').click();
          const form = page.getByTestId('signin-form');
          await form.locator('input[type=email]').fill('dev@example.test');
          await form.locator('input[type=password]').fill('secret');
          await form.getByRole('button', { name: 'Sign In' }).click();
          const error = page.getByTestId('signin-error');
          await error.waitFor();
          assert.equal(await error.innerText(), "The server's answer could not be read (status 200).");
          await shot(page, 'plain-words-signin-unreadable');
          assert.equal(await page.evaluate(() => localStorage.getItem('ombrix_auth_token')), null, 'no session from an unreadable answer');
        });
      } finally {
        await closeServer(server);
      }
    },
  },
];
