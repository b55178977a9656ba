// Client code for a request in 11 languages. Every value is written as a literal of the
// target language that the value itself cannot close, so pasted code never runs a value.
import type { SavedRequest } from '../api/types';
import { resolveDynamicVariables } from '../send/dynamicVariables';
import { asText, isObject, parseJson, type Obj } from './values';

export type CodeTargetId =
  | 'curl'
  | 'javascript'
  | 'nodejs-axios'
  | 'python'
  | 'go'
  | 'dart'
  | 'swift'
  | 'php-curl'
  | 'php-guzzle'
  | 'java'
  | 'csharp';

export interface CodeTarget {
  id: CodeTargetId;
  name: string;
  library: string;
  category: string;
  badge: string;
  /** Tailwind classes of the badge: tinted background and border, text of the same hue. */
  badgeClass: string;
  language: string;
  description: string;
}

export const codeTargets: CodeTarget[] = [
  { id: 'curl', name: 'cURL', library: 'cURL CLI', category: 'Popular', badge: '$_', badgeClass: 'bg-emerald-500/15 border-emerald-500/40 text-emerald-500', language: 'shell', description: 'Universal terminal command for shells and scripts' },
  { id: 'javascript', name: 'JavaScript', library: 'Fetch API', category: 'Popular', badge: 'JS', badgeClass: 'bg-amber-500/15 border-amber-500/40 text-amber-500', language: 'javascript', description: 'Modern standard Fetch API for browsers and Node.js 18+' },
  { id: 'nodejs-axios', name: 'Node.js', library: 'Axios', category: 'Popular', badge: 'AX', badgeClass: 'bg-violet-500/15 border-violet-500/40 text-violet-500', language: 'javascript', description: 'Promise-based HTTP client for browser and Node.js' },
  { id: 'python', name: 'Python', library: 'requests', category: 'Popular', badge: 'PY', badgeClass: 'bg-blue-500/15 border-blue-500/40 text-blue-500', language: 'python', description: 'The standard HTTP library for Python applications' },
  { id: 'go', name: 'Go', library: 'net/http', category: 'Popular', badge: 'GO', badgeClass: 'bg-cyan-500/15 border-cyan-500/40 text-cyan-500', language: 'go', description: 'Standard net/http library for Go services' },
  { id: 'dart', name: 'Dart / Flutter', library: 'package:http', category: 'Mobile & Client', badge: 'DT', badgeClass: 'bg-sky-500/15 border-sky-500/40 text-sky-500', language: 'dart', description: 'Official HTTP client package for Flutter & Dart apps' },
  { id: 'swift', name: 'Swift', library: 'URLSession', category: 'Mobile & Client', badge: 'SW', badgeClass: 'bg-orange-500/15 border-orange-500/40 text-orange-500', language: 'swift', description: 'Native URLSession networking for iOS, macOS, and watchOS' },
  { id: 'php-curl', name: 'PHP', library: 'curl_init()', category: 'Backend & Enterprise', badge: 'PHP', badgeClass: 'bg-indigo-500/15 border-indigo-500/40 text-indigo-500', language: 'php', description: 'Native PHP cURL functions without external dependencies' },
  { id: 'php-guzzle', name: 'PHP', library: 'GuzzleHttp', category: 'Backend & Enterprise', badge: 'GZ', badgeClass: 'bg-indigo-500/15 border-indigo-500/40 text-indigo-400', language: 'php', description: 'Modern PHP HTTP client and framework standard' },
  { id: 'java', name: 'Java', library: 'HttpClient', category: 'Backend & Enterprise', badge: 'JV', badgeClass: 'bg-rose-500/15 border-rose-500/40 text-rose-500', language: 'java', description: 'Modern java.net.http.HttpClient introduced in Java 11+' },
  { id: 'csharp', name: 'C# / .NET', library: 'HttpClient', category: 'Backend & Enterprise', badge: 'C#', badgeClass: 'bg-purple-500/15 border-purple-500/40 text-purple-500', language: 'csharp', description: 'Modern System.Net.Http.HttpClient for .NET Core and .NET 8+' },
];

/** The fields of a request that code is made from. */
export type CodeRequest = Pick<SavedRequest, 'method' | 'url'> & Partial<Pick<SavedRequest, 'headers' | 'body' | 'auth' | 'name'>>;

