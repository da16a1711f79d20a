// A customer of several thousand varied transactions in real Chromium through the browser host: the
// search, the date range with its sums and the paging over the whole list, each checked against its
// definition worked out in the test from the engine's own en-US number format, row by row.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost, openApp, chooseCustomer, addCustomer, addTransactions, tableRows } from './page-fixtures.mjs';

let browser, host, page;

const persian = (n) => String(n).replace(/\d/g, (d) => String.fromCharCode(0x06F0 + Number(d)));
const pad = (n) => String(n).padStart(2, '0');

// Dates picked (ASCII, two-digit month and day), set by "امروز" (Persian digits, no leading zeros) and
// a few unreadable ones with capitals; whole and fractional amounts from units to trillions; five
// percentages; a decrease in every seventh row. Listed newest first, as the page gets them.
const ROWS = Array.from({ length: 3000 }, (_, i) => ({
  date: i % 97 === 0 ? `Pending ${i}` : i % 5 === 0 ? `${persian(1400 + (i % 4))}/${persian(1 + (i % 12))}/${persian(1 + (i % 29))}`
    : `${1400 + (i % 4)}/${pad(1 + (i % 12))}/${pad(1 + (i % 29))}`,
  deposit: [1000 * (i + 1), (i + 1) * 12345.6789, 7 * 10 ** (i % 13), i + 0.0005][i % 4],
  percentage: [2, 2.5, 0.125, 12.345, 0][i % 5],
  sign: i % 7 === 0 ? -1 : 1,
}));

before(async () => {
  browser = await launchBrowser();
  host = await startHost();
  await addTransactions(host.sql, await addCustomer(host.sql, 'Many'), ROWS);
  page = await openApp(browser, host, 'vardo');
  await chooseCustomer(page, 'Many');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// The ids of the loaded rows that a query and a range keep, by the definitions: the search text of
// date, deposit × s, percentage with two fraction digits and commission × s, lower-cased; the range on
// the Jalali value of the date, both ends inclusive. With the sums of deposit × s and commission × s.
const expected = (query, from, to) => page.evaluate(([query, from, to]) => {
  const number = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });
  const written = (n) => number.format(Number(n) || 0);
  const q = query.trim().toLowerCase();
  const kept = allTransactions.filter((t) => {
    const s = t.sign < 0 ? -1 : 1;
    const text = `${t.date} ${written(t.deposit * s)} ${(Number(t.percentage) || 0).toFixed(2)} ${written(t.commission * s)}`.toLowerCase();
    if (q && !text.includes(q)) return false;
    if (from === null && to === null) return true;
    const v = parseJalaliValue(t.date);
    return v !== null && (from === null || v >= from) && (to === null || v <= to);
  });
  let deposits = 0, commissions = 0;
  for (const t of kept) {
    const s = t.sign < 0 ? -1 : 1;
    deposits += t.deposit * s;
    commissions += t.commission * s;
  }
  return { ids: kept.map((t) => t.id), sums: [format(deposits), format(commissions)] };
}, [query, from, to]);

const shown = () => page.evaluate(() => ({
  ids: filteredTransactions.map((t) => t.id),
  info: document.querySelector('#transPagination .page-info')?.textContent ?? null,
  sums: document.getElementById('filterSummary').style.display === 'none' ? null
    : [...document.querySelectorAll('#filterSummary strong')].map((s) => s.textContent),
}));

const info = (page, pages, rows) => `صفحه ${page} از ${pages} \u00a0·\u00a0 ${rows} تراکنش`;

test('the search over every row finds what the definition finds, on every keystroke', async () => {
  assert.equal(await page.evaluate(() => allTransactions.length), ROWS.length);
  const queries = ['1', '14', '1402/0', '۱۴۰۳', '۱۴۰۱/۵', 'PENDING', 'pending 9', '2.50', '12.35', '0.13', '0.00',
    ',000,000,000', '-7', '.568', '.001', '1,234', '-1,', '.5', '000.5', '  25  ', 'no such text'];
  let matchedSome = 0;
  for (const query of queries) {
    await page.locator('#searchInput').fill(query);
    const want = await expected(query, null, null);
    const got = await shown();
    assert.deepEqual(got.ids, want.ids, `query ${JSON.stringify(query)}`);
    const pages = Math.max(1, Math.ceil(want.ids.length / 10));
    assert.equal(got.info, pages > 1 ? info(1, pages.toLocaleString('en-US'), want.ids.length.toLocaleString('en-US')) : null);
    assert.equal(got.sums, null, 'a search alone shows no sums');
    if (want.ids.length > 0 && want.ids.length < ROWS.length) matchedSome++;
  }
  assert.ok(matchedSome >= queries.length / 2, 'most queries keep some rows and leave out others');
  await page.locator('#searchInput').fill('');
});

test('a date range, alone and with a query: the rows and both sums over all pages', async () => {
  const ranges = [
    ['1401/03/01', '1401/06/31', 14010301, 14010631, ''],
    ['۱۴۰۲/۱/۱', '', 14020101, null, ''],
    ['', '1400/12/29', null, 14001229, ''],
    ['1400/01/01', '1403/12/30', 14000101, 14031230, '-'],
    ['1403/01/01', '1403/12/30', 14030101, 14031230, '.001'],
  ];
  for (const [fromText, toText, from, to, query] of ranges) {
    await page.locator('#searchInput').fill(query);
    await page.evaluate(([f, t]) => {
      document.getElementById('filterFromDate').value = f;
      document.getElementById('filterToDate').value = t;
    }, [fromText, toText]);
    await page.getByText('فیلتر بازه').click();
    const want = await expected(query, from, to);
    const got = await shown();
    assert.deepEqual(got.ids, want.ids, `range ${fromText} to ${toText}, query ${JSON.stringify(query)}`);
    assert.ok(want.ids.length > 10, 'the range holds more than one page');
    assert.deepEqual(got.sums, want.sums);
  }
  await page.getByText('پاک کردن').click();
  await page.locator('#searchInput').fill('');
  assert.equal((await shown()).ids.length, ROWS.length);
});

test('paging over the whole list: the last page, a middle page and the bar', async () => {
  const last = ROWS.length / 10;
  await page.evaluate((p) => goToPage(p), last);
  const rows = await tableRows(page);
  assert.deepEqual(rows.map((r) => r[0]), Array.from({ length: 10 }, (_, i) => (ROWS.length - 9 + i).toLocaleString('en-US')));
  // The oldest row is the first one inserted: a decrease, its deposit 1,000, percentage 2.
  assert.deepEqual(rows[9].slice(1, 6), ['Pending 0', '-1,000', '%2.00', '-20', '−']);
  assert.equal((await shown()).info, info(last.toLocaleString('en-US'), last.toLocaleString('en-US'), ROWS.length.toLocaleString('en-US')));

  await page.evaluate(() => goToPage(150));
  const middle = await tableRows(page);
  assert.equal(middle[0][0], '1,491');
  const bar = await page.locator('#transPagination').evaluate((b) =>
    [...b.querySelectorAll('.page-btn:not(.nav), .page-dots')].map((x) => x.textContent + (x.classList.contains('active') ? '*' : '')));
  assert.deepEqual(bar, ['1', '…', '149', '150*', '151', '…', '300']);
  assert.deepEqual(page.errors, []);
});
