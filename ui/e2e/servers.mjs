// Kept for the benches that still import it from here; they move onto ../testkit, then this goes.
export * from '../testkit/servers.mjs';
