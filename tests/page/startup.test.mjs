// The start-up timeline in real Chromium: without a bridge, with the update host unreachable, with an
// optional and with a compulsory published update (a local update host), and the workspace switch.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { stagedFrontend } from './harness.mjs';
import {
  launchBrowser, startHost, startUpdateHost, closedPort, openToChooser, chooseWorkspace, chooseCustomer,
  addCustomer, addTransactions, addPayment, tableRows,
} from './page-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const visible = (page, sel) => page.locator(sel).isVisible();

async function tooltipLines(page) {
  await page.locator('#updateStatusBadge').hover();
  const lines = await page.locator('#updateTooltip > div').evaluateAll((ds) => ds.map((d) => [d.textContent, getComputedStyle(d).color]));
  const shown = await page.locator('#updateTooltip').evaluate((t) => t.classList.contains('show'));
  await page.mouse.move(600, 400);
  return { lines, shown };
}

describe('start-up without a bridge', () => {
  test('the bar holds at 30%, then at 2 s jumps to 100% with "آماده!", and the chooser follows', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    // Samples the bar until the splash is left: [time, value] whenever the value changes.
    await page.addInitScript(() => {
      window.barSamples = [];
      const sample = () => {
        const v = window.splashProgress;
        if (v !== undefined && (window.barSamples.length === 0 || window.barSamples.at(-1)[1] !== v)) window.barSamples.push([performance.now(), v]);
        if (!window.splashDone) setTimeout(sample, 10);
      };
      sample();
    });
    await page.goto(pathToFileURL(path.join(stagedFrontend, 'index.html')).href);
    assert.equal(await page.evaluate(() => API), null);
    assert.equal(await page.locator('#titlebarVersion').textContent(), 'v1.7');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'آماده!');
    // The sampler runs every 10 ms: let it see the last value too.
    await page.waitForFunction(() => window.barSamples.at(-1)?.[1] === 100);
    const samples = await page.evaluate(() => window.barSamples);
    const values = samples.map((s) => s[1]);
    assert.deepEqual(values, [0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 100]);
    const held = samples.at(-1)[0] - samples.at(-2)[0]; // 30% from 1.5 s to the check at 2 s
    assert.ok(held > 350 && held < 800, `held at 30% for ${held} ms`);
    assert.equal(await page.locator('#progressBar').evaluate((b) => b.style.width), '100%');
    await page.locator('#employeeScreen').waitFor({ state: 'visible' });
    assert.equal(await visible(page, '#titlebar'), true);
    assert.equal(await visible(page, '#splashScreen'), false);
    assert.equal(await visible(page, '#updateStatusBadge'), false);
    // choosing a workspace shows the main screen without data; the window buttons do nothing
    await page.locator('.employee-card').first().click();
    await page.locator('#mainApp').waitFor({ state: 'visible' });
    await page.locator('#btnMin').click();
    assert.equal(await page.locator('#statDeposits').textContent(), '0 ریال');
    await context.close();
  });
});

describe('start-up with the update host unreachable', () => {
  let host;
  before(async () => { host = await startHost({ updateBase: `http://127.0.0.1:${await closedPort()}` }); });
  after(async () => { await host?.stop(); });

  test('the chooser comes up, and the green badge tells the version is current', async () => {
    const started = Date.now();
    const page = await openToChooser(browser, host);
    assert.ok(Date.now() - started < 8000);
    const badge = page.locator('#updateStatusBadge');
    await badge.waitFor({ state: 'visible' });
    assert.equal(await badge.getAttribute('class'), 'update-status up-to-date');
    assert.equal(await badge.locator('i').getAttribute('class'), 'fas fa-check-circle');
    assert.deepEqual(await tooltipLines(page), {
      lines: [['1.7 - Stable', 'rgb(255, 255, 255)'], ['برنامه بروز است', 'rgb(52, 211, 153)']],
      shown: true,
    });
    assert.equal(await page.locator('#updateTooltip').evaluate((t) => t.classList.contains('show')), false);
    await badge.click(); // does nothing
    assert.equal(await visible(page, '#updateModal'), false);
    await page.context().close();
  });
});

