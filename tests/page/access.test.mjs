// The page to assistive technology and from the keyboard, in real Chromium through the browser host on
// a real MariaDB: axe-core on the workspace chooser, the main screen with rows and every dialog (the
// theme's own colour contrast aside), the names of the row buttons, and a customer chosen, a
// transaction and a payment entered without the mouse, with where the focus goes at each step.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { root } from './harness.mjs';
import {
  launchBrowser, startHost, openToChooser, chooseWorkspace, chooseCustomer, addCustomer, addTransactions, addPayment,
  answerOf, holdAnswers, tableRows,
} from './page-fixtures.mjs';

const axeScript = path.join(root, 'node_modules/axe-core/axe.min.js');

let browser, host;
const ids = {};

before(async () => {
  browser = await launchBrowser();
  host = await startHost();
  ids.rows = await addCustomer(host.sql, 'Kamran Rows');
  await addTransactions(host.sql, ids.rows, Array.from({ length: 25 }, (_, i) => ({
    date: `1403/02/${String(i + 1).padStart(2, '0')}`, deposit: (i + 1) * 1000, percentage: 2, sign: i % 4 ? 1 : -1,
  })));
  ids.kaveh = await addCustomer(host.sql, 'Kaveh');
  ids.other = await addCustomer(host.sql, 'Other');
  ids.payment = await addPayment(host.sql, { date: '1403/03/01', amount: 700000, description: 'پیش پرداخت' });
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Every violation axe-core finds on the page as it is now, the contrast of the theme's colours aside.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axeScript });
  const result = await page.evaluate(() => axe.run(document, { rules: { 'color-contrast': { enabled: false } } }));
  return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// The focused element, by its id, else its class and text.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a.id || `${a.className}: ${a.textContent.trim()}`;
});

// Presses Tab until `want` (a function run in the page on the focused element) holds; gives every stop.
async function tabTo(page, want, max = 80) {
  const stops = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate((want) => {
      const a = document.activeElement;
      const style = getComputedStyle(a);
      return { at: a.id || `${a.className}: ${a.textContent.trim()}`, hit: new Function('a', `return (${want})(a)`)(a),
        marked: style.outlineStyle !== 'none' || style.boxShadow !== 'none' };
    }, want.toString());
    stops.push(stop);
    if (stop.hit) return stops;
  }
  throw new Error(`Tab never reached it: ${stops.map((s) => s.at).join(' → ')}`);
}

