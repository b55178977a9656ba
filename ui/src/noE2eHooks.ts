// What every build but the browser tests' one has in place of e2eHooks.ts: nothing.
export {};
