// Side panel, tab bar, save dialog and collection page against the real engine, with
// folders and requests made through the engine's API.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startFixtureServer } from '../testkit/fixtureServer.mjs';
import { engineJson, pageCaughtUp, withPage } from './harness.mjs';
import { createFolder, createRequest, listFolders, listRequests } from '../testkit/seed.mjs';

const W = 1400;
const H = 900;

async function withNavPage(env, fn, { storage = {} } = {}) {
  const calls = [];
  const setUp = (page) => page.on('request', (r) => calls.push(`${r.method()} ${new URL(r.url()).pathname}`));
  await withPage(env, { viewport: { width: W, height: H }, context: { acceptDownloads: true }, storage, setUp }, ({ page, context }) => fn({ page, context, calls }));
}

// Rows by their exact name (the name's tooltip), so one name never matches a longer one.
const folderRow = (page, name) => page.getByTestId('tree-folder').filter({ has: page.getByTitle(name, { exact: true }) });
const requestRow = (page, name) => page.getByTestId('tree-request').filter({ has: page.getByTitle(name, { exact: true }) });
const tabTitles = (page) => page.getByTestId('tab-title').allInnerTexts();
const activeTabTitle = (page) => page.locator('[data-testid=tab][data-active=true] [data-testid=tab-title]').innerText();

async function expand(page, name) {
  const row = folderRow(page, name).first();
  await row.waitFor();
  if ((await row.getAttribute('data-expanded')) !== 'true') await row.locator('button[title="Buka folder"]').click();
}

function within(box, w, h) {
  return box.x >= 0 && box.y >= 0 && box.x + box.width <= w && box.y + box.height <= h;
}

