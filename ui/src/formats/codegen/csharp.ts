// C# with System.Net.Http.HttpClient.
import { type Parts, sameName } from './core';
import { jsonQuote } from './literals';

export function csharp(p: Parts): string {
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
      `        var base64Auth = Convert.ToBase64String(Encoding.UTF8.GetBytes(${jsonQuote(`${p.basic.username}:${p.basic.password}`)}));`,
      '        request.Headers.Authorization = new System.Net.Http.Headers.AuthenticationHeaderValue("Basic", base64Auth);',
    );
  }
  if (p.hasBody) {
    // The content type is the content's own header here: the request's, or none, as Send sends it.
    const type = p.headers.find(([k]) => sameName(k, 'content-type'))?.[1];
    lines.push(
      `        request.Content = new StringContent(${jsonQuote(p.body)}, Encoding.UTF8);`,
      `        request.Content.Headers.ContentType = ${type === undefined ? 'null' : `System.Net.Http.Headers.MediaTypeHeaderValue.Parse(${jsonQuote(type)})`};`,
    );
  }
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