describe('axe-core finds nothing', () => {
  let page;
  before(async () => { page = await openToChooser(browser, host); });
  after(async () => { await page?.context().close(); });

  test('on the workspace chooser, which has one main landmark and a polite status for the toasts', async () => {
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(await page.evaluate(() => ({
      mains: document.querySelectorAll('main, [role="main"]').length,
      toast: [document.getElementById('toast').getAttribute('role'), document.getElementById('toast').getAttribute('aria-live')],
    })), { mains: 1, toast: ['status', 'polite'] });
  });

  test('on the main screen with rows, where each row button says what it does to which row', async () => {
    await chooseWorkspace(page, 'vardo');
    await chooseCustomer(page, 'Kamran Rows');
    assert.deepEqual(await violations(page), []);
    const names = () => page.locator('#tableBody tr').evaluateAll((rows) => rows.map((r) =>
      [r.cells[0].textContent, ...[...r.querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))]));
    assert.deepEqual((await names())[2], ['3', 'ویرایش تراکنش ۳', 'حذف تراکنش ۳']);
    await page.getByRole('button', { name: 'صفحه بعد' }).click();
    assert.deepEqual((await names())[0], ['11', 'ویرایش تراکنش ۱۱', 'حذف تراکنش ۱۱']);
    assert.equal(await page.locator('#transPagination [aria-current="page"]').textContent(), '2');
    await page.locator('#customerDropdown .dropdown-trigger').click();
    assert.deepEqual(await violations(page), [], 'with the customer dropdown open');
    await page.keyboard.press('Escape');
    // The menu of file formats: its first item takes the focus, the arrows move, Escape gives it back.
    await page.locator('#exportTransactionsBtn').focus();
    await page.keyboard.press('Enter');
    await page.locator('#exportMenu.open').waitFor();
    assert.deepEqual(await violations(page), [], 'with the export menu open');
    const item = () => page.evaluate(() => document.activeElement.getAttribute('data-format'));
    assert.equal(await item(), 'xlsx');
    for (const [key, expected] of [['ArrowDown', 'csv'], ['ArrowDown', 'xlsx'], ['ArrowUp', 'csv']])
      assert.equal((await page.keyboard.press(key), await item()), expected, key);
    await page.keyboard.press('Escape');
    assert.deepEqual([await page.locator('#exportMenu').evaluate((m) => m.classList.contains('open')), await focused(page)],
      [false, 'exportTransactionsBtn']);
  });

  // Each dialog as the page opens it, with the title that names it.
  const dialogs = [
    ['customerModal', 'افزودن مشتری', () => addCustomer()],
    ['transactionModal', 'تراکنش جدید', () => openTransactionDialog()],
    ['paymentModal', 'پرداخت اصلی', () => openPaymentDialog('main')],
    ['paymentHistoryModal', 'لیست پرداختیها', () => openPaymentHistory()],
    ['changelogModal', 'تغییرات نسخه ۱.۷', () => showChangelog()],
    ['depositsByCustomerModal', 'واریزی به تفکیک مشتری', () => showDepositsByCustomer()],
    ['statsModal', 'گزارش مالی', () => showFullStats()],
    ['deleteModal', 'تأیید حذف', () => delTrans(allTransactions[0].id)],
    ['deletePaymentModal', 'تأیید حذف', () => delPayment(1)],
  ];
  test('in every dialog, each a modal dialog named by its title', async () => {
    const all = await page.evaluate(() => [...document.querySelectorAll('.modal')].map((m) => m.id));
    const cases = [...dialogs, ...all.filter((id) => !dialogs.some(([d]) => d === id))
      .map((id) => [id, null, new Function(`openModal(${JSON.stringify(id)})`)])];
    for (const [id, title, open] of cases) {
      await page.evaluate(open);
      const box = page.locator(`#${id}.show .modal-content`);
      await box.waitFor();
      const named = await box.evaluate((b) => [b.getAttribute('role'), b.getAttribute('aria-modal'),
        document.getElementById(b.getAttribute('aria-labelledby'))?.textContent.trim()]);
      assert.deepEqual(named.slice(0, 2), ['dialog', 'true'], id);
      if (title) assert.equal(named[2], title, id);
      else assert.ok(named[2], `${id} has no title naming it`);
      assert.deepEqual(await violations(page), [], id);
      if (id === 'transactionModal') {
        await page.locator('#transDate').click();
        await page.locator('jdp-container').waitFor();
        assert.deepEqual(await violations(page), [], 'with the date picker open');
      }
      await page.keyboard.press('Escape');
      await page.locator(`#${id}.show`).waitFor({ state: 'detached' });
    }
    await page.evaluate(() => document.getElementById('updateModal').classList.add('show'));
    assert.deepEqual(await violations(page), [], 'the update dialog');
    assert.deepEqual(page.errors, []);
  });
});

