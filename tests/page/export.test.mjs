// Lists saved as files, in real Chromium through the browser host: each export button's download read
// back (the workbook's zip opened, its sheet's cells compared with the database), the CSV's bytes, names
// that look like formulas kept as text, a 20,000-row list, and refused or failed exports.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  launchBrowser, startHost, openApp, chooseWorkspace, chooseCustomer, addCustomer, addTransactions, addPayment, answerOf,
} from './page-fixtures.mjs';
import { readXlsx, rowValues } from './xlsx.mjs';

let browser, host, page, alpha, workspace;

before(async () => {
  browser = await launchBrowser();
  host = await startHost();
  alpha = await addCustomer(host.sql, 'شرکت آلفا');
  await addTransactions(host.sql, alpha, [
    { date: '1403/01/05', deposit: 1000000, percentage: 2 },
    { date: '1403/02/10', deposit: 400000, percentage: 2.5, sign: -1 },
    { date: '1403/03/15', deposit: 333333, percentage: 1.5 },
    { date: '1403/04/20', deposit: 50000, percentage: 3 },
  ]);
  const formula = await addCustomer(host.sql, '=1+1');
  await addTransactions(host.sql, formula, [
    { date: '1403/05/01', deposit: 700000, percentage: 1 },
    { date: '1403/05/02', deposit: 90000, percentage: 1, sign: -1 },
  ]);
  await addPayment(host.sql, { date: '1403/05/01', amount: 1200000, description: '=1+1', type: 'main' });
  const misc = await addPayment(host.sql, { date: '1403/05/02', amount: 300000.5, type: 'misc' });
  await host.sql(`UPDATE payments SET description = CONCAT('نقد, "فوری"', CHAR(13, 10), 'دوم') WHERE id = ${misc}`);
  page = await openApp(browser, host, 'vardo');
  workspace = (await page.locator('#currentEmployeeLabel').textContent()).trim();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Clicks an export button, picks the format in its menu, and gives the download's name and bytes.
async function exportVia(button, format) {
  const download = page.waitForEvent('download');
  await page.locator(button).click();
  await page.locator(`#exportMenu [data-format="${format}"]`).click();
  const d = await download;
  return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()) };
}

const sum = (values) => values.reduce((a, b) => a + b, 0);
const near = (a, b) => Math.abs(a - b) < 1e-6;

// The header row's index: the row that holds the first column's title.
function headRowOf(sheet, first) {
  return sheet.rows.findIndex((r) => r?.[0]?.text === first);
}

