// Two computers on one database: two browser hosts with their own station names, each with its page.
// A change on one (or by SQL) shows on the other while it keeps what its user is doing; the history
// dialog lists changes and takes one back; an edit is not written over another computer's change.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createDatabase, startServer } from './harness.mjs';
import { launchBrowser, openApp, chooseCustomer, addCustomer, addTransactions, answerOf } from './page-fixtures.mjs';

let browser, db, servers = [], a, b, ali;

// The same settings with a station name of their own.
function settingsFor(station) {
  const file = db.config.replace(/\.toml$/, `-${station}.toml`);
  writeFileSync(file, readFileSync(db.config, 'utf8').replace('[database]\n', `[database]\nstation = "${station}"\n`), { mode: 0o600 });
  return file;
}

// The page polls for changes at a short interval here (every 4 s in use).
async function openAt(server) {
  const page = await openApp(browser, { url: server.url });
  await page.evaluate(() => { CHANGE_POLL_MS = 150; scheduleChangePoll(); });
  return page;
}

const deposits = (page) => page.locator('#statDeposits').textContent();
const rowCount = async (table, where) => Number((await db.sql(`SELECT COUNT(*) FROM ${table} WHERE ${where}`))[0][0]);

before(async () => {
  browser = await launchBrowser();
  db = await createDatabase();
  ali = await addCustomer(db.sql, 'Ali');
  await addTransactions(db.sql, ali, Array.from({ length: 15 }, (_, i) => ({
    date: `1403/03/${String(i + 1).padStart(2, '0')}`, deposit: 1000, percentage: 10,
  })));
  await addCustomer(db.sql, 'Reza');
  servers = [await startServer({ config: settingsFor('office-1') }), await startServer({ config: settingsFor('office-2') })];
  a = await openAt(servers[0]);
  b = await openAt(servers[1]);
});

after(async () => {
  await browser?.close();
  for (const s of servers) await s.stop();
  await db?.drop();
});

test('a write on one computer shows on the other, which keeps its selection, search, page and open dialog', async () => {
  await chooseCustomer(b, 'Ali');
  await b.locator('#searchInput').fill('10.00');
  await b.locator('#transPagination .page-btn', { hasText: /^2$/ }).click();
  await b.evaluate(() => openPaymentDialog('main'));
  await b.locator('#payDesc').fill('typing here');

  await chooseCustomer(a, 'Ali');
  const own = [];
  a.on('response', (r) => { if (r.url().endsWith('/bridge/GetTransactions')) own.push(r.url()); });
  await a.evaluate(() => openTransactionDialog());
  await a.locator('#transactionModal').getByText('امروز').click();
  await a.locator('#transDeposit').pressSequentially('5000');
  await a.locator('#transPercent').fill('10');
  await a.locator('#transPercent').dispatchEvent('input');
  const saved = answerOf(a, 'AddTransaction');
  await a.locator('#transactionModal .btn-success').click();
  await saved;

  await b.waitForFunction(() => allTransactions.length === 16);
  await b.waitForFunction(() => document.getElementById('statDeposits').textContent === '20,000 ریال');
  assert.equal(await b.evaluate(() => getSelectedCustomerId()), ali);
  assert.equal(await b.locator('#searchInput').inputValue(), '10.00');
  assert.equal(await b.evaluate(() => currentPage), 2);
  assert.equal(await b.evaluate(() => filteredTransactions.length), 16);
  assert.ok(await b.evaluate(() => modalShown('paymentModal')));
  assert.equal(await b.locator('#payDesc').inputValue(), 'typing here');
  await b.evaluate(() => closeModal('paymentModal'));

  // By now the first page has polled many times: its own write was fetched once, by the save.
  await a.waitForFunction(() => allTransactions.length === 16);
  assert.equal(own.length, 1);
});

test('a change made with SQL shows too', async () => {
  await db.sql(`UPDATE transactions SET deposit = 3000 WHERE customer_id = ${ali} AND date = '1403/03/01'`);
  await b.waitForFunction(() => document.getElementById('statDeposits').textContent === '22,000 ریال');
  await a.waitForFunction(() => document.getElementById('statDeposits').textContent === '22,000 ریال');
});

