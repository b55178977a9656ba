import { execFile, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { codeTargets, generateCodeSnippet, resolveRequestVariables, type CodeRequest } from '../src/formats/codegen';
import { parseCurl } from '../src/formats/curl';
import { codeStats, filterTargets } from '../src/dialogs/CodeSnippetDialog';

// Each case starts real compilers and interpreters: give them time on a loaded machine.
vi.setConfig({ testTimeout: 900_000 });

const work = mkdtempSync(join(tmpdir(), 'ombrix-codegen-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const has = (cmd: string) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
// Asynchronous, so the test worker answers its runner while a compiler runs: a worker blocked
// for a minute in a row is taken for dead on a loaded machine. The time limit is a hang guard.
function run(cmd: string, args: string[], opts: { cwd?: string; input?: string; env?: NodeJS.ProcessEnv } = {}) {
  return new Promise<{ status: number | null; out: string; err: string }>((resolve) => {
    const child = execFile(
      cmd,
      args,
      { cwd: opts.cwd ?? work, env: opts.env ?? process.env, encoding: 'utf8', timeout: 300_000, maxBuffer: 64 << 20 },
      (error, stdout, stderr) => {
        const status = error ? (typeof error.code === 'number' ? error.code : null) : 0;
        const failed = error && typeof error.code !== 'number' ? String(error) : '';
        resolve({ status, out: stdout ?? '', err: `${stderr ?? ''}${failed}` });
      },
    );
    // A program that ends without reading its input closes the pipe first: that is no failure
    // of the test (its status and output say what happened), so the write's error is dropped.
    child.stdin?.on('error', () => {});
    child.stdin?.end(opts.input ?? '');
  });
}
let fileNo = 0;
function dir(): string {
  const d = join(work, `case${++fileNo}`);
  mkdirSync(d, { recursive: true });
  return d;
}

const MARK = join(work, 'ran');
// Values that close or escape naive literals of every language, and run commands in shells.
const nasty = `q"uo'te \\back\\slash $HOME \${x} $(touch ${MARK}) \`touch ${MARK}\` """ ''' */ ?> \\u0022 #{x} \\(x) %s\nline2\ttab \u00e9\u2028end`;

/** The headers a target that writes basic authentication as a header sends. */
const withBasic = (want: Case['expect']) =>
  want.user ? { ...want.headers, Authorization: `Basic ${Buffer.from(`${want.user[0]}:${want.user[1]}`).toString('base64')}` } : want.headers;

const request = (over: Partial<CodeRequest> = {}): CodeRequest => ({
  method: 'POST',
  url: 'https://api.example.com/x',
  headers: '{}',
  body: '',
  auth: '{"type":"none"}',
  ...over,
});

interface Case {
  label: string;
  req: CodeRequest;
  /** What the program should send. */
  expect: { method: string; url: string; headers: Record<string, string>; body?: string; json?: unknown; user?: [string, string] };
}

const cases: Case[] = [
  {
    label: 'JSON body and nasty header',
    req: request({
      url: `https://api.example.com/p?a=${nasty}`,
      headers: JSON.stringify({ 'X-Nasty': nasty, Accept: 'application/json' }),
      body: JSON.stringify({ s: nasty, n: 1.5, t: true, f: false, z: null, l: [1, 'two'], o: {} }),
    }),
    expect: {
      method: 'POST',
      url: `https://api.example.com/p?a=${nasty}`,
      headers: { 'X-Nasty': nasty, Accept: 'application/json' },
      json: { s: nasty, n: 1.5, t: true, f: false, z: null, l: [1, 'two'], o: {} },
    },
  },
  {
    label: 'text body and basic auth',
    req: request({ method: 'PUT', body: `${nasty}"`, auth: JSON.stringify({ type: 'basic', username: `u$(touch ${MARK})`, password: nasty }) }),
    expect: { method: 'PUT', url: 'https://api.example.com/x', headers: {}, body: `${nasty}"`, user: [`u$(touch ${MARK})`, nasty] },
  },
  {
    label: 'bearer and no body',
    req: request({ method: 'GET', body: 'ignored', auth: JSON.stringify({ type: 'bearer', token: `t"$(touch ${MARK})` }) }),
    expect: { method: 'GET', url: 'https://api.example.com/x', headers: { Authorization: `Bearer t"$(touch ${MARK})` } },
  },
  {
    label: 'blanks in the path and the query, and an empty header',
    req: request({ method: 'GET', url: 'http://host.test/c2/a b?q=a b&r=é"', headers: '{"X-Empty":"","X-After":"1"}' }),
    // Encoded as the engine sends it; the empty header is sent empty, not taken away.
    expect: { method: 'GET', url: 'http://host.test/c2/a%20b?q=a%20b&r=%C3%A9%22', headers: { 'X-Empty': '', 'X-After': '1' } },
  },
  {
    label: 'JSON whose numbers and repeated keys a data literal would change',
    req: request({ headers: '{"Content-Type":"application/json"}', body: '{"id": 12345678901234567890, "price": 1.10, "dup": 1, "dup": 2}' }),
    // Sent as its own text: parsed into data it would go out as 12345678901234567000, 1.1 and one dup.
    expect: {
      method: 'POST',
      url: 'https://api.example.com/x',
      headers: { 'Content-Type': 'application/json' },
      body: '{"id": 12345678901234567890, "price": 1.10, "dup": 1, "dup": 2}',
    },
  },
  {
    label: 'odd method and backquote body',
    req: request({ method: `PROP;touch ${MARK}`, body: 'a`b\r\nc' }),
    expect: { method: `PROP;touch ${MARK}`, url: 'https://api.example.com/x', headers: {}, body: 'a`b\r\nc' },
  },
];

describe('curl through a shell', () => {
  it.each(cases)('$label: every value arrives exactly and nothing runs', async ({ req, expect: want }) => {
    const code = generateCodeSnippet(req, 'curl');
    // curl is a shell function here that prints its arguments, one per line, NUL-separated.
    const script = `curl() { for a in "$@"; do printf '%s\\0' "$a"; done; }\n${code}\n`;
    const r = await run('sh', ['-s'], { input: script });
    expect(r.err).toBe('');
    const args = r.out.split('\0').slice(0, -1);
    const expected = ['-X', want.method, want.url];
    if (want.user) expected.push('-u', `${want.user[0]}:${want.user[1]}`);
    for (const [k, v] of Object.entries(want.headers)) expected.push('-H', v === '' ? `${k};` : `${k}: ${v}`);
    if (want.body !== undefined || want.json !== undefined) {
      // Without a Content-Type of its own, curl's form type is taken away, as Send sends none.
      if (!Object.keys(want.headers).some((k) => k.toLowerCase() === 'content-type')) expected.push('-H', 'Content-Type:');
      expected.push('--data-raw', req.body!);
    }
    expect(args).toEqual(expected);
    expect(existsSync(MARK)).toBe(false);
  });

  it('a body read from a file is said in a comment after the command, which no file name can end', async () => {
    const evil = `pic\n touch ${MARK} $(touch ${MARK})".png`;
    const b64 = Buffer.from('bytes').toString('base64');
    for (const body of [
      { body_type: 'binary', body: JSON.stringify({ name: evil, type: 'image/png', data: `data:image/png;base64,${b64}` }) },
      { body_type: 'form-data', body: JSON.stringify([{ key: 'doc', enabled: true, type: 'file', filename: evil, file_data: b64 }]) },
    ]) {
      const code = generateCodeSnippet({ ...request(), ...body }, 'curl');
      const comments = code.split('\n').filter((l) => l.startsWith('#'));
      expect(comments).toEqual([
        `# Reads the file ${JSON.stringify(evil)} from the folder this runs in: put the file there first, or its content is not sent.`,
      ]);
      expect(code.endsWith(comments[0])).toBe(true);
      // The command still runs as one command and still reads back as a pasted command.
      const r = await run('sh', ['-s'], { input: `curl() { printf '%s\\0' "$@"; }\n${code}\n` });
      expect(r.err).toBe('');
      expect(r.out.split('\0')).toContain(body.body_type === 'binary' ? `@${evil}` : `doc=@"${evil.replace('"', '\\"')}";type=application/octet-stream`);
      expect(existsSync(MARK)).toBe(false);
      expect(parseCurl(code)).toMatchObject({ method: 'POST', url: 'https://api.example.com/x' });
    }
    // A body the command carries itself needs no such line.
    expect(generateCodeSnippet(request({ body: 'inline' }), 'curl')).not.toContain('#');
  });

  it('ordinary text comes out unchanged and the command reads back through parseCurl', () => {
    const req = request({
      url: 'https://api.example.com/users?page=2',
      headers: '{"Content-Type":"application/json"}',
      body: '{"name":"Ada"}',
      auth: '{"type":"basic","username":"ada","password":"pw"}',
    });
    const code = generateCodeSnippet(req, 'curl');
    expect(code).toBe(
      [
        'curl -X POST "https://api.example.com/users?page=2"',
        '  -u "ada:pw"',
        '  -H "Content-Type: application/json"',
        '  --data-raw "{\\"name\\":\\"Ada\\"}"',
      ].join(' \\\n'),
    );
    expect(parseCurl(code)).toMatchObject({
      method: 'POST',
      url: 'https://api.example.com/users?page=2',
      headers: { 'Content-Type': 'application/json' },
      body: '{"name":"Ada"}',
      auth: { type: 'basic', username: 'ada', password: 'pw' },
    });
  });
});

describe('Python', () => {
  const stub = `
import json as _json, sys
class _R:
    status_code = 200
    text = ''
def _record(method):
    def call(url, headers=None, json=None, data=None):
        if isinstance(data, bytes):
            data = data.decode('utf-8')
        print(_json.dumps({'method': method, 'url': url, 'headers': headers, 'json': json, 'data': data}))
        return _R()
    return call
def request(method, url, **kw):
    return _record(method)(url, **kw)
for _m in ['get', 'post', 'put', 'patch', 'delete', 'head', 'options']:
    globals()[_m] = _record(_m.upper())
`;
  it.skipIf(!has('python3'))('parses with ast and sends the values exactly', async () => {
    for (const { req, expect: want } of cases) {
      const code = generateCodeSnippet(req, 'python');
      const d = dir();
      writeFileSync(join(d, 'requests.py'), stub);
      writeFileSync(join(d, 'main.py'), code);
      expect((await run('python3', ['-c', 'import ast,sys; ast.parse(open("main.py").read())'], { cwd: d })).err).toBe('');
      const r = await run('python3', ['main.py'], { cwd: d });
      expect(r.err).toBe('');
      const sent = JSON.parse(r.out.split('\n')[0]);
      expect(sent.method).toBe(want.method);
      expect(sent.url).toBe(want.url);
      expect(sent.headers).toEqual(withBasic(want));
      // Without a JSON content type the JSON text goes as it stands.
      if (want.json !== undefined) expect(sent.json ?? JSON.parse(sent.data)).toEqual(want.json);
      else expect(sent.data).toBe(want.body ?? null);
    }
    expect(existsSync(MARK)).toBe(false);
  });
  if (!has('python3')) console.log('[codegen] python3 missing: Python output not checked');
});

describe('JavaScript and Node', () => {
  it.skipIf(!has('node'))('fetch: node --check passes and the call gets the values exactly', async () => {
    for (const { req, expect: want } of cases) {
      const d = dir();
      const code = generateCodeSnippet(req, 'javascript');
      writeFileSync(join(d, 'main.js'), code);
      expect((await run('node', ['--check', 'main.js'], { cwd: d })).err).toBe('');
      writeFileSync(
        join(d, 'run.js'),
        `globalThis.fetch = async (u, o) => { console.log(JSON.stringify({ u, o })); return { json: async () => ({}) }; };\n${code}`,
      );
      const r = await run('node', ['run.js'], { cwd: d });
      expect(r.err).toBe('');
      const { u, o } = JSON.parse(r.out.split('\n')[0]);
      expect([u, o.method, o.headers]).toEqual([want.url, want.method, withBasic(want)]);
      expect(o.body).toBe(want.body ?? (want.json !== undefined ? req.body : undefined));
    }
  });

  it.skipIf(!has('node'))('axios: node --check passes and the config holds the values exactly', async () => {
    for (const { req, expect: want } of cases) {
      const d = dir();
      mkdirSync(join(d, 'node_modules/axios'), { recursive: true });
      writeFileSync(
        join(d, 'node_modules/axios/index.js'),
        'module.exports = { request: async (c) => { console.log(JSON.stringify(c)); return { data: {} }; } };',
      );
      writeFileSync(join(d, 'main.js'), generateCodeSnippet(req, 'nodejs-axios'));
      expect((await run('node', ['--check', 'main.js'], { cwd: d })).err).toBe('');
      const r = await run('node', ['main.js'], { cwd: d });
      expect(r.err).toBe('');
      const config = JSON.parse(r.out.split('\n')[0]);
      expect([config.method, config.url, config.headers]).toEqual([want.method.toLowerCase(), want.url, want.headers]);
      expect(config.auth).toEqual(want.user ? { username: want.user[0], password: want.user[1] } : undefined);
      expect(config.data).toEqual(want.json ?? want.body);
    }
  });
});

describe('Go', () => {
  it.skipIf(!has('gofmt'))('gofmt parses every program', async () => {
    for (const { req } of cases) {
      const d = dir();
      writeFileSync(join(d, 'main.go'), generateCodeSnippet(req, 'go'));
      const r = await run('gofmt', ['-e', '-l', 'main.go'], { cwd: d });
      expect(r.err).toBe('');
    }
  });
  it.skipIf(!has('go'))(
    'go vet accepts a program with a body and one without',
    async () => {
      for (const { req } of [cases[1], cases[2], cases[3]]) {
        const d = dir();
        writeFileSync(join(d, 'main.go'), generateCodeSnippet(req, 'go'));
        const r = await run('go', ['vet', 'main.go'], {
          cwd: d,
          env: { ...process.env, GOCACHE: join(work, 'gocache'), GOPATH: join(work, 'gopath'), GO111MODULE: 'off', GOFLAGS: '' },
        });
        expect(r.err).toBe('');
      }
    },
    180_000,
  );
  if (!has('gofmt')) console.log('[codegen] gofmt missing: Go output not checked');
});

describe('PHP', () => {
  it.skipIf(!has('php'))('php -l passes for both PHP targets', async () => {
    for (const { req } of cases) {
      for (const target of ['php-curl', 'php-guzzle']) {
        const d = dir();
        writeFileSync(join(d, 'main.php'), generateCodeSnippet(req, target));
        const r = await run('php', ['-l', 'main.php'], { cwd: d });
        expect(r.status, r.out + r.err).toBe(0);
      }
    }
  });

  it.skipIf(!has('php'))('Guzzle gets the options exactly', async () => {
    for (const { req, expect: want } of cases) {
      const d = dir();
      mkdirSync(join(d, 'vendor'));
      writeFileSync(
        join(d, 'vendor/autoload.php'),
        `<?php namespace GuzzleHttp; class R { function getStatusCode() { return 200; } function getBody() { return ''; } }
class Client { function request($m, $u, $o) { echo json_encode(['m' => $m, 'u' => $u, 'o' => $o]), "\\n"; return new R(); } }`,
      );
      writeFileSync(join(d, 'main.php'), generateCodeSnippet(req, 'php-guzzle'));
      const r = await run('php', ['main.php'], { cwd: d });
      expect(r.err).toBe('');
      const sent = JSON.parse(r.out.split('\n')[0]);
      expect([sent.m, sent.u]).toEqual([want.method, want.url]);
      expect(sent.o.headers).toEqual(Object.keys(want.headers).length ? want.headers : []);
      // json_encode writes the empty object back as {}: objects stay objects.
      if (want.json !== undefined) expect(sent.o.json).toEqual(want.json);
      expect(sent.o.body).toBe(want.body);
      expect(sent.o.auth).toEqual(want.user);
    }
  });

  // The names the options use, with the numbers PHP's curl extension gives them.
  const curlConstants: [string, number][] = [
    ['CURLOPT_URL', 10002],
    ['CURLOPT_RETURNTRANSFER', 19913],
    ['CURLOPT_ENCODING', 10102],
    ['CURLOPT_MAXREDIRS', 68],
    ['CURLOPT_TIMEOUT', 13],
    ['CURLOPT_FOLLOWLOCATION', 52],
    ['CURLOPT_HTTP_VERSION', 84],
    ['CURL_HTTP_VERSION_1_1', 2],
    ['CURLOPT_CUSTOMREQUEST', 10036],
    ['CURLOPT_USERPWD', 10005],
    ['CURLOPT_POSTFIELDS', 10015],
    ['CURLOPT_HTTPHEADER', 10023],
  ];
  // Once as PHP without its curl extension has them (the names undefined), once as with it.
  it.skipIf(!has('php')).each([
    ['without the curl extension', ''],
    ['with the curl extension', `<?php ${curlConstants.map(([c, n]) => `if (!defined('${c}')) define('${c}', ${n});`).join(' ')}`],
  ])('curl_init options hold the values exactly, %s', async (_label, extension) => {
    for (const { req, expect: want } of cases) {
      const d = dir();
      const code = generateCodeSnippet(req, 'php-curl').replace('<?php', '');
      // Read the options array back by evaluating only that expression, its keys by their names.
      const options = code.slice(code.indexOf(', array(') + 2, code.indexOf('\n));') + 2);
      writeFileSync(join(d, 'extension.php'), extension);
      writeFileSync(
        join(d, 'main.php'),
        `<?php $names = [];
foreach (${JSON.stringify(curlConstants.map(([c]) => c))} as $c) { if (!defined($c)) define($c, $c); if (str_starts_with($c, 'CURLOPT_')) $names[constant($c)] = $c; }
$named = [];
foreach (${options} as $k => $v) $named[$names[$k] ?? $k] = $v;
echo json_encode($named);`,
      );
      const r = await run('php', ['-d', `auto_prepend_file=${join(d, 'extension.php')}`, 'main.php'], { cwd: d });
      expect(r.err).toBe('');
      const o = JSON.parse(r.out);
      expect([o.CURLOPT_URL, o.CURLOPT_CUSTOMREQUEST, o.CURLOPT_POSTFIELDS]).toEqual([
        want.url,
        want.method,
        want.body ?? (want.json !== undefined ? req.body : undefined),
      ]);
      expect(o.CURLOPT_HTTPHEADER).toEqual(Object.entries(want.headers).map(([k, v]) => (v === '' ? `${k};` : `${k}: ${v}`)));
      expect(o.CURLOPT_USERPWD).toBe(want.user ? want.user.join(':') : undefined);
    }
  });
  if (!has('php')) console.log('[codegen] php missing: PHP output not checked');
});

describe('Java', () => {
  it.skipIf(!has('javac'))(
    'javac compiles every program',
    async () => {
      for (const { req } of cases) {
        const d = dir();
        writeFileSync(join(d, 'Main.java'), generateCodeSnippet(req, 'java'));
        const r = await run('javac', ['-d', d, 'Main.java'], { cwd: d });
        expect(r.err).toBe('');
        expect(readdirSync(d)).toContain('Main.class');
      }
    },
    180_000,
  );
  if (!has('javac')) console.log('[codegen] javac missing: Java output not checked');
});

describe('targets without a checker on this machine', () => {
  const checkers: [string, string][] = [
    ['dart', 'dart'],
    ['swift', 'swiftc'],
    ['csharp', 'dotnet'],
  ];
  for (const [target, cmd] of checkers) {
    if (!has(cmd)) console.log(`[codegen] ${cmd} missing: ${target} output not checked by its compiler`);
  }

  // Without their compilers, check that no value can end a literal or interpolate: the only
  // quote marks, $ and \ signs left are the ones the literal forms themselves need.
  it.each([
    ['dart', /\$\{response\.(statusCode|body)\}/g],
    ['swift', /\\\(error\)/g],
  ])('%s output holds no interpolation but its own', (target, own) => {
    for (const { req } of cases) {
      const code = generateCodeSnippet(req, target).replace(own, '');
      expect(code).not.toMatch(target === 'dart' ? /(?<!\\)(\\\\)*\$/ : /(?<!\\)(\\\\)*\\\(/);
    }
  });
});

describe('rules common to all targets', () => {
  const ids = codeTargets.map((t) => t.id);

  it('lists the 11 targets in order', () => {
    expect(ids).toEqual(['curl', 'javascript', 'nodejs-axios', 'python', 'go', 'dart', 'swift', 'php-curl', 'php-guzzle', 'java', 'csharp']);
  });

  it.each(ids)('%s: GET, HEAD and the kind "none" send no body, as Send sends none', (id) => {
    for (const method of ['GET', 'HEAD']) expect(generateCodeSnippet(request({ method, body: 'BODYTEXT' }), id)).not.toContain('BODYTEXT');
    expect(generateCodeSnippet({ ...request({ body: 'BODYTEXT' }), body_type: 'none' } as CodeRequest, id)).not.toContain('BODYTEXT');
    expect(generateCodeSnippet({ ...request({ body: 'BODYTEXT' }), body_type: 'raw' } as CodeRequest, id)).toContain('BODYTEXT');
  });

  it.each(ids)('%s: a bearer token replaces a lower-case authorization header, as the engine does', (id) => {
    const code = generateCodeSnippet(request({ headers: '{"authorization":"lower"}', auth: '{"type":"bearer","token":"TOKEN1"}' }), id);
    expect(code).toContain('Bearer TOKEN1');
    expect(code).not.toContain('lower');
  });

  it.each(ids)('%s: the Params tab and an API key in the query reach the URL; an API key header is written', (id) => {
    const params = '{"page":"3","q":"a b&c"}';
    const inQuery = generateCodeSnippet(
      request({ url: 'https://h.test/p?src=url&page=1', params, auth: '{"type":"apikey","key":"api_key","value":"K V","add_to":"query"}' }),
      id,
    );
    expect(inQuery).toContain('https://h.test/p?src=url&page=3&q=a+b%26c&api_key=K+V');
    const inHeader = generateCodeSnippet(request({ auth: '{"type":"apikey","key":"X-Key","value":"APIKEYV","add_to":"header"}' }), id);
    expect(inHeader).toMatch(/X-Key[^\n]*APIKEYV/);
  });

  // How each target that can write a JSON body as data of its own language does so.
  const asData: [string, string][] = [
    ['python', 'json=payload'],
    ['nodejs-axios', 'const data = {'],
    ['dart', 'jsonEncode('],
    ['php-guzzle', "$options['json']"],
  ];
  it.each(asData)('%s writes a JSON body as data only where that sends what the body says', (id, dataForm) => {
    const json = (body: string) => generateCodeSnippet(request({ headers: '{"Content-Type":"application/json"}', body }), id);
    for (const body of ['{"n": 42, "p": 0.5, "neg": -7, "l": [1, 2.25], "o": {"n": 9007199254740991}}', '{"a": {"dup": 1}, "b": {"dup": 2}}']) {
      expect(json(body), body).toContain(dataForm);
    }
    for (const body of [
      '{"id": 12345678901234567890}',
      '{"price": 1.10}',
      '{"dup": 1, "dup": 2}',
      '{"e": 1e3}',
      '[{"a": {"z": -0}}]',
      '{"tiny": 0.00001}',
      '{"x": 1.0}',
    ]) {
      expect(json(body), body).not.toContain(dataForm);
    }
  });

  it('an "Authorization" header keeps its place and takes the token', () => {
    const code = generateCodeSnippet(request({ headers: '{"Authorization":"old","X-After":"1"}', auth: '{"type":"bearer","token":"new"}' }), 'curl');
    expect(code.split('\n').slice(1)).toEqual(['  -H "Authorization: Bearer new" \\', '  -H "X-After: 1"']);
  });

  it.each([
    ['basic without user name', '{"type":"basic","password":"p"}', 'SECRETP', false],
    ['broken auth', '{"type":"basic","username":"BROKENU"', 'BROKENU', false],
  ])('%s is rendered by no target', (_l, auth, marker) => {
    for (const id of ids) expect(generateCodeSnippet(request({ auth: auth.replace('"p"', `"${marker}"`) }), id)).not.toContain(marker);
  });

  it.each([
    ['curl', true],
    ['go', true],
    ['php-curl', true],
    ['php-guzzle', true],
    ['java', true],
    ['csharp', true],
    ['swift', true],
    ['javascript', true],
    ['nodejs-axios', true],
    ['python', true],
    ['dart', true],
  ])('basic authentication in %s: %s', (id, shown) => {
    const code = generateCodeSnippet(request({ auth: '{"type":"basic","username":"USERX"}' }), id);
    expect(code.includes('USERX')).toBe(shown);
  });

  it("csharp labels a body with the request's content type, or none, as Send does", () => {
    const code = generateCodeSnippet(request({ headers: '{"content-type":"text/xml","X":"1"}', body: '<a/>' }), 'csharp');
    expect(code).not.toContain('TryAddWithoutValidation("content-type"');
    expect(code).toContain('new StringContent("<a/>", Encoding.UTF8);');
    expect(code).toContain('request.Content.Headers.ContentType = System.Net.Http.Headers.MediaTypeHeaderValue.Parse("text/xml");');
    expect(generateCodeSnippet(request({ body: '<a/>' }), 'csharp')).toContain('request.Content.Headers.ContentType = null;');
  });

  it('broken headers render without headers; an unknown target renders curl', () => {
    expect(generateCodeSnippet(request({ headers: 'nope' }), 'curl')).toBe('curl -X POST "https://api.example.com/x"');
    expect(generateCodeSnippet(request(), 'cobol')).toBe(generateCodeSnippet(request(), 'curl'));
    expect(generateCodeSnippet(request(), 'constructor')).toBe(generateCodeSnippet(request(), 'curl'));
  });

  it('go imports strings only with a body', () => {
    expect(generateCodeSnippet(request(), 'go')).not.toContain('"strings"');
    expect(generateCodeSnippet(request({ body: 'x' }), 'go')).toContain('strings.NewReader(`x`)');
  });
});

describe('resolving variables', () => {
  it('replaces inside parsed header and auth values, so a quote stays data', () => {
    const vars = { tok: 'a"b', host: 'h.example', empty: '', 'dotted.name-1': 'D' };
    const r = resolveRequestVariables(
      request({
        url: 'https://{{host}}/{{missing}}/{{empty}}/{{dotted.name-1}}',
        headers: '{"X-T":"{{tok}}","X-U":"{{constructor}}"}',
        auth: '{"type":"bearer","token":"{{tok}}"}',
        body: '{{$nope}} {{tok}}',
      }),
      vars,
    );
    expect(r.url).toBe('https://h.example/{{missing}}//D');
    expect(JSON.parse(r.headers!)).toEqual({ 'X-T': 'a"b', 'X-U': '{{constructor}}' });
    expect(JSON.parse(r.auth!)).toEqual({ type: 'bearer', token: 'a"b' });
    expect(r.body).toBe('{{$nope}} a"b');
    const code = generateCodeSnippet(r, 'curl');
    expect(code).toContain('-H "X-T: a\\"b"');
    expect(code).toContain('-H "Authorization: Bearer a\\"b"');
  });

  it('replaces generated values and leaves broken JSON texts as they are', () => {
    const r = resolveRequestVariables(request({ url: 'https://x/{{$randomUUID}}', headers: '{broken {{a}}' }), { a: '1' });
    expect(r.url).toMatch(/^https:\/\/x\/[0-9a-f-]{36}$/);
    expect(r.headers).toBe('{broken {{a}}');
  });
});

describe('code dialog helpers', () => {
  it.each([
    ['', 11],
    ['   ', 11],
    ['php', 2],
    ['HTTPCLIENT', 2],
    ['mobile', 2],
    ['node', 1],
    ['zzz', 0],
  ])('filter %j lists %d targets', (filter, count) => {
    expect(filterTargets(filter)).toHaveLength(count);
  });

  it.each([
    ['', '1 lines • 0 bytes'],
    ['a\nb\n', '3 lines • 4 bytes'],
    ['é€', '1 lines • 5 bytes'],
  ])('stats of %j', (code, text) => {
    expect(codeStats(code)).toBe(text);
  });
});