// Every formula of the sheet is a totals SUM: no text became a formula.
function assertOnlySums(sheet) {
  for (const row of sheet.rows) for (const c of row ?? []) if (c?.kind === 'formula') assert.match(c.formula, /^SUM\([A-Z]+\d+:[A-Z]+\d+\)$/);
  assert.ok(!/<f>(?!SUM\()/.test(sheet.files.get('xl/worksheets/sheet1.xml')));
}

describe('the transactions as shown', () => {
  test('the date range and the search decide the rows, in the table\'s order; numbers equal the database\'s', async () => {
    await chooseCustomer(page, 'شرکت آلفا');
    await page.evaluate(() => {
      document.getElementById('filterFromDate').value = '1403/02/01';
      document.getElementById('filterToDate').value = '1403/04/30';
      applyDateFilter();
    });
    const shownDates = await page.locator('#tableBody tr td:nth-child(2)').allTextContents();
    assert.equal(shownDates.length, 3);

    const file = await exportVia('#exportTransactionsBtn', 'xlsx');
    assert.match(file.name, /^تراکنشها-شرکت آلفا-\d{4}-\d{2}-\d{2}\.xlsx$/);
    const sheet = readXlsx(file.bytes);
    assert.equal(sheet.rightToLeft, true);
    assert.ok(sheet.fonts.includes('Vazirmatn'), sheet.fonts.join());
    assert.ok(sheet.numberFormats.includes('#,##0;[Red]-#,##0'), sheet.numberFormats.join());
    assert.equal(sheet.rows[0][0].text, 'تراکنشهای شرکت آلفا');
    assert.deepEqual([1, 2, 3].map((i) => rowValues(sheet.rows[i])[0]),
      [`فضای کاری: ${workspace}`, 'مشتری: شرکت آلفا', 'بازه تاریخ: 1403/02/01 تا 1403/04/30']);

    const head = headRowOf(sheet, 'ردیف');
    assert.deepEqual(rowValues(sheet.rows[head]), ['ردیف', 'تاریخ', 'واریزی (ریال)', 'درصد', 'پورسانت (ریال)', 'نوع']);
    const data = sheet.rows.slice(head + 1, head + 4);
    assert.deepEqual(data.map((r) => r[1].text), shownDates);

    const stored = await host.sql(`SELECT date, deposit * sign, percentage, commission * sign FROM transactions WHERE customer_id = ${alpha}`);
    const byDate = new Map(stored.map(([date, ...n]) => [date, n.map(Number)]));
    data.forEach((r, i) => {
      assert.deepEqual(r.map((c) => c.kind), ['number', 'text', 'number', 'number', 'number', 'text']);
      const [deposit, percentage, commission] = byDate.get(r[1].text);
      assert.deepEqual(rowValues(r), [i + 1, r[1].text, deposit, percentage, commission, deposit < 0 ? 'کاهش' : 'افزایش']);
    });

    const totals = sheet.rows[head + 4];
    assert.equal(totals[0].text, 'جمع');
    const rows = `${head + 2}:`, last = `${head + 4})`;
    assert.equal(totals[2].formula, `SUM(C${rows}C${last}`);
    assert.equal(totals[4].formula, `SUM(E${rows}E${last}`);
    assert.ok(near(totals[2].value, sum(data.map((r) => r[2].value))));
    assert.ok(near(totals[4].value, sum(data.map((r) => r[4].value))));
    assert.equal(sheet.rows.length, head + 5);
    assert.equal(sheet.widths.length, 6);
    assertOnlySums(sheet);

    // The search narrows the same range further, and the header says so.
    await page.locator('#searchInput').fill('50,000');
    const searched = readXlsx((await exportVia('#exportTransactionsBtn', 'xlsx')).bytes);
    const h = headRowOf(searched, 'ردیف');
    assert.equal(searched.rows[h - 2][0].text, 'جستجو: 50,000');
    assert.deepEqual(rowValues(searched.rows[h + 1]).slice(1, 3), ['1403/04/20', 50000]);
    assert.equal(searched.rows[h + 2][0].text, 'جمع');
  });

  test('with no customer chosen, a toast asks for one and nothing is saved', async () => {
    await page.evaluate(() => document.querySelector('#customerDropdown .dropdown-text').setAttribute('data-value', ''));
    let downloads = 0;
    page.on('download', () => downloads++);
    await page.locator('#exportTransactionsBtn').click();
    await page.locator('#exportMenu [data-format="xlsx"]').click();
    await page.locator('#toast.show', { hasText: 'مشتری انتخاب کنید' }).waitFor();
    assert.equal(downloads, 0);
  });
});

describe('the deposits by customer', () => {
  test('a name like =1+1 stays text; each mode\'s sums equal the database\'s, decreases negative', async () => {
    await page.locator('.stat-info-btn').click();
    await page.locator('#depositsByCustomerModal.show').waitFor();
    const stored = await host.sql(
      "SELECT c.name, COALESCE(SUM(CASE WHEN t.sign >= 0 THEN t.deposit END), 0), COALESCE(SUM(CASE WHEN t.sign < 0 THEN t.deposit END), 0) " +
      "FROM customers c LEFT JOIN transactions t ON t.customer_id = c.id WHERE c.employee = 'vardo' GROUP BY c.id, c.name");
    for (const [mode, pick] of [['plus', (r) => Number(r[1])], ['minus', (r) => -Number(r[2])]]) {
      await page.evaluate((m) => setDepositMode(m), mode);
      const file = await exportVia('#exportDepositsBtn', 'xlsx');
      assert.match(file.name, /\.xlsx$/);
      const sheet = readXlsx(file.bytes);
      const head = headRowOf(sheet, 'ردیف');
      assert.deepEqual(rowValues(sheet.rows[head]), ['ردیف', 'مشتری', 'مجموع واریزی']);
      const data = sheet.rows.slice(head + 1, head + 1 + stored.length);
      assert.deepEqual(data.map((r) => r[1].text).sort(), stored.map((r) => r[0]).sort());
      for (const r of data) assert.equal(r[2].value, pick(stored.find((s) => s[0] === r[1].text)), `${mode} ${r[1].text}`);
      const formula = data.find((r) => r[1].text === '=1+1')[1];
      assert.equal(formula.kind, 'text');
      assertOnlySums(sheet);
      const totals = sheet.rows[head + 1 + stored.length];
      assert.equal(totals[0].text, 'جمع');
      assert.equal(totals[2].value, sum(stored.map(pick)));
    }
    await page.evaluate(() => closeModal('depositsByCustomerModal'));
  });
});

describe('the payments', () => {
  test('the workbook holds the stored amounts and descriptions, the formula-like one as text', async () => {
    const file = await exportVia('#exportPaymentsBtn', 'xlsx');
    assert.match(file.name, new RegExp(`^پرداختها-${workspace}-\\d{4}-\\d{2}-\\d{2}\\.xlsx$`));
    const sheet = readXlsx(file.bytes);
    const head = headRowOf(sheet, 'ردیف');
    assert.deepEqual(rowValues(sheet.rows[head]), ['ردیف', 'نوع', 'تاریخ', 'مبلغ (ریال)', 'توضیحات']);
    const stored = await host.sql("SELECT date, amount, description, type FROM payments WHERE employee = 'vardo'");
    const data = sheet.rows.slice(head + 1, head + 1 + stored.length);
    for (const r of data) {
      const s = stored.find((x) => x[0] === r[2].text);
      assert.deepEqual(rowValues(r).slice(1), [s[3] === 'misc' ? 'متفرقه' : 'اصلی', s[0], Number(s[1]), s[2]]);
      assert.equal(r[4].kind, 'text');
    }
    assert.equal(sheet.rows[head + 1 + stored.length][3].value, sum(stored.map((s) => Number(s[1]))));
    assertOnlySums(sheet);
  });

  test('CSV: a byte order mark, CRLF, RFC 4180 quoting, formula starters prefixed', async () => {
    const file = await exportVia('#exportPaymentsBtn', 'csv');
    assert.match(file.name, /\.csv$/);
    assert.deepEqual([...file.bytes.subarray(0, 3)], [0xEF, 0xBB, 0xBF]);
    const text = file.bytes.toString('utf8').slice(1);
    assert.ok(text.endsWith('\r\n'));
    assert.equal(text.replace(/\r\n/g, '').includes('\n'), false);  // no bare LF outside the quoted value
    const lines = text.split('\r\n');
    assert.equal(lines[0], 'ردیف,نوع,تاریخ,مبلغ (ریال),توضیحات');
    assert.ok(lines.includes(`1,اصلی,1403/05/01,1200000,"'=1+1"`) || lines.includes(`2,اصلی,1403/05/01,1200000,"'=1+1"`), text);
    assert.ok(text.includes(`,متفرقه,1403/05/02,300000.5,"نقد, ""فوری""\r\nدوم"\r\n`), text);
  });
});

describe('the statistics', () => {
  test('the summary holds the service\'s totals as numbers', async () => {
    const stats = answerOf(page, 'GetStats');
    await page.locator('button', { hasText: 'گزارش کامل' }).click();
    const answer = await (await stats).json();
    const file = await exportVia('#exportStatsBtn', 'xlsx');
    const sheet = readXlsx(file.bytes);
    assert.equal(sheet.rightToLeft, true);
    const head = headRowOf(sheet, 'شرح');
    assert.deepEqual(sheet.rows.slice(head + 1).map(rowValues), [
      ['کل واریزی', answer.totalDeposits], ['کل پورسانت', answer.totalCommission], ['پرداخت اصلی', answer.totalPaid],
      ['پرداخت متفرقه', answer.totalMisc], ['باقیمانده', answer.remaining]]);
    const [deposits] = await host.sql('SELECT SUM(t.deposit * t.sign) FROM transactions t JOIN customers c ON c.id = t.customer_id WHERE c.employee = \'vardo\'');
    assert.equal(answer.totalDeposits, Number(deposits[0]));
    await page.evaluate(() => closeModal('statsModal'));
  });
});

describe('large and refused', () => {
  test('20,000 transactions go through the browser host whole', async () => {
    const big = await addCustomer(host.sql, 'بزرگ');
    await addTransactions(host.sql, big, Array.from({ length: 20000 }, (_, i) =>
      ({ date: `1402/${String(1 + (i % 12)).padStart(2, '0')}/${String(1 + (i % 29)).padStart(2, '0')}`, deposit: 1000 + i, percentage: 1.25, sign: i % 7 ? 1 : -1 })));
    await page.reload();
    await page.locator('#employeeScreen').waitFor({ state: 'visible', timeout: 15000 });
    await chooseWorkspace(page, 'vardo');
    await chooseCustomer(page, 'بزرگ');
    const sheet = readXlsx((await exportVia('#exportTransactionsBtn', 'xlsx')).bytes);
    const head = headRowOf(sheet, 'ردیف');
    assert.equal(sheet.rows.length - head - 2, 20000);
    const [[deposits]] = await host.sql(`SELECT SUM(deposit * sign) FROM transactions WHERE customer_id = ${big}`);
    assert.equal(sheet.rows.at(-1)[2].value, Number(deposits));
    assert.equal(sheet.rows.at(-1)[2].formula, `SUM(C${head + 2}:C${head + 20001})`);
  });

  test('a malformed list is refused with its reason; a failed export shows the error toast', async () => {
    const refused = await page.evaluate(async () => {
      const r = await fetch('/bridge/ExportList', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify([{ format: 'xlsx', title: 't', file: 'f', header: [], columns: [{ title: 'a', kind: 'money', total: true }], rows: [['x']] }]) });
      return { status: r.status, body: await r.json() };
    });
    assert.equal(refused.status, 422);
    assert.match(refused.body.error, /a text in a number column/);

    await page.route('**/bridge/ExportList', (route) => route.fulfill({ status: 500, body: '{"error":"disk full"}' }));
    let downloads = 0;
    page.on('download', () => downloads++);
    await page.locator('#exportPaymentsBtn').click();
    await page.locator('#exportMenu [data-format="xlsx"]').click();
    await page.locator('#toast.show', { hasText: 'خطا' }).waitFor();
    assert.equal(downloads, 0);
    await page.unroute('**/bridge/ExportList');
  });
});
