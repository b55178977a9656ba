// The bench set-up of ../testkit under the names the benches not yet moved onto it import from
// here; this goes once they import the test kit themselves.
import { openBenchPage, startEngine as startTestEngine } from '../testkit/index.mjs';

export { ENGINE, closeServer, engineJson, installFrameProbe, listen, median, serveTestBuild, short, sleep, uiDir } from '../testkit/index.mjs';
export { launchBenchBrowser as launchBrowser } from '../testkit/index.mjs';

/** Starts the engine; the answer stops it and removes its folder. */
export async function startEngine(prefix) {
  const engine = await startTestEngine({ prefix });
  return engine.stop;
}

export const openPage = openBenchPage;