export const navigationTests = [
  {
    name: 'navigation: the tree shows the engine folders and requests and opens a request in a tab',
    engine: 'running',
    run: async (env) => {
      const top = await createFolder('Nav Tree Top');
      const sub = await createFolder('Nav Tree Sub', top);
      await createRequest('Nav top request', top, { method: 'POST' });
      await createRequest('Nav sub request', sub, { method: 'DELETE' });
      await createRequest('Nav loose request', null);
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav Tree Top').waitFor();
        await requestRow(page, 'Nav loose request').waitFor();
        // collapsed at first: nothing inside is drawn
        assert.equal(await requestRow(page, 'Nav top request').count(), 0);
        await expand(page, 'Nav Tree Top');
        await expand(page, 'Nav Tree Sub');
        assert.equal(await requestRow(page, 'Nav sub request').locator('[data-testid=method-label]').innerText(), 'DEL');
        assert.deepEqual(
          JSON.parse(await page.evaluate(() => localStorage.getItem('ombrix_open_folders'))),
          { [top]: true, [sub]: true },
        );
        await requestRow(page, 'Nav sub request').click();
        // The tab opens once the request's full record has been read.
        await env.waitFor(async () => (await activeTabTitle(page)) === 'Nav sub request', 'the request tab opened');
        await requestRow(page, 'Nav sub request').click();
        assert.equal((await tabTitles(page)).filter((t) => t === 'Nav sub request').length, 1, 'opened once');

        // search: a folder-name match keeps its own stored expansion but hides non-matching requests
        await page.getByTestId('tree-search').fill('nav tree sub');
        await folderRow(page, 'Nav Tree Sub').waitFor();
        assert.equal(await requestRow(page, 'Nav sub request').count(), 0);
        assert.equal(await requestRow(page, 'Nav loose request').count(), 0);
        await page.getByTestId('tree-search').fill('sub request');
        await requestRow(page, 'Nav sub request').waitFor();
        assert.equal(await requestRow(page, 'Nav top request').count(), 0);
        await page.getByTestId('tree-search').fill('');

        // the expanded folders survive a reload
        await page.reload();
        await requestRow(page, 'Nav sub request').waitFor();
      });
    },
  },
  {
    name: 'navigation: a request saved through the dialog is in the tree again after a reload',
    engine: 'running',
    run: (env) =>
      withNavPage(env, async ({ page }) => {
        await page.getByTestId('new-tab').click();
        await page.keyboard.press('Control+s');
        await page.getByTestId('save-name').fill('Nav saved at top');
        await page.getByTestId('save-submit').click();
        await page.getByTestId('dialog-save-request').waitFor({ state: 'detached' });
        await requestRow(page, 'Nav saved at top').waitFor();
        assert.equal(await page.locator('[data-testid=tab][data-active=true]').getAttribute('data-dirty'), 'false');
        await page.reload();
        await requestRow(page, 'Nav saved at top').waitFor();
        const stored = (await listRequests()).filter((r) => r.name === 'Nav saved at top');
        assert.equal(stored.length, 1);
        assert.equal(stored[0].collection_id, null);
      }),
  },
  {
    name: 'navigation: the folder menu at the bottom-right corner stays inside and closes on Escape, scroll and an outside press',
    engine: 'running',
    run: async (env) => {
      const id = await createFolder('Nav Menu Folder');
      for (let i = 0; i < 40; i++) await createRequest(`Nav menu filler ${i}`, id);
      await withNavPage(env, async ({ page }) => {
        const row = folderRow(page, 'Nav Menu Folder').first();
        await expand(page, 'Nav Menu Folder');
        const menu = page.getByTestId('folder-menu');
        // a right-click whose pointer is in the window's bottom-right corner
        const openAtCorner = () =>
          row.evaluate((el, [x, y]) => el.dispatchEvent(new MouseEvent('contextmenu', { clientX: x, clientY: y, button: 2, bubbles: true, cancelable: true })), [W - 2, H - 2]);

        await openAtCorner();
        await menu.waitFor();
        const box = await menu.boundingBox();
        assert.ok(within(box, W, H), `menu inside the window: ${JSON.stringify(box)}`);
        // left edge at most 220 px and top at most 340 px from the far edges, further only when the menu needs it
        assert.equal(Math.round(box.x), Math.min(W - 220, W - Math.round(box.width)));
        assert.equal(Math.round(box.y), Math.min(H - 340, H - Math.round(box.height)));
        assert.equal(await menu.getByRole('menuitem', { name: 'Hapus Koleksi' }).count(), 1);
        await page.keyboard.press('Escape');
        await menu.waitFor({ state: 'detached' });

        await openAtCorner();
        await menu.waitFor();
        await page.getByTestId('tree').hover();
        await page.mouse.wheel(0, 300);
        await menu.waitFor({ state: 'detached' });
        // Back to the top, and past the last scroll event: a late one would close the next menu at once.
        await page.getByTestId('tree').evaluate(
          (el) =>
            new Promise((resolve) => {
              let quiet;
              const settle = () => {
                clearTimeout(quiet);
                quiet = setTimeout(() => {
                  el.removeEventListener('scroll', settle);
                  resolve();
                }, 150);
              };
              el.addEventListener('scroll', settle);
              el.scrollTop = 0;
              settle();
            }),
        );
        await row.waitFor();

        await openAtCorner();
        await menu.waitFor();
        await page.mouse.click(W / 2, H / 2);
        await menu.waitFor({ state: 'detached' });

        // a press inside keeps it open; the hover button places it beside itself
        await row.hover();
        await row.locator('button[title="More collection options"]').click();
        await menu.waitFor();
        await menu.locator('div').first().click();
        assert.equal(await menu.count(), 1);
      });
    },
  },
  {
    name: 'navigation: "Tambah Subfolder" creates the folder on the engine and opens its parent',
    engine: 'running',
    run: async (env) => {
      const parent = await createFolder('Nav Parent For Sub');
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav Parent For Sub').first().click({ button: 'right' });
        page.once('dialog', (d) => {
          assert.equal(d.message(), 'Enter new subfolder name:');
          void d.accept('  Nav Child Made  ');
        });
        await page.getByTestId('folder-menu').getByRole('menuitem', { name: 'Tambah Subfolder' }).click();
        await folderRow(page, 'Nav Child Made').waitFor();
        const made = (await listFolders()).filter((c) => c.name === 'Nav Child Made');
        assert.equal(made.length, 1);
        assert.equal(made[0].parent_id, parent);
        assert.equal(await folderRow(page, 'Nav Parent For Sub').first().getAttribute('data-expanded'), 'true');
      });
    },
  },
  {
    name: 'navigation: a declined folder delete sends nothing; an accepted one closes the folder and request tabs below it',
    engine: 'running',
    run: async (env) => {
      const top = await createFolder('Nav Doomed');
      const sub = await createFolder('Nav Doomed Child', top);
      await createRequest('Nav doomed own', top);
      await createRequest('Nav doomed deep', sub);
      const keeper = await createRequest('Nav keeper', null);
      await withNavPage(env, async ({ page, calls }) => {
        await expand(page, 'Nav Doomed');
        await expand(page, 'Nav Doomed Child');
        await requestRow(page, 'Nav doomed own').click();
        await requestRow(page, 'Nav doomed deep').click();
        await requestRow(page, 'Nav keeper').click();
        await folderRow(page, 'Nav Doomed Child').click();
        await folderRow(page, 'Nav Doomed').first().click();
        const menuDelete = async (answer) => {
          await folderRow(page, 'Nav Doomed').first().click({ button: 'right' });
          page.once('dialog', (d) => {
            assert.equal(d.message(), 'Are you sure you want to delete collection "Nav Doomed" and all requests inside it?');
            void (answer ? d.accept() : d.dismiss());
          });
          await page.getByTestId('folder-menu').getByRole('menuitem', { name: 'Hapus Koleksi' }).click();
        };
        await menuDelete(false);
        await pageCaughtUp(page);
        assert.deepEqual(calls.filter((c) => c.startsWith('DELETE')), []);
        assert.ok((await tabTitles(page)).includes('Nav doomed own'));

        await menuDelete(true);
        await folderRow(page, 'Nav Doomed').waitFor({ state: 'detached' });
        assert.deepEqual(calls.filter((c) => c.startsWith('DELETE')), [`DELETE /api/collections/${top}`]);
        const titles = await tabTitles(page);
        for (const gone of ['Nav Doomed', 'Nav doomed own', 'Nav doomed deep']) assert.ok(!titles.includes(gone), `${gone} closed: ${titles}`);
        assert.ok(titles.includes('Nav Doomed Child'), 'a subfolder tab stays open');
        assert.ok(titles.includes('Nav keeper'));
        assert.ok((await listRequests()).some((r) => r.id === keeper));
      });
    },
  },
  {
    name: 'navigation: middle-click closes an inactive tab and leaves the active one',
    engine: 'running',
    run: (env) =>
      withNavPage(env, async ({ page }) => {
        await page.getByTestId('tab').first().waitFor();
        await page.getByTestId('new-tab').click();
        await page.getByTestId('new-tab').click();
        const ids = await page.getByTestId('tab').evaluateAll((els) => els.map((e) => e.dataset.tabId));
        assert.equal(ids.length, 3);
        await page.locator(`[data-testid=tab][data-tab-id="${ids[0]}"]`).click({ button: 'middle' });
        assert.deepEqual(await page.getByTestId('tab').evaluateAll((els) => els.map((e) => e.dataset.tabId)), [ids[1], ids[2]]);
        assert.equal(await page.locator('[data-testid=tab][data-active=true]').getAttribute('data-tab-id'), ids[2]);

        // the tab menu: "Tutup Tab Lainnya" is disabled with one tab; "Tutup Semua Tab" leaves one fresh tab
        await page.getByTestId('tab').first().click({ button: 'right' });
        await page.getByTestId('tab-menu').getByRole('menuitem', { name: 'Tutup Tab Lainnya' }).click();
        assert.equal(await page.getByTestId('tab').count(), 1);
        await page.getByTestId('tab').first().click({ button: 'right' });
        assert.ok(await page.getByTestId('tab-menu').getByRole('menuitem', { name: 'Tutup Tab Lainnya' }).isDisabled());
        await page.getByTestId('tab-menu').getByRole('menuitem', { name: 'Tutup Semua Tab' }).click();
        assert.deepEqual(await tabTitles(page), ['Untitled Request']);
        assert.notEqual(await page.getByTestId('tab').first().getAttribute('data-tab-id'), ids[1]);
      }),
  },
  {
    name: 'navigation: the save dialog creates a folder on the way and the engine holds the request in it',
    engine: 'running',
    run: async (env) => {
      const parent = await createFolder('Nav Save Parent');
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav Save Parent').waitFor();
        await page.getByTestId('new-tab').click();
        await page.keyboard.press('Control+s');
        const dialog = page.getByTestId('dialog-save-request');
        // the name field opens focused with its text selected
        await env.waitFor(
          () => page.evaluate(() => {
            const el = document.activeElement;
            return el?.dataset.testid === 'save-name' && el.selectionStart === 0 && el.selectionEnd === el.value.length && el.value === 'Untitled Request';
          }),
          'the name focused and selected',
          3000,
        );
        await page.getByTestId('save-name').fill('Nav saved in new folder');
        await page.getByTestId('save-folder').selectOption(parent);
        await dialog.getByRole('button', { name: 'Buat Folder Baru' }).click();
        const field = dialog.getByPlaceholder('Nama folder baru...');
        // Escape in the folder field closes the form only
        await field.press('Escape');
        assert.equal(await dialog.count(), 1);
        assert.equal(await page.getByTestId('new-folder-form').count(), 0);
        await dialog.getByRole('button', { name: 'Buat Folder Baru' }).click();
        await field.fill('Nav Made While Saving');
        await field.press('Enter');
        await page.getByTestId('new-folder-form').waitFor({ state: 'detached' });
        const made = (await listFolders()).find((c) => c.name === 'Nav Made While Saving');
        assert.ok(made, 'the folder exists on the engine');
        assert.equal(made.parent_id, parent);
        assert.equal(await page.getByTestId('save-folder').inputValue(), made.id);
        assert.match(await page.getByTestId('save-folder').locator('option:checked').innerText(), /Nav Save Parent \/ Nav Made While Saving$/);
        await page.getByTestId('save-submit').click();
        await dialog.waitFor({ state: 'detached' });
        const stored = (await listRequests()).filter((r) => r.name === 'Nav saved in new folder');
        assert.equal(stored.length, 1);
        assert.equal(stored[0].collection_id, made.id);
      });
    },
  },
  {
    name: 'navigation: Save As into another folder stores a new request there and leaves the original where it was',
    engine: 'running',
    run: async (env) => {
      const from = await createFolder('Nav Move From');
      const to = await createFolder('Nav Move To');
      const id = await createRequest('Nav mover', from);
      await withNavPage(env, async ({ page }) => {
        await expand(page, 'Nav Move From');
        await requestRow(page, 'Nav mover').click();
        await page.getByTestId('tab').filter({ hasText: 'Nav mover' }).click({ button: 'right' });
        await page.getByTestId('tab-menu').getByRole('menuitem', { name: 'Simpan Sebagai... (Save As)' }).click();
        await page.getByTestId('save-name').fill('Nav moved');
        await page.getByTestId('save-folder').selectOption(to);
        await page.getByTestId('save-submit').click();
        await page.getByTestId('dialog-save-request').waitFor({ state: 'detached' });
        const rows = (await listRequests()).filter((r) => r.name === 'Nav mover' || r.name === 'Nav moved');
        const copy = rows.find((r) => r.id !== id);
        assert.ok(copy, 'Save As stored a new request');
        assert.deepEqual(
          rows.map((r) => [r.id, r.name, r.collection_id]).sort(),
          [
            [id, 'Nav mover', from],
            [copy.id, 'Nav moved', to],
          ].sort(),
        );
        await expand(page, 'Nav Move To');
        await requestRow(page, 'Nav moved').waitFor();
        await requestRow(page, 'Nav mover').waitFor();
      });
    },
  },
  {
    name: 'navigation: a save answered 500 shows the failure and keeps the fields',
    engine: 'running',
    run: async (env) => {
      const folder = await createFolder('Nav Failing Save');
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav Failing Save').waitFor();
        await page.route('http://127.0.0.1:4040/api/requests', (route) =>
          route.request().method() === 'POST' ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"disk full"}' }) : route.continue(),
        );
        await page.getByTestId('new-tab').click();
        await page.keyboard.press('Control+s');
        await page.getByTestId('save-name').fill('Nav never stored');
        await page.getByTestId('save-folder').selectOption(folder);
        await page.getByTestId('save-submit').click();
        await page.getByTestId('save-error').waitFor();
        assert.equal(await page.getByTestId('save-error').innerText(), 'Failed to save request');
        assert.equal(await page.getByTestId('save-name').inputValue(), 'Nav never stored');
        assert.equal(await page.getByTestId('save-folder').inputValue(), folder);
        assert.equal(await page.getByTestId('save-submit').innerText(), 'Simpan Request');
        assert.equal(await page.locator('[data-testid=tab][data-active=true]').getAttribute('data-tab-id').then((v) => v.startsWith('temp-')), true);
        assert.ok(!(await listRequests()).some((r) => r.name === 'Nav never stored'));
      });
    },
  },
  {
    name: 'navigation: the HTML export runs no script but its copy handlers, fetches nothing and copies the URL exactly',
    engine: 'running',
    run: async (env) => {
      const folder = await createFolder('Nav <Docs> "Export"');
      const hostile = "https://api.example.com/a'b\"c<script>window.__pwned=1</script>\u2028d\u2029e\nf\\g?x=1&y=</span>";
      await createRequest('Nav <img src=x onerror=window.__pwned=1>', folder, { url: hostile, body_type: 'json', body: '{"a":"</code><script>window.__pwned=2</script>"}' });
      let html = '';
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav <Docs> "Export"').click();
        await page.getByTestId('collection-overview').waitFor();
        await page.getByTitle('Export koleksi & dokumentasi').click();
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export-menu').getByText('HTML Interactive Docs').click()]);
        assert.match(download.suggestedFilename(), /^Nav .*Docs.*Export.*\.html$/);
        html = readFileSync(await download.path(), 'utf8');
      });

      const context = await env.browser.newContext({ viewport: { width: 1200, height: 800 } });
      const origin = 'http://127.0.0.1:1';
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      const fetched = [];
      await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url === `${origin}/doc.html`) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
        fetched.push(url);
        return route.abort();
      });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      try {
        await page.goto(`${origin}/doc.html`);
        const shape = await page.evaluate(() => {
          const handlers = [];
          for (const el of document.querySelectorAll('*'))
            for (const a of el.attributes) if (a.name.startsWith('on')) handlers.push(`${el.className}|${a.name}|${a.value}`);
          return { scripts: document.scripts.length, handlers, pwned: window.__pwned ?? null, title: document.title };
        });
        assert.equal(shape.scripts, 0);
        assert.equal(shape.pwned, null);
        assert.equal(shape.title, 'Nav <Docs> "Export" - API Documentation');
        assert.deepEqual([...new Set(shape.handlers)], ['copy-btn|onclick|navigator.clipboard.writeText(this.dataset.url)']);
        assert.ok(await page.getByText('Nav <img src=x onerror=window.__pwned=1>').first().isVisible());
        await page.locator('.copy-btn').first().click();
        await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), hostile, { timeout: 60_000 });
        assert.deepEqual(fetched, []);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: 'navigation: documentation is written, saved with Ctrl+S and shown as rendered text',
    engine: 'running',
    run: async (env) => {
      const id = await createFolder('Nav Documented');
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav Documented').click();
        // an empty description opens in edit mode
        const editor = page.getByTestId('doc-editor');
        await editor.waitFor();
        await editor.fill('# Title\n<b>raw</b> [x](javascript:alert(1)) [ok](https://example.com)');
        await editor.press('Control+s');
        await page.getByTestId('doc-saved').waitFor();
        const stored = (await listFolders()).find((c) => c.id === id);
        assert.equal(stored.description, '# Title\n<b>raw</b> [x](javascript:alert(1)) [ok](https://example.com)');
        await page.getByTestId('mode-preview').click();
        const view = page.getByTestId('markdown-view');
        assert.equal(await view.locator('h1').innerText(), 'Title');
        assert.equal(await view.locator('b').count(), 0);
        assert.deepEqual(await view.locator('a').evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.rel, a.target])), [['https://example.com', 'noopener noreferrer', '_blank']]);

        // Bold with nothing selected inserts its placeholder and selects it
        await page.getByTestId('mode-edit').click();
        await editor.evaluate((el) => el.setSelectionRange(el.value.length, el.value.length));
        await page.getByTitle('Bold (**text**)').click();
        assert.equal(await editor.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd)), 'bold text');
        assert.ok((await editor.inputValue()).endsWith('**bold text**'));
        await page.getByText('Discard').click();
        assert.equal(await editor.inputValue(), '# Title\n<b>raw</b> [x](javascript:alert(1)) [ok](https://example.com)');

        await createRequest('Nav doc request', id, { method: 'PUT' });
        await page.evaluate(() => window.__ombrix.workspace.getState().loadData());
        await page.getByTitle('Export koleksi & dokumentasi').click();
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('export-menu').getByText('Markdown Document').click()]);
        assert.equal(download.suggestedFilename(), 'Nav Documented.md');
        const md = readFileSync(await download.path(), 'utf8');
        assert.ok(md.startsWith('# Nav Documented\n\n> Exported from **Ombrix API Client** on '));
        assert.ok(md.includes('  - [PUT - Nav doc request](#put-nav-doc-request)'));
        assert.ok(!md.includes('Title'), 'the collection\'s own documentation is not part of the export');
      });
    },
  },
  {
    name: 'navigation: inline rename retitles the open folder tab; the favourites filter shows only the path to a favourite',
    engine: 'running',
    run: async (env) => {
      const top = await createFolder('Nav Fav Top');
      const mid = await createFolder('Nav Fav Mid', top);
      const deep = await createFolder('Nav Fav Deep', mid);
      const star = await createRequest('Nav fav star', deep);
      await createRequest('Nav fav plain', deep);
      await engineJson('POST', `/api/requests/${star}/favorite`);
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav Fav Top').click();
        assert.equal(await activeTabTitle(page), 'Nav Fav Top');
        await folderRow(page, 'Nav Fav Top').getByTitle('Nav Fav Top', { exact: true }).dblclick();
        const input = page.getByTestId('tree-rename');
        assert.equal(await input.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd)), 'Nav Fav Top', 'the name is selected');
        await input.fill('   ');
        await input.press('Enter');
        await folderRow(page, 'Nav Fav Top').waitFor();
        await folderRow(page, 'Nav Fav Top').getByTitle('Nav Fav Top', { exact: true }).dblclick();
        await page.getByTestId('tree-rename').fill('Nav Fav Renamed');
        await page.getByTestId('tree-rename').press('Enter');
        await folderRow(page, 'Nav Fav Renamed').waitFor();
        await env.waitFor(async () => (await activeTabTitle(page)) === 'Nav Fav Renamed', 'the folder tab retitled');
        assert.equal((await listFolders()).find((c) => c.id === top).name, 'Nav Fav Renamed');

        await page.getByTestId('tree-favorites').click();
        assert.equal(await page.getByTestId('tree-favorites').getAttribute('title'), 'Showing favorites only (click to show all)');
        await requestRow(page, 'Nav fav star').waitFor();
        const names = await page.getByTestId('tree').locator('[data-testid=tree-folder] span[title], [data-testid=tree-request] span[title]').allInnerTexts();
        const mine = names.filter((n) => n.startsWith('Nav Fav') || n.startsWith('Nav fav'));
        assert.deepEqual(mine, ['Nav Fav Renamed', 'Nav Fav Mid', 'Nav Fav Deep', 'Nav fav star']);
      });
    },
  },
  {
    name: 'navigation: after a rename in the side panel, the folder page renames from the new name and Enter keeps it',
    engine: 'running',
    run: async (env) => {
      const id = await createFolder('Nav Page Name');
      await withNavPage(env, async ({ page }) => {
        await folderRow(page, 'Nav Page Name').click();
        const overview = page.getByTestId('collection-overview');
        await overview.waitFor();
        await folderRow(page, 'Nav Page Name').getByTitle('Nav Page Name', { exact: true }).dblclick();
        await page.getByTestId('tree-rename').fill('Nav Page Renamed');
        await page.getByTestId('tree-rename').press('Enter');
        await overview.getByTestId('overview-name').filter({ hasText: 'Nav Page Renamed' }).waitFor();

        await overview.getByTitle('Rename collection').click();
        const input = overview.getByTestId('overview-name-input');
        assert.equal(await input.inputValue(), 'Nav Page Renamed', 'the page renames from the name it shows');
        await input.press('Enter');
        await overview.getByTestId('overview-name').waitFor();
        assert.equal(await overview.getByTestId('overview-name').innerText(), 'Nav Page Renamed');
        assert.equal((await listFolders()).find((c) => c.id === id).name, 'Nav Page Renamed');
      });
    },
  },
  {
    name: 'navigation: history is grouped by day, searchable, and an entry is saved into the first folder',
    engine: 'running',
    run: async (env) => {
      const fixture = await startFixtureServer();
      try {
        await createFolder('Nav History Target');
        const first = (await listFolders())[0];
        for (const path of ['/nav-hist-one?x=1', '/nav-hist-two']) {
          await engineJson('POST', '/api/requests/execute', { workspace_id: 'local-default', method: 'GET', url: fixture.url + path, headers: {}, params: {}, body_type: 'none', body: '', auth: { type: 'none' } });
        }
        await withNavPage(env, async ({ page }) => {
          await page.getByTestId('pane-history').click();
          const card = page.getByTestId('history-card').filter({ hasText: '/nav-hist-one?x=1' });
          await card.waitFor();
          assert.equal(await page.getByTestId('history-group-label').first().textContent(), 'Today');
          assert.match(await card.innerText(), /200/);
          await page.getByTestId('history-search').fill('nav-hist-two');
          await env.waitFor(async () => (await page.getByTestId('history-card').count()) === 1, 'the search narrows the list');
          await page.getByTestId('history-search').fill('');
          await card.waitFor();
          await card.hover();
          await card.getByTitle('Save to Collection').click();
          const dialog = page.getByTestId('dialog-save-to-collection');
          await dialog.waitFor();
          assert.equal(await dialog.locator('select').inputValue(), first.id, 'the first folder is proposed');
          await dialog.getByPlaceholder('e.g. Get User Profile').fill('Nav from history');
          await dialog.getByRole('button', { name: 'Save Request' }).click();
          await dialog.waitFor({ state: 'detached' });
          const saved = (await listRequests()).filter((r) => r.name === 'Nav from history');
          assert.equal(saved.length, 1);
          assert.equal(saved[0].collection_id, first.id);
          assert.equal(saved[0].url, fixture.url + '/nav-hist-one?x=1');
          assert.equal(await activeTabTitle(page), 'Nav from history');
        });
      } finally {
        await fixture.close();
      }
    },
  },
  {
    name: 'navigation: environments are added, imported from a file and made active, and deleted only when confirmed',
    engine: 'running',
    run: (env) =>
      withNavPage(env, async ({ page }) => {
        await page.getByTestId('pane-environments').click();
        page.once('dialog', (d) => {
          assert.equal(d.message(), 'Enter new environment name:');
          assert.equal(d.defaultValue(), 'Staging');
          void d.accept('  Nav Staging  ');
        });
        await page.getByTitle('Add Environment').click();
        const row = page.getByTestId('env-row').filter({ hasText: 'Nav Staging' });
        await row.waitFor();
        assert.match(await row.innerText(), /1 variable\b/);
        const made = (await engineJson('GET', '/api/environments?workspace_id=local-default')).find((e) => e.name === 'Nav Staging');
        assert.equal(made.is_active, 0);
        assert.equal(JSON.parse(made.variables)[0].key, 'base_url');

        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByTitle('Import Environment (.json)').click()]);
        await chooser.setFiles({
          name: 'nav.postman_environment.json',
          mimeType: 'application/json',
          buffer: Buffer.from(JSON.stringify({ name: 'Nav Imported', values: [{ key: 'a', value: '1', enabled: true }, { key: 'b', value: '2', enabled: true }] })),
        });
        const imported = page.getByTestId('env-row').filter({ hasText: 'Nav Imported' });
        await imported.getByText('Active').waitFor();
        assert.match(await imported.innerText(), /2 variables/);

        const [bad] = await Promise.all([page.waitForEvent('filechooser'), page.getByTitle('Import Environment (.json)').click()]);
        const alerted = new Promise((res) => page.once('dialog', (d) => (res(d.message()), void d.accept())));
        await bad.setFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{not json') });
        assert.match(await alerted, /^Failed to import environment: /);

        await row.hover();
        page.once('dialog', (d) => void d.dismiss());
        await row.getByTitle('Delete environment').click();
        await pageCaughtUp(page);
        assert.equal(await row.count(), 1);
        await row.hover();
        page.once('dialog', (d) => {
          assert.equal(d.message(), 'Delete environment "Nav Staging"?');
          void d.accept();
        });
        await row.getByTitle('Delete environment').click();
        await row.waitFor({ state: 'detached' });
      }),
  },
  {
    name: 'navigation: a tab is renamed in place (and its stored request with it), shows its unsaved mark and closes without asking',
    engine: 'running',
    run: async (env) => {
      const id = await createRequest('Nav tab rename', null);
      await withNavPage(env, async ({ page }) => {
        await requestRow(page, 'Nav tab rename').click();
        const tab = page.locator(`[data-testid=tab][data-tab-id="${id}"]`);
        await tab.dblclick();
        const input = page.getByTestId('tab-rename');
        assert.equal(await input.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd)), 'Nav tab rename');
        await input.fill('Nav tab renamed');
        await input.press('Enter');
        await env.waitFor(async () => (await listRequests()).find((r) => r.id === id)?.name === 'Nav tab renamed', 'the engine rename');
        await requestRow(page, 'Nav tab renamed').waitFor();
        // Escape ends a rename without change
        await tab.dblclick();
        await page.getByTestId('tab-rename').fill('Nav not kept');
        await page.getByTestId('tab-rename').press('Escape');
        assert.equal(await tab.getByTestId('tab-title').innerText(), 'Nav tab renamed');

        // an empty title shows and offers "Untitled Request"
        await page.evaluate((tid) => window.__ombrix.tabs.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === tid ? { ...t, title: '' } : t)) })), id);
        assert.equal(await tab.getByTestId('tab-title').innerText(), 'Untitled Request');
        await tab.dblclick();
        assert.equal(await page.getByTestId('tab-rename').inputValue(), 'Untitled Request');
        await page.getByTestId('tab-rename').press('Escape');

        await page.evaluate(() => window.__ombrix.tabs.getState().updateActiveField('url', 'https://example.com/changed'));
        // the amber dot shows while the pointer is elsewhere and turns into the cross over the tab
        await page.mouse.move(W / 2, H - 10);
        await tab.getByTestId('tab-dirty').waitFor();
        await tab.hover();
        await tab.getByTestId('tab-dirty').waitFor({ state: 'hidden' });
        let asked = false;
        page.once('dialog', (d) => ((asked = true), void d.dismiss()));
        await tab.hover();
        await tab.getByTestId('tab-close').click();
        await tab.waitFor({ state: 'detached' });
        assert.equal(asked, false, 'closing a dirty tab asks nothing');
      });
    },
  },
];
