// The payments panel, the statistics card, the full report and the deposits-by-customer report in
// real Chromium through the browser host, checked against the rows in MariaDB.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, startHost, openApp, chooseWorkspace, addCustomer, addTransactions, addPayment, tableRows,
  holdAnswers, answerOf,
} from './page-fixtures.mjs';

const XSS = '<img src=x onerror=alert(1)>';
let browser, host, page;
const alerts = [];

before(async () => {
  browser = await launchBrowser();
  host = await startHost();
  const a = await addCustomer(host.sql, 'Arvin');
  await addTransactions(host.sql, a, [
    { date: '1403/01/01', deposit: 5000000, percentage: 2 },
    { date: '1403/01/02', deposit: 1000000, percentage: 2, sign: -1 },
  ]);
  const b = await addCustomer(host.sql, XSS);
  await addTransactions(host.sql, b, [{ date: '1403/01/03', deposit: 2000000, percentage: 1 }]);
  await addCustomer(host.sql, 'Quiet');
  page = await openApp(browser, host, 'vardo');
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const toastOf = () => page.locator('#toast').evaluate((t) => [t.textContent, t.className]);
const shown = (id) => page.locator('#' + id).evaluate((m) => m.classList.contains('show'));
const text = (id) => page.locator('#' + id).textContent();
const payments = () => host.sql('SELECT date, amount, description, type, employee FROM payments ORDER BY id');
const historyRows = () => tableRows(page, '#paymentHistoryBody tr');

// The topmost dialog at the centre of the window.
const topDialog = () => page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.modal')?.id);

async function fillPayment({ today = true, amount, description }) {
  if (today) await page.locator('#paymentModal').getByText('امروز').click();
  if (amount !== undefined) {
    await page.locator('#payAmount').fill('');
    await page.locator('#payAmount').pressSequentially(amount);
  }
  if (description !== undefined) await page.locator('#payDesc').fill(description);
}

async function savePayment() {
  const stats = answerOf(page, 'GetStats');
  await page.locator('#paymentModal').getByText('ثبت').click();
  await stats;
}

describe('payments', () => {
  test('"لیست" with no payments opens on the single row "پرداختی نیست"', async () => {
    await page.getByText('لیست', { exact: true }).click();
    await page.locator('#paymentHistoryModal.show').waitFor();
    assert.deepEqual(await historyRows(), [['پرداختی نیست']]);
    await page.keyboard.press('Escape');
  });

  test('validation: an empty date, then a zero amount', async () => {
    await page.locator('.btn-success.btn-block').click();
    assert.equal(await text('paymentTitle'), 'پرداخت اصلی');
    await page.locator('#paymentModal').getByText('ثبت').click();
    assert.deepEqual(await toastOf(), ['تاریخ وارد کنید', 'toast error show']);
    await fillPayment({ amount: '0' });
    await page.locator('#paymentModal').getByText('ثبت').click();
    assert.deepEqual(await toastOf(), ['مبلغ نامعتبر', 'toast error show']);
    assert.equal(await shown('paymentModal'), true);
  });

  test('a main payment: typed 1500000 shows 1,500,000, is stored as 1500000, and the card follows', async () => {
    await fillPayment({ amount: '1500000', description: XSS });
    assert.equal(await page.locator('#payAmount').inputValue(), '1,500,000');
    await savePayment();
    assert.deepEqual(await toastOf(), ['ثبت شد', 'toast success show']);
    assert.equal(await shown('paymentModal'), false);
    const today = await page.evaluate(() => new Date().toLocaleDateString('fa-IR'));
    assert.deepEqual(await payments(), [[today, '1500000', XSS, 'main', 'vardo']]);
    await page.waitForFunction(() => document.getElementById('statPaid').textContent === '1,500,000 ریال');
    // commission: 100,000 - 20,000 + 20,000 = 100,000; remaining 100,000 - 1,500,000
    assert.equal(await text('statRemaining'), '-1,400,000 ریال');
  });

  test('a miscellaneous payment without description; the list shows both, markup as text', async () => {
    await page.locator('.btn-warning.btn-block').click();
    assert.equal(await text('paymentTitle'), 'پرداخت متفرقه');
    await fillPayment({ amount: '250000' });
    await savePayment();
    await page.waitForFunction(() => document.getElementById('statMisc').textContent === '250,000 ریال');
    await page.getByText('لیست', { exact: true }).click();
    await page.locator('#paymentHistoryModal.show').waitFor();
    const today = await page.evaluate(() => new Date().toLocaleDateString('fa-IR'));
    assert.deepEqual((await historyRows()).map((r) => r.slice(0, 5)), [
      ['1', 'متفرقه', today, '250,000', '-'],
      ['2', 'اصلی', today, '1,500,000', XSS],
    ]);
    const colours = await page.locator('#paymentHistoryBody tr td:nth-child(2) span').evaluateAll((s) => s.map((x) => getComputedStyle(x).color));
    assert.deepEqual(colours, ['rgb(245, 158, 11)', 'rgb(16, 185, 129)']);
    assert.equal(await page.locator('#paymentHistoryBody img').count(), 0);
  });

  test('editing the miscellaneous payment from the open list keeps its type and refreshes the list', async () => {
    await page.locator('#paymentHistoryBody .edit-btn').first().click();
    await page.locator('#paymentModal.show').waitFor();
    assert.equal(await topDialog(), 'paymentModal');
    assert.equal(await text('paymentTitle'), 'ویرایش پرداخت متفرقه');
    assert.equal(await page.locator('#payAmount').inputValue(), '250,000');
    await fillPayment({ today: false, amount: '300000', description: 'تاکسی' });
    const list = answerOf(page, 'GetPayments');
    await savePayment();
    await list;
    assert.deepEqual(await toastOf(), ['ویرایش شد', 'toast success show']);
    assert.deepEqual((await payments()).map((r) => r.slice(1, 4)), [['1500000', XSS, 'main'], ['300000', 'تاکسی', 'misc']]);
    assert.deepEqual((await historyRows())[0].slice(3, 5), ['300,000', 'تاکسی']);
    assert.equal(await shown('paymentHistoryModal'), true);
  });

  test('deleting from the open list: the confirmation lies above it, the list and the card follow', async () => {
    await page.locator('#paymentHistoryBody .delete-btn').first().click();
    assert.equal(await topDialog(), 'deletePaymentModal');
    assert.equal(await page.locator('#deletePaymentModal p').textContent(), 'آیا از حذف این پرداخت اطمینان دارید؟');
    const list = answerOf(page, 'GetPayments');
    await page.locator('#confirmDeletePayment').click();
    await list;
    assert.deepEqual(await toastOf(), ['حذف شد', 'toast success show']);
    assert.equal(await shown('deletePaymentModal'), false);
    assert.deepEqual((await historyRows()).map((r) => r[1]), ['اصلی']);
    assert.equal((await payments()).length, 1);
    await page.waitForFunction(() => document.getElementById('statMisc').textContent === '0 ریال');
  });

  test('the edit button of a payment deleted meanwhile does nothing', async () => {
    await host.sql('DELETE FROM payments');
    const list = answerOf(page, 'GetPayments');
    await page.locator('#paymentHistoryBody .edit-btn').first().click();
    await list;
    await page.waitForTimeout(200);
    assert.equal(await shown('paymentModal'), false);
    await page.keyboard.press('Escape');
  });

  test('a failed insert shows "خطا", keeps the dialog and its values, and fetches no statistics', async () => {
    await host.sql("CREATE TRIGGER refuse_payments BEFORE INSERT ON payments FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
    try {
      await page.locator('.btn-success.btn-block').click();
      await fillPayment({ amount: '1000', description: 'kept' });
      let statsFetched = false;
      const onRequest = (r) => { if (r.url().endsWith('/bridge/GetStats')) statsFetched = true; };
      page.on('request', onRequest);
      const add = answerOf(page, 'AddPayment');
      await page.locator('#paymentModal').getByText('ثبت').click();
      await add;
      await page.waitForTimeout(300);
      page.off('request', onRequest);
      assert.deepEqual(await toastOf(), ['خطا', 'toast error show']);
      assert.equal(await shown('paymentModal'), true);
      assert.deepEqual([await page.locator('#payAmount').inputValue(), await page.locator('#payDesc').inputValue()], ['1,000', 'kept']);
      assert.equal(statsFetched, false);
      assert.deepEqual(await payments(), []);
    } finally {
      await host.sql('DROP TRIGGER refuse_payments');
    }
    await page.keyboard.press('Escape');
  });
});

describe('statistics', () => {
  test('"گزارش کامل" opens at once with the last values, and fills in when the answer comes', async () => {
    await page.evaluate(() => updateStats()); // the payments were removed behind the page's back
    assert.equal(await text('statPaid'), '0 ریال');
    await addPayment(host.sql, { date: '1403/02/02', amount: 40000 });
    const hold = await holdAnswers(page, 'GetStats');
    await page.getByText('گزارش کامل').click();
    await hold.count(1);
    assert.equal(await shown('statsModal'), true);
    assert.equal(await text('fullPaid'), '0 ریال');
    await hold.stop();
    await page.waitForFunction(() => document.getElementById('fullPaid').textContent === '40,000 ریال');
    const report = await page.evaluate(() => ['fullDeposits', 'fullCommission', 'fullPaid', 'fullRemaining'].map((id) => document.getElementById(id).textContent));
    assert.deepEqual(report, ['6,000,000 ریال', '100,000 ریال', '40,000 ریال', '60,000 ریال']);
    assert.equal(await text('statPaid'), '40,000 ریال');
    await page.keyboard.press('Escape');
  });

  test('deposits by customer: both modes in the increase order, the totals, markup as text', async () => {
    await page.locator('.stat-info-btn').click();
    await page.locator('#depositsByCustomerModal.show').waitFor();
    const rows = () => tableRows(page, '#depositsByCustomerBody tr');
    assert.deepEqual(await rows(), [
      ['1', 'Arvin', '5,000,000 ریال'],
      ['2', XSS, '2,000,000 ریال'],
      ['3', 'Quiet', '0 ریال'],
    ]);
    assert.equal(await text('depositModeTotal'), '7,000,000 ریال');
    await page.locator('#depositModeToggle .minus').click();
    assert.deepEqual(await rows(), [
      ['1', 'Arvin', '1,000,000 ریال'],
      ['2', XSS, '0 ریال'],
      ['3', 'Quiet', '0 ریال'],
    ]);
    assert.equal(await text('depositModeTotal'), '1,000,000 ریال');
    assert.equal(await page.locator('#depositModeToggle .active').getAttribute('data-mode'), 'minus');
    assert.equal(await page.locator('#depositsByCustomerBody img').count(), 0);
    await page.keyboard.press('Escape');
    // a new opening fetches again and starts in the increase mode
    const fetched = answerOf(page, 'GetDepositsByCustomer');
    await page.locator('.stat-info-btn').click();
    await fetched;
    await page.locator('#depositsByCustomerModal.show').waitFor(); // the answer has reached the page's script
    assert.equal(await page.locator('#depositModeToggle .active').getAttribute('data-mode'), 'plus');
    await page.keyboard.press('Escape');
  });

  test('a failed report fetch: "خطا" and no dialog', async () => {
    await host.sql('RENAME TABLE transactions TO transactions_away');
    try {
      const fetched = answerOf(page, 'GetDepositsByCustomer');
      await page.locator('.stat-info-btn').click();
      await fetched;
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'خطا');
      assert.equal(await shown('depositsByCustomerModal'), false);
    } finally {
      await host.sql('RENAME TABLE transactions_away TO transactions');
    }
  });

  test('an empty workspace: every value reads "0 ریال", in the card, the full report and the deposits report', async () => {
    await page.locator('.workspace-change-btn').click();
    await chooseWorkspace(page, 'kelmit');
    await page.waitForFunction(() => document.getElementById('statDeposits').textContent === '0 ریال');
    await page.getByText('گزارش کامل').click();
    await page.waitForFunction(() => document.getElementById('fullPaid').textContent === '0 ریال');
    const values = await page.evaluate(() => ['statDeposits', 'statCommission', 'statPaid', 'statMisc', 'statRemaining',
      'fullDeposits', 'fullCommission', 'fullPaid', 'fullRemaining'].map((id) => document.getElementById(id).textContent));
    assert.deepEqual(values, Array(9).fill('0 ریال'));
    await page.keyboard.press('Escape');
    await page.locator('.stat-info-btn').click();
    await page.locator('#depositsByCustomerModal.show').waitFor();
    assert.deepEqual(await tableRows(page, '#depositsByCustomerBody tr'), [['مشتریای نیست']]);
    assert.equal(await text('depositModeTotal'), '0 ریال');
    await page.keyboard.press('Escape');
    assert.deepEqual(alerts, []);
    assert.deepEqual(page.errors, []);
  });
});