interface Parts {
  method: string;
  url: string;
  headers: [string, string][];
  body: string;
  hasBody: boolean;
  /** Basic credentials, when basic authentication applies. */
  basic?: { username: string; password: string };
}

function partsOf(request: CodeRequest): Parts {
  const h = parseJson(request.headers ?? '{}');
  const headers: [string, string][] = isObject(h) ? Object.entries(h).map(([k, v]) => [k, asText(v)]) : [];
  const a = parseJson(request.auth ?? '{"type":"none"}');
  const auth: Obj = isObject(a) ? a : { type: 'none' };
  const token = asText(auth.token);
  if (auth.type === 'bearer' && token !== '') {
    const at = headers.findIndex(([k]) => k === 'Authorization');
    if (at >= 0) headers[at] = ['Authorization', `Bearer ${token}`];
    else headers.push(['Authorization', `Bearer ${token}`]);
  }
  const method = asText(request.method);
  const body = asText(request.body);
  const username = asText(auth.username);
  return {
    method,
    url: asText(request.url),
    headers,
    body,
    hasBody: body !== '' && method !== 'GET' && method !== 'HEAD',
    basic: auth.type === 'basic' && username !== '' ? { username, password: asText(auth.password) } : undefined,
  };
}

// ---------------------------------------------------------------------------
// String literals, one family per language

const hex2 = (c: number) => c.toString(16).padStart(2, '0');

/** POSIX shell, inside double quotes: only \, ", $ and ` are special there. */
export const shellQuote = (s: string) => `"${s.replace(/[\\"$`]/g, (c) => `\\${c}`)}"`;

/** A JSON string: a valid string literal of JavaScript, Python, Java and C# too. */
const jsonQuote = (s: string) => JSON.stringify(s);

/** PHP single quotes: \ and ' are the only escapes. */
export const phpQuote = (s: string) => `'${s.replace(/[\\']/g, (c) => `\\${c}`)}'`;

/** How one language writes a quoted string whose escapes follow C's (\\, the quote, \n, \r, \t). */
interface CLikeLiteral {
  quote: string;
  /** Characters that must be escaped with \ besides \ and the quote. */
  alsoEscape?: string;
  /** Other control characters. */
  control: (c: number) => string;
  /** A lone surrogate, which no source file can hold. */
  lone: string;
  /** The byte-order mark, where a compiler would take it for one. */
  bom?: string;
}

function cLikeQuote(s: string, lit: CLikeLiteral): string {
  let out = lit.quote;
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === '\\' || ch === lit.quote || lit.alsoEscape?.includes(ch)) out += `\\${ch}`;
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (c < 0x20 || c === 0x7f) out += lit.control(c);
    else if (c >= 0xd800 && c <= 0xdfff) out += lit.lone;
    else if (c === 0xfeff && lit.bom) out += lit.bom;
    else out += ch;
  }
  return out + lit.quote;
}

/** Dart single quotes: $ would interpolate, so it is escaped with \ and '. */
export const dartQuote = (s: string) =>
  cLikeQuote(s, { quote: "'", alsoEscape: '$', control: (c) => `\\x${hex2(c)}`, lone: '\\u{fffd}' });

/** Go interpreted string literal. */
export const goQuote = (s: string) =>
  cLikeQuote(s, { quote: '"', control: (c) => `\\x${hex2(c)}`, lone: '\\ufffd', bom: '\\ufeff' });

/** Swift string literal: \( would interpolate, so every \ is escaped. */
export const swiftQuote = (s: string) =>
  cLikeQuote(s, { quote: '"', control: (c) => `\\u{${c.toString(16)}}`, lone: '\\u{fffd}' });

/** Text for the inside of a triple-quoted block whose quote character is `q`. */
function tripleQuotedBody(s: string, q: string, extra: string): string {
  let out = '';
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === '\\' || ch === q || extra.includes(ch)) out += `\\${ch}`;
    else if (ch === '\r') out += '\\r';
    else if (ch !== '\n' && ch !== '\t' && (c < 0x20 || c === 0x7f)) out += `\\x${hex2(c)}`;
    else out += ch;
  }
  return out;
}

