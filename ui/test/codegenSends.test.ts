// Generated code sends what Send sends: each request goes once through the real engine as Send
// posts it, and once as the curl, Python (requests) and JavaScript (fetch on Node) programs
// generated for it (and the Go and Java programs), all to one loopback site; what arrives must
// be the same request.
import { execFile, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { SavedRequest } from '../src/api/types';
import { curlToCopy, snippetVariables } from '../src/send/snippetVariables';
import { generateCodeSnippet, resolvedSnippet, resolveRequestVariables, SNIPPET_SECRET_MASK } from '../src/formats/codegen';
import { useEnvironmentStore } from '../src/stores/EnvironmentStore';
import { buildExecutionRequest } from '../src/send/pipeline';
import { newRequestTemplate } from '../src/stores/TabStore';
import { type Arrived, essence, startEngine, startRecorder } from './loopback';

vi.setConfig({ testTimeout: 120_000 });

const work = mkdtempSync(join(tmpdir(), 'ombrix-codegen-sends-'));
let engine: Awaited<ReturnType<typeof startEngine>>;
let site: Awaited<ReturnType<typeof startRecorder>>;

interface Client {
  target: string;
  file: string;
  run: (file: string) => [string, string[]];
}
const clients: Client[] = [
  { target: 'curl', file: 'main.sh', run: (f) => ['bash', [f]] },
  { target: 'python', file: 'main.py', run: (f) => ['python3', [f]] },
  { target: 'javascript', file: 'main.js', run: (f) => ['node', [f]] },
  { target: 'go', file: 'main.go', run: (f) => ['go', ['run', f]] },
  { target: 'java', file: 'Main.java', run: (f) => ['java', [f]] },
];
const goEnv = { GOCACHE: join(work, 'gocache'), GOPATH: join(work, 'gopath'), GO111MODULE: 'off', GOFLAGS: '' };

// The Python target is written for the requests library; without it the Python output cannot run.
const hasRequests = spawnSync('python3', ['-c', 'import requests']).status === 0;
const has = (cmd: string) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
/** Why a client cannot run here, or nothing. */
const missing = (c: Client) =>
  c.target === 'python' && !hasRequests
    ? 'the Python requests library'
    : c.target === 'go' && !has('go')
      ? 'go'
      : c.target === 'java' && !has('java')
        ? 'java'
        : undefined;

let caseNo = 0;
async function runSnippet(client: Client, code: string, files: Record<string, Buffer> = {}): Promise<Arrived> {
  const dir = join(work, `run${++caseNo}`);
  mkdirSync(dir);
  for (const [name, data] of Object.entries(files)) writeFileSync(join(dir, name), data);
  writeFileSync(join(dir, client.file), code);
  const [cmd, args] = client.run(client.file);
  await new Promise<void>((done, fail) =>
    execFile(cmd, args, { cwd: dir, timeout: 90_000, env: { ...process.env, ...goEnv } }, (err, _out, stderr) =>
      err ? fail(new Error(`${client.target} failed:\n${stderr}\n${code}`)) : done(),
    ),
  );
  return site.take();
}

async function sendLikeSend(request: SavedRequest, variables: Record<string, string> = {}): Promise<Arrived> {
  const response = await engine.execute(buildExecutionRequest(request, '', {}, variables));
  expect(response.status_code).toBe(200);
  return site.take();
}

const defaults: Record<string, Record<string, string>> = {};

/**
 * The request as two clients must agree on it, the path and query as they came on the wire;
 * JSON bodies compared as data (requests re-writes them) unless `asText`.
 */
function compared(a: Arrived, client: string, asText = false) {
  const e = { ...essence(a, defaults[client], true), wire: a.url };
  const ct = a.headers['content-type'] ?? '';
  if (typeof e.body !== 'string' || asText) return asText ? { ...e, bytes: a.body.toString('base64') } : e;
  // The bytes themselves: a text decoding would hide a body sent as Latin-1, say.
  return /json/i.test(ct) && e.body !== '' ? { ...e, body: JSON.parse(e.body) as unknown } : { ...e, bytes: a.body.toString('base64') };
}

beforeAll(async () => {
  [engine, site] = await Promise.all([startEngine(), startRecorder()]);
  // What each client sends for a bare GET: the comparison leaves those defaults out.
  const bare: SavedRequest = { ...newRequestTemplate(), url: `http://${site.host}/`, headers: '{}' };
  defaults.send = (await sendLikeSend(bare)).headers;
  for (const c of clients) {
    if (missing(c)) continue;
    defaults[c.target] = (await runSnippet(c, generateCodeSnippet(bare, c.target))).headers;
  }
}, 120_000);

afterAll(async () => {
  await Promise.all([engine?.stop(), site?.close()]);
  rmSync(work, { recursive: true, force: true });
});

const fileBytes = Buffer.from('hello\nfile ü\n');
const b64 = (s: string | Buffer) => Buffer.from(s).toString('base64');

interface Case {
  label: string;
  request: Partial<SavedRequest>;
  /** Variables: Send gets them, the snippet is generated with them resolved. */
  vars?: Record<string, string>;
  /** Files a curl command reads from its folder, as the user has them. */
  files?: Record<string, Buffer>;
  /** The targets that build the body with their own library; the others write it as text. */
  only?: string[];
  /** The body must arrive byte for byte, not only as the same JSON data. */
  asText?: boolean;
}

const pngBytes = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0xfe, 0x80]);