test('the history dialog lists a delete with its computer, and undoing it brings the row and the totals back', async () => {
  const id = Number((await db.sql(`SELECT id FROM transactions WHERE customer_id = ${ali} AND date = '1403/03/02'`))[0][0]);
  await b.evaluate((id) => delTrans(id), id);
  await b.locator('#confirmDelete').click();
  await a.waitForFunction(() => document.getElementById('statDeposits').textContent === '21,000 ریال');

  await a.locator('#historyBtn').click();
  await a.locator('#historyModal.show').waitFor();
  const first = a.locator('#historyList .history-entry').first();
  assert.match(await first.locator('.history-head strong').textContent(), /^حذف تراکنش شرکت «Ali»$/);
  assert.match(await first.locator('.history-details').textContent(), /مبلغ واریزی: 1,000 ریال/);
  assert.equal(await first.locator('.history-station').textContent(), 'office-2');
  assert.match(await first.locator('.history-meta').textContent(), /[۰-۹]{4}\/[۰-۹]{1,2}\/[۰-۹]{1,2}.*ساعت/);
  // The workspace scope lists the SQL change too, named by its user@host.
  await a.locator('#historyScopeAll').click();
  await a.waitForFunction(() => historyWholeWorkspace && historyEntries.some((e) => e.station.includes('@')));

  await a.locator('#historyList .history-entry').first().locator('.history-undo-btn').click();
  await a.locator('#historyUndoModal.show').waitFor();
  assert.equal(await rowCount('transactions', `id = ${id}`), 0);  // nothing before the answer
  await a.locator('#historyUndoConfirm').click();
  await a.waitForFunction(() => document.getElementById('toast').textContent === 'بازگردانده شد');
  assert.equal(await rowCount('transactions', `id = ${id} AND deposit = 1000`), 1);
  await a.waitForFunction(() => document.getElementById('statDeposits').textContent === '22,000 ریال');
  await b.waitForFunction(() => document.getElementById('statDeposits').textContent === '22,000 ریال');

  // Undoing it again is refused: the id is taken by the row brought back.
  await a.waitForFunction(() => historyEntries[0] && historyEntries[0].action === 'add');
  await a.locator('#historyList .history-entry').nth(1).locator('.history-undo-btn').click();
  await a.locator('#historyUndoConfirm').click();
  await a.waitForFunction(() => document.getElementById('toast').textContent === 'شناسه این ردیف اکنون از آن ردیف دیگری است');
  await a.evaluate(() => closeModal('historyModal'));
});

test('saving an edit over another computer\'s change asks first, showing the current values', async () => {
  const id = Number((await db.sql(`SELECT id FROM transactions WHERE customer_id = ${ali} AND date = '1403/03/03'`))[0][0]);
  await a.evaluate((id) => editTransaction(id), id);
  await a.locator('#transactionModal.show').waitFor();
  await a.locator('#transDeposit').fill('7000');
  await db.sql(`UPDATE transactions SET deposit = 4000 WHERE id = ${id}`);

  await a.locator('#transactionModal .btn-success').click();
  await a.locator('#overwriteModal.show').waitFor();
  assert.match(await a.locator('#overwriteCurrent').textContent(), /مبلغ واریزی: 4,000 ریال/);
  assert.equal((await db.sql(`SELECT deposit FROM transactions WHERE id = ${id}`))[0][0], '4000');
  assert.ok(await a.evaluate(() => modalShown('transactionModal')));

  await a.locator('#overwriteConfirm').click();
  await a.waitForFunction(() => !modalShown('transactionModal'));
  assert.equal((await db.sql(`SELECT deposit FROM transactions WHERE id = ${id}`))[0][0], '7000');
});

test('a hidden or inactive window asks nothing; shown and active again, it catches up at once', async () => {
  const marks = [];
  const onRequest = (r) => { if (r.url().endsWith('/bridge/GetChangeMark')) marks.push(r.url()); };
  b.on('request', onRequest);
  try {
    // Each turn of the poll's timer is counted, so the test waits for turns, not for a time.
    await b.evaluate(() => {
      window.pollTurns = 0;
      const poll = pollChanges;
      pollChanges = function () { window.pollTurns += 1; return poll(); };
      scheduleChangePoll();
    });
    const cases = [
      ['hidden', () => b.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      }), () => b.evaluate(() => {
        delete document.visibilityState;
        document.dispatchEvent(new Event('visibilitychange'));
      })],
      ['inactive', () => b.evaluate(() => window.dispatchEvent(new Event('blur'))),
        () => b.evaluate(() => window.dispatchEvent(new Event('focus')))],
    ];
    let deposit = 5000;
    for (const [what, away, back] of cases) {
      await away();
      // A poll already asking when the window went away may still be answered: start after it.
      await b.waitForFunction(() => !changePolling);
      const turns = await b.evaluate(() => window.pollTurns);
      marks.length = 0;
      deposit += 1000;
      await db.sql(`UPDATE transactions SET deposit = ${deposit} WHERE customer_id = ${ali} AND date = '1403/03/04'`);
      await b.waitForFunction((t) => window.pollTurns >= t + 5, turns);
      assert.equal(marks.length, 0, `${what}: asked for the change mark`);
      const before = await deposits(b);
      await back();
      await b.waitForFunction((shown) => document.getElementById('statDeposits').textContent !== shown, before);
      assert.ok(marks.length >= 1, `${what}: no question once back`);
    }
  } finally {
    b.off('request', onRequest);
  }
});
