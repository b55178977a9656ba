// Loopback servers for the browser tests: the built page, and a stand-in for the engine
// where a test needs answers the real engine does not give yet (remote modes).
import { createHash } from 'node:crypto';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
};

const listen = (server, port = 0) =>
  new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(port, '127.0.0.1', () => res(server.address().port));
  });

export async function serveStatic(dir) {
  const root = resolve(dir);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!(file === root || file.startsWith(root + sep)) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

function wsTextFrame(text) {
  const payload = Buffer.from(text);
  if (payload.length > 125) throw new Error('fixture frames are short');
  return Buffer.concat([Buffer.from([0x81, payload.length]), payload]);
}

/**
 * Answers on the engine's port like an engine whose sync is on: counts remote-status
 * checks and realtime connections, and can push a realtime message to every socket.
 */
export async function startRemoteFixture(port) {
  const stats = { statusChecks: 0, wsUpgrades: 0, syncCalls: 0, hasUpdates: false, conflicts: [] };
  const sockets = new Set();
  const server = createServer((req, res) => {
    const origin = req.headers.origin;
    const cors = origin ? { 'Access-Control-Allow-Origin': origin, 'Access-Control-Allow-Headers': 'Content-Type', 'Access-Control-Allow-Methods': 'GET,POST,PUT,PATCH,DELETE' } : {};
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    const path = new URL(req.url, 'http://x').pathname;
    const send = (status, body) => res.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    if (path === '/health') return send(200, { status: 'healthy' });
    if (path === '/api/remote/status') {
      stats.statusChecks++;
      return send(200, { has_updates: stats.hasUpdates });
    }
    if (path === '/api/sync/now') {
      stats.syncCalls++;
      return stats.conflicts.length ? send(409, { error: `${stats.conflicts.length} sync conflict(s) detected` }) : send(200, { status: 'ok' });
    }
    if (path === '/api/sync/conflicts') return send(200, { conflicts: stats.conflicts });
    return send(200, []);
  });
  server.on('upgrade', (req, socket) => {
    stats.wsUpgrades++;
    const key = req.headers['sec-websocket-key'];
    const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    sockets.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => sockets.delete(socket));
    socket.on('close', () => sockets.delete(socket));
  });
  await listen(server, port);
  return {
    stats,
    push: (text) => {
      for (const s of sockets) s.write(wsTextFrame(text));
      return sockets.size;
    },
    close: () =>
      new Promise((r) => {
        for (const s of sockets) s.destroy();
        server.close(r);
      }),
  };
}
