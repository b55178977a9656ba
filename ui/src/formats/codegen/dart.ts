// Dart with package:http.
import { headerObject, parsedJsonBody, type Parts } from './core';
import { dartQuote, dataLiteral, tripleQuotedBody } from './literals';

const dartLiteral = { quote: dartQuote, t: 'true', f: 'false', nil: 'null' };

const DART_METHODS = new Set(['get', 'post', 'put', 'patch', 'delete', 'head']);

export function dart(p: Parts): string {
  const headers = p.headers.length ? dataLiteral(headerObject(p), 4, 0, dartLiteral) : '{}';
  const out = [
    "import 'dart:convert';",
    "import 'package:http/http.dart' as http;",
    '',
    'void main() async {',
    `  final url = Uri.parse(${dartQuote(p.url)});`,
    `  final Map<String, String> headers = ${headers};`,
  ];
  if (p.basic) out.push(`  headers['Authorization'] = 'Basic ' + base64Encode(utf8.encode(${dartQuote(`${p.basic.username}:${p.basic.password}`)}));`);
  out.push('');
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
