// Pasted curl commands against the real curl: each command runs in bash with curl against a
// loopback site, and the same text pasted into the URL field (or imported) is sent through the
// real engine as Send sends it. What arrives must be the same request.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { SavedRequest } from '../src/api/types';
import { curlTabFields, importCurlIntoNewTab } from '../src/dialogs/importFlow';
import { parseCurl } from '../src/formats/curl';
import { buildExecutionRequest } from '../src/send/pipeline';
import { newRequestTemplate } from '../src/stores/TabStore';
import { pastedCurlNotes, urlChange } from '../src/views/request/editorLogic';
import { type Arrived, essence, startEngine, startRecorder } from './loopback';

vi.setConfig({ testTimeout: 60_000 });

let engine: Awaited<ReturnType<typeof startEngine>>;
let site: Awaited<ReturnType<typeof startRecorder>>;
const work = mkdtempSync(join(tmpdir(), 'ombrix-curl-'));
const upload = join(work, 'note.txt');
const curlDefaults: Record<string, string> = {};
const engineDefaults: Record<string, string> = {};

function runCurl(command: string): Promise<void> {
  // The command as a user would run it, only told to be quiet and to keep the answer.
  const script = command.replace(/^curl /, 'curl -sS -o /dev/null ');
  return new Promise((done, fail) =>
    execFile('bash', ['-c', script], { cwd: work, timeout: 30_000 }, (err, _out, stderr) => (err ? fail(new Error(`${command}\n${stderr}`)) : done())),
  );
}

/** The tab a pasted command leaves: the editor's paste, or the import dialog's fields. */
function pasted(command: string, via: 'paste' | 'import'): SavedRequest {
  const tab = newRequestTemplate();
  if (via === 'paste') {
    for (const [field, value] of urlChange(command, tab.method)) tab[field] = value;
  } else {
    for (const [field, value] of curlTabFields(parseCurl(command)!)) tab[field] = value;
  }
  return tab;
}

async function sendLikeSend(tab: SavedRequest): Promise<Arrived> {
  const response = await engine.execute(buildExecutionRequest(tab, '', {}, {}));
  expect(response.status_code).toBe(200);
  return site.take();
}

beforeAll(async () => {
  [engine, site] = await Promise.all([startEngine(), startRecorder()]);
  writeFileSync(upload, 'file content\n');
  // What each client sends on its own for a bare request; the comparison leaves those out.
  await runCurl(`curl http://${site.host}/`);
  Object.assign(curlDefaults, site.take().headers);
  Object.assign(engineDefaults, (await sendLikeSend({ ...newRequestTemplate(), url: `http://${site.host}/`, headers: '{}' })).headers);
}, 30_000);

afterAll(async () => {
  await Promise.all([engine?.stop(), site?.close()]);
  rmSync(work, { recursive: true, force: true });
});

