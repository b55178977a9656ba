// An exported collection run by newman against a loopback server: what arrives is what the
// stored requests say.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { blankRequest, type Collection, type SavedRequest } from '../src/api/types';
import { exportCollectionV21 } from '../src/formats/postman';

interface Arrived {
  method: string;
  path: string;
  query: [string, string][];
  authorization?: string;
  contentType?: string;
  body: string;
}

const newmanBin = resolve(__dirname, '..', 'node_modules', 'newman', 'bin', 'newman.js');
const arrived = new Map<string, Arrived>();
let server: ReturnType<typeof createServer>;
let port = 0;
let dir = '';

function record(req: IncomingMessage, body: string) {
  const target = req.url ?? '';
  const q = target.indexOf('?');
  const query = q >= 0 ? [...new URLSearchParams(target.slice(q + 1))].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)) : [];
  arrived.set(String(req.headers['x-case']), {
    method: req.method ?? '',
    path: q >= 0 ? target.slice(0, q) : target,
    query,
    authorization: req.headers.authorization,
    contentType: req.headers['content-type'],
    body,
  });
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ombrix-newman-'));
  server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      record(req, body);
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  port = (server.address() as AddressInfo).port;
});

afterAll(async () => {
  await new Promise((r) => server.close(r));
  rmSync(dir, { recursive: true, force: true });
});

function request(id: string, over: Partial<SavedRequest>): SavedRequest {
  const headers = { 'X-Case': id, ...JSON.parse(over.headers ?? '{}') };
  return blankRequest({ collection_id: 'top', id, name: id, ...over, headers: JSON.stringify(headers) });
}

function runNewman(file: string, envVars: string[]): Promise<{ code: number | null; out: string }> {
  const args = [newmanBin, 'run', file, '--reporters', 'json', '--reporter-json-export', join(dir, 'report.json'), '--timeout-request', '10000'];
  for (const v of envVars) args.push('--env-var', v);
  return new Promise((res) => {
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => res({ code, out }));
  });
}

describe('an exported collection in newman', () => {
  it('every request arrives with its method, path, query, auth and body', async () => {
    const origin = `http://127.0.0.1:${port}`;
    const cases: [SavedRequest, Omit<Arrived, 'authorization' | 'contentType'> & { authorization?: string; contentType?: string }][] = [
      [request('query', { url: `${origin}/?i=0`, params: '{"i":"0"}' }), { method: 'GET', path: '/', query: [['i', '0']], body: '' }],
      [
        request('variable-host', {
          method: 'POST',
          url: '{{base_url}}/items/1',
          params: '{"q":"a b&c","src":"url"}',
          headers: '{"Content-Type":"application/json"}',
          body_type: 'json',
          body: '{"n":1}',
        }),
        {
          method: 'POST',
          path: '/items/1',
          query: [
            ['q', 'a b&c'],
            ['src', 'url'],
          ],
          contentType: 'application/json',
          body: '{"n":1}',
        },
      ],
      [
        request('params-win', {
          method: 'DELETE',
          url: `${origin}/s?x=1&y=two%20words`,
          params: '{"x":"9"}',
          auth: '{"type":"basic","username":"ada","password":"pw"}',
        }),
        {
          method: 'DELETE',
          path: '/s',
          query: [
            ['x', '9'],
            ['y', 'two words'],
          ],
          authorization: `Basic ${btoa('ada:pw')}`,
          body: '',
        },
      ],
      [
        request('empty-segments', { method: 'PUT', url: `http://localhost:${port}/a//b/`, auth: '{"type":"bearer","token":"t0k"}' }),
        { method: 'PUT', path: '/a//b/', query: [], authorization: 'Bearer t0k', body: '' },
      ],
      [request('variable-parts', { url: 'http://{{host}}:{{port}}/v/{{id}}' }), { method: 'GET', path: '/v/42', query: [], body: '' }],
      [request('no-path', { url: origin }), { method: 'GET', path: '/', query: [], body: '' }],
    ];
    const collections: Collection[] = [
      { id: 'top', workspace_id: 'local-default', parent_id: null, name: 'Run me' },
      { id: 'sub', workspace_id: 'local-default', parent_id: 'top', name: 'Sub' },
    ];
    // One request in a folder, so the folder structure runs too.
    cases[5][0].collection_id = 'sub';
    const doc = exportCollectionV21(
      collections[0],
      cases.map(([r]) => r),
      collections,
    );
    const file = join(dir, 'run.postman_collection.json');
    writeFileSync(file, JSON.stringify(doc));

    const run = await runNewman(file, [`base_url=${origin}`, 'host=127.0.0.1', `port=${port}`, 'id=42']);
    const report = JSON.parse(readFileSync(join(dir, 'report.json'), 'utf8'));
    expect(report.run.failures.map((f: { error: { message: string } }) => f.error.message)).toEqual([]);
    expect(run.code, run.out).toBe(0);
    for (const [r, want] of cases) {
      expect(arrived.get(r.id), r.id).toEqual({ authorization: undefined, contentType: undefined, ...want });
    }
  }, 30_000);
});