// The update check and the installer came with the self-update work; these run against them.
describe('start-up with a published update', () => {
  let updates, host;
  let force = false;
  before(async () => {
    updates = await startUpdateHost({
      '/update.json': () => ({ status: 200, body: JSON.stringify({ version: '1.8', download_url: `${updates.base}/missing.exe`, force_update: force }) }),
    });
    host = await startHost({ updateBase: updates.base });
  });
  after(async () => {
    await host?.stop();
    await updates?.close();
  });

  test('optional: the dialog offers 1.8; a failed install brings the buttons back; "بعداً" leads to the chooser', async () => {
    force = false;
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    await page.goto(host.url);
    await page.locator('#updateModal.show').waitFor({ timeout: 10000 });
    assert.equal(await page.locator('#updateHeading').textContent(), 'بروزرسانی جدید');
    assert.equal(await page.locator('#currentVerBadge').textContent(), 'v1.7');
    assert.equal(await page.locator('#newVerBadge').textContent(), 'v1.8');
    assert.equal(await page.locator('#updateMessage').textContent(), 'نسخه جدید آماده دانلود است.');
    assert.equal(await page.locator('#statusText').textContent(), 'نسخه جدید پیدا شد!');
    assert.equal(await visible(page, '#btnUpdate'), true);
    assert.equal(await visible(page, '#btnLater'), true);
    assert.equal(await page.locator('#updateStatusBadge').getAttribute('class'), 'update-status has-update');

    await page.locator('#btnUpdate').click();
    await page.waitForFunction(() => document.getElementById('updateMessage').textContent.startsWith('بروزرسانی ناموفق بود'));
    assert.equal(await page.locator('#updateMessage').textContent(),
      'بروزرسانی ناموفق بود: download failed with status 404. دوباره تلاش کنید.');
    assert.equal(await visible(page, '#btnUpdate'), true);
    assert.equal(await visible(page, '#btnLater'), true);
    assert.equal(await page.locator('#updateProgressBar').evaluate((b) => [b.className, b.style.width].join(' ')), 'splash-progress-bar 0%');

    // the 10-second fallback does not pass the dialog by
    await page.waitForTimeout(Math.max(0, 10500 - (await page.evaluate(() => performance.now()))));
    assert.equal(await visible(page, '#employeeScreen'), false);

    await page.locator('#btnLater').click();
    await page.locator('#employeeScreen').waitFor({ state: 'visible' });
    assert.equal(await visible(page, '#updateModal'), false);
    assert.deepEqual((await tooltipLines(page)).lines[1], ['بروزرسانی جدید موجود است', 'rgb(251, 191, 36)']);
    assert.equal(await page.locator('#updateStatusBadge i').getAttribute('class'), 'fas fa-cloud-download-alt');
    await page.locator('#updateStatusBadge').click();
    assert.equal(await visible(page, '#updateModal'), true);
    await context.close();
  });

  test('compulsory: no button ever shows, and a new attempt starts about 4 s after each failure', async () => {
    force = true;
    const context = await browser.newContext();
    const page = await context.newPage();
    const buttonsSeen = [];
    await page.exposeFunction('noteButtons', (v) => buttonsSeen.push(v));
    await page.addInitScript(() => {
      new MutationObserver(() => {
        const shown = ['btnUpdate', 'btnLater'].some((id) => {
          const b = document.getElementById(id);
          return b && b.style.display !== 'none' && document.getElementById('updateModal').classList.contains('show');
        });
        if (shown) window.noteButtons(true);
      }).observe(document, { subtree: true, attributes: true, childList: true });
    });
    const from = updates.hits.length;
    await page.goto(host.url);
    await page.locator('#updateModal.show').waitFor({ timeout: 10000 });
    assert.equal(await page.locator('#updateHeading').textContent(), 'بروزرسانی اجباری');
    // two failed downloads
    const downloads = () => updates.hits.slice(from).filter((h) => h.path === '/missing.exe');
    const deadline = Date.now() + 15000;
    while (downloads().length < 2 && Date.now() < deadline) await page.waitForTimeout(100);
    const [first, second] = downloads();
    assert.ok(second, 'a second attempt was made');
    const gap = second.at - first.at;
    assert.ok(gap >= 3900 && gap < 6000, `retry after ${gap} ms`);
    assert.match(await page.locator('#updateMessage').textContent(), /^(بروزرسانی ناموفق بود: download failed with status 404\. دوباره تلاش میشود\.\.\.|در حال دانلود و نصب بروزرسانی\.\.\.)$/);
    assert.deepEqual(buttonsSeen, []);
    assert.equal(await visible(page, '#employeeScreen'), false);
    await context.close();
  });
});

