// PHP with Guzzle.
import type { Obj } from '../values';
import { headerObject, parsedJsonBody, type Parts } from './core';
import { phpQuote } from './literals';

export function phpGuzzle(p: Parts): string {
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
  const lines = [
    '<?php',
    "require 'vendor/autoload.php';",
    '',
    'use GuzzleHttp\\Client;',
    '',
    '$client = new Client();',
    '',
    `$options = json_decode(${phpQuote(JSON.stringify(options, null, 2))}, true);`,
  ];
  if (json !== undefined) lines.push(`$options['json'] = json_decode(${phpQuote(json)});`);
  lines.push(
    '',
    `$response = $client->request(${phpQuote(p.method)}, ${phpQuote(p.url)}, $options);`,
    '',
    'echo $response->getStatusCode() . "\\n";',
    'echo $response->getBody();',
  );
  return lines.join('\n');
}
