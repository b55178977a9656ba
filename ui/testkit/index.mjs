// One harness for the browser tests (e2e/) and the benches (bench/).
export { ENGINE, ENGINE_PORT, engineJson, portOpen, sleep, startEngine, waitFor } from './engine.mjs';
export { distDir, ensureBuilt, serveTestBuild, testDistDir, uiDir } from './site.mjs';
export { closeServer, closedPort, listen, serveStatic } from './servers.mjs';
export { LOOPBACK, installFrameProbe, launchBrowser, openPage } from './browser.mjs';
export { blankRequest, createFolder, createRequest, listFolders, listRequests, pool } from './seed.mjs';
export { PNG, bigJson, startBurstServer, startFixtureServer } from './fixtureServer.mjs';
export { inTurns, launchBenchBrowser, listsToTreeDrawn, median, medianOf, onBenchPage, openBenchPage, runBench, short } from './bench.mjs';
