// A real engine on a free port with its own database, and a loopback site that records what
// arrives, for tests that compare the page's sends with what other tools send.
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer, request as httpRequest, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { ExecutionRequest, ExecutionResponse } from '../src/api/types';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const engineBin = resolve(uiDir, process.env.OMBRIX_ENGINE_BIN || '../build/bin/ombrix-desktop-engine');

export interface Arrived {
  method: string;
  /** Path and query as sent. */
  url: string;
  headers: Record<string, string>;
  body: Buffer;
}

async function listen(server: Server): Promise<number> {
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  return (server.address() as AddressInfo).port;
}

async function freePort(): Promise<number> {
  const s = createServer();
  const port = await listen(s);
  await new Promise((done) => s.close(done));
  return port;
}

/** A site that answers 200 to everything and keeps each request, by its path's first part. */
export async function startRecorder() {
  const arrived: Arrived[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const headers: Record<string, string> = {};
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        const k = req.rawHeaders[i].toLowerCase();
        // Several Cookie lines are one list to a server, joined with "; " as HTTP/2 joins them.
        headers[k] = k in headers ? `${headers[k]}${k === 'cookie' ? '; ' : ', '}${req.rawHeaders[i + 1]}` : req.rawHeaders[i + 1];
      }
      arrived.push({ method: req.method ?? '', url: req.url ?? '', headers, body: Buffer.concat(chunks) });
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
    });
  });
  const port = await listen(server);
  return {
    host: `127.0.0.1:${port}`,
    /** The one request that arrived since the last take; fails when there is not exactly one. */
    take(): Arrived {
      const all = arrived.splice(0);
      if (all.length !== 1) throw new Error(`expected one request at the site, got ${all.length}: ${all.map((a) => `${a.method} ${a.url}`).join(', ')}`);
      return all[0];
    },
    close: () => new Promise((done) => server.close(done)),
  };
}

function post(base: string, path: string, body: unknown): Promise<{ status: number; text: string }> {
  return new Promise((done, fail) => {
    const data = Buffer.from(JSON.stringify(body));
    const req = httpRequest(`${base}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'Content-Length': data.length } }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => done({ status: res.statusCode ?? 0, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', fail);
    req.end(data);
  });
}

/** The engine binary on a free port over a fresh database file. */
export async function startEngine() {
  if (!existsSync(engineBin)) throw new Error(`engine binary not found at ${engineBin} (set OMBRIX_ENGINE_BIN)`);
  const dir = mkdtempSync(join(tmpdir(), 'ombrix-loopback-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  let log = '';
  const engine: ChildProcess = spawn(engineBin, ['-port', String(port), '-db', join(dir, 't.db')], { stdio: ['ignore', 'pipe', 'pipe'] });
  engine.stdout?.on('data', (d) => (log = (log + d).slice(-4000)));
  engine.stderr?.on('data', (d) => (log = (log + d).slice(-4000)));
  for (let up = false; !up;) {
    if (engine.exitCode !== null) throw new Error(`engine exited early:\n${log}`);
    up = await fetch(`${base}/health`).then(
      (r) => r.ok,
      () => false,
    );
    if (!up) await new Promise((r) => setTimeout(r, 50));
  }
  return {
    async execute(request: ExecutionRequest): Promise<ExecutionResponse> {
      const r = await post(base, '/api/requests/execute', request);
      if (r.status !== 200) throw new Error(`execute answered ${r.status}: ${r.text}`);
      return JSON.parse(r.text) as ExecutionResponse;
    },
    async stop() {
      engine.kill();
      await new Promise((done) => (engine.exitCode !== null ? done(null) : engine.once('exit', done)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The query as decoded name and value pairs in a fixed order: the engine sends it sorted. */
export function queryPairs(url: string): [string, string][] {
  const q = url.indexOf('?');
  if (q < 0) return [];
  const decode = (s: string) => decodeURIComponent(s.replace(/\+/g, ' '));
  return url
    .slice(q + 1)
    .split('&')
    .filter((p) => p !== '')
    .map((p): [string, string] => {
      const eq = p.indexOf('=');
      return eq < 0 ? [decode(p), ''] : [decode(p.slice(0, eq)), decode(p.slice(eq + 1))];
    })
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

export interface Part {
  name: string;
  filename?: string;
  type?: string;
  content?: string;
}

/**
 * The parts of a multipart body: names, file names and the content of text parts, and with
 * `files` also the content and type of file parts.
 */
export function multipartParts(contentType: string, body: Buffer, files = false): Part[] {
  const m = /boundary=("?)([^";]+)\1/.exec(contentType);
  if (!m) throw new Error(`no boundary in ${contentType}`);
  const text = body.toString('latin1');
  const pieces = text.split(`--${m[2]}`).slice(1, -1);
  return pieces.map((p) => {
    const [head, ...rest] = p.replace(/^\r\n/, '').split('\r\n\r\n');
    const name = /name="((?:[^"\\]|\\.)*)"/.exec(head)?.[1] ?? '';
    const filename = /filename="((?:[^"\\]|\\.)*)"/.exec(head)?.[1];
    const content = Buffer.from(rest.join('\r\n\r\n').replace(/\r\n$/, ''), 'latin1').toString('utf8');
    if (filename === undefined) return { name, content };
    return files ? { name, filename, type: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? '', content } : { name, filename };
  });
}

// Headers that each client writes in its own way and that say nothing about the request.
const CLIENT_HEADERS = new Set(['host', 'content-length', 'connection', 'accept-encoding', 'transfer-encoding', 'upgrade', 'http2-settings']);

/**
 * What of an arrived request two clients must agree on: the method, the path, the query pairs,
 * the headers but the transport ones (and the other client's defaults, given in `defaults`),
 * and the body (multipart bodies part by part).
 */
export function essence(a: Arrived, defaults: Record<string, string> = {}, fileContent = false) {
  const headers: Record<string, string> = {};
  for (const [k, v] of Object.entries(a.headers)) {
    if (CLIENT_HEADERS.has(k) || defaults[k] === v) continue;
    headers[k] = v;
  }
  const ct = a.headers['content-type'] ?? '';
  let body: unknown = a.body.toString('utf8');
  if (ct.startsWith('multipart/form-data')) {
    headers['content-type'] = 'multipart/form-data';
    body = multipartParts(ct, a.body, fileContent);
  }
  const q = a.url.indexOf('?');
  return { method: a.method, path: q < 0 ? a.url : a.url.slice(0, q), query: queryPairs(a.url), headers, body };
}
