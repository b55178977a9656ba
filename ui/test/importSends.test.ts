// An imported collection sends what its file means: the same file run by newman and imported
// here then sent through the real engine as Send sends it, to one loopback site; each request
// must arrive the same way from both.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { SavedRequest } from '../src/api/types';
import { exportCollectionV21, importCollectionInto, type CollectionSink } from '../src/formats/postman';
import { buildExecutionRequest } from '../src/send/pipeline';
import { startEngine } from './loopback';

vi.setConfig({ testTimeout: 60_000 });

interface Seen {
  method: string;
  target: string;
  contentType?: string;
  body: unknown;
}

const newmanBin = resolve(__dirname, '..', 'node_modules', 'newman', 'bin', 'newman.js');
const seen = new Map<string, Seen>();
let server: Server;
let host = '';
let engine: Awaited<ReturnType<typeof startEngine>>;
const dir = mkdtempSync(join(tmpdir(), 'ombrix-import-sends-'));

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const ct = req.headers['content-type'];
      seen.set(String(req.headers['x-case']), {
        method: req.method ?? '',
        target: req.url ?? '',
        ...(ct ? { contentType: ct } : {}),
        body: ct?.includes('json') && body !== '' ? (JSON.parse(body) as unknown) : body,
      });
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  host = `127.0.0.1:${(server.address() as AddressInfo).port}`;
  engine = await startEngine();
});

afterAll(async () => {
  await Promise.all([engine?.stop(), new Promise((r) => server.close(r))]);
  rmSync(dir, { recursive: true, force: true });
});