// {H} is the site's address.
const cases: Case[] = [
  {
    label: 'Params tab beside the URL query',
    request: { url: 'http://{H}/items?src=url&page=1', params: JSON.stringify({ page: '3', q: 'a b&c' }), headers: '{"X-Trace":"t1"}' },
  },
  {
    label: 'basic auth with a non-ASCII password and a user Authorization header',
    request: {
      method: 'PUT',
      url: 'http://{H}/basic',
      headers: JSON.stringify({ authorization: 'user-written', 'Content-Type': 'text/plain' }),
      body_type: 'raw',
      body: 'plain text é',
      auth: JSON.stringify({ type: 'basic', username: 'ada', password: 'pä:ss' }),
    },
  },
  {
    label: 'API key in a header',
    request: {
      url: 'http://{H}/key',
      auth: JSON.stringify({ type: 'apikey', key: 'X-Api-Key', value: 'k-1', add_to: 'header' }),
      headers: '{"x-api-key":"old"}',
    },
  },
  {
    label: 'a repeated param name beside the URL query',
    request: { url: 'http://{H}/tags?tag=old&b=2', params: JSON.stringify({ tag: ['a', 'b c'], x: '1' }) },
  },
  {
    label: 'API key in the query with params',
    request: { url: 'http://{H}/keyq?z=9', params: '{"a":"1"}', auth: JSON.stringify({ type: 'apikey', key: 'api_key', value: 'v 1/2', add_to: 'query' }) },
  },
  {
    label: 'bearer beside a lower-case authorization header',
    request: { url: 'http://{H}/bearer', headers: '{"authorization":"lower"}', auth: JSON.stringify({ type: 'bearer', token: 'tok-9' }) },
  },
  {
    label: 'JSON body with comments and no content type',
    request: {
      method: 'POST',
      url: 'http://{H}/json',
      headers: '{}',
      body_type: 'json',
      body: '{\n  "a": [1, "é"], // note\n  /* gone */ "b": {"c": null, "u": "http://x"}\n}',
    },
  },
  {
    label: 'form-urlencoded list',
    request: {
      method: 'POST',
      url: 'http://{H}/form',
      headers: '{}',
      body_type: 'x-www-form-urlencoded',
      body: JSON.stringify([
        { key: 'b', value: 'two words', enabled: true },
        { key: 'a', value: 'x&y=z', enabled: true },
        { key: 'b', value: 'é', enabled: true },
        { key: 'off', value: '1', enabled: false },
      ]),
    },
  },
  {
    label: 'form-data with a text field and a file',
    request: {
      method: 'POST',
      url: 'http://{H}/upload',
      headers: '{}',
      body_type: 'form-data',
      body: JSON.stringify([
        { key: 'name', value: 'Ada "L"', enabled: true, type: 'text' },
        { key: 'doc', value: '', enabled: true, type: 'file', filename: 'note.txt', file_data: b64(fileBytes) },
        { key: 'off', value: 'x', enabled: false, type: 'text' },
      ]),
    },
    files: { 'note.txt': fileBytes },
  },
  {
    label: 'binary file body',
    request: {
      method: 'POST',
      url: 'http://{H}/bin',
      headers: '{}',
      body_type: 'binary',
      body: JSON.stringify({ name: 'pic.png', size: pngBytes.length, type: 'image/png', data: `data:image/png;base64,${b64(pngBytes)}` }),
    },
    files: { 'pic.png': pngBytes },
    only: ['curl', 'python', 'javascript'],
  },
  {
    label: 'JSON body with an escaped quote and // inside one string, then a real comment',
    request: {
      method: 'POST',
      url: 'http://{H}/quoted',
      headers: '{}',
      body_type: 'json',
      body: '{"size": "5\\" // inch", "path": "a\\\\", "n": 1 // real comment\n}',
    },
  },
  { label: 'blanks in the path and the query, and an empty header', request: { url: 'http://{H}/c2/a b?q=a b&r=é', headers: '{"X-Empty":"","X-After":"1"}' } },
  {
    label: 'JSON whose numbers and repeated keys a parse would change',
    request: {
      method: 'POST',
      url: 'http://{H}/exact',
      headers: '{}',
      body_type: 'json',
      body: '{"id": 12345678901234567890, "price": 1.10, "dup": 1, "dup": 2}',
    },
    asText: true,
  },
  { label: 'kind "none" sends no body', request: { method: 'POST', url: 'http://{H}/none', headers: '{}', body_type: 'none', body: 'left behind' } },
  {
    label: 'variables resolved',
    request: {
      method: 'PATCH',
      url: 'http://{{host}}/v/{{id}}',
      params: '{"page":"{{page}}"}',
      headers: '{"X-Who":"{{who}}","Content-Type":"application/json"}',
      body_type: 'json',
      body: '{"id":"{{id}}"}',
      auth: '{"type":"basic","username":"{{who}}","password":"pw"}',
    },
    vars: { host: '{H}', id: '42', page: '2', who: 'ada' },
  },
];

