// The database set up from the page, through the browser host: the dialog for each state of the
// settings, a new user's first start up to a saved customer, passwords through the file, the other
// tables of the file kept, its mode, and the pool replaced while calls run.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createDatabase, launchBrowser, root, sql, startServer, testSettings } from './harness.mjs';
import { closedPort, sqlText } from './page-fixtures.mjs';

let browser, dir;
before(async () => {
  browser = await launchBrowser();
  dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-dbset-'));
});
after(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

const q = JSON.stringify;
const server = testSettings();

// A settings file in the test's folder; `database` overrides the test server's [database] keys.
let files = 0;
function settingsFile(database, rest = '') {
  const file = path.join(dir, `config-${++files}.toml`);
  const d = { host: server.host, port: server.port, user: server.user, password: server.password ?? '', name: server.name, ...database };
  const keys = Object.entries(d).map(([k, v]) => `${k} = ${typeof v === 'number' ? v : q(v)}`).join('\n');
  writeFileSync(file, `[database]\n${keys}\n${rest}`, { mode: 0o600 });
  return file;
}

// A database without tables, dropped by drop().
async function emptyDatabase() {
  const name = 't_' + randomBytes(6).toString('hex');
  await sql(`CREATE DATABASE ${name} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci`);
  return { name, drop: () => sql(`DROP DATABASE IF EXISTS ${name}`) };
}

// The page opened on a host with `config`, waited until it has left the splash for the dialog or the chooser.
async function openPage(config) {
  const host = await startServer({ config });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(host.url);
  await page.locator('#databaseModal.show, #employeeScreen:visible').first().waitFor({ timeout: 20000 });
  return { host, page, errors, async close() { await context.close(); await host.stop(); } };
}

// A bridge call straight to the host, without a page.
async function call(host, method, arg) {
  const r = await fetch(`${host.origin}/bridge/${method}`, {
    method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${host.token}` },
    body: JSON.stringify(arg === undefined ? [] : [arg]),
  });
  if (r.status !== 200) throw new Error(`${method}: ${r.status} ${await r.text()}`);
  return r.json();
}

const bridge = (page, method, arg) => page.evaluate(([m, a]) => (a === undefined ? window.bridge.App[m]() : window.bridge.App[m](a)), [method, arg]);

async function dialogMessage(page) {
  return page.evaluate(() => ({
    text: document.getElementById('dbMessageText').textContent,
    detail: document.getElementById('dbMessageDetail').textContent,
  }));
}

describe('the dialog at start, for each state of the settings', () => {
  let empty, full;
  before(async () => {
    empty = await emptyDatabase();
    full = await createDatabase();
  });
  after(async () => {
    await empty?.drop();
    await full?.drop();
  });

  const cases = [
    { name: 'no settings file', config: () => path.join(dir, 'missing', 'config.toml'), state: 'unset',
      text: /^هنوز اتصال به پایگاه داده تنظیم نشده است/, detail: /^$/ },
    { name: 'a malformed file', config: () => settingsFile({ port: 'x' }), state: 'invalid',
      text: /^فایل تنظیمات برنامه قابل استفاده نیست/, detail: /database\.port must be an integer/ },
    { name: 'a wrong password', config: () => settingsFile({ password: 'not the password' }), state: 'unreachable',
      text: /^نام کاربری یا رمز عبور پذیرفته نشد/, detail: /Access denied/ },
    { name: 'a closed port', config: async () => settingsFile({ port: await closedPort() }), state: 'unreachable',
      text: /^سرور پایگاه داده در دسترس نیست/, detail: /Can't connect/ },
    { name: 'an unknown database', config: () => settingsFile({ name: 'no_such_database_here' }), state: 'unreachable',
      text: /^پایگاه داده‌ای با این نام روی سرور نیست/, detail: /Unknown database/ },
    { name: 'an empty database', config: () => settingsFile({ name: empty.name }), state: 'no_tables',
      text: /^اتصال برقرار است، ولی جدول‌های برنامه/, detail: /^$/ },
  ];
  for (const c of cases) {
    test(`${c.name}: state "${c.state}", the dialog says what to do`, async () => {
      const p = await openPage(await c.config());
      try {
        assert.equal(await p.page.locator('#databaseModal').evaluate((m) => m.classList.contains('show')), true);
        assert.equal(await p.page.locator('#employeeScreen').isVisible(), false);
        const message = await dialogMessage(p.page);
        assert.match(message.text, c.text);
        assert.match(message.detail, c.detail);
        const s = await bridge(p.page, 'GetDatabaseSettings');
        assert.equal(s.state, c.state);
        assert.equal('password' in s, false);
        // Closed without saving, the page goes on to the chooser; the gear opens the dialog again.
        await p.page.keyboard.press('Escape');
        await p.page.locator('#employeeScreen').waitFor({ state: 'visible' });
        await p.page.locator('#settingsBtn').click();
        await p.page.locator('#databaseModal.show').waitFor();
        assert.match((await dialogMessage(p.page)).text, c.text);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }

  test('a database with the tables: the chooser, and the gear shows the saved values without the password', async () => {
    const p = await openPage(full.config);
    try {
      assert.equal(await p.page.locator('#employeeScreen').isVisible(), true);
      assert.equal(await p.page.locator('#databaseModal').evaluate((m) => m.classList.contains('show')), false);
      await p.page.locator('#settingsBtn').click();
      await p.page.locator('#databaseModal.show').waitFor();
      const shown = await p.page.evaluate(() => ['dbHost', 'dbPort', 'dbUser', 'dbPassword', 'dbName', 'dbTls']
        .map((id) => document.getElementById(id).value));
      assert.deepEqual(shown, [server.host, String(server.port), server.user, '', full.name, 'preferred']);
      assert.match((await dialogMessage(p.page)).text, /برقرار است و جدول‌ها آماده‌اند/);
      assert.equal(await p.page.locator('#dbTlsCaGroup').isVisible(), false);
      await p.page.selectOption('#dbTls', 'verify');
      assert.equal(await p.page.locator('#dbTlsCaGroup').isVisible(), true);
    } finally {
      await p.close();
    }
  });
});

describe('a first start with no settings file and an empty database', () => {
  let empty;
  before(async () => { empty = await emptyDatabase(); });
  after(async () => { await empty?.drop(); });

  test('the dialog tests, creates the tables, saves the file (0600, other tables none), and a customer is saved', async () => {
    const config = path.join(dir, 'first', 'tarnovel', 'config.toml');
    let p = await openPage(config);
    try {
      const { page } = p;
      await page.fill('#dbHost', server.host);
      await page.fill('#dbPort', String(server.port));
      await page.fill('#dbUser', server.user);
      await page.fill('#dbPassword', 'wrong');
      await page.fill('#dbName', empty.name);
      await page.click('#dbTest');
      await page.waitForFunction(() => /پذیرفته نشد/.test(document.getElementById('dbMessageText').textContent));
      await page.click('#dbSave');  // refused: nothing is written
      await page.waitForFunction(() => !document.getElementById('dbSave').disabled &&
        /پذیرفته نشد/.test(document.getElementById('dbMessageText').textContent));
      assert.throws(() => statSync(config), /ENOENT/);

      await page.fill('#dbPassword', server.password ?? '');
      await page.click('#dbTest');
      await page.waitForFunction(() => /جدول‌های برنامه در این پایگاه داده نیستند/.test(document.getElementById('dbMessageText').textContent));
      await page.click('#dbSave');
      await page.locator('#dbConfirm').waitFor({ state: 'visible' });
      await page.click('#dbCreateTables');
      await page.locator('#employeeScreen').waitFor({ state: 'visible' });
      assert.equal(await page.locator('#databaseModal').evaluate((m) => m.classList.contains('show')), false);
      assert.equal(await page.locator('#toast').textContent(), 'تنظیمات پایگاه داده ذخیره شد');
      assert.equal(statSync(config).mode & 0o777, 0o600);
      assert.deepEqual((await sql('SHOW TABLES', { database: empty.name })).map((r) => r[0]).sort(),
        ['customers', 'history', 'payments', 'transactions']);

      // Without a restart: the workspace, a customer saved and listed.
      await page.locator('.employee-card').first().click();
      await page.locator('#mainApp').waitFor({ state: 'visible' });
      await page.click('.customer-row .btn-success');
      await page.fill('#customerName', 'مشتری نخست');
      await page.click('#customerModal .btn-success');
      await page.waitForFunction(() => customersData.some((c) => c.name === 'مشتری نخست'));
      assert.deepEqual(await sql('SELECT name FROM customers', { database: empty.name }), [['مشتری نخست']]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
    // A restart reads the saved file: ready.
    p = await openPage(config);
    try {
      assert.equal((await bridge(p.page, 'GetDatabaseSettings')).state, 'ready');
    } finally {
      await p.close();
    }
  });
});

describe('the settings file', () => {
  let db, user;
  before(async () => {
    db = await createDatabase();
    // A user of its own, whose password the test changes; with no grants it reaches information_schema only.
    user = 'u_' + randomBytes(5).toString('hex');
    await sql(`CREATE USER ${sqlText(user)}@'%' IDENTIFIED BY 'start'`);
  });
  after(async () => {
    await sql(`DROP USER IF EXISTS ${sqlText(user)}@'%'`);
    await db?.drop();
  });

  test('passwords come back through the file as they were typed, and its other tables stay', async () => {
    const rest = '\n# the update host\n[update]\nbase_url = "http://127.0.0.1:9/x"\npublic_key = "RWkey"\n\n[backup]\nfolder = "/tmp/tarnovel backups"\n';
    const config = settingsFile({ user, password: 'start', name: 'information_schema' }, rest);
    const passwords = ['it\'s "quoted"', 'back\\slash\\', 'three """ quotes', 'line\nbreak\r\ttab', 'رمز فارسی', 'emoji 🔑🙂', ' '];
    for (const password of passwords) {
      await sql(`ALTER USER ${sqlText(user)}@'%' IDENTIFIED BY ${sqlText(password).replace(/\n/g, '\\n').replace(/\r/g, '\\r').replace(/\t/g, '\\t')}`);
      let host = await startServer({ config });
      try {
        const form = { host: server.host, port: server.port, user, password, name: 'information_schema', tls: 'preferred' };
        assert.deepEqual(await call(host, 'TestDatabaseSettings', form), { ok: true, error: '', reason: '', tables: 'none' }, q(password));
        assert.deepEqual(await call(host, 'SaveDatabaseSettings', form), { success: true }, q(password));
      } finally {
        await host.stop();
      }
      const text = readFileSync(config, 'utf8');
      assert.equal(statSync(config).mode & 0o777, 0o600);
      // The other tables as they were (written again, in TOML's literal strings).
      assert.match(text, /^\[update\]\nbase_url = 'http:\/\/127\.0\.0\.1:9\/x'\npublic_key = 'RWkey'$/m);
      assert.match(text, /^\[backup\]\nfolder = '\/tmp\/tarnovel backups'$/m);
      // A new start reads it back: the password opens the server.
      host = await startServer({ config });
      try {
        const s = await call(host, 'GetDatabaseSettings');
        assert.equal(s.state, 'no_tables', `${q(password)}: ${s.error}`);  // connected
        assert.equal(s.has_password, true);
      } finally {
        await host.stop();
      }
    }
  });

  test('a form with a missing password keeps the saved one; a wrong kind is refused', async () => {
    const config = settingsFile({});
    const p = await openPage(config);
    try {
      const form = { host: server.host, port: server.port, user: server.user, name: db.name };
      assert.deepEqual(await bridge(p.page, 'TestDatabaseSettings', { ...form, password: null }), { ok: true, error: '', reason: '', tables: 'all' });
      assert.deepEqual(await bridge(p.page, 'SaveDatabaseSettings', form), { success: true });
      assert.match(readFileSync(config, 'utf8'), new RegExp(`^password = ${q(server.password ?? '').replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`, 'm'));
      await assert.rejects(bridge(p.page, 'TestDatabaseSettings', { ...form, port: '3306' }), /port/);
      const missing = await bridge(p.page, 'SaveDatabaseSettings', { ...form, name: '' });
      assert.equal(missing.success, false);
      assert.match(missing.error, /database\.name is empty/);
    } finally {
      await p.close();
    }
  });
});

describe('the pool replaced while calls run', () => {
  let a, b;
  before(async () => {
    a = await createDatabase();
    b = await createDatabase();
    await a.sql("INSERT INTO customers (name) VALUES ('in a')");
    await b.sql("INSERT INTO customers (name) VALUES ('in b')");
  });
  after(async () => {
    await a?.drop();
    await b?.drop();
  });

  test('every call is answered once, from the old database or the new one, and later calls from the new', async () => {
    const p = await openPage(a.config);
    try {
      const outcome = await p.page.evaluate(async (form) => {
        const answers = [];
        let saving = true;
        const saved = window.bridge.App.SaveDatabaseSettings(form).finally(() => { saving = false; });
        // Calls keep going until the save has answered, a few in flight at every moment.
        const worker = async () => {
          do {
            try { answers.push((await window.bridge.App.GetCustomers()).map((c) => c.name).join()); }
            catch (e) { answers.push('rejected: ' + e); }
          } while (saving);
        };
        await Promise.all([worker(), worker(), worker(), worker()]);
        const after = (await window.bridge.App.GetCustomers()).map((c) => c.name).join();
        return { saved: await saved, answers, after };
      }, { host: server.host, port: server.port, user: server.user, password: server.password ?? '', name: b.name });
      assert.deepEqual(outcome.saved, { success: true });
      assert.deepEqual(outcome.answers.filter((x) => x !== 'in a' && x !== 'in b'), []);
      assert.ok(outcome.answers.length >= 4);
      assert.equal(outcome.after, 'in b');
      assert.match(readFileSync(a.config, 'utf8'), new RegExp(`^name = "${b.name}"$`, 'm'));
    } finally {
      await p.close();
    }
  });
});
