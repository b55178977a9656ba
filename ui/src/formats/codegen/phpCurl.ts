// PHP with its curl functions.
import type { Parts } from './core';
import { phpQuote } from './literals';

export function phpCurl(p: Parts): string {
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
  // libcurl leaves out a header written with nothing after its colon; "Name;" sends it empty.
  opts.push('  CURLOPT_HTTPHEADER => array(', ...p.headers.map(([k, v]) => `    ${phpQuote(v.trim() === '' ? `${k};` : `${k}: ${v}`)},`), '  ),');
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
