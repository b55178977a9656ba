// JavaScript with the Fetch API.
import type { Obj } from '../values';
import { headerObject, type Parts } from './core';
import { jsonQuote } from './literals';

// Stand-ins for expressions inside JSON-written options; JSON writes \u0000 as an escape.
const EXPR = (name: string) => `\u0000${name}\u0000`;
const exprIn = (json: string, name: string, expression: string) => json.split(JSON.stringify(EXPR(name))).join(expression);
const JS_BYTES = (b64: string) => `Uint8Array.from(atob(${jsonQuote(b64)}), (c) => c.charCodeAt(0))`;
const JS_BASIC = (p: Parts) => `"Basic " + btoa(String.fromCharCode(...new TextEncoder().encode(${jsonQuote(`${p.basic!.username}:${p.basic!.password}`)})))`;

export function javascript(p: Parts): string {
  const headers = headerObject(p);
  if (p.basic) headers.Authorization = EXPR('basic');
  const options: Obj = { method: p.method, headers };
  const out: string[] = [];
  if (p.hasBody && p.form) {
    out.push('const form = new FormData();');
    for (const f of p.form) {
      if (f.file)
        out.push(
          `form.append(${jsonQuote(f.key)}, new Blob([${JS_BYTES(f.file.data)}], { type: "application/octet-stream" }), ${jsonQuote(f.file.filename)});`,
        );
      else out.push(`form.append(${jsonQuote(f.key)}, ${jsonQuote(f.value)});`);
    }
    out.push('');
    options.body = EXPR('form');
  } else if (p.hasBody && p.binary !== undefined) options.body = EXPR('bytes');
  else if (p.hasBody) options.body = p.body;
  let json = JSON.stringify(options, null, 2);
  if (p.basic) json = exprIn(json, 'basic', JS_BASIC(p));
  json = exprIn(json, 'form', 'form');
  if (p.binary !== undefined) json = exprIn(json, 'bytes', JS_BYTES(p.binary));
  out.push(
    `fetch(${jsonQuote(p.url)}, ${json})`,
    '  .then(response => response.json())',
    '  .then(data => console.log(data))',
    '  .catch(error => console.error("Error:", error));',
  );
  return out.join('\n');
}