// {H} is the site's address. Quoting is bash's, as in a terminal.
const commands: [label: string, command: string][] = [
  ['address without a scheme', `curl {H}/plain?x=1`],
  ['repeated -d joined with &', `curl -d a=1 -d 'b=two words' {H}/form`],
  ['-d, --data-raw and --data-binary together', `curl http://{H}/mix --data-raw 'x=1' --data-binary 'y=2' -d z=3`],
  ['--data-urlencode, name=value and =value', `curl --data-urlencode 'q=a b&c=d/é' --data-urlencode '=only value' -d keep=1 http://{H}/enc`],
  ['a JSON -d without a content type is still a form post', `curl -d '{"a":1}' http://{H}/json-as-form`],
  ['a JSON -d with its content type', `curl -X PUT http://{H}/json -H 'Content-Type: application/json' -d '{"a":[1,2]}'`],
  ['--json sets the body and both JSON headers', `curl --json '{"name":"Ada"}' http://{H}/json2`],
  ['-F text fields, one quoted with ;', `curl -F name=Ada -F 'note="a;b"' http://{H}/multi`],
  ['-F with a file', `curl -F 'doc=@note.txt' -F kind=text http://{H}/upload`],
  ['-G puts the data in the query', `curl -G -d page=3 --data-urlencode 'q=a b&c' 'http://{H}/search?src=url'`],
  ['--url-query', `curl --url-query 'term=x y' http://{H}/uq`],
  ['-b and --cookie', `curl -b 'sid=1; theme=dark' --cookie lang=en http://{H}/cookies`],
  ["'it'\\''s' quoting", `curl -X POST 'http://{H}/quote' -H 'X-Note: it'\\''s' --data-raw 'it'\\''s "here"'`],
  ["$'...' quoting", `curl http://{H}/ansi -H $'X-Tab: a\\tb' --data-raw $'line1\\nline2 \\'q\\''`],
  ['basic auth', `curl -u 'ada:p@ss:w' http://{H}/basic`],
  ['bearer header', `curl -H 'Authorization: Bearer tok-123' http://{H}/bearer`],
  ['clustered switches, -X attached, agent and referer', `curl -sSLk -XPATCH -A 'agent/1.0' -e http://ref.example/ http://{H}/patch -d v=1`],
  ['--url and options with values before it', `curl --max-time 20 -o /dev/null -w '%{http_code}' --url http://{H}/viaurl -H 'X-A: 1'`],
  ['-I sends HEAD', `curl -I http://{H}/head`],
  ['a header taken away and an empty one', `curl -H 'Accept:' -H 'X-Empty;' http://{H}/hdr`],
  ['continuation lines', `curl -X DELETE \\\n  'http://{H}/items/7' \\\n  -H 'X-Reason: gone'`],
  [
    'a browser copy of a multipart post',
    `curl 'http://{H}/wp' -H 'content-type: multipart/form-data; boundary=----B7' --data-raw $'------B7\\r\\nContent-Disposition: form-data; name="a"\\r\\n\\r\\n1\\r\\n------B7--\\r\\n' --compressed`,
  ],
  ['OPTIONS with a bare address and no path', `curl -X OPTIONS {H} -H 'Access-Control-Request-Method: POST'`],
  ['a pipe after the command', `curl {H}/piped -H 'X-A: 1' | cat`],
  ['-u with an empty user name', `curl -u ':pass:word' http://{H}/nouser`],
  ['a header given twice', `curl -H 'X-Dup: one' -H 'x-dup: two' http://{H}/dup`],
  ['--range and -r', `curl --range 600- http://{H}/range1`],
  ['-r with a closed range', `curl -r 0-99 http://{H}/range2`],
  ['--range with a lone number is open from there', `curl --range 600 http://{H}/range3`],
  ['-r with leading zeros and no dash', `curl -r 007 http://{H}/range4`],
  ['-r with the last bytes only', `curl -r -500 http://{H}/range5`],
  ['-r with two ranges', `curl -r 1-2,5-6 http://{H}/range6`],
  ['-H Cookie given twice', `curl -H 'Cookie: a=1' -H 'cookie: b=2' http://{H}/cookie-lines`],
  ['-b given twice', `curl -b a=1 -b 'b=2; c=3' http://{H}/cookie-b`],
  ['-b beside a written Cookie header', `curl -H 'Cookie: h=1' -b a=1 http://{H}/cookie-both`],
  ['-u with --digest sends no password before the challenge', `curl -u ada:pw --digest http://{H}/digest`],
  ['-u with --anyauth', `curl -u ada:pw --anyauth http://{H}/any`],
  ['--digest taken back with --no-digest', `curl -u ada:pw --digest --no-digest http://{H}/nodigest`],
];

// A browser's "Copy as cURL (cmd)" on Windows, beside the same command written for bash: cmd
// takes ^ as its escape and joins lines ending in ^, and the program splits its command line
// by the C runtime's rule, where \" is a quote inside a quoted argument.
const cmdCommands: [label: string, cmd: string, bash: string][] = [
  [
    'headers, a JSON body and an escaped query',
    'curl ^"http://{H}/win?q=a^%^20b^&x=1^" ^\n  -H ^"Content-Type: application/json^" ^\n  -H ^"X-Quote: say ^\\^"hi^\\^" ^& go^" ^\n  --data-raw ^"^{^\\^"a^\\^":^[1,2^],^\\^"t^\\^":^\\^"x ^& y ^| z^\\^"^}^" ^\n  --compressed',
    `curl 'http://{H}/win?q=a%20b&x=1' -H 'Content-Type: application/json' -H 'X-Quote: say "hi" & go' --data-raw '{"a":[1,2],"t":"x & y | z"}' --compressed`,
  ],
  [
    'a body over several lines, with Windows line ends',
    'curl ^"http://{H}/lines^" ^\r\n  -X PUT ^\r\n  --data-raw ^"first^\r\n\r\nsecond^"',
    `curl 'http://{H}/lines' -X PUT --data-raw $'first\nsecond'`,
  ],
  [
    'plain quotes, where cmd takes ^ as it is',
    'curl "http://{H}/plain?a=1" ^\n  -H "X-Caret: 1 ^ 2" ^\n  -H "X-Back: a\\b"',
    `curl 'http://{H}/plain?a=1' -H 'X-Caret: 1 ^ 2' -H 'X-Back: a\\b'`,
  ],
];

