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
import { importCollectionInto, type CollectionSink } from '../src/formats/postman';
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
  return { saved, topLevelNames: async () => [], createCollection: async () => `c${++n}`, renameCollection: async () => {}, saveRequest: async (r) => void saved.push(r) };
}

const item = (name: string, request: Record<string, unknown>) => ({ name, request: { ...request, header: [{ key: 'X-Case', value: name }, ...((request.header as unknown[]) ?? [])] } });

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
});