/** A value as a literal of Python or Dart, from JSON data (strings through the given quoter). */
function dataLiteral(v: unknown, indent: number, level: number, lit: { quote: (s: string) => string; t: string; f: string; nil: string }): string {
  if (v === null || v === undefined) return lit.nil;
  if (typeof v === 'boolean') return v ? lit.t : lit.f;
  if (typeof v === 'number') return Number.isFinite(v) ? JSON.stringify(v) : lit.nil;
  if (typeof v === 'string') return lit.quote(v);
  const pad = ' '.repeat(indent * (level + 1));
  const end = ' '.repeat(indent * level);
  if (Array.isArray(v)) {
    if (v.length === 0) return '[]';
    return `[\n${v.map((x) => pad + dataLiteral(x, indent, level + 1, lit)).join(',\n')}\n${end}]`;
  }
  const entries = Object.entries(v as Obj);
  if (entries.length === 0) return '{}';
  return `{\n${entries.map(([k, x]) => `${pad}${lit.quote(k)}: ${dataLiteral(x, indent, level + 1, lit)}`).join(',\n')}\n${end}}`;
}

const pythonLiteral = { quote: jsonQuote, t: 'True', f: 'False', nil: 'None' };
const dartLiteral = { quote: dartQuote, t: 'true', f: 'false', nil: 'null' };

const parsedJsonBody = (body: string): { ok: true; value: unknown } | { ok: false } => {
  try {
    return { ok: true, value: JSON.parse(body) };
  } catch {
    return { ok: false };
  }
};

// ---------------------------------------------------------------------------
// Targets

const SHELL_WORD = /^[A-Za-z0-9_-]+$/;

function curl(p: Parts): string {
  const method = SHELL_WORD.test(p.method) ? p.method : shellQuote(p.method);
  const lines = [`curl -X ${method} ${shellQuote(p.url)}`];
  if (p.basic) lines.push(`  -u ${shellQuote(`${p.basic.username}:${p.basic.password}`)}`);
  for (const [k, v] of p.headers) if (k !== '') lines.push(`  -H ${shellQuote(`${k}: ${v}`)}`);
  if (p.hasBody) lines.push(`  -d ${shellQuote(p.body)}`);
  return lines.join(' \\\n');
}

const headerObject = (p: Parts) => Object.fromEntries(p.headers.map(([k, v]) => [k, v]));

function javascript(p: Parts): string {
  const options: Obj = { method: p.method, headers: headerObject(p) };
  if (p.hasBody) options.body = p.body;
  return [
    `fetch(${jsonQuote(p.url)}, ${JSON.stringify(options, null, 2)})`,
    '  .then(response => response.json())',
    '  .then(data => console.log(data))',
    '  .catch(error => console.error("Error:", error));',
  ].join('\n');
}

function axios(p: Parts): string {
  const out = ["const axios = require('axios');"];
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    out.push('', `const data = ${parsed.ok ? JSON.stringify(parsed.value, null, 2) : jsonQuote(p.body)};`);
  }
  let config = JSON.stringify({ method: p.method.toLowerCase(), url: p.url, headers: headerObject(p) }, null, 2);
  if (p.hasBody) config = `${config.slice(0, -2)},\n  "data": data\n}`;
  out.push(
    '',
    `const config = ${config};`,
    '',
    'axios.request(config)',
    '  .then((response) => {',
    '    console.log(JSON.stringify(response.data));',
    '  })',
    '  .catch((error) => {',
    '    console.log(error);',
    '  });',
  );
  return out.join('\n');
}

const PYTHON_METHODS = new Set(['get', 'post', 'put', 'patch', 'delete', 'head', 'options']);

function python(p: Parts): string {
  const out = ['import requests', '', `url = ${jsonQuote(p.url)}`, ''];
  out.push(`headers = ${p.headers.length ? dataLiteral(headerObject(p), 2, 0, pythonLiteral) : '{}'}`);
  const lower = p.method.toLowerCase();
  // A method requests has no function for is sent through requests.request.
  const call = PYTHON_METHODS.has(lower) ? `requests.${lower}(url` : `requests.request(${jsonQuote(p.method)}, url`;
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    if (parsed.ok) {
      out.push(`payload = ${dataLiteral(parsed.value, 2, 0, pythonLiteral)}`, '', `response = ${call}, headers=headers, json=payload)`);
    } else {
      out.push(`payload = """${tripleQuotedBody(p.body, '"', '')}"""`, '', `response = ${call}, headers=headers, data=payload)`);
    }
  } else {
    out.push('', `response = ${call}, headers=headers)`);
  }
  out.push('', 'print(response.status_code)', 'print(response.text)');
  return out.join('\n');
}

