// Reads a pasted curl command the way a POSIX shell splits it and curl then reads it, so the
// request that Send makes from it is the one curl would have made.

export interface ParsedCurl {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string;
  bodyType: 'none' | 'json' | 'raw' | 'form-data';
  auth: { type: 'none' | 'bearer' | 'basic'; token: string; username: string; password: string };
  /** What the command asks for that cannot be done here, such as files to read. */
  notes: string[];
  /** Set when the command cannot be read, such as a quote left open; the fields are then empty. */
  error?: string;
}

const BLANK = /\s/;
const COMMAND_END = /\n[ \t\r]*(\n|#|curl\s|$)/y;
const commandEndsAt = (text: string, i: number) => {
  COMMAND_END.lastIndex = i;
  return COMMAND_END.test(text);
};

/**
 * Shell word splitting: quotes join with what touches them, a backslash outside quotes takes
 * the next character, a backslash before a line end continues the line. `lenient` also takes
 * \' inside single quotes as a quote, for commands written that way by hand.
 */
interface Split {
  words: string[];
  closed: boolean;
  /** Where the quote that was never closed opens. */
  openAt?: number;
}

function splitWords(text: string, lenient: boolean): Split {
  const words: string[] = [];
  let word = '';
  let inWord = false;
  let i = 0;
  const end = () => {
    if (inWord) words.push(word);
    word = '';
    inWord = false;
  };
  while (i < text.length) {
    const c = text[i];
    if (c === '\\') {
      const n = text[i + 1];
      if (n === '\n') i += 2;
      else if (n === '\r' && text[i + 2] === '\n') i += 3;
      else if (n === undefined) i++;
      else {
        word += n;
        inWord = true;
        i += 2;
      }
    } else if (c === '\n' && commandEndsAt(text, i)) {
      // A line end before a blank line, a comment or another command ends this command;
      // other line ends are read as blanks, for commands pasted without continuations.
      end();
      return { words, closed: true };
    } else if (BLANK.test(c)) {
      end();
      i++;
    } else if (!inWord && '|;&<>#'.includes(c)) {
      // A pipe, a list, a redirection or a comment ends the command's words.
      return { words, closed: true };
    } else if (c === "'") {
      inWord = true;
      let j = i + 1;
      for (;;) {
        if (j >= text.length) return { words, closed: false, openAt: i };
        if (lenient && text[j] === '\\' && text[j + 1] === "'") {
          word += "'";
          j += 2;
        } else if (text[j] === "'") break;
        else word += text[j++];
      }
      i = j + 1;
    } else if (c === '$' && text[i + 1] === "'") {
      inWord = true;
      const r = ansiC(text, i + 2);
      if (!r) return { words, closed: false, openAt: i + 1 };
      word += r.text;
      i = r.next;
    } else if (c === '"') {
      inWord = true;
      let j = i + 1;
      for (;;) {
        if (j >= text.length) return { words, closed: false, openAt: i };
        const d = text[j];
        if (d === '"') break;
        if (d === '\\' && j + 1 < text.length) {
          const n = text[j + 1];
          if (n === '\n') j += 2;
          else if (n === '"' || n === '\\' || n === '$' || n === '`') {
            word += n;
            j += 2;
          } else word += text[j++];
        } else word += text[j++];
      }
      i = j + 1;
    } else {
      word += c;
      inWord = true;
      i++;
    }
  }
  end();
  return { words, closed: true };
}

const SIMPLE_ESCAPES: Record<string, string> = {
  n: '\n',
  t: '\t',
  r: '\r',
  a: '\x07',
  b: '\b',
  e: '\x1b',
  E: '\x1b',
  f: '\f',
  v: '\v',
  '\\': '\\',
  "'": "'",
  '"': '"',
  '?': '?',
};

/** The inside of $'...' from `from`, up to its closing quote. */
function ansiC(text: string, from: number): { text: string; next: number } | undefined {
  let out = '';
  let j = from;
  const bytes: number[] = [];
  const flush = () => {
    if (bytes.length) out += new TextDecoder().decode(new Uint8Array(bytes.splice(0)));
  };
  while (j < text.length) {
    const c = text[j];
    if (c === "'") {
      flush();
      return { text: out, next: j + 1 };
    }
    if (c !== '\\' || j + 1 >= text.length) {
      flush();
      out += c;
      j++;
      continue;
    }
    const n = text[j + 1];
    let m: RegExpMatchArray | null;
    if ((m = /^x([0-9A-Fa-f]{1,2})/.exec(text.slice(j + 1, j + 4)))) {
      bytes.push(parseInt(m[1], 16));
      j += 1 + m[0].length;
    } else if ((m = /^[0-7]{1,3}/.exec(text.slice(j + 1, j + 4)))) {
      bytes.push(parseInt(m[0], 8) & 0xff);
      j += 1 + m[0].length;
    } else if ((m = /^(u[0-9A-Fa-f]{1,4}|U[0-9A-Fa-f]{1,8})/.exec(text.slice(j + 1, j + 10)))) {
      flush();
      out += String.fromCodePoint(Math.min(parseInt(m[0].slice(1), 16), 0x10ffff));
      j += 1 + m[0].length;
    } else {
      flush();
      out += SIMPLE_ESCAPES[n] ?? `\\${n}`;
      j += 2;
    }
  }
  return undefined;
}

/**
 * A command written for Windows cmd, as a browser's "Copy as cURL (cmd)" writes it: values in
 * ^"...^" and a ^ at each line end.
 */
const isCmdForm = (text: string) => /^curl\s+\^"/.test(text) || /\^\r?\n/.test(text);

/**
 * What cmd hands the program: outside cmd's own quotes a ^ takes the next character as it is
 * (a ^ at a line end joins the next line and takes its first character, so ^ and an empty
 * line give a line feed), and a line end or an unescaped & | < > ends the command.
 */
function cmdLine(text: string): string {
  const t = text.replace(/\r\n/g, '\n');
  let out = '';
  let quoted = false;
  for (let i = 0; i < t.length; i++) {
    const c = t[i];
    if (quoted) {
      if (c === '\n') break;
      if (c === '"') quoted = false;
      out += c;
    } else if (c === '^') {
      if (t[i + 1] === '\n') i++;
      if (i + 1 < t.length) out += t[++i];
    } else if (c === '\n' || '&|<>'.includes(c)) break;
    else {
      if (c === '"') quoted = true;
      out += c;
    }
  }
  return out;
}

/**
 * The program's arguments as the C runtime splits a Windows command line: blanks outside
 * quotes separate, a quote toggles, backslashes count only before a quote (2n give n and a
 * quote that toggles, 2n+1 give n and a literal quote), and "" inside quotes is one quote.
 */
function windowsWords(line: string): string[] {
  const words: string[] = [];
  let word = '';
  let inWord = false;
  let quoted = false;
  for (let i = 0; i < line.length;) {
    const c = line[i];
    if (!quoted && (c === ' ' || c === '\t')) {
      if (inWord) words.push(word);
      word = '';
      inWord = false;
      i++;
      continue;
    }
    inWord = true;
    if (c === '\\') {
      let j = i;
      while (line[j] === '\\') j++;
      const n = j - i;
      if (line[j] === '"') {
        word += '\\'.repeat(n >> 1);
        if (n % 2 === 1) {
          word += '"';
          j++;
        }
      } else word += '\\'.repeat(n);
      i = j;
    } else if (c === '"') {
      if (quoted && line[i + 1] === '"') {
        word += '"';
        i += 2;
      } else {
        quoted = !quoted;
        i++;
      }
    } else {
      word += c;
      i++;
    }
  }
  if (inWord) words.push(word);
  return words;
}

/** The command's words, or where a quote is left open. */
function tokenize(text: string): { words: string[] } | { error: string } {
  if (isCmdForm(text)) return { words: windowsWords(cmdLine(text)) };
  const strict = splitWords(text, false);
  if (strict.closed) return strict;
  const lenient = splitWords(text, true);
  if (lenient.closed) return lenient;
  const at = strict.openAt ?? 0;
  const before = text.slice(0, at);
  const line = before.split('\n').length;
  const column = at - before.lastIndexOf('\n');
  const quote = text[at] === '"' ? 'double' : 'single';
  return {
    error: `The command has a ${quote} quote that is never closed: it opens at line ${line}, column ${column} (${JSON.stringify(text.slice(at, at + 20))}).`,
  };
}

// Options of curl that take a value; every other option is a switch.
const SHORT_WITH_VALUE = new Set('AbcCdDeEFHKmoPQrtTuUwxXyYz'.split(''));
const LONG_WITH_VALUE = new Set(
  (
    'abstract-unix-socket alt-svc aws-sigv4 cacert capath cert cert-type ciphers config connect-timeout connect-to continue-at cookie cookie-jar ' +
    'create-file-mode crlfile curves data data-ascii data-binary data-raw data-urlencode delegation dns-interface dns-ipv4-addr dns-ipv6-addr ' +
    'dns-servers doh-url dump-header egd-file engine etag-compare etag-save expect100-timeout form form-string ftp-account ftp-alternative-to-user ' +
    'ftp-method ftp-port ftp-ssl-ccc-mode happy-eyeballs-timeout-ms header hostpubmd5 hostpubsha256 hsts interface json keepalive-time key key-type ' +
    'krb libcurl limit-rate local-port login-options mail-auth mail-from mail-rcpt max-filesize max-redirs max-time netrc-file noproxy oauth2-bearer ' +
    'output output-dir parallel-max pass pinnedpubkey preproxy proto proto-default proto-redir proxy proxy-cacert proxy-capath proxy-cert ' +
    'proxy-cert-type proxy-ciphers proxy-crlfile proxy-header proxy-key proxy-key-type proxy-pass proxy-pinnedpubkey proxy-service-name ' +
    'proxy-tls13-ciphers proxy-tlsauthtype proxy-tlspassword proxy-tlsuser proxy-user proxy1.0 pubkey quote random-file range rate referer request ' +
    'request-target resolve retry retry-delay retry-max-time sasl-authzid service-name socks4 socks4a socks5 socks5-gssapi-service socks5-hostname ' +
    'speed-limit speed-time stderr telnet-option tftp-blksize time-cond tls-max tls13-ciphers tlsauthtype tlspassword tlsuser trace trace-ascii ' +
    'unix-socket upload-file url url-query user user-agent variable write-out trace-config ip-tos vlan-priority ssl-sessions upload-flags sigalgs ' +
    'haproxy-clientip knownhosts ech'
  ).split(' '),
);
const SHORT_NAMES: Record<string, string> = {
  A: 'user-agent',
  b: 'cookie',
  d: 'data',
  e: 'referer',
  F: 'form',
  G: 'get',
  H: 'header',
  I: 'head',
  r: 'range',
  T: 'upload-file',
  u: 'user',
  X: 'request',
};

/** One option of the command with its value, in the long name; `url` for a bare argument. */
interface Option {
  name: string;
  value: string;
}

function readOptions(tokens: string[]): Option[] {
  const out: Option[] = [];
  let bare = false;
  for (let i = 1; i < tokens.length; i++) {
    const t = tokens[i];
    if (bare || !t.startsWith('-') || t === '-') {
      out.push({ name: 'url', value: t });
    } else if (t === '--') {
      bare = true;
    } else if (t === '--next' || t === '-:') {
      // What follows belongs to a further request.
      break;
    } else if (t.startsWith('--')) {
      // --expand-NAME is NAME with curl's own variables expanded in its value.
      const name = t.startsWith('--expand-') && LONG_WITH_VALUE.has(t.slice(9)) ? t.slice(9) : t.slice(2);
      if (LONG_WITH_VALUE.has(name)) {
        if (i + 1 < tokens.length) out.push({ name, value: tokens[++i] });
      } else out.push({ name, value: '' });
    } else {
      // A cluster of short switches; a letter that takes a value takes the rest or the next word.
      for (let k = 1; k < t.length; k++) {
        const letter = t[k];
        const name = SHORT_NAMES[letter] ?? `-${letter}`;
        if (SHORT_WITH_VALUE.has(letter)) {
          const rest = t.slice(k + 1);
          if (rest !== '') out.push({ name, value: rest });
          else if (i + 1 < tokens.length) out.push({ name, value: tokens[++i] });
          break;
        }
        out.push({ name, value: '' });
      }
    }
  }
  return out;
}

/** curl's encoding of --data-urlencode: unreserved characters kept, blanks as "+". */
export function curlUrlEncode(s: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(s)) {
    const ch = String.fromCharCode(byte);
    if (/[A-Za-z0-9._~-]/.test(ch)) out += ch;
    else if (ch === ' ') out += '+';
    else out += `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

/** How a note names the file a command reads; "-" is the standard input. */
const fileName = (name: string) => (name === '-' ? 'The standard input' : `The file "${name}"`);

/** The value of a --data-urlencode or --url-query argument, or nothing when it names a file. */
function urlEncodedPiece(arg: string, notes: string[], option: string): string | undefined {
  const eq = arg.indexOf('=');
  const at = arg.indexOf('@');
  if (at >= 0 && (eq < 0 || at < eq)) {
    notes.push(`${fileName(arg.slice(at + 1))} given to ${option} could not be read here; its content is not in the request.`);
    return undefined;
  }
  if (eq < 0) return curlUrlEncode(arg);
  if (eq === 0) return curlUrlEncode(arg.slice(1));
  return `${arg.slice(0, eq)}=${curlUrlEncode(arg.slice(eq + 1))}`;
}

interface FormItem {
  key: string;
  value: string;
  enabled: true;
  type: 'text' | 'file';
  filename?: string;
}

/** A -F argument: name=value, name=@file or name=<file, with ;type= and ;filename= after it. */
function formItem(arg: string, literal: boolean, notes: string[]): FormItem | undefined {
  const eq = arg.indexOf('=');
  if (eq < 1) return undefined;
  const key = arg.slice(0, eq);
  let rest = arg.slice(eq + 1);
  if (literal) return { key, value: rest, enabled: true, type: 'text' };
  const kind = rest.startsWith('@') ? 'file' : rest.startsWith('<') ? 'content' : 'text';
  if (kind !== 'text') rest = rest.slice(1);
  let value: string;
  let params = '';
  if (rest.startsWith('"')) {
    // A quoted value may hold ";"; inside it \" and \\ stand for the character.
    let j = 1;
    value = '';
    while (j < rest.length && rest[j] !== '"') {
      if (rest[j] === '\\' && j + 1 < rest.length) j++;
      value += rest[j++];
    }
    params = rest.slice(j + 1);
  } else {
    const semi = rest.indexOf(';');
    value = semi < 0 ? rest : rest.slice(0, semi);
    params = semi < 0 ? '' : rest.slice(semi);
  }
  if (kind === 'text') return { key, value, enabled: true, type: 'text' };
  const named = /;\s*filename=("?)([^";]*)\1/.exec(params);
  if (kind === 'content') {
    notes.push(`The file "${value}" for the form field "${key}" could not be read here; the field is empty.`);
    return { key, value: '', enabled: true, type: 'text' };
  }
  const filename = named ? named[2] : (value.split(/[\\/]/).pop() ?? value);
  notes.push(`The file "${value}" for the form field "${key}" could not be read here; choose it in the Body tab before sending.`);
  return { key, value: '', enabled: true, type: 'file', filename };
}

const hasScheme = (s: string) => /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(s) || s.startsWith('{{');

const hasHeader = (headers: Record<string, string>, name: string) => Object.keys(headers).some((k) => k.toLowerCase() === name.toLowerCase());

/** Reads a pasted curl command; nothing when it does not begin with "curl". */
export function parseCurl(input: string): ParsedCurl | undefined {
  const text = (input ?? '').trim();
  if (!text.startsWith('curl')) return undefined;
  // Header names are data: a name like __proto__ must not reach the map's prototype.
  const headers = Object.create(null) as Record<string, string>;
  const out: ParsedCurl = {
    method: 'GET',
    url: '',
    headers,
    body: '',
    bodyType: 'none',
    auth: { type: 'none', token: '', username: '', password: '' },
    notes: [],
  };
  const words = tokenize(text);
  if ('error' in words) return { ...out, error: words.error };
  let method = '';
  let head = false;
  let get = false;
  let json = false;
  let hasData = false;
  let data = '';
  const queries: string[] = [];
  const form: FormItem[] = [];
  const cookies: string[] = [];
  // The map's key for each name in lower case, so that a long command is read in linear time.
  const keyOf = new Map<string, string>();
  const dropHeader = (name: string) => {
    const k = keyOf.get(name.toLowerCase());
    if (k !== undefined) delete headers[k];
    keyOf.delete(name.toLowerCase());
  };
  const setHeader = (name: string, value: string) => {
    const k = keyOf.get(name.toLowerCase());
    if (k !== undefined && k !== name) delete headers[k];
    keyOf.set(name.toLowerCase(), name);
    headers[name] = value;
  };
  // Names given more than once with -H: curl sends each line, a request here holds one value.
  const repeated = new Map<string, { name: string; count: number }>();
  const addHeader = (name: string, value: string) => {
    const k = keyOf.get(name.toLowerCase());
    if (k === undefined) return setHeader(name, value);
    const r = repeated.get(name.toLowerCase()) ?? { name: k, count: 1 };
    r.count++;
    repeated.set(name.toLowerCase(), r);
    headers[k] = `${headers[k]}${name.toLowerCase() === 'cookie' ? '; ' : ', '}${value}`;
  };
  let explicitMethod = false;
  // The schemes --digest, --ntlm, ... add (--no-digest takes one away); with any of them curl
  // waits for the server's challenge and sends no Basic credentials first.
  const challenged = new Set<string>();
  const addData = (piece: string, fromJson: boolean) => {
    if (fromJson) json = true;
    data = hasData && !json ? `${data}&${piece}` : data + piece;
    hasData = true;
  };

  for (const { name, value } of readOptions(words.words)) {
    switch (name) {
      case 'url':
        // An option unknown here may have left its value as a bare word: an address with a
        // scheme wins over words without one.
        if (!out.url || (!hasScheme(out.url) && hasScheme(value))) out.url = value;
        break;
      case 'request':
        method = value.toUpperCase();
        explicitMethod = true;
        break;
      case 'head':
        head = true;
        break;
      case 'get':
        get = true;
        break;
      case 'header': {
        const colon = value.indexOf(':');
        const semi = value.indexOf(';');
        if (semi >= 1 && (colon < 0 || semi < colon) && value.slice(semi + 1).trim() === '') {
          // "Name;" sends the header with no value.
          setHeader(value.slice(0, semi).trim(), '');
          break;
        }
        if (colon < 1) break;
        const hName = value.slice(0, colon).trim();
        const hValue = value.slice(colon + 1).trim();
        if (hValue === '') {
          // "Name:" takes the header away.
          dropHeader(hName);
          repeated.delete(hName.toLowerCase());
          break;
        }
        addHeader(hName, hValue);
        if (hName.toLowerCase() === 'authorization' && hValue.toLowerCase().startsWith('bearer ')) {
          out.auth = { ...out.auth, type: 'bearer', token: hValue.slice(7).trim() };
        }
        break;
      }
      case 'user-agent':
        setHeader('User-Agent', value);
        break;
      case 'referer':
        setHeader('Referer', value.replace(/;auto$/, ''));
        break;
      case 'cookie':
        if (value.includes('=')) cookies.push(value);
        else out.notes.push(`The cookie file "${value}" could not be read here; its cookies are not sent.`);
        break;
      case 'data':
      case 'data-ascii':
      case 'data-binary':
      case 'json':
        if (value.startsWith('@')) {
          out.notes.push(`${fileName(value.slice(1))} given to --${name} could not be read here; its content is not in the body.`);
          hasData = true;
          if (name === 'json') json = true;
        } else addData(value, name === 'json');
        break;
      case 'data-raw':
        addData(value, false);
        break;
      case 'data-urlencode': {
        const piece = urlEncodedPiece(value, out.notes, '--data-urlencode');
        if (piece !== undefined) addData(piece, false);
        else hasData = true;
        break;
      }
      case 'url-query': {
        const piece = value.startsWith('+') ? value.slice(1) : urlEncodedPiece(value, out.notes, '--url-query');
        if (piece !== undefined) queries.push(piece);
        break;
      }
      case 'form':
      case 'form-string': {
        const item = formItem(value, name === 'form-string', out.notes);
        if (item) form.push(item);
        break;
      }
      case 'user': {
        // A colon first means an empty user name, as curl reads it.
        const colon = value.indexOf(':');
        out.auth =
          colon >= 0
            ? { ...out.auth, type: 'basic', username: value.slice(0, colon), password: value.slice(colon + 1) }
            : { ...out.auth, type: 'basic', username: value, password: '' };
        break;
      }
      case 'range':
        // curl reads a lone number as an open range from there ("600" is "600-").
        setHeader('Range', `bytes=${/^\d/.test(value) && !value.includes('-') ? `${BigInt(/^\d+/.exec(value)![0])}-` : value}`);
        break;
      case 'digest':
      case 'ntlm':
      case 'ntlm-wb':
      case 'negotiate':
      case 'anyauth':
        challenged.add(name);
        break;
      case 'no-digest':
      case 'no-ntlm':
      case 'no-ntlm-wb':
      case 'no-negotiate':
        challenged.delete(name.slice(3));
        break;
      case 'oauth2-bearer':
        out.auth = { ...out.auth, type: 'bearer', token: value };
        break;
      case 'upload-file':
        out.notes.push(`${fileName(value)} given to --upload-file could not be read here; its content is not in the body.`);
        if (!method) method = 'PUT';
        break;
      default:
        break;
    }
  }

  if (out.auth.type === 'basic' && challenged.size > 0) {
    const asked = [...challenged].map((n) => `--${n}`).join(', ');
    out.notes.push(
      `The command asks for ${asked} authentication, which answers the server's challenge: that is not done here, so the request is sent without the user name and password (curl sends none before the challenge either).`,
    );
    out.auth = { type: 'none', token: '', username: '', password: '' };
  }

  for (const { name: hName, count } of repeated.values()) {
    const joiner = hName.toLowerCase() === 'cookie' ? '"; "' : '", "';
    out.notes.push(
      `The header "${hName}" is given ${count} times: a request here holds one value per header name, so its values are joined with ${joiner} into one header (curl sends ${count} lines).`,
    );
  }

  // curl joins the -b values with ";", and sends none of them beside a written Cookie header.
  if (cookies.length && !keyOf.has('cookie')) setHeader('Cookie', cookies.join(';'));

  // A URL without a scheme is sent over http, as curl does; a variable stays as it is.
  if (out.url && !hasScheme(out.url)) out.url = `http://${out.url}`;

  const toQuery = [...(get && hasData && data !== '' ? [data] : []), ...queries];
  if (toQuery.length && out.url) {
    const hash = out.url.indexOf('#');
    const base = hash < 0 ? out.url : out.url.slice(0, hash);
    out.url = `${base}${base.includes('?') ? '&' : '?'}${toQuery.join('&')}`;
  }

  if (form.length) {
    out.body = JSON.stringify(form);
    out.bodyType = 'form-data';
    // The boundary is the engine's to choose; a hand-written multipart type would lose it.
    for (const k of Object.keys(headers))
      if (k.toLowerCase() === 'content-type' && headers[k].toLowerCase().startsWith('multipart/form-data')) delete headers[k];
  } else if (hasData && !get) {
    out.body = data;
    if (json) {
      if (!hasHeader(headers, 'content-type')) headers['Content-Type'] = 'application/json';
      if (!hasHeader(headers, 'accept')) headers.Accept = 'application/json';
    } else if (!hasHeader(headers, 'content-type')) headers['Content-Type'] = 'application/x-www-form-urlencoded';
    if (data === '') out.bodyType = 'none';
    else {
      try {
        JSON.parse(data);
        out.bodyType = 'json';
      } catch {
        out.bodyType = 'raw';
      }
    }
  }

  out.method = method || (head ? 'HEAD' : (hasData && !get) || form.length ? 'POST' : 'GET');
  if (explicitMethod && (out.method === 'GET' || out.method === 'HEAD') && out.body !== '') {
    out.notes.push(`The command sends its body with ${out.method}; a ${out.method} request is sent here without its body.`);
  }
  return out;
}
