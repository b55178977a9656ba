// Go with net/http.
import type { Parts } from './core';
import { goQuote } from './literals';

/** The body as a Go literal: a raw string unless the body holds what a raw string cannot. */
const goBody = (s: string) => (/[`\r\0\ufeff]/.test(s) ? goQuote(s) : `\`${s}\``);

export function go(p: Parts): string {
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