/** The body as a Go literal: a raw string unless the body holds what a raw string cannot. */
const goBody = (s: string) => (/[`\r\0\ufeff]/.test(s) ? goQuote(s) : `\`${s}\``);

function go(p: Parts): string {
  const imports = ['"fmt"', '"io"', '"net/http"', ...(p.hasBody ? ['"strings"'] : [])];
  const out = ['package main', '', 'import (', ...imports.map((i) => `\t${i}`), ')', '', 'func main() {', '\tclient := &http.Client{}', ''];
  out.push(p.hasBody ? `\tbody := strings.NewReader(${goBody(p.body)})` : '\tvar body io.Reader');
  out.push(`\treq, err := http.NewRequest(${goQuote(p.method)}, ${goQuote(p.url)}, body)`, '\tif err != nil {', '\t\tpanic(err)', '\t}');
  for (const [k, v] of p.headers) out.push(`\treq.Header.Set(${goQuote(k)}, ${goQuote(v)})`);
  if (p.basic) out.push(`\treq.SetBasicAuth(${goQuote(p.basic.username)}, ${goQuote(p.basic.password)})`);
  out.push(
    '',
    '\tresp, err := client.Do(req)',
    '\tif err != nil {',
    '\t\tpanic(err)',
    '\t}',
    '\tdefer resp.Body.Close()',
    '',
    '\trespBody, err := io.ReadAll(resp.Body)',
    '\tif err != nil {',
    '\t\tpanic(err)',
    '\t}',
    '\tfmt.Println(string(respBody))',
    '}',
  );
  return out.join('\n');
}

const DART_METHODS = new Set(['get', 'post', 'put', 'patch', 'delete', 'head']);

function dart(p: Parts): string {
  const headers = p.headers.length ? dataLiteral(headerObject(p), 4, 0, dartLiteral) : '{}';
  const out = ["import 'dart:convert';", "import 'package:http/http.dart' as http;", '', 'void main() async {', `  final url = Uri.parse(${dartQuote(p.url)});`, `  final Map<String, String> headers = ${headers};`, ''];
  let bodyArg: string | undefined;
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    bodyArg = parsed.ok ? `jsonEncode(${dataLiteral(parsed.value, 2, 2, dartLiteral)})` : `'''${tripleQuotedBody(p.body, "'", '$')}'''`;
  }
  const lower = p.method.toLowerCase();
  if (DART_METHODS.has(lower)) {
    out.push(`  final response = await http.${lower}(`, '    url,', '    headers: headers,');
    if (bodyArg !== undefined) out.push(`    body: ${bodyArg},`);
    out.push('  );');
  } else {
    // package:http has no function for this method: build the request by hand.
    out.push(`  final request = http.Request(${dartQuote(p.method)}, url)..headers.addAll(headers);`);
    if (bodyArg !== undefined) out.push(`  request.body = ${bodyArg};`);
    out.push('  final response = await http.Response.fromStream(await request.send());');
  }
  out.push('', "  print('Status code: ${response.statusCode}');", "  print('Response body: ${response.body}');", '}');
  return out.join('\n');
}