describe('a command copied for Windows cmd sends what curl sends', () => {
  it.each(cmdCommands)('%s', async (_label, cmdTemplate, bashTemplate) => {
    await runCurl(bashTemplate.replaceAll('{H}', site.host));
    const byCurl = essence(site.take(), curlDefaults);
    const command = cmdTemplate.replaceAll('{H}', site.host);
    expect(parseCurl(command)!.error).toBeUndefined();
    for (const via of ['paste', 'import'] as const) {
      const bySend = essence(await sendLikeSend(pasted(command, via)), engineDefaults);
      expect(bySend, via).toEqual(byCurl);
    }
  });
});

describe('a pasted curl command sends what curl sends', () => {
  it.each(commands)('%s', async (_label, template) => {
    const command = template.replaceAll('{H}', site.host);
    await runCurl(command);
    const byCurl = essence(site.take(), curlDefaults);
    for (const via of ['paste', 'import'] as const) {
      const tab = pasted(command, via);
      expect(tab.url, via).not.toBe('');
      const bySend = essence(await sendLikeSend(tab), engineDefaults);
      expect(bySend, via).toEqual(byCurl);
    }
  });
});

describe('what a command asks for that cannot be read here', () => {
  it.each([
    ['-d @file', `curl -d @note.txt http://{H}/p`, 'note.txt'],
    ['--data-binary @file beside text', `curl --data-binary @note.txt -d a=1 http://{H}/p`, 'note.txt'],
    ['--data-urlencode name@file', `curl --data-urlencode 'v@note.txt' http://{H}/p`, 'note.txt'],
    ['-b with a cookie file', `curl -b cookies.txt http://{H}/p`, 'cookies.txt'],
    ['-F with a file', `curl -F 'doc=@dir/note.txt' http://{H}/p`, 'dir/note.txt'],
  ])('%s is named in the message and never sent as text', async (_label, template, file) => {
    const command = template.replaceAll('{H}', site.host);
    const parsed = parseCurl(command)!;
    expect(parsed.notes.join('\n')).toContain(`"${file}"`);
    expect(pastedCurlNotes(command)).toEqual(parsed.notes);
    const arrived = await sendLikeSend(pasted(command, 'paste'));
    expect(arrived.body.toString()).not.toContain('@');
    expect(arrived.headers.cookie ?? '').not.toContain('cookies.txt');
  });

  it('a command that reads nothing has no message', () => {
    expect(parseCurl(`curl -d a=1 -b a=b -F x=1 http://h.test`)!.notes).toEqual([]);
    expect(pastedCurlNotes('https://h.test')).toEqual([]);
  });
});

