// The printed reports in real Chromium through the browser host: each pop-up's document, the embedded
// font and logo and their cache, the print call, and names holding markup shown as text everywhere.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, startHost, openApp, chooseCustomer, addCustomer, addTransactions, addPayment, tableRows,
} from './page-fixtures.mjs';

const XSS = '<img src=x onerror=alert(1)>';
let browser, host, page, context;
const alerts = [];
const assetRequests = [];

before(async () => {
  browser = await launchBrowser();
  host = await startHost();
  const x = await addCustomer(host.sql, XSS);
  await addTransactions(host.sql, x, [
    { date: '1403/03/01', deposit: 1000000, percentage: 2 },
    { date: '1403/03/02', deposit: 400000, percentage: 2.5, sign: -1 },
    ...Array.from({ length: 11 }, (_, i) => ({ date: `1403/04/${String(i + 1).padStart(2, '0')}`, deposit: 10000 * (i + 1), percentage: 1 })),
    { date: XSS, deposit: 1000, percentage: 0 },
  ]);
  await addCustomer(host.sql, 'Empty');
  await addPayment(host.sql, { date: '1403/05/01', amount: 1200000, description: XSS, type: 'main' });
  await addPayment(host.sql, { date: '1403/05/02', amount: 300000, description: '', type: 'misc' });
  page = await openApp(browser, host, 'vardo');
  context = page.context();
  // Every window of the context, the pop-ups included, notes when it is asked to print.
  await context.addInitScript(() => {
    const openedAt = performance.now();
    window.print = () => {
      window.printedAt = performance.now();
      window.printDelay = window.printedAt - openedAt;  // the document is written after the window opened
      window.printedWritten = document.querySelector('.doc-footer') !== null;
    };
  });
  context.on('page', (p) => p.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); }));
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (path === '/vazir.ttf' || path === '/logo.png') assetRequests.push(path);
  });
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Runs a report and gives what its pop-up shows once written.
async function report(start) {
  const popupEvent = page.waitForEvent('popup');
  await start();
  const popup = await popupEvent;
  await popup.waitForFunction(() => document.querySelector('.doc-footer') !== null);
  const doc = await popup.evaluate(() => ({
    title: document.title,
    dir: document.documentElement.dir,
    h2: document.querySelector('.doc-heading h2').textContent,
    h3: document.querySelector('.doc-heading h3').textContent,
    sub: document.querySelector('.doc-sub').textContent,
    head: [...document.querySelectorAll('th')].filter((th) => th.closest('thead')).map((th) => th.textContent),
    rows: [...document.querySelectorAll('.doc-body tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
    negative: [...document.querySelectorAll('.doc-body tbody tr.row-negative')].length,
    footer: [...document.querySelectorAll('.doc-footer span')].map((s) => s.textContent),
    images: [...document.images].map((i) => i.className),
    logo: document.querySelector('.doc-logo').getAttribute('src').slice(0, 22),
    font: /url\('(data:[^;]*;base64),/.exec(document.querySelector('style').textContent)?.[1],
    fontLength: document.querySelector('style').textContent.length,
    printedAt: window.printedAt,
  }));
  doc.popup = popup;
  return doc;
}

const today = () => page.evaluate(() => new Date().toLocaleDateString('fa-IR'));

describe('reports', () => {
  test('a payment list never opened prints only its header row; the font and logo are embedded', async () => {
    const doc = await report(() => page.getByText('چاپ', { exact: true }).first().click());
    assert.equal(doc.title, 'لیست پرداختیها');
    assert.deepEqual([doc.dir, doc.h2, doc.h3, doc.sub], ['rtl', 'شرکت Tarnovel', 'لیست پرداختیها', 'گزارش کامل پرداختها']);
    assert.deepEqual(doc.head, ['ردیف', 'نوع', 'تاریخ', 'مبلغ (ریال)', 'توضیحات']);
    assert.deepEqual(doc.rows, []);
    assert.deepEqual(doc.footer, ['تاریخ چاپ: ' + (await today()), 'Tarnovel']);
    assert.equal(doc.font, 'data:font/ttf;base64');
    assert.ok(doc.fontLength > 150000, `style sheet of ${doc.fontLength} characters`);
    assert.equal(doc.logo, 'data:image/png;base64,');
    assert.deepEqual(doc.images, ['doc-logo']);
    assert.deepEqual(assetRequests.sort(), ['/logo.png', '/vazir.ttf']);
    // the print dialog comes 600 ms after the document is written, never before it is complete
    await doc.popup.waitForFunction(() => window.printedAt !== undefined, null, { timeout: 3000 });
    const printed = await doc.popup.evaluate(() => [window.printDelay >= 600, window.printedWritten]);
    assert.deepEqual(printed, [true, true]);
    await doc.popup.close();
  });

  test('the payment list as last rendered: markup as text, "-" for no description; the cache serves it', async () => {
    await page.getByText('لیست', { exact: true }).click();
    await page.locator('#paymentHistoryModal.show').waitFor();
    await page.keyboard.press('Escape');
    const doc = await report(() => page.getByText('چاپ', { exact: true }).first().click());
    assert.deepEqual(doc.rows, [
      ['1', 'متفرقه', '1403/05/02', '300,000', '-'],
      ['2', 'اصلی', '1403/05/01', '1,200,000', XSS],
    ]);
    assert.deepEqual(doc.images, ['doc-logo']);
    assert.equal(assetRequests.length, 2, 'the second report reads no asset again');
    await doc.popup.close();
  });

  test('transactions: every loaded row whatever the search and range, numbered from 1; the name as text', async () => {
    await chooseCustomer(page, XSS);
    assert.equal((await tableRows(page))[0][1], XSS);
    assert.equal(await page.locator('#tableBody img').count(), 0);
    await page.locator('#searchInput').fill('1403/04/1');
    await page.evaluate(() => {
      document.getElementById('filterFromDate').value = '1403/04/10';
      applyDateFilter();
    });
    assert.equal((await tableRows(page)).length, 2);
    const doc = await report(() => page.locator('.card-header-actions button[onclick="printTransactions()"]').click());
    assert.equal(doc.title, 'تراکنشهای ' + XSS);
    assert.equal(doc.h3, 'تراکنشهای ' + XSS);
    assert.equal(doc.sub, 'گزارش تراکنشهای مشتری');
    assert.deepEqual(doc.head, ['ردیف', 'تاریخ', 'واریزی (ریال)', 'درصد', 'پورسانت (ریال)', 'نوع']);
    assert.equal(doc.rows.length, 14);
    assert.deepEqual(doc.rows.map((r) => r[0]), Array.from({ length: 14 }, (_, i) => String(i + 1)));
    assert.deepEqual(doc.rows[0], ['1', XSS, '1,000', '%0.00', '0', '+']);
    assert.deepEqual(doc.rows[1], ['2', '1403/04/11', '110,000', '%1.00', '1,100', '+']);
    assert.deepEqual(doc.rows[12], ['13', '1403/03/02', '-400,000', '%2.50', '-10,000', '−']);
    assert.equal(doc.negative, 1);
    assert.deepEqual(doc.images, ['doc-logo']);
    assert.equal(assetRequests.length, 2);
    await doc.popup.close();
    // the page's own view shows the name as text too
    assert.equal(await page.locator('.trans-company-name').textContent(), XSS);
    assert.equal(await page.locator('#customerDropdown .dropdown-text').textContent(), XSS);
    assert.equal(await page.locator('#mainApp img:not(.header-logo)').count(), 0);
  });

  test('a customer without transactions prints its header row only', async () => {
    await chooseCustomer(page, 'Empty');
    const doc = await report(() => page.locator('.card-header-actions button[onclick="printTransactions()"]').click());
    assert.deepEqual([doc.title, doc.rows], ['تراکنشهای Empty', []]);
    await doc.popup.close();
  });

  test('the summary prints what the card shows, the miscellaneous payments included', async () => {
    await page.evaluate(() => updateStats());
    await page.getByText('گزارش کامل').click();
    const doc = await report(() => page.locator('#statsModal button[onclick="printStats()"]').click());
    assert.deepEqual([doc.title, doc.h3, doc.sub], ['گزارش مالی', 'گزارش مالی', 'خلاصه وضعیت حساب']);
    const rows = await doc.popup.evaluate(() => [...document.querySelectorAll('.stat-table tr')].map((tr) =>
      [tr.className, tr.querySelector('th').textContent, tr.querySelector('td').textContent]));
    assert.deepEqual(rows, [
      ['', 'کل واریزی', '1,261,000 ریال'],
      ['', 'کل پورسانت', '16,600 ریال'],
      ['', 'پرداخت اصلی', '1,200,000 ریال'],
      ['', 'پرداخت متفرقه', '300,000 ریال'],
      ['highlight', 'باقیمانده', '-883,400 ریال'],
    ]);
    await doc.popup.close();
    await page.keyboard.press('Escape');
  });

  test('with no customer selected the transactions report shows "مشتری انتخاب کنید" and opens nothing', async () => {
    await page.evaluate(() => document.querySelector('.dropdown-text').setAttribute('data-value', ''));
    let opened = false;
    const onPopup = () => { opened = true; };
    page.on('popup', onPopup);
    await page.locator('.card-header-actions button[onclick="printTransactions()"]').click();
    await page.waitForTimeout(300);
    page.off('popup', onPopup);
    assert.equal(opened, false);
    assert.equal(await page.locator('#toast').textContent(), 'مشتری انتخاب کنید');
    assert.deepEqual(alerts, []);
    assert.deepEqual(page.errors, []);
  });
});
