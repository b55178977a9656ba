// Node.js with Axios.
import type { Obj } from '../values';
import { headerObject, parsedJsonBody, type Parts } from './core';
import { jsonQuote } from './literals';

export function axios(p: Parts): string {
  const out = ["const axios = require('axios');"];
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    out.push('', `const data = ${parsed.ok ? JSON.stringify(parsed.value, null, 2) : jsonQuote(p.body)};`);
  }
  const base: Obj = { method: p.method.toLowerCase(), url: p.url, headers: headerObject(p) };
  if (p.basic) base.auth = { username: p.basic.username, password: p.basic.password };
  let config = JSON.stringify(base, null, 2);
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
