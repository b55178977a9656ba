// Swift with URLSession.
import type { Parts } from './core';
import { swiftQuote, tripleQuotedBody } from './literals';

export function swift(p: Parts): string {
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
    out.push(
      `let credentials = ${swiftQuote(`${p.basic.username}:${p.basic.password}`)}`,
      'headers["Authorization"] = "Basic " + Data(credentials.utf8).base64EncodedString()',
    );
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
