// A loopback HTTP server that the engine sends the page's requests to: it records what it
// received and answers with small JSON, a big JSON, an event stream or an HTML page.
import { createServer } from 'node:http';

export function bigJson(bytes) {
  const items = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const item = { id: i, name: `item-${i}`, tags: ['a', 'b', 'c'], score: i * 1.5, active: i % 2 === 0, note: 'lorem ipsum dolor sit amet' };
    size += JSON.stringify(item).length + 1;
    items.push(item);
  }
  return JSON.stringify({ items });
}

/** A 1x1 PNG: bytes that no text can carry. */
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

export async function startFixtureServer() {
  const received = [];
  const big = bigJson(5 * 1024 * 1024);
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const body = Buffer.concat(chunks);
      received.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      const send = (status, type, text, extra = {}) => res.writeHead(status, { 'Content-Type': type, ...extra }).end(text);
      if (url.pathname === '/small') return send(200, 'application/json', JSON.stringify({ ok: true, n: 1 }));
      if (url.pathname === '/big') return send(200, 'application/json', big);
      if (url.pathname === '/token') return send(200, 'application/json', JSON.stringify({ token: 'abc123', success: true }));
      if (url.pathname === '/sse') {
        return send(
          200,
          'text/event-stream; charset=utf-8',
          'event: greeting\nid: 1\ndata: {"hello":"world"}\n\n: comment\ndata: plain one\n\nevent: error\nretry: 3000\ndata: broke\n\n',
        );
      }
      if (url.pathname === '/png') return send(200, 'image/png', PNG);
      if (url.pathname === '/sse-open') {
        // Two events, then the stream stays open until the client goes.
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.write('data: first\n\ndata: second\n\n');
        req.socket.on('close', () => res.end());
        return;
      }
      if (url.pathname === '/html') {
        return send(
          200,
          'text/html; charset=utf-8',
          '<!doctype html><html><body><div id="m">static</div><script>document.getElementById("m").textContent = "ran"; try { parent.__fromFrame = 1 } catch (e) {}</script></body></html>',
        );
      }
      return send(
        200,
        'application/json',
        JSON.stringify({ method: req.method, path: url.pathname, query: url.search, contentType: req.headers['content-type'] ?? '', body: body.toString('utf8') }),
      );
    });
  });
  const port = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
  return {
    url: `http://127.0.0.1:${port}`,
    received,
    last: (path) => [...received].reverse().find((r) => r.path === path),
    close: () => new Promise((r) => server.close(r)),
  };
}
