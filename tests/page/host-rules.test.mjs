// The browser host's rules seen from outside, with plain HTTP: the token, Origin and Host checks, size
// limits, refused calls, loopback-only listening, a slow database, and many concurrent clients.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { sql, startServer } from './harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { assert.equal(await server.stop(), 0); });

// One HTTP request; `host` replaces the Host header. Resolves with status, headers, text and parsed JSON.
function request({ method = 'POST', path = '/bridge/GetStats', headers = {}, body, host, agent } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.port, method, path, agent, setHost: !host,
      headers: { ...(host ? { Host: host } : {}), ...headers } }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (d) => { text += d; }).on('end', () => {
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

const own = () => `127.0.0.1:${server.port}`;
const bearer = () => ({ Authorization: `Bearer ${server.token}` });
const call = (name, args, headers = {}) => request({
  path: `/bridge/${name}`, body: JSON.stringify(args),
  headers: { 'Content-Type': 'application/json', ...bearer(), ...headers },
});

describe('access rules', () => {
  test('bridge calls need the token, in a Bearer header or the cookie', async () => {
    const cookie = (await request({ method: 'GET', path: `/?token=${server.token}` })).headers['set-cookie'][0].split(';')[0];
    const json = { 'Content-Type': 'application/json' };
    const cases = [
      { name: 'no token', headers: json, status: 401 },
      { name: 'wrong Bearer token', headers: { ...json, Authorization: `Bearer ${'f'.repeat(64)}` }, status: 401 },
      { name: 'token cut short', headers: { ...json, Authorization: `Bearer ${server.token.slice(0, 10)}` }, status: 401 },
      { name: 'wrong cookie', headers: { ...json, Cookie: cookie.replace(/=.*/, '=' + 'a'.repeat(64)) }, status: 401 },
      { name: 'right Bearer token', headers: { ...json, ...bearer() }, status: 200 },
      { name: 'right cookie', headers: { ...json, Cookie: cookie }, status: 200 },
    ];
    for (const c of cases) {
      const r = await request({ headers: c.headers, body: '[]' });
      assert.equal(r.status, c.status, c.name);
      if (c.status === 401) assert.equal(typeof r.json.error, 'string', c.name);
      else assert.equal(typeof r.json.remaining, 'number', c.name);
    }
  });

  test('a foreign Origin or Host is refused, also for the page files', async () => {
    const port = server.port;
    const cases = [
      { name: 'foreign Origin', headers: { Origin: 'http://evil.example' }, status: 403 },
      { name: 'Origin of another port', headers: { Origin: `http://127.0.0.1:${port + 1}` }, status: 403 },
      { name: 'Origin null', headers: { Origin: 'null' }, status: 403 },
      { name: 'own Origin', headers: { Origin: `http://127.0.0.1:${port}` }, status: 200 },
      { name: 'own Origin as localhost', headers: { Origin: `http://localhost:${port}` }, status: 200 },
      { name: 'foreign Host', host: `evil.example:${port}`, status: 403 },
      { name: 'Host without port', host: '127.0.0.1', status: 403 },
      { name: 'Host of another port', host: `127.0.0.1:${port + 1}`, status: 403 },
      { name: 'Host localhost', host: `localhost:${port}`, status: 200 },
    ];
    for (const c of cases) {
      const bridgeCall = await request({ host: c.host, headers: { 'Content-Type': 'application/json', ...bearer(), ...c.headers }, body: '[]' });
      assert.equal(bridgeCall.status, c.status, `bridge, ${c.name}`);
      const page = await request({ method: 'GET', path: '/index.html', host: c.host, headers: c.headers ?? {} });
      assert.equal(page.status, c.status, `page, ${c.name}`);
    }
  });

  test('bodies over 1 MiB are refused; the refusal reaches a client still sending', async () => {
    const justRight = '[' + ' '.repeat(1024 * 1024 - 3) + ']';
    assert.equal(Buffer.byteLength(justRight), 1024 * 1024 - 1);
    assert.equal((await request({ headers: { 'Content-Type': 'application/json', ...bearer() }, body: justRight })).status, 200);

    const big = Buffer.alloc(10 * 1024 * 1024, 0x20);
    const r = await request({ headers: { 'Content-Type': 'application/json', ...bearer() }, body: big });
    assert.equal(r.status, 413);
    assert.equal(typeof r.json.error, 'string');
  });

  test('refused calls answer an error status with the error text', async () => {
    const cases = [
      { name: 'unknown method', path: '/bridge/DropEverything', body: '[]', status: 404, error: /^unknown method DropEverything$/ },
      { name: 'arguments not JSON', body: '[1,', status: 400, error: /arguments must be a JSON array/ },
      { name: 'arguments not an array', body: '{"a":1}', status: 400, error: /arguments must be a JSON array/ },
      { name: 'wrong number of arguments', path: '/bridge/GetTransaction', body: '[]', status: 422, error: /^GetTransaction: expects 1 argument, got 0$/ },
      { name: 'text for an integer', path: '/bridge/GetTransactions', body: '["7"]', status: 422, error: /^GetTransactions: argument 1: / },
      { name: 'fraction for an integer', path: '/bridge/DeleteTransaction', body: '[5.5]', status: 422, error: /^DeleteTransaction: argument 1: / },
      { name: 'array for an object', path: '/bridge/AddPayment', body: '[[]]', status: 422, error: /^AddPayment: argument 1: / },
      { name: 'a missing field', path: '/bridge/UpdateTransaction', body: '[{"id":1}]', status: 422, error: /^UpdateTransaction: "date" must be a string$/ },
      { name: 'a statement the database refuses', path: '/bridge/AddTransaction', body: JSON.stringify([{ date: '1'.repeat(40) }]),
        status: 500, error: /^AddTransaction: Data too long for column 'date'/ },
      { name: 'wrong content type', headers: { 'Content-Type': 'text/plain' }, body: '[]', status: 415, error: /application\/json/ },
      { name: 'GET of a bridge method', method: 'GET', body: undefined, status: 405, error: /POST/ },
    ];
    for (const c of cases) {
      const r = await request({ method: c.method, path: c.path, body: c.body,
        headers: { 'Content-Type': 'application/json', ...bearer(), ...c.headers } });
      assert.equal(r.status, c.status, c.name);
      assert.match(r.headers['content-type'], /^application\/json/, c.name);
      assert.match(r.json.error, c.error, c.name);
    }
  });

  test('bridge answers are not cached and carry the security headers', async () => {
    const r = await call('GetCustomers', []);
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, []);
    assert.equal(r.headers['cache-control'], 'no-store');
    assert.equal(r.headers['x-content-type-options'], 'nosniff');
    assert.equal(r.headers['content-length'], String(Buffer.byteLength(r.text)));
  });
});

describe('listening', () => {
  // The sockets of a process, by inode, from /proc/<pid>/fd.
  function socketInodes(pid) {
    const inodes = new Set();
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
        if (m) inodes.add(m[1]);
      } catch { /* closed meanwhile */ }
    }
    return inodes;
  }

  test('the server listens on 127.0.0.1 only', async () => {
    const inodes = socketInodes(server.process.pid);
    const listening = [];
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
      for (const line of readFileSync(table, 'utf8').trim().split('\n').slice(1)) {
        const f = line.trim().split(/\s+/);
        if (f[3] === '0A' && inodes.has(f[9])) listening.push({ table, local: f[1] });
      }
    }
    const portHex = server.port.toString(16).toUpperCase().padStart(4, '0');
    assert.deepEqual(listening, [{ table: '/proc/net/tcp', local: `0100007F:${portHex}` }]);

    // Another loopback address of the machine finds nothing on the port.
    const refused = await new Promise((resolve) => {
      const s = net.connect({ host: '127.0.0.2', port: server.port });
      s.on('connect', () => { s.destroy(); resolve(false); });
      s.on('error', (e) => resolve(e.code));
    });
    assert.equal(refused, 'ECONNREFUSED');
  });

  test('a request cut half-way does not hold back other clients', async () => {
    const stalled = net.connect({ host: '127.0.0.1', port: server.port });
    await new Promise((resolve) => stalled.on('connect', resolve));
    stalled.write(`POST /bridge/GetStats HTTP/1.1\r\nHost: ${own()}\r\nContent-Length: 100\r\n\r\n[`);
    const r = await call('GetStats', []);
    assert.equal(r.status, 200);
    stalled.destroy();
  });
});

