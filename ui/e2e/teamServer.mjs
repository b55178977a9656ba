// A small team server on loopback for the engine's sync and realtime relay: the pull and
// push routes and the realtime socket, with the answers a real team server gives. It
// keeps what the browser tests need to look at: every call, in order.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

function wsTextFrame(text) {
  const payload = Buffer.from(text);
  if (payload.length > 125) throw new Error('team server frames are short');
  return Buffer.concat([Buffer.from([0x81, payload.length]), payload]);
}

/**
 * `remote` holds the server's side: `collections` and `requests` it serves on a pull (each
 * with an `updated_at`; a pull with `since` returns the newer ones), and `conflicts`, which,
 * when set, refuse every push with 409. Without a `token` every caller is let in (an engine
 * told no session sends an empty one).
 */
export async function startTeamServer({ token } = {}) {
  const calls = [];
  const sockets = new Set();
  const remote = { collections: [], requests: [], conflicts: [] };
  let version = 1;
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const authorized = token === undefined || req.headers.authorization === `Bearer ${token}`;
    const send = (status, body) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const call = { method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body: body ? JSON.parse(body) : undefined };
      calls.push(call);
      if (!authorized) return send(401, { error: 'unauthorized' });
      if (req.method === 'GET' && url.pathname === '/api/v1/sync/pull') {
        const since = Number(url.searchParams.get('since') ?? '0');
        const newer = (list) => list.filter((c) => c.updated_at > since);
        return send(200, { collections: newer(remote.collections), requests: newer(remote.requests), environments: [] });
      }
      if (req.method === 'POST' && url.pathname === '/api/v1/sync/push') {
        if (remote.conflicts.length) return send(409, { conflicts: remote.conflicts });
        const versions = [];
        for (const [kind, list] of [['collection', call.body.collections], ['request', call.body.requests], ['environment', call.body.environments]])
          for (const item of list ?? []) versions.push({ kind, id: item.id, version: (item.base_version ?? 0) + version++ });
        return send(200, { versions });
      }
      return send(404, { error: 'not found' });
    });
  });
  server.on('upgrade', (req, socket) => {
    const url = new URL(req.url, 'http://x');
    calls.push({ method: 'UPGRADE', path: url.pathname, query: Object.fromEntries(url.searchParams) });
    if (url.pathname !== '/api/v1/ws' || (token !== undefined && req.headers.authorization !== `Bearer ${token}`)) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    sockets.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => sockets.delete(socket));
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(0, '127.0.0.1', res);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    calls,
    remote,
    count: (method, path) => calls.filter((c) => c.method === method && c.path === path).length,
    /** Writes one realtime message to every engine connected to the socket; answers how many. */
    push: (text) => {
      for (const s of sockets) s.write(wsTextFrame(text));
      return sockets.size;
    },
    connected: () => sockets.size,
    close: () =>
      new Promise((r) => {
        for (const s of sockets) s.destroy();
        server.close(r);
      }),
  };
}
