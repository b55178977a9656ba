// What the benches share: short mode, the set-up of a bench (engine, the test build served,
// a browser) and its tear-down, pages that close their context, and the timing loop.
import { launchBrowser, openPage } from './browser.mjs';
import { startEngine } from './engine.mjs';
import { serveTestBuild } from './site.mjs';

export const short = process.argv.includes('--short') || process.env.OMBRIX_BENCH_SHORT === '1';

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

/** The browser for benches: outside hosts do not resolve, so no route stands in a timed request. */
export const launchBenchBrowser = () => launchBrowser({ unresolvedOffsite: true });

/**
 * The test build in a fresh context with the frame-gap probe, past the first-run wizard, once
 * `ready` (a selector) is drawn. `routed` puts a route on the context as the browser tests do,
 * to compare against.
 */
export async function openBenchPage(browser, site, { ready = '[data-testid=app]', routed = false, frameProbe = true, ...rest } = {}) {
  const { context, page } = await openPage(browser, `${site.url}/index.html`, { ...rest, ready, frameProbe, offsite: routed ? 'refuse' : 'ignore' });
  return { context, page };
}

/** Runs `fn(page)` on a fresh bench page and closes its context, also when `fn` fails. */
export async function onBenchPage(browser, site, opts, fn) {
  const { context, page } = await openBenchPage(browser, site, opts);
  try {
    return await fn(page);
  } finally {
    await context.close();
  }
}

/**
 * Runs a bench: starts the engine (unless `engine` is false), serves the test build and launches
 * the browser, then `body({ browser, site, defer })`. Tears down in the reverse order, with what
 * `defer(close)` added last going first; a failure is printed and sets the exit code.
 */
export function runBench(body, { engine = true, prefix = 'ombrix-ui-bench-' } = {}) {
  const closers = [];
  const defer = (close) => closers.push(close);
  const run = async () => {
    try {
      if (engine) {
        const e = await startEngine({ prefix });
        defer(() => e.stop());
      }
      const site = await serveTestBuild();
      defer(() => site.close());
      const browser = await launchBenchBrowser();
      defer(() => browser.close());
      await body({ browser, site, defer });
    } finally {
      for (const close of closers.reverse()) await close().catch((err) => console.error('[bench] closing:', err?.stack ?? err));
    }
  };
  run().catch((err) => {
    console.error('[bench] failed:', err?.stack ?? err);
    process.exitCode = 1;
  });
}

/**
 * The timing loop: `rounds` times over every case in turn (so a busy spell of the machine weighs
 * on all of them alike), `measure(value, label)` for each; the results by label, in order.
 */
export async function inTurns(rounds, cases, measure) {
  const got = Object.fromEntries(Object.keys(cases).map((k) => [k, []]));
  for (let r = 0; r < rounds; r++) {
    for (const [label, value] of Object.entries(cases)) got[label].push(await measure(value, label));
  }
  return got;
}

/** The median of one figure of a list of results. */
export const medianOf = (xs, key) => median(xs.map((x) => x[key]));

/**
 * In the page: the side panel's lists emptied, then arriving again as new objects (as a load
 * from the engine gives them); the time until the first frame whose tree differs from the
 * empty one. Starts the frame-gap probe with them.
 */
export async function listsToTreeDrawn() {
  const ws = window.__ombrix.workspace;
  const treeText = () => document.querySelector('[data-testid="tree"]')?.textContent ?? '';
  const { collections, requests } = ws.getState();
  ws.setState({ collections: [], requests: [] });
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  window.__frames.start();
  const before = treeText();
  const t0 = performance.now();
  ws.setState({ collections: collections.map((c) => ({ ...c })), requests: requests.map((r) => ({ ...r })) });
  return new Promise((res) => {
    const check = () => {
      if (treeText() !== before) res(performance.now() - t0);
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}