function runNewman(file: string): Promise<{ code: number | null; out: string }> {
  return new Promise((res) => {
    const child = spawn(process.execPath, [newmanBin, 'run', file, '--reporters', 'cli', '--timeout-request', '10000'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => res({ code, out }));
  });
}

/** Keeps what an import saves. */
function memorySink(): CollectionSink & { saved: SavedRequest[] } {
  let n = 0;
  const saved: SavedRequest[] = [];
  return {
    saved,
    topLevelNames: async () => [],
    createCollection: async () => `c${++n}`,
    renameCollection: async () => {},
    saveRequest: async (r) => void saved.push(r),
  };
}

const item = (name: string, request: Record<string, unknown>) => ({
  name,
  request: { ...request, header: [{ key: 'X-Case', value: name }, ...((request.header as unknown[]) ?? [])] },
});

describe('an imported collection sends what newman sends', () => {
  it('GraphQL variables, URLs without a scheme, with blanks and with fragments', async () => {
    const gql = (variables: unknown) => ({ mode: 'graphql', graphql: { query: 'query($a: Int) { n(a: $a) }', variables } });
    const doc = {
      info: { name: 'Sends', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [
        item('graphql-text', { method: 'POST', url: `http://${host}/gql`, body: gql('{"a":1,"b":{"c":[true,null]}}') }),
        item('graphql-object', { method: 'POST', url: `http://${host}/gql`, body: gql({ a: 2 }) }),
        item('no-scheme', { method: 'GET', url: `${host}/get?x=1` }),
        item('url-object-no-protocol', { method: 'GET', url: { raw: `${host}/obj`, host: ['127', '0', '0', '1'], port: host.split(':')[1], path: ['obj'] } }),
        item('fragment-after-query', { method: 'GET', url: `http://${host}/f?a=b&c=d#/awesome` }),
        item('query-inside-fragment', { method: 'GET', url: `http://${host}/g/x#random?foo=bar` }),
      ],
    };
    const file = join(dir, 'sends.postman_collection.json');
    writeFileSync(file, JSON.stringify(doc));
    const run = await runNewman(file);
    expect(run.code, run.out).toBe(0);
    const byNewman = new Map(seen);
    seen.clear();

    const sink = memorySink();
    const result = await importCollectionInto(doc, sink);
    expect(result.requestCount).toBe(doc.item.length);
    for (const r of sink.saved) {
      const response = await engine.execute(buildExecutionRequest(r, '', {}, {}));
      expect(response.status_code, `${r.name}: ${response.body}`).toBe(200);
    }
    for (const { name } of doc.item) {
      const a = seen.get(name);
      const b = byNewman.get(name);
      expect(b, name).toBeDefined();
      expect(a, name).toEqual(b);
    }
    // The file's own content: the variables text, read as the object it writes.
    expect(seen.get('graphql-text')!.body).toEqual({ query: 'query($a: Int) { n(a: $a) }', variables: { a: 1, b: { c: [true, null] } } });
    expect(seen.get('fragment-after-query')!.target).toBe('/f?a=b&c=d');
  });

  /** Runs a document in newman and, imported, through the engine; what arrived from each, by case. */
  async function bothWays(doc: { item: { name: string }[] }, file: string) {
    seen.clear();
    const path = join(dir, file);
    writeFileSync(path, JSON.stringify(doc));
    const run = await runNewman(path);
    expect(run.code, run.out).toBe(0);
    const byNewman = new Map(seen);
    seen.clear();
    const sink = memorySink();
    const result = await importCollectionInto(doc, sink);
    for (const r of sink.saved) {
      const response = await engine.execute(buildExecutionRequest(r, '', {}, {}));
      expect(response.status_code, `${r.name}: ${response.body}`).toBe(200);
    }
    const byEngine = new Map(seen);
    for (const { name } of doc.item) expect([name, byEngine.get(name)]).toEqual([name, byNewman.get(name)]);
    return { byNewman, byEngine, sink, result };
  }

  // A URL as the format's other tools write it: the parts they send from, and the raw text.
  const urlObject = (path: string, query?: { key: string; value: string }[], variable?: { key: string; value: string }[]) => {
    const [pathText, queryText] = path.split('?');
    return {
      raw: `http://${host}${path}`,
      protocol: 'http',
      host: host.split(':')[0].split('.'),
      port: host.split(':')[1],
      path: pathText.slice(1).split('/'),
      ...(query ? { query } : queryText ? { query: queryText.split('&').map((p) => ({ key: p.split('=')[0], value: p.split('=')[1] })) } : {}),
      ...(variable ? { variable } : {}),
    };
  };

  it('query text and path variables', async () => {
    const doc = {
      info: { name: 'Query and path', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [
        item('query-text', { method: 'GET', url: urlObject('/q?q=a%20b&s=%2B1&t=x+y&e=%E2%82%AC&k%5B%5D=1') }),
        item('query-bad-escape', { method: 'GET', url: urlObject('/q?pct=100%&ok=1') }),
        item('path-variables', {
          method: 'GET',
          url: urlObject('/anything/:id/sub/:other/:file.json', undefined, [
            { key: 'id', value: '42' },
            { key: 'other', value: 'x y' },
            { key: 'file', value: 'r 1é' },
          ]),
        }),
        item('path-variable-unset', { method: 'GET', url: urlObject('/u/:gone', undefined, []) }),
        item('path-variable-text-url', { method: 'GET', url: `http://${host}/u/:id?x=1` }),
      ],
    };
    const { byEngine, result } = await bothWays(doc, 'query-path.postman_collection.json');
    // What the file means: the text as written, the values in the path.
    expect(byEngine.get('query-text')!.target).toBe('/q?q=a%20b&s=%2B1&t=x+y&e=%E2%82%AC&k%5B%5D=1');
    expect(byEngine.get('path-variables')!.target).toBe('/anything/42/sub/x%20y/r%201%C3%A9.json');
    expect(result.leftOut?.pathVariables).toEqual([':gone', ':id']);
  });

  it('an exported collection: newman sends what Send sends, and so does the file imported again', async () => {
    const stored = (name: string, url: string, params: Record<string, unknown>): SavedRequest => ({
      id: name,
      workspace_id: 'local-default',
      collection_id: 'top',
      name,
      method: 'GET',
      url: `http://${host}${url}`,
      headers: JSON.stringify({ 'X-Case': name }),
      params: JSON.stringify(params),
      body_type: 'none',
      body: '',
      auth: '{"type":"none"}',
      pre_request_script: '',
      test_script: '',
      settings: '{}',
    });
    const requests = [
      stored('plus-and-colons', '/e', { phone: '+1555', at: '2025-01-01T10:00:00+02:00', sig: 'ab+c/d==' }),
      stored('blanks-and-reserved', '/e', { 'a b': 'c d&e=f', star: "*!'()~", hash: '#x' }),
      stored('url-pairs-kept-or-replaced', '/e?s=%2B1&t=x+y&old=1&flag&old=2', { s: '+1', t: 'x y', old: 'n w' }),
      stored('a-name-on-rows', '/e?tag=z', { tag: ['a b', '+'] }),
    ];
    seen.clear();
    for (const r of requests) {
      const response = await engine.execute(buildExecutionRequest(r, '', {}, {}));
      expect(response.status_code, `${r.name}: ${response.body}`).toBe(200);
    }
    const bySend = new Map(seen);
    const doc = exportCollectionV21({ id: 'top', workspace_id: 'local-default', parent_id: null, name: 'Exported' }, requests, []);
    const { byNewman, byEngine } = await bothWays(doc as { item: { name: string }[] }, 'exported.postman_collection.json');
    for (const r of requests) expect([r.name, byNewman.get(r.name)]).toEqual([r.name, bySend.get(r.name)]);
    // The round trip sends the same.
    for (const r of requests) expect([r.name, byEngine.get(r.name)]).toEqual([r.name, bySend.get(r.name)]);
    expect(bySend.get('plus-and-colons')!.target).toBe('/e?phone=%2B1555&at=2025-01-01T10%3A00%3A00%2B02%3A00&sig=ab%2Bc%2Fd%3D%3D');
  });
});
