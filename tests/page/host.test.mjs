// The browser host in Chromium: the page loads from it, the bridge object is there before the page's own
// scripts, calls resolve with the service's answers or reject with the error text, embedded fonts are
// served with their bytes, the token cookie, and the window controls.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, stagedFrontend, startServer } from './harness.mjs';

const published = [
  'SetEmployee', 'GetCustomers', 'AddCustomer', 'GetTransactions', 'GetTransaction', 'AddTransaction',
  'UpdateTransaction', 'DeleteTransaction', 'GetPayments', 'AddPayment', 'UpdatePayment', 'DeletePayment',
  'GetStats', 'GetDepositsByCustomer', 'CheckForUpdate', 'StartUpdate', 'GetHistory', 'UndoChange', 'GetChangeMark',
  'ExportList', 'GetDatabaseSettings', 'TestDatabaseSettings', 'SaveDatabaseSettings',
];

describe('browser host in Chromium', () => {
  let server, browser, page;
  const problems = [];  // script errors and failed loads of the page's own files

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    const context = await browser.newContext();
    page = await context.newPage();
    page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
    page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('response', (r) => {
      if (r.url().startsWith(server.origin) && !r.url().includes('/bridge/') && r.status() >= 400)
        problems.push(`${r.status()}: ${r.url()}`);
    });
    const response = await page.goto(server.url, { waitUntil: 'load' });
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^text\/html/);
  });
  after(async () => {
    await browser?.close();
    assert.equal(await server?.stop(), 0);
  });

  test('the page and every file it loads come from the host without errors', async () => {
    const staged = readFileSync(path.join(stagedFrontend, 'index.html'), 'utf8');
    assert.equal(await page.title(), staged.match(/<title>([^<]*)<\/title>/i)[1]);
    assert.deepEqual(problems, []);
  });

  test('the bridge object is in place before the page\'s own scripts run', async () => {
    // The page reads the bridge once, when its script loads, into its variable API.
    const seen = await page.evaluate(() => ({
      apiIsBridge: typeof API !== 'undefined' && API !== null && API === window.bridge.App,
      methods: Object.keys(window.bridge.App),
      functions: Object.values(window.bridge.App).every((f) => typeof f === 'function'),
      win: Object.keys(window.bridge.win).sort(),
    }));
    assert.equal(seen.apiIsBridge, true);
    assert.deepEqual(seen.methods.sort(), [...published].sort());
    assert.equal(seen.functions, true);
    assert.deepEqual(seen.win, ['minimise', 'quit', 'toggleMaximise']);
  });

  test('calls resolve with the service\'s answers', async () => {
    const answers = await page.evaluate(async () => {
      const b = window.bridge.App;
      const employee = await b.SetEmployee('kelmit');
      const added = await b.AddCustomer('مشتری آزمایشی');
      const again = await b.AddCustomer('مشتری آزمایشی');
      const [customers, missing] = await Promise.all([b.GetCustomers(), b.GetTransaction(987654)]);
      await b.SetEmployee('vardo');
      return { employee, added, again, customers, missing };
    });
    assert.deepEqual(answers.employee, { employee: 'kelmit' });
    assert.ok(answers.added.id > 0);
    assert.equal(answers.added.name, 'مشتری آزمایشی');
    assert.deepEqual(answers.again, { id: -1 });
    assert.deepEqual(answers.customers, [{ id: answers.added.id, name: 'مشتری آزمایشی' }]);
    assert.deepEqual(answers.missing, { id: 0, customer_id: 0, date: '', deposit: 0, percentage: 0, commission: 0, sign: 0 });
    const rows = await server.db.sql(`SELECT name, employee FROM customers WHERE id = ${answers.added.id}`);
    assert.deepEqual(rows, [['مشتری آزمایشی', 'kelmit']]);
  });

  test('a refused call rejects with an Error carrying the error text', async () => {
    const cases = [
      { call: "window.bridge.App.GetTransactions('not a number')", text: /^GetTransactions: argument 1: / },
      { call: 'window.bridge.App.DeleteTransaction(5.5)', text: /^DeleteTransaction: argument 1: / },
      { call: 'window.bridge.App.GetStats(1, 2)', text: /^GetStats: expects 0 arguments, got 2$/ },
    ];
    for (const { call, text } of cases) {
      const outcome = await page.evaluate(async (expr) => {
        try {
          return { resolved: await eval(expr) };
        } catch (e) {
          return { isError: e instanceof Error, message: e.message };
        }
      }, call);
      assert.equal(outcome.isError, true, `${call} should reject, got ${JSON.stringify(outcome)}`);
      assert.match(outcome.message, text, call);
    }
  });

  test('embedded fonts are fetched from the page\'s origin with their bytes and a font type', async () => {
    for (const name of ['vazir.ttf', 'webfonts/fa-solid-900.woff2']) {
      const got = await page.evaluate(async (file) => {
        const r = await fetch(location.origin + '/' + file);
        return { status: r.status, type: r.headers.get('content-type'), bytes: Array.from(new Uint8Array(await r.arrayBuffer())) };
      }, name);
      assert.equal(got.status, 200, name);
      assert.match(got.type, /^font\//, name);
      assert.ok(Buffer.from(got.bytes).equals(readFileSync(path.join(stagedFrontend, name))), `${name}: bytes differ`);
    }
  });

  test('the token travels in an HttpOnly, SameSite=Strict cookie that scripts cannot read', async () => {
    const cookies = await page.context().cookies(server.origin);
    const token = cookies.find((c) => c.value === server.token);
    assert.ok(token, 'no cookie holds the token');
    assert.equal(token.httpOnly, true);
    assert.equal(token.sameSite, 'Strict');
    assert.equal(await page.evaluate((t) => document.cookie.includes(t), server.token), false);
  });

  test('the printed address is given again without the token: not in the address bar, history or referrers', async () => {
    const context = await browser.newContext();
    const other = await context.newPage();
    const hops = [];
    other.on('response', (r) => hops.push([r.status(), new URL(r.url()).pathname + new URL(r.url()).search, r.headers()['referrer-policy']]));
    await other.goto(`${server.url}&lang=fa`);
    assert.equal(other.url(), `${server.origin}/?lang=fa`);
    assert.deepEqual(hops.slice(0, 2), [[303, `/?token=${server.token}&lang=fa`, 'no-referrer'], [200, '/?lang=fa', 'no-referrer']]);
    // A reload of the clean address keeps working through the cookie, and so do the calls.
    const again = await other.reload();
    assert.equal(again.status(), 200);
    const called = await other.evaluate(async () => {
      const r = await fetch('/bridge/GetStats', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '[]' });
      return [r.status, r.headers.get('referrer-policy')];
    });
    assert.deepEqual(called, [200, 'no-referrer']);
    // Back leads to the blank page the tab opened with: the address with the token is no entry.
    await other.goBack();
    assert.equal(other.url(), 'about:blank');
    await context.close();
  });

  test('a page opened with a wrong token is refused and gets no cookie', async () => {
    const context = await browser.newContext();
    const other = await context.newPage();
    const response = await other.goto(`${server.origin}/?token=${'0'.repeat(64)}`);
    assert.equal(response.status(), 401);
    assert.deepEqual(await context.cookies(server.origin), []);
    await context.close();
  });
});

describe('window controls in the browser host', () => {
  test('minimise and toggleMaximise do nothing; quit ends the server with status 0', async () => {
    const server = await startServer();
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser, server);
      const kept = await page.evaluate(async () => {
        const results = [window.bridge.win.minimise(), window.bridge.win.toggleMaximise()];
        return { results, stats: await window.bridge.App.GetStats() };
      });
      assert.deepEqual(kept.results, [undefined, undefined]);
      assert.equal(typeof kept.stats.remaining, 'number');
      await page.evaluate(() => window.bridge.win.quit());
      assert.equal(await server.exited, 0);
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});
