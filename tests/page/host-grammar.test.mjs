// The browser host's request grammar on the wire, with raw bytes over a socket: each malformed request is
// refused with its status and the connection closed (a request pipelined after it is never answered),
// and a well-formed request on a new connection is served after every refusal.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startServer } from './harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { assert.equal(await server.stop(), 0); });

// Writes `text` (one byte per character) on a new connection and gives everything the host sends back
// until it closes the connection; a host that never closes it leaves the test to time out.
function exchange(text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, '127.0.0.1', () => socket.write(Buffer.from(text, 'latin1')));
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', reject);
  });
}

// The answers in what the host sent: status, headers (lower-case names) and body of each.
function answers(text) {
  const found = [];
  while (text.length) {
    const headEnd = text.indexOf('\r\n\r\n');
    assert.ok(headEnd > 0, `no complete answer in ${JSON.stringify(text)}`);
    const [statusLine, ...lines] = text.slice(0, headEnd).split('\r\n');
    const headers = Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
    const length = Number(headers['content-length']);
    found.push({ status: Number(statusLine.match(/^HTTP\/1\.1 (\d{3}) /)[1]), headers, body: text.slice(headEnd + 4, headEnd + 4 + length) });
    text = text.slice(headEnd + 4 + length);
  }
  return found;
}

const own = () => `Host: 127.0.0.1:${server.port}\r\n`;
// A bridge call that closes its connection once answered; `extra` goes among its headers. It needs no
// database, so it is answered even while the host's start-up is still opening the pool.
const goodCall = (extra = '') => `POST /bridge/SetEmployee HTTP/1.1\r\n${own()}Authorization: Bearer ${server.token}\r\n` +
  `Content-Type: application/json\r\n${extra}Content-Length: 9\r\nConnection: close\r\n\r\n["vardo"]`;

describe('request grammar', () => {
  test('malformed requests are refused and their connection closed; the host serves on', { timeout: 120_000 }, async () => {
    const get = (line) => `GET ${line} HTTP/1.1\r\n${own()}\r\n`;
    const header = (h) => `GET /index.html HTTP/1.1\r\n${own()}${h}\r\n\r\n`;
    const post = (h, body = '[]') => `POST /bridge/GetStats HTTP/1.1\r\n${own()}Authorization: Bearer ${server.token}\r\n` +
      `Content-Type: application/json\r\n${h}\r\n\r\n${body}`;
    const cases = [
      { name: 'NUL in the target', wire: get('/index\0.html'), status: 400 },
      { name: 'DEL in the target', wire: get('/index.html\x7f'), status: 400 },
      { name: 'tab in the target', wire: get('/index\t.html'), status: 400 },
      { name: 'control byte in a header name', wire: header('X\x01Y: 1'), status: 400 },
      { name: 'NUL in a header value', wire: header('X-A: a\0b'), status: 400 },
      { name: 'DEL in a header value', wire: header('X-A: a\x7f'), status: 400 },
      { name: 'escape in a header value', wire: header('X-A: \x1b[2J'), status: 400 },
      { name: 'bare CR in a header value', wire: header('X-A: a\rb'), status: 400 },
      { name: 'header line without a colon', wire: header('X-A a'), status: 400 },
      { name: 'folded header line', wire: header('X-A: a\r\n b'), status: 400 },
      { name: 'header line folded with a tab', wire: header('X-A: a\r\n\tb'), status: 400 },
      { name: 'space between name and colon', wire: header('X-A : a'), status: 400 },
      { name: 'tab between name and colon', wire: header('X-A\t: a'), status: 400 },
      { name: 'Content-Length twice, same value', wire: post('Content-Length: 2\r\nContent-Length: 2'), status: 400 },
      { name: 'Content-Length twice, smuggling', wire: post('Content-Length: 0\r\nContent-Length: 2'), status: 400 },
      { name: 'Content-Length as a list', wire: post('Content-Length: 2, 2'), status: 400 },
      { name: 'Content-Length with a sign', wire: post('Content-Length: +2'), status: 400 },
      { name: 'Content-Length in hex', wire: post('Content-Length: 0x2'), status: 400 },
      { name: 'Content-Length empty', wire: post('Content-Length:'), status: 400 },
      { name: 'chunked body', wire: post('Transfer-Encoding: chunked', '2\r\n[]\r\n0\r\n\r\n'), status: 501 },
      { name: 'transfer coding beside a length', wire: post('Content-Length: 2\r\nTransfer-Encoding: chunked'), status: 501 },
      { name: 'two Hosts', wire: header('Host: evil.example'), status: 400 },
      { name: 'request line of two parts', wire: `GET /index.html\r\n${own()}\r\n`, status: 400 },
      { name: 'request line of four parts', wire: `GET /index.html HTTP/1.1 x\r\n${own()}\r\n`, status: 400 },
      { name: 'two spaces in the request line', wire: `GET  /index.html HTTP/1.1\r\n${own()}\r\n`, status: 400 },
      { name: 'tabs in the request line', wire: `GET\t/index.html\tHTTP/1.1\r\n${own()}\r\n`, status: 400 },
      { name: 'space before the method', wire: ` GET /index.html HTTP/1.1\r\n${own()}\r\n`, status: 400 },
      { name: 'space after the version', wire: `GET /index.html HTTP/1.1 \r\n${own()}\r\n`, status: 400 },
      { name: 'malformed version', wire: `GET /index.html HTTP/1.1.1\r\n${own()}\r\n`, status: 400 },
      { name: 'HTTP/2.0', wire: `GET /index.html HTTP/2.0\r\n${own()}\r\n`, status: 505 },
      { name: 'bare LF line ends', wire: `GET /index.html HTTP/1.1\nHost: 127.0.0.1:${server.port}\n\n`, status: 400 },
      { name: 'one header line ending in a bare LF', wire: `GET /index.html HTTP/1.1\r\n${own().trim()}\nX-A: a\r\n\r\n`, status: 400 },
      { name: 'head ending in a bare LF', wire: `GET /index.html HTTP/1.1\r\n${own()}\n`, status: 400 },
    ];
    for (const c of cases) {
      const [refusal, ...more] = answers(await exchange(c.wire + goodCall()));
      assert.equal(refusal.status, c.status, c.name);
      assert.equal(refusal.headers.connection, 'close', c.name);
      assert.equal(typeof JSON.parse(refusal.body).error, 'string', c.name);
      assert.deepEqual(more, [], `${c.name}: the request after the refused one was answered`);

      const [served] = answers(await exchange(goodCall()));
      assert.equal(served.status, 200, `after ${c.name}`);
      assert.equal(JSON.parse(served.body).employee, 'vardo', `after ${c.name}`);
    }
  });

  test('what the grammar allows is served', async () => {
    const cases = [
      { name: 'a tab inside a header value', wire: goodCall('X-A: a\tb\r\n') },
      { name: 'blanks around a header value', wire: goodCall('X-A: \t a \t\r\n') },
      { name: 'an empty header value', wire: goodCall('X-A:\r\n') },
      { name: 'UTF-8 bytes in a header value', wire: goodCall('X-A: \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85\r\n') },
      { name: 'empty lines before the request', wire: '\r\n\r\n' + goodCall() },
    ];
    for (const c of cases) {
      const [served, ...more] = answers(await exchange(c.wire));
      assert.equal(served.status, 200, c.name);
      assert.deepEqual(more, [], c.name);
    }
  });
});
