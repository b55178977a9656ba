// Layout at the desktop window's minimum size (900x600), against the real engine.
import assert from 'node:assert/strict';
import { createFolder, createRequest } from '../testkit/seed.mjs';
import { withPage } from './harness.mjs';

const withSmallWindow = (env, fn) => withPage(env, { viewport: { width: 900, height: 600 }, offsite: 'ignore' }, ({ page }) => fn(page));

export const desktopTests = [
  {
    name: 'desktop: at 900x600 a saved request keeps its name readable and its tools inside the editor pane',
    engine: 'running',
    run: async (env) => {
      const folder = await createFolder('Small Window Folder');
      await createRequest('Small window request', folder);
      await withSmallWindow(env, async (page) => {
        const folderRow = page.getByTestId('tree-folder').filter({ has: page.getByTitle('Small Window Folder', { exact: true }) });
        await folderRow.locator('button[title="Buka folder"]').click();
        await page.getByTestId('tree-request').filter({ has: page.getByTitle('Small window request', { exact: true }) }).click();
        const name = page.getByTestId('request-name');
        await page.waitForFunction(() => document.querySelector('[data-testid=request-name]')?.value === 'Small window request');
        const pane = await page.getByTestId('editor-pane').boundingBox();
        const nameBox = await name.boundingBox();
        // wide enough for a dozen characters of the name
        assert.ok(nameBox.width >= 120, `the name field is ${nameBox.width}px wide`);
        const row = name.locator('xpath=..');
        const buttons = await row.locator('button').evaluateAll((els) =>
          els.map((b) => {
            const r = b.getBoundingClientRect();
            return { text: (b.textContent || b.title).trim(), left: r.left, right: r.right };
          }),
        );
        assert.ok(buttons.some((b) => b.text === 'Delete'), 'the saved request offers Delete');
        for (const b of buttons) {
          assert.ok(b.left >= pane.x && b.right <= pane.x + pane.width + 0.5, `${b.text} [${b.left}..${b.right}] leaves the pane [${pane.x}..${pane.x + pane.width}]`);
        }
      });
    },
  },
];