describe('from the keyboard', () => {
  let page;
  before(async () => { page = await openToChooser(browser, host); });
  after(async () => { await page?.context().close(); });

  const open = () => page.locator('#customerDropdown').evaluate((d) => d.classList.contains('open'));
  const toastOf = () => page.locator('#toast').evaluate((t) => [t.textContent, t.className]);

  test('a workspace and then a customer are chosen: the dropdown opens with Enter, Space or Alt+Down, filters as typed, moves with the arrows, chooses with Enter and closes with Escape', async () => {
    await tabTo(page, (a) => a.classList.contains('employee-card') && a.textContent.includes('Vardoni'));
    const listed = page.waitForResponse((r) => r.url().endsWith('/bridge/GetCustomers'));
    await page.keyboard.press('Enter');
    await listed;
    // Every control from the top of the window to the dropdown, in the order of the markup, each marked.
    const stops = await tabTo(page, (a) => a.classList.contains('dropdown-trigger'));
    assert.deepEqual(stops.map((s) => s.at).slice(-4), ['workspace-change-btn: تغییر فضا', 'historyBtn', 'whatsnewBadge',
      'dropdown-trigger: -- انتخاب مشتری --']);
    assert.ok(stops.every((s) => s.marked), JSON.stringify(stops));

    const trigger = page.locator('#customerDropdown .dropdown-trigger');
    for (const key of ['Enter', 'Space', 'Alt+ArrowDown']) {
      await page.keyboard.press(key);
      assert.deepEqual([await open(), await trigger.getAttribute('aria-expanded'), await focused(page)],
        [true, 'true', 'dropdown-search: '], key);
      await page.keyboard.press('Escape');
      assert.deepEqual([await open(), await trigger.getAttribute('aria-expanded'), await focused(page)],
        [false, 'false', 'dropdown-trigger: -- انتخاب مشتری --'], key);
    }

    await page.keyboard.press('Enter');
    await page.keyboard.type('ka');
    const shownItems = () => page.locator('#customerDropdown .dropdown-item').evaluateAll((items) =>
      items.filter((i) => i.style.display !== 'none').map((i) => i.textContent));
    const items = await shownItems();
    assert.deepEqual([...items].sort(), ['Kamran Rows', 'Kaveh']);
    const active = () => page.evaluate(() => {
      const id = document.querySelector('.dropdown-search').getAttribute('aria-activedescendant');
      return id && document.getElementById(id).textContent;
    });
    for (const [key, expected] of [['ArrowDown', items[0]], ['ArrowDown', items[1]], ['ArrowDown', items[1]], ['ArrowUp', items[0]]])
      assert.equal((await page.keyboard.press(key), await active()), expected, key);
    // Typing on filters again; Enter with nothing highlighted takes the first customer shown.
    await page.keyboard.type('m');
    assert.deepEqual([await shownItems(), await active()], [['Kamran Rows'], null]);
    const loaded = answerOf(page, 'GetTransactions');
    await page.keyboard.press('Enter');
    await loaded;
    await page.waitForFunction(() => allTransactions.length === 25);
    assert.deepEqual([await open(), await focused(page), await page.locator('.dropdown-text').getAttribute('data-value')],
      [false, 'dropdown-trigger: Kamran Rows', String(ids.rows)]);
    assert.equal(await page.locator('#customerOption' + ids.rows).getAttribute('aria-selected'), 'true');
  });

  test('a transaction is added: the dialog takes the focus at its date without opening the picker, Enter in a field saves once, and the focus comes back', async () => {
    await tabTo(page, (a) => a.textContent.trim() === 'تراکنش جدید');
    await page.keyboard.press('Enter');
    await page.locator('#transactionModal.show').waitFor();
    assert.deepEqual([await focused(page), await page.evaluate(() => datePickerShown())], ['transDate', false]);
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'btn btn-sm btn-primary: امروز');
    await page.keyboard.press('Enter');
    const today = await page.locator('#transDate').inputValue();
    assert.equal(today, await page.evaluate(() => todayJalali()));
    await page.keyboard.press('Tab');
    await page.keyboard.type('1500000');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'transPercent');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('2');
    // Two Enters while the first save is under way send one call.
    const held = await holdAnswers(page, 'AddTransaction');
    await page.keyboard.press('Enter');
    await held.count(1);
    await page.keyboard.press('Enter');
    const reloaded = answerOf(page, 'GetTransactions');
    await held.stop();
    await reloaded;
    await page.locator('#transactionModal.show').waitFor({ state: 'detached' });
    assert.equal(held.held.length, 1);
    assert.equal(await focused(page), 'btn btn-primary btn-sm: تراکنش جدید');
    assert.deepEqual((await tableRows(page))[0].slice(1, 5), [today, '1,500,000', '%2.00', '30,000']);
    assert.deepEqual(await host.sql(`SELECT COUNT(*) FROM transactions WHERE customer_id = ${ids.rows} AND deposit = 1500000 AND percentage = 2`), [['1']]);
  });

  test('a dialog keeps the focus: Tab and Shift+Tab go round it; Enter with the picker open closes the picker, then makes the same checks as the save button; it gives the focus back to the row button that opened it', async () => {
    await page.locator('#tableBody tr:nth-child(2) .edit-btn').focus();
    await page.keyboard.press('Enter');
    await page.locator('#transactionModal.show').waitFor();
    assert.equal(await focused(page), 'transDate');
    const count = await page.evaluate(() => focusablesIn(document.querySelector('#transactionModal .modal-content')).length);
    const round = [];
    for (let i = 0; i < count; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await page.evaluate(() => document.querySelector('#transactionModal .modal-content').contains(document.activeElement)), `stop ${i}`);
      round.push(await focused(page));
    }
    assert.equal(new Set(round).size, count, round.join(' → '));
    assert.equal(round.at(-1), 'transDate');
    await page.locator('#transactionModal .modal-close').focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'btn btn-secondary: انصراف');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'modal-close: ×');

    // An emptied date: the picker takes the first Enter, the second meets the save button's check.
    const picker = () => page.evaluate(() => [datePickerShown(), modalShown('transactionModal')]);
    await page.locator('#transDate').evaluate((f) => { f.value = ''; });
    await page.locator('#transDate').focus();
    await page.waitForFunction(() => datePickerShown());
    await page.keyboard.press('Enter');
    assert.deepEqual(await picker(), [false, true]);
    await page.keyboard.press('Alt+ArrowDown');
    await page.waitForFunction(() => datePickerShown());
    await page.keyboard.press('Enter');
    assert.deepEqual(await picker(), [false, true]);
    await page.keyboard.press('Enter');
    assert.deepEqual(await toastOf(), ['تاریخ وارد کنید', 'toast error show']);
    assert.equal(await page.evaluate(() => modalShown('transactionModal')), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'ویرایش تراکنش ۲');
  });

  test('a payment is added: Tab reaches the payment button, Enter in the description adds a line, Enter in the amount saves', async () => {
    await page.locator('#customerDropdown .dropdown-trigger').focus();
    const stops = await tabTo(page, (a) => a.textContent.trim() === 'پرداخت اصلی');
    assert.ok(stops.every((s) => s.marked), JSON.stringify(stops.filter((s) => !s.marked)));
    // Reading order: the rest of the main column, then the side column.
    const order = stops.map((s) => s.at);
    assert.ok(order.indexOf('searchInput') < order.indexOf('filterFromDate') &&
      order.indexOf('filterToDate') < order.findIndex((s) => s.startsWith('page-btn')) &&
      order.findIndex((s) => s.startsWith('stat-info-btn')) > order.findIndex((s) => s.startsWith('page-btn')), order.join(' → '));
    await page.keyboard.press('Enter');
    await page.locator('#paymentModal.show').waitFor();
    assert.equal(await focused(page), 'payDate');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('2500000');
    await page.keyboard.press('Tab');
    await page.keyboard.type('قسط');
    await page.keyboard.press('Enter');
    await page.keyboard.type('دوم');
    assert.deepEqual([await page.locator('#payDesc').inputValue(), await page.evaluate(() => modalShown('paymentModal'))], ['قسط\nدوم', true]);
    await page.keyboard.press('Shift+Tab');
    const saved = answerOf(page, 'AddPayment');
    await page.keyboard.press('Enter');
    await saved;
    await page.locator('#paymentModal.show').waitFor({ state: 'detached' });
    assert.equal(await focused(page), 'btn btn-success btn-block: پرداخت اصلی');
    assert.deepEqual(await host.sql("SELECT COUNT(*) FROM payments WHERE amount = 2500000 AND type = 'main' AND description = CONCAT('قسط', CHAR(10), 'دوم')"), [['1']]);
    assert.deepEqual(page.errors, []);
  });
});
