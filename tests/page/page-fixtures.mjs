// Fixtures of the page tests: a browser host on a fresh database (optionally pointed at a local update
// host), the page opened and a workspace chosen, seeding through SQL, and delayed bridge answers.
import http from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { createDatabase, startServer, launchBrowser } from './harness.mjs';

export { launchBrowser };

// A small update host on 127.0.0.1: `routes` maps a path to a function (req) => {status, body}; every
// request is recorded with its time in `hits`.
export async function startUpdateHost(routes = {}) {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push({ path: req.url, at: Date.now() });
    const route = routes[req.url];
    const answer = route ? route(req) : { status: 404, body: 'not found' };
    res.writeHead(answer.status, { 'content-type': answer.type ?? 'application/json' });
    res.end(answer.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, hits, close: () => new Promise((resolve) => server.close(resolve)) };
}

// A port on which nothing listens (bound once, then released).
export async function closedPort() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// tarnovel-web on a fresh database; `updateBase` becomes the settings' [update] base_url; `args` go to
// the server's command line.
export async function startHost({ updateBase = '', args = [] } = {}) {
  const db = await createDatabase();
  const text = readFileSync(db.config, 'utf8').replace(/^base_url = .*$/m, `base_url = ${JSON.stringify(updateBase)}`);
  writeFileSync(db.config, text, { mode: 0o600 });
  let server;
  try {
    server = await startServer({ config: db.config, args });
  } catch (e) {
    await db.drop();
    throw e;
  }
  return {
    server,
    db,
    sql: db.sql,
    url: server.url,
    origin: server.origin,
    async stop() {
      await server.stop();
      await db.drop();
    },
  };
}

// Opens the page and waits for the workspace chooser (the update check answers at once when the
// settings name no update host).
export async function openToChooser(browser, host, { viewport = { width: 1280, height: 860 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.errors = errors;
  await page.goto(host.url);
  await page.locator('#employeeScreen').waitFor({ state: 'visible', timeout: 15000 });
  return page;
}

// Chooses a workspace card ("vardo" or "kelmit") and waits until its customers have been listed.
export async function chooseWorkspace(page, key) {
  const done = page.waitForResponse((r) => r.url().endsWith('/bridge/GetCustomers'));
  await page.locator(`.employee-card:has(.employee-avatar.${key})`).click();
  await done;
  await page.locator('#mainApp').waitFor({ state: 'visible' });
}

export async function openApp(browser, host, key = 'vardo', options) {
  const page = await openToChooser(browser, host, options);
  await chooseWorkspace(page, key);
  return page;
}

// Picks a customer in the dropdown by its exact name and waits until the page holds its transactions:
// the answer arriving is not enough, the page reads and renders it after that.
export async function chooseCustomer(page, name) {
  const done = page.waitForResponse((r) => r.url().endsWith('/bridge/GetTransactions'));
  await page.locator('#customerDropdown .dropdown-trigger').click();
  await page.locator('#customerDropdown .dropdown-item').filter({ hasText: new RegExp(`^${escapeRegExp(name)}$`) }).click();
  const answer = await (await done).json();
  const ids = Array.isArray(answer) ? answer.map((t) => t.id) : null;
  if (ids) {
    await page.waitForFunction((want) => allTransactions.length === want.length &&
      allTransactions.every((t, i) => t.id === want[i]), ids);
  }
}

// Waits for the next answer of a bridge method.
export function answerOf(page, method) {
  return page.waitForResponse((r) => r.url().endsWith('/bridge/' + method));
}

export function escapeRegExp(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function sqlText(s) {
  return "'" + String(s).replace(/\\/g, '\\\\').replace(/'/g, "''") + "'";
}

// Inserts a customer and gives its id.
export async function addCustomer(sql, name, employee = 'vardo') {
  const rows = await sql(`INSERT INTO customers (name, employee) VALUES (${sqlText(name)}, ${sqlText(employee)}); SELECT LAST_INSERT_ID();`);
  return Number(rows[0][0]);
}

// Inserts transactions [{date, deposit, percentage, sign}] for a customer, in the given order.
export async function addTransactions(sql, customerId, list) {
  const chunks = [];
  for (let i = 0; i < list.length; i += 1000) {
    const values = list.slice(i, i + 1000).map((t) => {
      const commission = t.commission ?? (t.deposit * t.percentage) / 100;
      return `(${customerId}, ${sqlText(t.date)}, ${t.deposit}, ${t.percentage}, ${commission}, ${t.sign ?? 1})`;
    });
    chunks.push(`INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) VALUES ${values.join(',')};`);
  }
  if (chunks.length) await sql(chunks.join('\n'));
}

export async function addPayment(sql, { date, amount, description = '', type = 'main', employee = 'vardo' }) {
  const rows = await sql(`INSERT INTO payments (date, amount, description, type, employee) VALUES (${sqlText(date)}, ${amount}, ${sqlText(description)}, ${sqlText(type)}, ${sqlText(employee)}); SELECT LAST_INSERT_ID();`);
  return Number(rows[0][0]);
}

// Holds the answers of one bridge method: each call reaches the host at once, but its answer is
// handed to the page only when the test releases it (`held[i].release()`); stop() lets later calls
// through unheld.
export async function holdAnswers(page, method) {
  const held = [];
  const waiters = [];
  const pattern = (url) => url.pathname === '/bridge/' + method;
  const handler = async (route) => {
    const response = await route.fetch();
    let release, fulfilled;
    const gate = new Promise((resolve) => { release = resolve; });
    const done = new Promise((resolve) => { fulfilled = resolve; });
    held.push({ release, done, body: await response.text() });
    waiters.splice(0).forEach((w) => w());
    await gate;
    await route.fulfill({ response });
    fulfilled();
  };
  await page.route(pattern, handler);
  return {
    held,
    // Waits until `n` calls are held.
    async count(n) {
      while (held.length < n) await new Promise((resolve) => waiters.push(resolve));
    },
    // Hands every held answer over, then lets later calls through unheld. (Removing the route while
    // an answer is held would send that call to the host a second time.)
    async stop() {
      held.forEach((h) => h.release());
      await Promise.all(held.map((h) => h.done));
      await page.unroute(pattern, handler);
    },
  };
}

// The visible texts of the transactions table, row by row.
export function tableRows(page, selector = '#tableBody tr') {
  return page.locator(selector).evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent.trim())));
}