function phpCurl(p: Parts): string {
  const opts = [
    `  CURLOPT_URL => ${phpQuote(p.url)},`,
    '  CURLOPT_RETURNTRANSFER => true,',
    "  CURLOPT_ENCODING => '',",
    '  CURLOPT_MAXREDIRS => 10,',
    '  CURLOPT_TIMEOUT => 30,',
    '  CURLOPT_FOLLOWLOCATION => true,',
    '  CURLOPT_HTTP_VERSION => CURL_HTTP_VERSION_1_1,',
    `  CURLOPT_CUSTOMREQUEST => ${phpQuote(p.method)},`,
  ];
  if (p.basic) opts.push(`  CURLOPT_USERPWD => ${phpQuote(`${p.basic.username}:${p.basic.password}`)},`);
  if (p.hasBody) opts.push(`  CURLOPT_POSTFIELDS => ${phpQuote(p.body)},`);
  opts.push('  CURLOPT_HTTPHEADER => array(', ...p.headers.map(([k, v]) => `    ${phpQuote(`${k}: ${v}`)},`), '  ),');
  return [
    '<?php',
    '',
    '$curl = curl_init();',
    '',
    'curl_setopt_array($curl, array(',
    ...opts,
    '));',
    '',
    '$response = curl_exec($curl);',
    '$err = curl_error($curl);',
    '',
    'curl_close($curl);',
    '',
    'if ($err) {',
    '  echo "cURL Error #: " . $err;',
    '} else {',
    '  echo $response;',
    '}',
  ].join('\n');
}

function phpGuzzle(p: Parts): string {
  const options: Obj = { headers: headerObject(p) };
  if (p.basic) options.auth = [p.basic.username, p.basic.password];
  let json: string | undefined;
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    if (parsed.ok) json = JSON.stringify(parsed.value, null, 2);
    else options.body = p.body;
  }
  // The options stay JSON text that PHP reads back (a JSON object is no PHP literal). The
  // JSON body is read apart, as objects, so that an empty object is sent as {} and not [].
  const lines = ['<?php', "require 'vendor/autoload.php';", '', 'use GuzzleHttp\\Client;', '', '$client = new Client();', '', `$options = json_decode(${phpQuote(JSON.stringify(options, null, 2))}, true);`];
  if (json !== undefined) lines.push(`$options['json'] = json_decode(${phpQuote(json)});`);
  lines.push('', `$response = $client->request(${phpQuote(p.method)}, ${phpQuote(p.url)}, $options);`, '', 'echo $response->getStatusCode() . "\\n";', 'echo $response->getBody();');
  return lines.join('\n');
}

function java(p: Parts): string {
  const publisher = p.hasBody ? `HttpRequest.BodyPublishers.ofString(${jsonQuote(p.body)})` : 'HttpRequest.BodyPublishers.noBody()';
  const lines = [
    'import java.net.URI;',
    'import java.net.http.HttpClient;',
    'import java.net.http.HttpRequest;',
    'import java.net.http.HttpResponse;',
    '',
    'public class Main {',
    '    public static void main(String[] args) throws Exception {',
    '        HttpClient client = HttpClient.newHttpClient();',
    '',
    '        HttpRequest request = HttpRequest.newBuilder()',
    `            .uri(URI.create(${jsonQuote(p.url)}))`,
    `            .method(${jsonQuote(p.method)}, ${publisher})`,
    ...p.headers.map(([k, v]) => `            .header(${jsonQuote(k)}, ${jsonQuote(v)})`),
  ];
  if (p.basic) {
    const cred = jsonQuote(`${p.basic.username}:${p.basic.password}`);
    lines.push(`            .header("Authorization", "Basic " + java.util.Base64.getEncoder().encodeToString(${cred}.getBytes()))`);
  }
  lines.push(
    '            .build();',
    '',
    '        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());',
    '',
    '        System.out.println("Status: " + response.statusCode());',
    '        System.out.println("Response: " + response.body());',
    '    }',
    '}',
  );
  return lines.join('\n');
}

function csharp(p: Parts): string {
  const lines = [
    'using System;',
    'using System.Net.Http;',
    'using System.Text;',
    'using System.Threading.Tasks;',
    '',
    'class Program',
    '{',
    '    static async Task Main()',
    '    {',
    '        using var client = new HttpClient();',
    `        var request = new HttpRequestMessage(new HttpMethod(${jsonQuote(p.method)}), ${jsonQuote(p.url)});`,
  ];
  for (const [k, v] of p.headers) {
    if (k.toLowerCase() === 'content-type') continue;
    lines.push(`        request.Headers.TryAddWithoutValidation(${jsonQuote(k)}, ${jsonQuote(v)});`);
  }
  if (p.basic) {
    lines.push(
      `        var base64Auth = Convert.ToBase64String(Encoding.ASCII.GetBytes(${jsonQuote(`${p.basic.username}:${p.basic.password}`)}));`,
      '        request.Headers.Authorization = new System.Net.Http.Headers.AuthenticationHeaderValue("Basic", base64Auth);',
    );
  }
  if (p.hasBody) lines.push(`        request.Content = new StringContent(${jsonQuote(p.body)}, Encoding.UTF8, "application/json");`);
  lines.push(
    '',
    '        var response = await client.SendAsync(request);',
    '        var body = await response.Content.ReadAsStringAsync();',
    '',
    '        Console.WriteLine($"Status: {(int)response.StatusCode} {response.StatusCode}");',
    '        Console.WriteLine(body);',
    '    }',
    '}',
  );
  return lines.join('\n');
}