describe('generated code sends what Send sends', () => {
  for (const client of clients) {
    const skip = missing(client);
    if (skip) console.log(`[codegen] ${skip} is missing: the ${client.target} output was not run`);
    it.skipIf(skip !== undefined).each(cases.filter((c) => !c.only || c.only.includes(client.target)))(
      `${client.target}: $label`,
      async ({ request, vars, files, asText }) => {
        const fill = (s: string) => s.replaceAll('{H}', site.host);
        const req: SavedRequest = { ...newRequestTemplate(), ...JSON.parse(fill(JSON.stringify(request))) };
        const variables = vars ? (JSON.parse(fill(JSON.stringify(vars))) as Record<string, string>) : {};
        const bySend = compared(await sendLikeSend(req, variables), 'send', asText);
        const code = generateCodeSnippet(vars ? resolveRequestVariables(req, variables) : req, client.target);
        const bySnippet = compared(await runSnippet(client, code, files), client.target, asText);
        expect(bySnippet).toEqual(bySend);
      },
    );
  }
});

describe('comments out of a JSON body, as a JSON reader sees its strings', () => {
  it('an escaped quote does not end a string, an escaped backslash does not escape the quote after it', async () => {
    const body = '{"size": "5\\" // inch", "path": "a\\\\", "n": 1 // real comment\n}';
    const want = { size: '5" // inch', path: 'a\\', n: 1 };
    const req: SavedRequest = { ...newRequestTemplate(), method: 'POST', url: `http://${site.host}/quoted`, headers: '{}', body_type: 'json', body };
    const arrived = await sendLikeSend(req);
    expect(JSON.parse(arrived.body.toString())).toEqual(want);
    for (const client of clients.filter((c) => !missing(c))) {
      const got = await runSnippet(client, generateCodeSnippet(req, client.target));
      expect(JSON.parse(got.body.toString()), client.target).toEqual(want);
    }
  });
});

