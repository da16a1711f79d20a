// The browser host under load and under bad input: every acknowledged write stored exactly once, the
// database never given more than 10 connections, and bad clients refused or dropped while good ones
// keep being served.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { sql, startServer } from './harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { assert.equal(await server.stop(), 0); });

function call(name, args, { agent, headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.port, method: 'POST', path: `/bridge/${name}`, agent,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${server.token}`, ...headers } }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (d) => { text += d; }).on('end', () => {
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, json, text });
      });
    });
    req.on('error', reject);
    req.end(body ?? JSON.stringify(args));
  });
}

// Connections the program holds on its database, sampled until stop() is called.
// The server drops a closed connection a moment after the program has let it go (a close sends its
// goodbye and does not wait), so one on its way out can overlap its successor in a single sample; the
// pool's limit is what holds over two samples in a row.
function watchConnections() {
  let most = 0, previous = 0, running = true;
  const done = (async () => {
    while (running) {
      const [[text]] = await sql(`SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '${server.db.name}'`);
      const n = Number(text);
      most = Math.max(most, Math.min(previous, n));
      previous = n;
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  return async () => { running = false; await done; return most; };
}

describe('load', () => {
  test('1,000 concurrent writes from 50 clients: every acknowledged row stored once, at most 10 connections', async () => {
    const [{ json: customer }] = await Promise.all([call('AddCustomer', ['load'])]);
    const stop = watchConnections();
    const clients = Array.from({ length: 50 }, () => new http.Agent({ keepAlive: true, maxSockets: 1 }));
    const answers = await Promise.all(Array.from({ length: 1000 }, (_, i) => {
      const agent = clients[i % 50];
      return i % 2
        ? call('AddPayment', [{ date: '1403/01/01', amount: i, description: `p${i}`, type: 'main' }], { agent })
        : call('AddTransaction', [{ customer_id: customer.id, date: '1403/01/01', deposit: i, percentage: 1, commission: i / 100, sign: 1 }], { agent });
    }));
    const most = await stop();
    clients.forEach((a) => a.destroy());

    const tx = answers.filter((a, i) => i % 2 === 0 && a.status === 200).map((a) => a.json.id);
    const pay = answers.filter((a, i) => i % 2 === 1 && a.status === 200 && a.json.id).map((a) => a.json.id);
    assert.equal(tx.length, 500);
    assert.equal(pay.length, 500);
    assert.equal(new Set(tx).size, 500);
    assert.equal(new Set(pay).size, 500);
    const [[storedTx, distinctTx]] = await server.db.sql(
      `SELECT COUNT(*), COUNT(DISTINCT deposit) FROM transactions WHERE id IN (${tx.join(',')})`);
    const [[storedPay]] = await server.db.sql(`SELECT COUNT(*) FROM payments WHERE id IN (${pay.join(',')})`);
    assert.deepEqual([Number(storedTx), Number(distinctTx), Number(storedPay)], [500, 500, 500]);
    const [[allTx], [allPay]] = [...await server.db.sql('SELECT COUNT(*) FROM transactions'),
      ...await server.db.sql('SELECT COUNT(*) FROM payments')];
    assert.deepEqual([Number(allTx), Number(allPay)], [500, 500]);
    assert.ok(most >= 1 && most <= 10, `the program held ${most} connections`);
  });
});

describe('bad input', () => {
  // A good client keeps calling while the bad ones do their worst; all its calls must be answered.
  async function whileServing(badThings) {
    let good = 0, running = true;
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const loop = (async () => {
      while (running) {
        const a = await call('GetStats', [], { agent });
        assert.equal(a.status, 200);
        good++;
      }
    })();
    try {
      await badThings();
    } finally {
      running = false;
      await loop;
      agent.destroy();
    }
    assert.ok(good > 0);
  }

  test('malformed JSON, a wrong content type and a 10 MiB body are refused', async () => {
    await whileServing(async () => {
      const cases = [
        { body: '[{"date": ', status: 400 },
        { body: '{"not": "an array"}', status: 400 },
        { body: '\u0000\u0001garbage', status: 400 },
        { body: '[]', headers: { 'Content-Type': 'text/plain' }, status: 415 },
        { body: '[]', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, status: 415 },
      ];
      for (const c of cases) {
        const a = await call('GetCustomers', null, { body: c.body, headers: c.headers });
        assert.equal(a.status, c.status, c.body);
        assert.equal(typeof a.json?.error, 'string', c.body);
      }
      const big = await call('AddCustomer', null, { body: `["${'x'.repeat(10 * 1024 * 1024)}"]` }).catch((e) => ({ status: e.code }));
      assert.ok(big.status === 413 || big.status === 'ECONNRESET' || big.status === 'EPIPE', `10 MiB body: ${big.status}`);
      const [[n]] = await server.db.sql('SELECT COUNT(*) FROM customers WHERE CHAR_LENGTH(name) > 1000');
      assert.equal(Number(n), 0);
    });
  });

  test('a thousand idle connections and requests cut half-way do not stop other clients', async () => {
    await whileServing(async () => {
      const sockets = [];
      const open = (text) => new Promise((resolve) => {
        const s = net.connect(server.port, '127.0.0.1', () => { if (text) s.write(text); resolve(); });
        s.on('error', () => resolve());
        sockets.push(s);
      });
      for (let i = 0; i < 1000; i += 50)
        await Promise.all(Array.from({ length: 50 }, (_, j) => open(
          (i + j) % 4 === 0 ? 'POST /bridge/GetStats HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n[' // body never finished
            : (i + j) % 4 === 1 ? 'GET / HTTP/1.1\r\nHo' // headers cut
              : null)));                                  // idle
      // With all of them held open, a new client is still answered.
      const a = await call('GetStats', []);
      assert.equal(a.status, 200);
      assert.equal(typeof a.json.remaining, 'number');
      sockets.forEach((s) => s.destroy());
    });
    const a = await call('GetCustomers', []);
    assert.equal(a.status, 200);
  });
});
