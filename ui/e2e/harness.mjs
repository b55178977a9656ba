// What the browser suites share beyond the test kit (../testkit): the page opened with its own
// checks, and steps many suites take.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { blankRequest, engineJson, openPage as openInBrowser } from '../testkit/index.mjs';

export { ENGINE, LOOPBACK, closeServer, closedPort, engineJson, listen } from '../testkit/index.mjs';

/** An active environment on the engine, so script and chaining writes are kept. */
export async function activeEnvironment(name, variables = [], workspaceId = 'local-default') {
  const { id } = await engineJson('POST', '/api/environments', { workspace_id: workspaceId, name, variables: JSON.stringify(variables), is_active: 1 });
  await engineJson('POST', `/api/environments/${encodeURIComponent(id)}/activate?workspace_id=${workspaceId}`);
  return id;
}

/** An environment's variables on the engine, key to value. */
export async function envVariables(id) {
  const list = await engineJson('GET', '/api/environments?workspace_id=local-default');
  return Object.fromEntries(JSON.parse(list.find((e) => e.id === id).variables).map((v) => [v.key, v.value]));
}

/**
 * The built page in a fresh browser context (see the test kit's `openPage` for the options).
 * `close()` fails the test if the page reached another site or threw.
 */
export async function openPage(env, opts = {}) {
  const { page, context, offsite, errors } = await openInBrowser(env.browser, env.pageUrl, opts);
  return {
    page,
    context,
    close: async () => {
      await context.close();
      assert.deepEqual(offsite, [], 'the page reached for another site');
      assert.deepEqual(errors, [], 'uncaught errors on the page');
    },
  };
}

/** Runs `fn` on an opened page, then closes it; the page's own checks run only when `fn` passed. */
export async function runOn(p, fn) {
  try {
    await fn(p);
  } catch (err) {
    await p.context.close();
    throw err;
  }
  await p.close();
}

export const withPage = async (env, opts, fn) => runOn(await openPage(env, opts), fn);

/** Clicks Send and waits for the active tab's new answer or error; a failed send fails the test. */
export async function clickSend(page) {
  const before = await page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)?.response?.executed_at ?? null;
  });
  await page.getByTestId('send-button').click();
  await page.waitForFunction(
    (prev) => {
      const s = window.__ombrix.tabs.getState();
      const t = s.tabs.find((x) => x.id === s.activeTabId);
      return t && !t.isExecuting && (t.error || (t.response && t.response.executed_at !== prev));
    },
    before,
    { timeout: 120_000 },
  );
  const error = await page.evaluate(() => {
    const s = window.__ombrix.tabs.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)?.error ?? null;
  });
  assert.equal(error, null, 'the send failed');
}

/**
 * Instead of a pause before checking that nothing happened: returns once the page has run the
 * tasks queued so far and a request it sent after them (to its own site) was answered, so a
 * request those tasks started has reached the test's listeners before this returns.
 */
export async function pageCaughtUp(page) {
  await page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 0));
    await fetch(location.href, { cache: 'no-store' });
  });
}

const shotsDir = process.env.OMBRIX_E2E_SHOTS;

/** With OMBRIX_E2E_SHOTS set, keeps a picture of the page at both window sizes. */
export async function shot(page, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  const before = page.viewportSize();
  for (const [width, height] of [
    [1200, 800],
    [900, 600],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shotsDir, `${name}-${width}x${height}.png`) });
  }
  if (before) await page.setViewportSize(before);
}

/** A folder on the engine, at the top level or under `parentId`. */
export const createCollection = (name, parentId = null) => engineJson('POST', '/api/collections', { name, workspace_id: 'local-default', parent_id: parentId });

/** The page's lists and environments read again from the engine. */
export const reloadStores = (page) =>
  page.evaluate(async () => {
    await window.__ombrix.workspace.getState().loadData();
    await window.__ombrix.environment.getState().loadEnvironments();
  });

/** Opens the collection runner on a folder, as the side panel does. */
export const openRunner = (page, collectionId) =>
  page.evaluate((id) => {
    const ws = window.__ombrix.workspace.getState();
    ws.setRunningCollection(ws.collections.find((c) => c.id === id));
  }, collectionId);

/** The names of the runner's shown results, in order. */
export const resultNames = (page) => page.getByTestId('runner-result').evaluateAll((els) => els.map((e) => e.querySelector('span[title]')?.textContent ?? ''));

/** Sets the runner's delay slider as a drag would. */
export async function setDelay(page, ms) {
  await page.getByTestId('runner-delay').evaluate((el, v) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(el, String(v));
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, ms);
}

export const waitCompleted = (env, page) => env.waitFor(async () => (await page.getByTestId('runner-completed').count()) === 1, 'the run to complete', 120_000);

/** A request saved on the engine and opened in a tab; its id. */
export async function openSavedRequest(page, fields) {
  const body = blankRequest(fields);
  const { id } = await engineJson('POST', '/api/requests', body);
  await page.evaluate((r) => {
    window.__ombrix.tabs.getState().openRequestTab(r);
    return window.__ombrix.workspace.getState().loadData();
  }, { ...body, id });
  return id;
}