describe('workspaces', () => {
  let host, page;
  before(async () => {
    host = await startHost();
    const v = await addCustomer(host.sql, 'vardo customer');
    await addTransactions(host.sql, v, [{ date: '1403/01/01', deposit: 1000000, percentage: 2 }]);
    await addPayment(host.sql, { date: '1403/01/02', amount: 5000, type: 'main' });
    const k = await addCustomer(host.sql, 'kelmit customer', 'kelmit');
    await addTransactions(host.sql, k, [{ date: '1403/02/02', deposit: 3000000, percentage: 1 }]);
    page = await openToChooser(browser, host);
  });
  after(async () => { await host?.stop(); });

  const dropdownItems = () => page.locator('#customerDropdown .dropdown-item').allTextContents();

  test('the first workspace shows its own customers and totals', async () => {
    await chooseWorkspace(page, 'vardo');
    await page.waitForFunction(() => document.getElementById('statDeposits').textContent === '1,000,000 ریال');
    assert.equal(await page.locator('#currentEmployeeLabel').textContent(), 'Vardoni');
    assert.deepEqual(await dropdownItems(), ['vardo customer']);
    assert.equal(await page.locator('#statPaid').textContent(), '5,000 ریال');
    assert.deepEqual(await tableRows(page), [['مشتری انتخاب کنید']]);
    await chooseCustomer(page, 'vardo customer');
    assert.equal(await page.locator('#transTitle').textContent(), 'تراکنشهای شرکت vardo customer');
  });

  test('"تغییر فضا" and the second workspace: "Kelmitar", the dropdown reset, the second workspace data', async () => {
    await page.locator('.workspace-change-btn').click();
    assert.equal(await visible(page, '#employeeScreen'), true);
    assert.equal(await visible(page, '#mainApp'), false);
    assert.equal(await visible(page, '#titlebar'), true);
    await chooseWorkspace(page, 'kelmit');
    await page.waitForFunction(() => document.getElementById('statDeposits').textContent === '3,000,000 ریال');
    assert.equal(await page.locator('#currentEmployeeLabel').textContent(), 'Kelmitar');
    assert.equal(await page.locator('#customerDropdown .dropdown-text').textContent(), '-- انتخاب مشتری --');
    assert.equal(await page.locator('#customerDropdown .dropdown-text').getAttribute('data-value'), '');
    assert.deepEqual(await dropdownItems(), ['kelmit customer']);
    assert.equal(await page.locator('#statPaid').textContent(), '0 ریال');
    assert.equal(await page.locator('#transTitle').textContent(), 'تراکنشها');
    assert.deepEqual(await tableRows(page), [['مشتری انتخاب کنید']]);
  });

  test('switching back shows the first workspace data again; the particles start once', async () => {
    const canvasBefore = await page.locator('#particleCanvas').evaluate((c) => c.width);
    await page.locator('.workspace-change-btn').click();
    await chooseWorkspace(page, 'vardo');
    await page.waitForFunction(() => document.getElementById('statDeposits').textContent === '1,000,000 ریال');
    assert.deepEqual(await dropdownItems(), ['vardo customer']);
    assert.equal(await page.evaluate(() => particlesInited), true);
    assert.equal(canvasBefore, 1280);
    assert.deepEqual(page.errors, []);
  });
});
