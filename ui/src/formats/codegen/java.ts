// Java with java.net.http.HttpClient.
import type { Parts } from './core';
import { jsonQuote } from './literals';

export function java(p: Parts): string {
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
    lines.push(
      `            .header("Authorization", "Basic " + java.util.Base64.getEncoder().encodeToString(${cred}.getBytes(java.nio.charset.StandardCharsets.UTF_8)))`,
    );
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
