// Loopback servers that the engine sends the page's requests to. The HTTP one records what it
// received and answers with small JSON, a big JSON, an event stream or an HTML page.
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';
import { listen } from './servers.mjs';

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
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}`,
    received,
    last: (path) => [...received].reverse().find((r) => r.path === path),
    close: () => new Promise((r) => server.close(r)),
  };
}

/**
 * A loopback WebSocket server: a text frame "burst N from K" is answered with N text frames, each
 * a small JSON object whose `seq` counts on from K.
 */
export async function startBurstServer() {
  const http = createServer();
  const wss = new WebSocketServer({ server: http });
  wss.on('connection', (socket) => {
    socket.on('message', (data) => {
      const m = /^burst (\d+) from (\d+)$/.exec(data.toString('utf8'));
      if (!m) return;
      const [n, from] = [Number(m[1]), Number(m[2])];
      for (let i = from; i < from + n; i++) socket.send(JSON.stringify({ seq: i, text: `frame-${i}` }));
    });
  });
  const port = await listen(http);
  return {
    url: `ws://127.0.0.1:${port}/burst`,
    close: () =>
      new Promise((r) => {
        for (const c of wss.clients) c.terminate();
        wss.close(() => http.close(r));
      }),
  };
}