describe('"Copy request as cURL" and the Code dialog\'s curl send what Send sends', () => {
  const curlClient = clients[0];
  // base and a secret token in the active environment; a global that the environment overrides.
  const useVariables = () => {
    useEnvironmentStore.setState({
      globals: [{ key: 'who', value: 'global-who', enabled: true, is_secret: false }],
      environments: [
        {
          id: 'e1',
          workspace_id: 'local-default',
          name: 'Dev',
          is_active: 1,
          variables: JSON.stringify([
            { key: 'base', value: `http://${site.host}`, enabled: true, is_secret: false },
            { key: 'who', value: 'env-who', enabled: true, is_secret: false },
            { key: 'token', value: 's3cr3t', enabled: true, is_secret: true },
          ]),
        },
      ],
      activeEnvironmentId: 'e1',
    } as never);
  };
  it.each([
    ['a raw body without a Content-Type', { method: 'PUT', url: '{{base}}/cc?x=1&p=a+b', headers: '{}', body_type: 'raw', body: 'plain {{who}} a=1&b=2' }],
    ['a body beginning with @', { method: 'POST', url: '{{base}}/at', headers: '{}', body_type: 'raw', body: '@not-a-file' }],
    ['a JSON body', { method: 'POST', url: '{{base}}/json', headers: '{"X-Who":"{{who}}"}', body_type: 'json', body: '{"who":"{{who}}"}' }],
    [
      'a raw body with its own Content-Type',
      { method: 'PATCH', url: '{{base}}/xml', headers: '{"Content-Type":"application/xml"}', body_type: 'raw', body: '<a>{{who}}</a>' },
    ],
    ['a secret bearer token', { method: 'DELETE', url: '{{base}}/secret', headers: '{}', auth: '{"type":"bearer","token":"{{token}}"}' }],
  ])('%s', async (_label, fields) => {
    useVariables();
    const req: SavedRequest = { ...newRequestTemplate(), ...fields };
    const bySend = compared(await sendLikeSend(req, useEnvironmentStore.getState().getInterpolatedVariables()), 'send');
    for (const [form, snippet] of [
      ['Copy request as cURL', curlToCopy(req)],
      ['Code dialog', resolvedSnippet(req, 'curl', snippetVariables())],
    ] as const) {
      expect(snippet.code, form).not.toContain('{{');
      expect(compared(await runSnippet(curlClient, snippet.code), 'curl'), form).toEqual(bySend);
      // The secret is in the copied command only, and the copy says so.
      expect(snippet.hasSecret, form).toBe('auth' in fields);
      expect(snippet.shown.includes('s3cr3t'), form).toBe(false);
      if (snippet.hasSecret) expect(snippet.shown, form).toContain(SNIPPET_SECRET_MASK);
    }
  });

  it('generated values are drawn once for the copied and the shown code', () => {
    useVariables();
    const r = resolvedSnippet(
      { ...newRequestTemplate(), url: '{{base}}/{{$randomUUID}}', auth: '{"type":"bearer","token":"{{token}}"}' },
      'python',
      snippetVariables(),
    );
    expect(r.code.replace('s3cr3t', SNIPPET_SECRET_MASK)).toBe(r.shown);
  });
});