describe('what a command does that a request here cannot', () => {
  it.each([
    ['a header given twice', `curl -H 'X-Dup: one' -H 'X-Dup: two' http://h.test`, ['"X-Dup" is given 2 times', 'joined with ", "']],
    ['cookies given twice', `curl -H 'Cookie: a=1' -H 'cookie: b=2' -H 'cookie: c=3' http://h.test`, ['"Cookie" is given 3 times', '"; "']],
    ['a body with -X GET', `curl -X GET http://h.test -d a=1 -d b=2`, ['body with GET', 'without its body']],
    ['a body with -X HEAD', `curl -X HEAD http://h.test --data-raw x`, ['body with HEAD']],
    ['-u with --digest', `curl -u ada:pw --digest http://h.test`, ['--digest authentication', 'without the user name and password']],
    ['-u with --ntlm', `curl --ntlm -u ada:pw http://h.test`, ['--ntlm authentication']],
    ['-u with --negotiate', `curl --negotiate -u : http://h.test`, ['--negotiate authentication']],
    ['-u with --anyauth', `curl -u ada:pw --anyauth http://h.test`, ['--anyauth authentication']],
  ])('%s is said in the notes', (_label, command, words) => {
    const notes = parseCurl(command)!.notes.join('\n');
    for (const w of words) expect(notes).toContain(w);
  });

  it.each([
    ['--digest', `curl -u ada:pw --digest http://h.test`, 'none'],
    ['--ntlm before -u', `curl --ntlm -u ada:pw http://h.test`, 'none'],
    ['--digest then --no-digest', `curl -u ada:pw --digest --no-digest http://h.test`, 'basic'],
    ['-u alone', `curl -u ada:pw http://h.test`, 'basic'],
  ])('the credentials of %s are kept only for Basic', (_label, command, type) => {
    const { auth, notes } = parseCurl(command)!;
    expect(auth.type).toBe(type);
    expect(auth.password).toBe(type === 'basic' ? 'pw' : '');
    expect(notes.length).toBe(type === 'basic' ? 0 : 1);
  });

  it('a header given once, -G and a plain POST have no note', () => {
    for (const c of [`curl -H 'X-A: 1' -H 'X-B: 1' http://h.test`, `curl -G -d a=1 http://h.test`, `curl -X POST -d a=1 http://h.test`])
      expect(parseCurl(c)!.notes).toEqual([]);
  });

  it.each([
    ['a single quote', `curl http://h.test -H 'X-A: 1`, 'single quote', 'line 1, column 23'],
    ['a double quote on the second line', `curl http://h.test \\\n  -d "{\\"a\\": 1}`, 'double quote', 'line 2, column 6'],
    ['an ANSI-C quote', `curl http://h.test -H $'X: a`, 'single quote', 'column 24'],
  ])('an unclosed quote (%s) is an error that says where, and a paste keeps the request', (_label, command, quote, where) => {
    const parsed = parseCurl(command)!;
    expect(parsed.error).toContain(quote);
    expect(parsed.error).toContain(where);
    expect(pastedCurlNotes(command)).toEqual([parsed.error]);
    // The paste writes only the URL field's text: method, headers, body and auth stay.
    expect(urlChange(command, 'POST')).toEqual([['url', command]]);
    expect(() => importCurlIntoNewTab(command)).toThrow(parsed.error);
  });
});

describe('a URL as typed in the URL field is sent as curl sends it', () => {
  // The curl command is the one a user would type: blanks are the shell's, and curl itself
  // takes no scheme-relative address, so that one is given as http:.
  it.each([
    ['blanks around it', '  http://{H}/u1?a=1  ', `curl   http://{H}/u1?a=1  `, {}],
    ['no scheme, an address and a port', '{H}/u3?b=2', `curl '{H}/u3?b=2'`, {}],
    ['no scheme, a host name and a port', 'localhost:{P}/u4', `curl 'localhost:{P}/u4'`, {}],
    ['scheme-relative', '//{H}/u5', `curl 'http://{H}/u5'`, {}],
    ['a variable that holds a host without a scheme', '{{base}}/u6', `curl '{H}/u6'`, { base: '{H}' }],
  ])('%s', async (_label, typed, command, vars: Record<string, string>) => {
    const fill = (s: string) => s.replaceAll('{H}', site.host).replaceAll('{P}', site.host.split(':')[1]);
    const url = fill(typed);
    const variables = Object.fromEntries(Object.entries(vars).map(([k, v]) => [k, fill(v)]));
    await runCurl(fill(command));
    const byCurl = essence(site.take(), curlDefaults);
    const tab = { ...newRequestTemplate(), url, headers: '{}' };
    const response = await engine.execute(buildExecutionRequest(tab, '', {}, variables));
    expect(response.status_code, response.body).toBe(200);
    expect(essence(site.take(), engineDefaults)).toEqual(byCurl);
    // What is stored stays as typed.
    expect(tab.url).toBe(url);
  });
});
