// Python with requests.
import { headerObject, parsedJsonBody, type Parts, sameName } from './core';
import { dataLiteral, jsonQuote, tripleQuotedBody } from './literals';

const pythonLiteral = { quote: jsonQuote, t: 'True', f: 'False', nil: 'None' };

const PYTHON_METHODS = new Set(['get', 'post', 'put', 'patch', 'delete', 'head', 'options']);

export function python(p: Parts): string {
  const base64 = p.basic !== undefined || p.binary !== undefined || p.form?.some((f) => f.file) === true;
  const out = ['import requests', ...(base64 ? ['import base64'] : []), '', `url = ${jsonQuote(p.url)}`, ''];
  out.push(`headers = ${p.headers.length ? dataLiteral(headerObject(p), 2, 0, pythonLiteral) : '{}'}`);
  if (p.basic) {
    const cred = jsonQuote(`${p.basic.username}:${p.basic.password}`);
    out.push(`headers["Authorization"] = "Basic " + base64.b64encode(${cred}.encode("utf-8")).decode("ascii")`);
  }
  const lower = p.method.toLowerCase();
  // A method requests has no function for is sent through requests.request.
  const call = PYTHON_METHODS.has(lower) ? `requests.${lower}(url` : `requests.request(${jsonQuote(p.method)}, url`;
  const jsonType = p.headers.some(([k, v]) => sameName(k, 'content-type') && /json/i.test(v));
  if (p.hasBody && p.form) {
    const fields = p.form.map((f) =>
      f.file
        ? `  (${jsonQuote(f.key)}, (${jsonQuote(f.file.filename)}, base64.b64decode(${jsonQuote(f.file.data)}), "application/octet-stream"))`
        : `  (${jsonQuote(f.key)}, (None, ${jsonQuote(f.value)}))`,
    );
    out.push(`files = [\n${fields.join(',\n')}\n]`, '', `response = ${call}, headers=headers, files=files)`);
  } else if (p.hasBody && p.binary !== undefined) {
    out.push(`payload = base64.b64decode(${jsonQuote(p.binary)})`, '', `response = ${call}, headers=headers, data=payload)`);
  } else if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    if (parsed.ok && jsonType) {
      out.push(`payload = ${dataLiteral(parsed.value, 2, 0, pythonLiteral)}`, '', `response = ${call}, headers=headers, json=payload)`);
    } else {
      // Sent as UTF-8: a text body would otherwise go out as Latin-1.
      out.push(`payload = """${tripleQuotedBody(p.body, '"', '')}"""`, '', `response = ${call}, headers=headers, data=payload.encode("utf-8"))`);
    }
  } else {
    out.push('', `response = ${call}, headers=headers)`);
  }
  out.push('', 'print(response.status_code)', 'print(response.text)');
  return out.join('\n');
}