function swift(p: Parts): string {
  const entries = p.headers.map(([k, v]) => `    ${swiftQuote(k)}: ${swiftQuote(v)}`);
  const headers = entries.length ? `[\n${entries.join(',\n')}\n]` : '[:]';
  const out = [
    'import Foundation',
    '',
    `guard let url = URL(string: ${swiftQuote(p.url)}) else {`,
    '    print("Invalid URL")',
    '    exit(1)',
    '}',
    '',
    'var request = URLRequest(url: url)',
    `request.httpMethod = ${swiftQuote(p.method)}`,
    '',
    `var headers: [String: String] = ${headers}`,
  ];
  if (p.basic) {
    out.push(`let credentials = ${swiftQuote(`${p.basic.username}:${p.basic.password}`)}`, 'headers["Authorization"] = "Basic " + Data(credentials.utf8).base64EncodedString()');
  }
  out.push('for (key, value) in headers {', '    request.addValue(value, forHTTPHeaderField: key)', '}');
  if (p.hasBody) out.push('', 'request.httpBody = """', tripleQuotedBody(p.body, '"', ''), '""".data(using: .utf8)');
  out.push(
    '',
    'let task = URLSession.shared.dataTask(with: request) { data, response, error in',
    '    if let error = error {',
    '        print("Error: \\(error)")',
    '        return',
    '    }',
    '    if let data = data {',
    '        print(String(data: data, encoding: .utf8) ?? "")',
    '    }',
    '}',
    '',
    'task.resume()',
  );
  return out.join('\n');
}

const renderers: Record<CodeTargetId, (p: Parts) => string> = {
  curl,
  javascript,
  'nodejs-axios': axios,
  python,
  go,
  dart,
  swift,
  'php-curl': phpCurl,
  'php-guzzle': phpGuzzle,
  java,
  csharp,
};

/** The request as code for one target; an unknown target gives the curl command. */
export function generateCodeSnippet(request: CodeRequest, target: string): string {
  const render = Object.prototype.hasOwnProperty.call(renderers, target) ? renderers[target as CodeTargetId] : curl;
  return render(partsOf(request));
}

// ---------------------------------------------------------------------------
// Variables

const VARIABLE = /\{\{([A-Za-z0-9_.-]+)\}\}/g;

function substitute(text: string, vars: Record<string, string>): string {
  const replaced = text.replace(VARIABLE, (whole, name: string) => (Object.prototype.hasOwnProperty.call(vars, name) ? vars[name] : whole));
  return resolveDynamicVariables(replaced);
}

/** Replaces every value inside a JSON object text, keeping the text as it is when it is no object. */
function substituteInside(text: string | undefined, vars: Record<string, string>): string | undefined {
  const obj = parseJson(text ?? '');
  if (!isObject(obj)) return text;
  const out: Obj = {};
  for (const [k, v] of Object.entries(obj)) Object.defineProperty(out, k, { value: typeof v === 'string' ? substitute(v, vars) : v, enumerable: true, writable: true, configurable: true });
  return JSON.stringify(out);
}

/**
 * The request with {{name}} variables and {{$name}} generated values replaced. Header and
 * auth values are replaced inside the parsed objects, so a value holding a quote stays data.
 */
export function resolveRequestVariables<T extends CodeRequest>(request: T, vars: Record<string, string>): T {
  return {
    ...request,
    url: substitute(asText(request.url), vars),
    headers: substituteInside(request.headers, vars),
    auth: substituteInside(request.auth, vars),
    body: substitute(asText(request.body), vars),
  };
}
