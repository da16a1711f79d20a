// Makes the page's pictures under docs/: the main screen with data, and each printed report as a PDF
// (Chromium's print to PDF of the report window) with its first page as PNG (pdftoppm).
// Run by hand with the test variables set (TARNOVEL_TEST_CONFIG, TARNOVEL_BUILD):
//   node tests/page/docs.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { root } from './harness.mjs';
import {
  launchBrowser, startHost, openApp, chooseCustomer, addCustomer, addTransactions, addPayment,
} from './page-fixtures.mjs';

const docs = path.join(root, 'docs');
mkdirSync(docs, { recursive: true });

const browser = await launchBrowser();
const host = await startHost();
try {
  const main = await addCustomer(host.sql, 'شرکت آلبرز');
  await addCustomer(host.sql, 'Pars Trading');
  await addCustomer(host.sql, 'فروشگاه مهر');
  const days = Array.from({ length: 23 }, (_, i) => i + 1);
  await addTransactions(host.sql, main, days.map((d) => ({
    date: `1403/05/${String(d).padStart(2, '0')}`,
    deposit: 1000000 * ((d * 7) % 13 + 1),
    percentage: [2, 2.5, 3][d % 3],
    sign: d % 6 === 0 ? -1 : 1,
  })));
  await addPayment(host.sql, { date: '1403/05/10', amount: 2500000, description: 'پرداخت نقدی', type: 'main' });
  await addPayment(host.sql, { date: '1403/05/18', amount: 350000, description: 'هزینه رفت و آمد', type: 'misc' });
  await addPayment(host.sql, { date: '1403/05/28', amount: 1000000, description: '', type: 'main' });

  const page = await openApp(browser, host, 'vardo', { viewport: { width: 1280, height: 900 } });
  await chooseCustomer(page, 'شرکت آلبرز');
  await page.waitForFunction(() => document.getElementById('statDeposits').textContent !== '0 ریال');
  await page.mouse.move(5, 400);
  await page.waitForTimeout(800); // fonts and the slide-in of the cards
  await page.screenshot({ path: path.join(docs, 'page-main.png') });

  // Writes a report window's document as an A4 PDF and its first page as PNG.
  async function report(name, start) {
    const popupEvent = page.waitForEvent('popup');
    await start();
    const popup = await popupEvent;
    await popup.waitForFunction(() => document.querySelector('.doc-footer') !== null);
    await popup.evaluate(() => document.fonts.ready);
    const pdf = path.join(docs, `report-${name}.pdf`);
    await popup.pdf({ path: pdf, format: 'A4', printBackground: true });
    execFileSync('pdftoppm', ['-png', '-r', '80', '-f', '1', '-l', '1', '-singlefile', pdf, path.join(docs, `report-${name}`)]);
    await popup.close();
  }

  await report('transactions', () => page.locator('.card-header-actions button[onclick="printTransactions()"]').click());
  await page.getByText('لیست', { exact: true }).click();
  await page.locator('#paymentHistoryModal.show').waitFor();
  await page.keyboard.press('Escape');
  await report('payments', () => page.getByText('چاپ', { exact: true }).first().click());
  await page.getByText('گزارش کامل').click();
  await report('summary', () => page.locator('#statsModal button[onclick="printStats()"]').click());
  console.log(`docs: wrote ${docs}/page-main.png and report-{transactions,payments,summary}.{pdf,png}`);
} finally {
  await browser.close();
  await host.stop();
}
