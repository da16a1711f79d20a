// The customers and transactions panel in real Chromium through the browser host on a real MariaDB:
// paging, the search and the date range with their sums, the dialogs checked with SQL, the answers of
// overlapping fetches, failed reads and double clicks.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, startHost, openApp, chooseCustomer, addCustomer, addTransactions, tableRows, holdAnswers,
  answerOf,
} from './page-fixtures.mjs';

let browser, host, page;
const ids = {};

before(async () => {
  browser = await launchBrowser();
  host = await startHost();
  ids.paged = await addCustomer(host.sql, 'Paged');
  await addTransactions(host.sql, ids.paged, Array.from({ length: 25 }, (_, i) => ({
    date: `1403/01/${String(i + 1).padStart(2, '0')}`, deposit: (i + 1) * 1000, percentage: 1,
  })));
  ids.ten = await addCustomer(host.sql, 'Ten');
  await addTransactions(host.sql, ids.ten, Array.from({ length: 10 }, () => ({ date: '1403/02/01', deposit: 100, percentage: 1 })));
  ids.mixed = await addCustomer(host.sql, 'Mixed');
  await addTransactions(host.sql, ids.mixed, [
    { date: '1403/04/30', deposit: 700000, percentage: 1 },
    { date: '1403/05/07', deposit: 1000000, percentage: 2, sign: -1 },
    { date: '۱۴۰۳/۵/۸', deposit: 500000, percentage: 3 },
    { date: 'unreadable', deposit: 1500, percentage: 2.5 },
    { date: '1403/05/20', deposit: 300000, percentage: 10 },
  ]);
  ids.dialogs = await addCustomer(host.sql, 'Dialogs');
  ids.picker = await addCustomer(host.sql, 'Picker');
  await addTransactions(host.sql, ids.picker, [{ date: '1390/01/01', deposit: 5, percentage: 0 }]);
  ids.other = await addCustomer(host.sql, 'Other');
  await addTransactions(host.sql, ids.other, [{ date: '1402/12/29', deposit: 42000, percentage: 5 }]);
  page = await openApp(browser, host, 'vardo');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const toastOf = () => page.locator('#toast').evaluate((t) => [t.textContent, t.className]);
const shown = (id) => page.locator('#' + id).evaluate((m) => m.classList.contains('show'));

describe('paging', () => {
  test('25 transactions: page 3 shows rows 21 to 25, buttons 1 2 3 with 3 active, next disabled', async () => {
    await chooseCustomer(page, 'Paged');
    const first = await tableRows(page);
    assert.equal(first.length, 10);
    assert.deepEqual(first[0].slice(0, 5), ['1', '1403/01/25', '25,000', '%1.00', '250']);
    await page.locator('#transPagination .page-btn', { hasText: /^3$/ }).click();
    const rows = await tableRows(page);
    assert.deepEqual(rows.map((r) => r[0]), ['21', '22', '23', '24', '25']);
    assert.deepEqual(rows.map((r) => r[1]), ['1403/01/05', '1403/01/04', '1403/01/03', '1403/01/02', '1403/01/01']);
    const bar = await page.locator('#transPagination').evaluate((b) => ({
      buttons: [...b.querySelectorAll('.page-btn:not(.nav)')].map((x) => x.textContent + (x.classList.contains('active') ? '*' : '')),
      prevDisabled: b.querySelectorAll('.nav')[0].disabled,
      nextDisabled: b.querySelectorAll('.nav')[1].disabled,
      info: b.querySelector('.page-info').textContent,
    }));
    assert.deepEqual(bar, {
      buttons: ['1', '2', '3*'], prevDisabled: false, nextDisabled: true,
      info: 'صفحه 3 از 3 \u00a0·\u00a0 25 تراکنش',
    });
    await page.locator('#transPagination .nav').first().click();
    assert.equal((await tableRows(page))[0][0], '11');
  });

  test('exactly 10 transactions: one page and no pagination bar', async () => {
    await chooseCustomer(page, 'Ten');
    assert.equal((await tableRows(page)).length, 10);
    assert.equal(await page.locator('#transPagination').innerHTML(), '');
    assert.equal(await page.locator('#transPagination').isVisible(), false);
  });

  test('getPageList', async () => {
    const cases = [
      [[5, 10], [1, '...', 4, 5, 6, '...', 10]],
      [[1, 10], [1, 2, '...', 10]],
      [[4, 10], [1, 2, 3, 4, 5, '...', 10]],
      [[10, 10], [1, '...', 9, 10]],
      [[15, 30], [1, '...', 14, 15, 16, '...', 30]],
      [[1, 3], [1, 2, 3]],
      [[2, 3], [1, 2, 3]],
      [[1, 1], [1]],
    ];
    const got = await page.evaluate((cs) => cs.map(([args]) => getPageList(...args)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });
});

describe('a decrease, the search and the date range', () => {
  before(async () => { await chooseCustomer(page, 'Mixed'); });

  const rowOf = async (date) => (await tableRows(page)).find((r) => r[1] === date);
  const setRange = (from, to) => page.evaluate(([f, t]) => {
    document.getElementById('filterFromDate').value = f;
    document.getElementById('filterToDate').value = t;
  }, [from, to]);
  const summary = () => page.locator('#filterSummary').evaluate((s) => (s.style.display === 'none' ? null : [...s.querySelectorAll('strong')].map((x) => x.textContent)));

  test('the decrease row reads -1,000,000, %2.00, -20,000 in the danger colour with the minus badge', async () => {
    assert.deepEqual(await rowOf('1403/05/07'), ['4', '1403/05/07', '-1,000,000', '%2.00', '-20,000', '−', '']);
    const look = await page.locator('#tableBody tr.row-negative').evaluateAll((rows) => rows.map((r) => ({
      color: getComputedStyle(r.cells[2]).color,
      badge: r.querySelector('.sign-badge').className,
    })));
    assert.deepEqual(look, [{ color: 'rgb(239, 68, 68)', badge: 'sign-badge minus' }]);
  });

  test('the search texts: what matches and what does not', async () => {
    const cases = [
      ['2.00', ['1403/05/07']],
      ['%2', []],
      ['-1,000', ['1403/05/07']],
      ['1000000', []],
      ['1,5', ['unreadable']],
      ['۱۴۰۳', ['۱۴۰۳/۵/۸']],
      ['1403/05', ['1403/05/20', '1403/05/07']],
      ['2.50', ['unreadable']],
      ['UNREAD', ['unreadable']],
      ['300,000 10.', ['1403/05/20']],
    ];
    for (const [query, dates] of cases) {
      await page.locator('#searchInput').fill(query);
      assert.deepEqual((await tableRows(page)).map((r) => r[1]).filter((d) => d !== undefined), dates, `query ${query}`);
      assert.equal(await summary(), null, 'a search alone shows no summary');
    }
    await page.locator('#searchInput').fill('');
  });

  test('a range that includes the decrease subtracts it in both sums; ASCII and Persian dates both count', async () => {
    await setRange('1403/05/01', '1403/05/08');
    await page.getByText('فیلتر بازه').click();
    assert.deepEqual((await tableRows(page)).map((r) => r[1]), ['۱۴۰۳/۵/۸', '1403/05/07']);
    assert.deepEqual(await summary(), ['-500,000 ریال', '-5,000 ریال']);
  });

  test('only "از تاریخ": later rows, unreadable dates left out; "پاک کردن" keeps the search', async () => {
    await setRange('1403/05/08', '');
    await page.getByText('فیلتر بازه').click();
    assert.deepEqual((await tableRows(page)).map((r) => r[1]), ['1403/05/20', '۱۴۰۳/۵/۸']);
    assert.deepEqual(await summary(), ['800,000 ریال', '45,000 ریال']);
    await page.locator('#searchInput').fill('1403');
    assert.deepEqual((await tableRows(page)).map((r) => r[1]), ['1403/05/20']);
    assert.deepEqual(await summary(), ['300,000 ریال', '30,000 ریال']);
    await page.getByText('پاک کردن').click();
    assert.deepEqual((await tableRows(page)).map((r) => r[1]), ['1403/05/20', '1403/05/07', '1403/04/30']);
    assert.equal(await summary(), null);
    assert.equal(await page.locator('#searchInput').inputValue(), '1403');
  });

  test('both date fields empty: "حداقل یک تاریخ وارد کنید"; a range matching nothing: "تراکنشی نیست"', async () => {
    await page.locator('#searchInput').fill('');
    await page.evaluate(() => filterTable());
    await page.getByText('فیلتر بازه').click();
    assert.deepEqual(await toastOf(), ['حداقل یک تاریخ وارد کنید', 'toast error show']);
    await setRange('1390/01/01', '1390/12/29');
    await page.getByText('فیلتر بازه').click();
    assert.deepEqual(await tableRows(page), [['تراکنشی نیست']]);
    assert.deepEqual(await summary(), ['0 ریال', '0 ریال']);
    await page.getByText('پاک کردن').click();
  });
});

describe('the transaction dialog', () => {
  const count = async (customerId) => Number((await host.sql(`SELECT COUNT(*) FROM transactions WHERE customer_id = ${customerId}`))[0][0]);
  const stat = (id) => page.locator('#' + id).textContent();
  async function waitForStats(id, text) {
    await page.waitForFunction(([i, t]) => document.getElementById(i).textContent === t, [id, text]);
  }

  test('"تراکنش جدید" with no customer selected: "مشتری انتخاب کنید" and no dialog', async () => {
    await page.evaluate(() => {
      const t = document.querySelector('.dropdown-text');
      t.setAttribute('data-value', '');
    });
    await page.getByText('تراکنش جدید').first().click();
    assert.deepEqual(await toastOf(), ['مشتری انتخاب کنید', 'toast error show']);
    assert.equal(await shown('transactionModal'), false);
  });

  test('add a decrease through the dialog: the preview, the stored row, the list and the card', async () => {
    await chooseCustomer(page, 'Dialogs');
    const before = await stat('statDeposits');
    await page.getByText('تراکنش جدید').first().click();
    assert.equal(await page.locator('#transactionTitle').textContent(), 'تراکنش جدید');
    await page.locator('#transactionModal').getByText('امروز').click();
    await page.locator('#transDeposit').pressSequentially('1500000');
    await page.locator('#transPercent').fill('2.5');
    await page.locator('#transPercent').dispatchEvent('input');
    assert.equal(await page.locator('#commissionResult').textContent(), '37,500 ریال');
    await page.locator('#transSignToggle .sign-btn.minus').click();
    assert.equal(await page.locator('#commissionResult').textContent(), '37,500 ریال');
    await page.locator('#searchInput').fill('x'); // emptied by the reload after the save
    const reload = answerOf(page, 'GetTransactions');
    await page.locator('#transactionModal').getByText('ثبت').click();
    await reload;
    assert.deepEqual(await toastOf(), ['ثبت شد', 'toast success show']);
    assert.equal(await shown('transactionModal'), false);
    const today = await page.evaluate(() => new Date().toLocaleDateString('fa-IR'));
    const rows = await host.sql(`SELECT date, deposit, percentage, commission, sign FROM transactions WHERE customer_id = ${ids.dialogs}`);
    assert.deepEqual(rows, [[today, '1500000', '2.5', '37500', '-1']]);
    assert.deepEqual((await tableRows(page))[0].slice(0, 6), ['1', today, '-1,500,000', '%2.50', '-37,500', '−']);
    assert.equal(await page.locator('#searchInput').inputValue(), '');
    await page.waitForFunction((b) => document.getElementById('statDeposits').textContent !== b, before);
    const beforeValue = Number(before.replace(/[^\d.-]/g, ''));
    assert.equal(await stat('statDeposits'), `${(beforeValue - 1500000).toLocaleString('en-US')} ریال`);
  });

  test('edit it: the dialog opens filled, the change is stored', async () => {
    await page.locator('#tableBody .edit-btn').first().click();
    await page.locator('#transactionModal.show').waitFor();
    const fields = await page.evaluate(() => ({
      title: document.getElementById('transactionTitle').textContent,
      deposit: document.getElementById('transDeposit').value,
      percent: document.getElementById('transPercent').value,
      sign: document.querySelector('#transSignToggle .active').dataset.sign,
      preview: document.getElementById('commissionResult').textContent,
    }));
    assert.deepEqual(fields, { title: 'ویرایش تراکنش', deposit: '1,500,000', percent: '2.5', sign: '-1', preview: '37,500 ریال' });
    await page.locator('#transDeposit').fill('');
    await page.locator('#transDeposit').pressSequentially('2000000');
    await page.locator('#transSignToggle .sign-btn.plus').click();
    const reload = answerOf(page, 'GetTransactions');
    await page.locator('#transactionModal').getByText('ثبت').click();
    await reload;
    assert.deepEqual(await toastOf(), ['ویرایش شد', 'toast success show']);
    const rows = await host.sql(`SELECT deposit, percentage, commission, sign FROM transactions WHERE customer_id = ${ids.dialogs}`);
    assert.deepEqual(rows, [['2000000', '2.5', '50000', '1']]);
  });

  test('validation: an empty date, a zero deposit; an empty percentage stores 0', async () => {
    await page.getByText('تراکنش جدید').first().click();
    await page.locator('#transactionModal').getByText('ثبت').click();
    assert.deepEqual(await toastOf(), ['تاریخ وارد کنید', 'toast error show']);
    await page.locator('#transactionModal').getByText('امروز').click();
    await page.locator('#transactionModal').getByText('ثبت').click();
    assert.deepEqual(await toastOf(), ['مبلغ نامعتبر', 'toast error show']);
    assert.equal(await shown('transactionModal'), true);
    await page.locator('#transDeposit').pressSequentially('1000');
    await page.locator('#transPercent').fill('');
    const reload = answerOf(page, 'GetTransactions');
    await page.locator('#transactionModal').getByText('ثبت').click();
    await reload;
    const rows = await host.sql(`SELECT deposit, percentage, commission FROM transactions WHERE customer_id = ${ids.dialogs} ORDER BY id DESC LIMIT 1`);
    assert.deepEqual(rows, [['1000', '0', '0']]);
  });

  test('a double click on "ثبت" stores the transaction once', async () => {
    const n = await count(ids.dialogs);
    const hold = await holdAnswers(page, 'AddTransaction');
    await page.getByText('تراکنش جدید').first().click();
    await page.locator('#transactionModal').getByText('امروز').click();
    await page.locator('#transDeposit').pressSequentially('777');
    await page.locator('#transactionModal').getByText('ثبت').dblclick();
    await hold.count(1);
    await page.waitForTimeout(300);
    assert.equal(hold.held.length, 1);
    await hold.stop();
    await page.locator('#transactionModal').waitFor({ state: 'hidden' });
    assert.equal(await count(ids.dialogs), n + 1, JSON.stringify(await host.sql(`SELECT id, deposit FROM transactions WHERE customer_id = ${ids.dialogs}`)));
  });

  test('delete through the confirmation; the card follows', async () => {
    const n = await count(ids.dialogs);
    const before = await stat('statDeposits');
    await page.locator('#tableBody .delete-btn').first().click();
    assert.equal(await shown('deleteModal'), true);
    assert.equal(await page.locator('#deleteModal p').textContent(), 'آیا از حذف این تراکنش اطمینان دارید؟');
    await page.locator('#confirmDelete').click();
    await page.locator('#deleteModal').waitFor({ state: 'hidden' });
    assert.deepEqual(await toastOf(), ['حذف شد', 'toast success show']);
    assert.equal(await count(ids.dialogs), n - 1);
    await page.waitForFunction((b) => document.getElementById('statDeposits').textContent !== b, before);
  });

  test('the edit button of a transaction deleted meanwhile does nothing', async () => {
    const reload = answerOf(page, 'GetTransactions');
    await page.evaluate(() => loadTransactions());
    await reload;
    await host.sql(`DELETE FROM transactions WHERE customer_id = ${ids.dialogs}`);
    const answer = answerOf(page, 'GetTransaction');
    await page.locator('#tableBody .edit-btn').first().click();
    await answer;
    await page.waitForTimeout(200);
    assert.equal(await shown('transactionModal'), false);
  });
});

describe('dates from the picker and from "امروز"', () => {
  // Picks the first day of the month the picker opens on, for the given date field.
  async function pickFirstDay(field) {
    await page.locator(field).click();
    await page.locator('jdp-container .jdp-day:not(.not-in-month)', { hasText: /^۱$/ }).click();
    return page.locator(field).inputValue();
  }
  async function addThroughDialog(deposit, dateStep) {
    await page.getByText('تراکنش جدید').first().click();
    const date = await dateStep();
    await page.locator('#transDeposit').pressSequentially(deposit);
    const reload = answerOf(page, 'GetTransactions');
    await page.locator('#transactionModal').getByText('ثبت').click();
    await reload;
    return date;
  }

  test('a picked date (ASCII) and a today date (Persian digits) are stored as shown and both pass the range', async () => {
    await chooseCustomer(page, 'Picker');
    const picked = await addThroughDialog('100', () => pickFirstDay('#transDate'));
    assert.match(picked, /^1[34]\d\d\/\d\d\/01$/);
    const today = await addThroughDialog('200', async () => {
      await page.locator('#transactionModal').getByText('امروز').click();
      return page.locator('#transDate').inputValue();
    });
    assert.match(today, /^[۰-۹]{4}\/[۱-۹][۰-۹]?\/[۱-۹][۰-۹]?$/);
    const stored = await host.sql(`SELECT date FROM transactions WHERE customer_id = ${ids.picker} ORDER BY id`);
    assert.deepEqual(stored.map((r) => r[0]), ['1390/01/01', picked, today]);
    assert.equal(await pickFirstDay('#filterFromDate'), picked);
    await page.getByText('فیلتر بازه').click();
    assert.deepEqual((await tableRows(page)).map((r) => r[1]), [today, picked]);
    assert.deepEqual(await page.locator('#filterSummary strong').allTextContents(), ['300 ریال', '0 ریال']);
    await page.evaluate((d) => {
      document.getElementById('filterFromDate').value = '';
      document.getElementById('filterToDate').value = d;
    }, picked);
    await page.getByText('فیلتر بازه').click();
    const upTo = (await tableRows(page)).map((r) => r[1]);
    assert.ok(upTo.includes(picked) && upTo.includes('1390/01/01'), upTo.join());
    await page.getByText('پاک کردن').click();
  });
});

describe('customers', () => {
  test('adding: a trimmed name, then the same name again is "قبلاً ثبت شده" and the dialog stays', async () => {
    await page.getByText('+ افزودن مشتری').click();
    await page.locator('#customerModal').getByText('ذخیره').click();
    assert.deepEqual(await toastOf(), ['نام را وارد کنید', 'toast error show']);
    await page.locator('#customerName').fill('  New Customer  ');
    await page.locator('#customerModal').getByText('ذخیره').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'مشتری اضافه شد');
    assert.equal(await shown('customerModal'), false);
    assert.deepEqual(await host.sql("SELECT name, employee FROM customers WHERE name LIKE '%New Customer%'"), [['New Customer', 'vardo']]);
    assert.ok((await page.locator('#customerDropdown .dropdown-item').allTextContents()).includes('New Customer'));
    assert.notEqual(await page.locator('.dropdown-text').textContent(), 'New Customer'); // not selected

    await page.getByText('+ افزودن مشتری').click();
    await page.locator('#customerName').fill('New Customer');
    await page.locator('#customerModal').getByText('ذخیره').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'قبلاً ثبت شده');
    assert.equal(await shown('customerModal'), true);
    assert.equal(await page.locator('#customerName').inputValue(), 'New Customer');
    assert.equal(Number((await host.sql("SELECT COUNT(*) FROM customers WHERE name = 'New Customer'"))[0][0]), 1);
    await page.keyboard.press('Escape');
  });
});

describe('overlapping and failed fetches', () => {
  test('the answer for a customer no longer selected is dropped', async () => {
    const hold = await holdAnswers(page, 'GetTransactions');
    await page.locator('#customerDropdown .dropdown-trigger').click();
    await page.locator('#customerDropdown .dropdown-item', { hasText: /^Paged$/ }).click();
    await hold.count(1);
    await page.locator('#customerDropdown .dropdown-trigger').click();
    await page.locator('#customerDropdown .dropdown-item', { hasText: /^Other$/ }).click();
    await hold.count(2);
    hold.held[1].release();
    await page.waitForFunction(() => document.querySelectorAll('#tableBody tr').length === 1 && document.querySelector('#tableBody td').textContent === '1');
    hold.held[0].release();
    await page.waitForTimeout(300);
    await hold.stop();
    assert.deepEqual((await tableRows(page)).map((r) => r[1]), ['1402/12/29']);
    assert.equal(await page.locator('#transTitle').textContent(), 'تراکنشهای شرکت Other');
  });

  test('statistics started for the previous workspace are dropped', async () => {
    const hold = await holdAnswers(page, 'GetStats');
    await page.evaluate(() => { updateStats(); }); // for vardo; not awaited: its answer is held
    await hold.count(1);
    await page.locator('.workspace-change-btn').click();
    await page.locator('.employee-card:has(.kelmit)').click();
    await hold.count(2);
    hold.held[1].release();
    await page.waitForFunction(() => document.getElementById('statDeposits').textContent === '0 ریال');
    hold.held[0].release();
    await page.waitForTimeout(300);
    await hold.stop();
    assert.equal(await page.locator('#statDeposits').textContent(), '0 ریال');
    assert.notEqual(JSON.parse(hold.held[0].body).totalDeposits, 0);
    await page.locator('.workspace-change-btn').click();
    const customers = answerOf(page, 'GetCustomers');
    await page.locator('.employee-card:has(.vardo)').click();
    await customers;
  });

  test('a failed list read clears the table instead of leaving another customer\'s rows', async () => {
    await chooseCustomer(page, 'Other');
    assert.equal((await tableRows(page)).length, 1);
    await host.sql('RENAME TABLE transactions TO transactions_away');
    try {
      const answer = answerOf(page, 'GetTransactions');
      await page.locator('#customerDropdown .dropdown-trigger').click();
      await page.locator('#customerDropdown .dropdown-item', { hasText: /^Paged$/ }).click();
      await answer;
      await page.waitForFunction(() => document.querySelector('#tableBody td').textContent === 'تراکنشی نیست');
      assert.equal(await page.locator('#transTitle').textContent(), 'تراکنشهای شرکت Paged');
      assert.equal(await page.locator('#transPagination').innerHTML(), '');
    } finally {
      await host.sql('RENAME TABLE transactions_away TO transactions');
    }
    assert.deepEqual(page.errors, []);
  });

  // Each read fails for real on the server: the table it reads is renamed away for the time.
  async function withTableAway(table, run) {
    await host.sql(`RENAME TABLE ${table} TO ${table}_away`);
    try {
      await run();
    } finally {
      await host.sql(`RENAME TABLE ${table}_away TO ${table}`);
    }
  }
  // Until every fetch of `kind` the page started has been handled (shown or dropped).
  const settled = (kind) => page.waitForFunction((k) => fetchApplied[k] === fetchSeq[k], kind);
  const dropdownItems = () => page.locator('#customerDropdown .dropdown-item').allTextContents();
  const statTexts = () => page.evaluate(() => STAT_FIELDS.map((f) => document.getElementById(f[0]).textContent));
  const initialStats = [...Array(5).fill('0 ریال'), ...Array(4).fill('0')];

  async function switchTo(key) {
    await page.locator('.workspace-change-btn').click();
    await page.locator(`.employee-card:has(.${key})`).click();
    await page.locator('#mainApp').waitFor({ state: 'visible' });
    await settled('customers');
    await settled('stats');
  }

  test('after a workspace switch whose customer list fails, nothing of the previous workspace can be picked', async () => {
    await chooseCustomer(page, 'Other');
    assert.ok((await dropdownItems()).includes('Paged'));
    await withTableAway('customers', () => switchTo('kelmit'));
    assert.deepEqual(await dropdownItems(), []);
    assert.deepEqual(await page.locator('#customerDropdown .dropdown-text').evaluate((t) => [t.textContent, t.getAttribute('data-value')]),
      ['-- انتخاب مشتری --', '']);
    assert.deepEqual(await tableRows(page), [['مشتری انتخاب کنید']]);
    assert.equal(await page.locator('#transTitle').textContent(), 'تراکنشها');

    // A failed refresh of the same workspace keeps what it shows.
    await switchTo('vardo');
    const listed = await dropdownItems();
    assert.ok(listed.includes('Paged'));
    await withTableAway('customers', async () => {
      await page.evaluate(() => loadCustomers());
    });
    assert.deepEqual(await dropdownItems(), listed);
    assert.deepEqual(page.errors, []);
  });

  test('after a workspace switch whose statistics fail, the card shows its initial values, not the previous workspace\'s', async () => {
    const vardo = await statTexts();
    assert.notEqual(vardo[0], '0 ریال');
    await withTableAway('payments', () => switchTo('kelmit'));
    assert.deepEqual(await statTexts(), initialStats);
    assert.equal(await page.locator('#currentEmployeeLabel').textContent(), 'Kelmitar');

    await switchTo('vardo');
    assert.deepEqual(await statTexts(), vardo);
    await withTableAway('payments', async () => {
      await page.evaluate(() => updateStats());
    });
    assert.deepEqual(await statTexts(), vardo);
    assert.deepEqual(page.errors, []);
  });
});