describe('load', () => {
  test('500 bridge requests from 20 concurrent keep-alive clients are all answered correctly', async () => {
    const clients = 20, perClient = 25;
    const one = async (client, i, agent) => {
      const name = `load-${client}-${i}`;
      const add = i % 2 === 0;
      const r = await request({ agent, path: add ? '/bridge/AddCustomer' : '/bridge/GetTransaction',
        headers: { 'Content-Type': 'application/json', ...bearer() }, body: JSON.stringify(add ? [name] : [1000000 + i]) });
      assert.equal(r.status, 200, r.text);
      if (add) {
        assert.equal(r.json.name, name);
        assert.ok(r.json.id > 0);
        return r.json.id;
      }
      assert.deepEqual(r.json, { id: 0, customer_id: 0, date: '', deposit: 0, percentage: 0, commission: 0, sign: 0 });
      return null;
    };
    const ids = (await Promise.all(Array.from({ length: clients }, async (_, client) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      const got = [];
      for (let i = 0; i < perClient; i++) got.push(await one(client, i, agent));
      agent.destroy();
      return got;
    }))).flat().filter((id) => id !== null);

    assert.equal(ids.length, clients * Math.ceil(perClient / 2));
    assert.equal(new Set(ids).size, ids.length);
    const [[count]] = await sql("SELECT COUNT(*) FROM customers WHERE name LIKE 'load-%'", { database: server.db.name });
    assert.equal(Number(count), ids.length);
  });

  test('calls that need no database are answered while another waits on a locked table', async () => {
    const locker = sql('LOCK TABLES customers WRITE; DO SLEEP(3); UNLOCK TABLES;', { database: server.db.name });
    await new Promise((resolve) => setTimeout(resolve, 500));  // the lock is taken
    const order = [];
    const slow = call('GetCustomers', []).then((r) => { order.push('GetCustomers'); return r; });
    const quick = Promise.all([
      call('SetEmployee', ['vardo']).then((r) => { order.push('SetEmployee'); return r; }),
      request({ method: 'GET', path: '/vazir.ttf' }).then((r) => { order.push('vazir.ttf'); return r; }),
    ]);
    const [employee, font] = await quick;
    assert.deepEqual(employee.json, { employee: 'vardo' });
    assert.equal(font.status, 200);
    const customers = (await slow).json;
    assert.ok(Array.isArray(customers));
    await locker;
    assert.equal(order.at(-1), 'GetCustomers');
  });
});
