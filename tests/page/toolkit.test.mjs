// The page's shared functions in real Chromium through the browser host: formatting and parsing
// tables, money fields as typed, toasts, dialogs, the customer dropdown, the layout breakpoints, and
// the icons.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root } from './harness.mjs';
import { launchBrowser, startHost, openApp, chooseWorkspace, addCustomer } from './page-fixtures.mjs';

let browser, host, page;

before(async () => {
  browser = await launchBrowser();
  host = await startHost();
  await addCustomer(host.sql, 'alpha trading');
  await addCustomer(host.sql, 'Beta Group');
  await addCustomer(host.sql, 'شرکت نمونه');
  page = await openApp(browser, host, 'vardo');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Runs each [args, expected] case of a page function in the page and gives the mismatches.
async function mismatches(fn, cases) {
  const results = await page.evaluate(({ fn, cases }) =>
    cases.map(([args]) => {
      const out = window[fn](...args);
      return Number.isNaN(out) ? 'NaN' : out;
    }), { fn, cases });
  return cases
    .map(([args, expected], i) => ({ args, expected, got: results[i] }))
    .filter((c) => c.got !== c.expected);
}

describe('formatting and parsing', () => {
  const tables = {
    formatNum: [
      [[1234567.5], '1,234,567.5'],
      [[-2000], '-2,000'],
      [[0], '0'],
      [[null], '0'],
      [[undefined], '0'],
      [[NaN], '0'],
      [['abc'], '0'],
      [[1234.5678], '1,234.568'],
      [[2.5], '2.5'],
      [[1000000], '1,000,000'],
      [[-1234.5], '-1,234.5'],
      [[0.1 + 0.2], '0.3'],
      [[999], '999'],
      [[1000], '1,000'],
      [[-999999], '-999,999'],
      [[-0], '0'],
      [['1500'], '1,500'],
      [[Number.MAX_SAFE_INTEGER], '9,007,199,254,740,991'],
      [[-Number.MAX_SAFE_INTEGER], '-9,007,199,254,740,991'],
      [[2 ** 53], '9,007,199,254,740,992'],
      [[1e21], '1,000,000,000,000,000,000,000'],
      [[-0.0004], '-0'],
    ],
    format: [
      [[0], '0 ریال'],
      [[1500], '1,500 ریال'],
      [[-20000], '-20,000 ریال'],
      [[null], '0 ریال'],
    ],
    escapeHtml: [
      [['<img src=x onerror=alert(1)>'], '&lt;img src=x onerror=alert(1)&gt;'],
      [[`a&b"c'd`], 'a&amp;b&quot;c&#39;d'],
      [[null], ''],
      [[undefined], ''],
      [[42], '42'],
      [['plain متن'], 'plain متن'],
    ],
    parseMoneyInput: [
      [['1,234.5'], 1234.5],
      [['1,000,000'], 1000000],
      [[''], 0],
      [['.'], 0],
      [[null], 0],
      [[undefined], 0],
      [['12abc'], 12],
      [['abc'], 0],
      [['.5'], 0.5],
      [['12.'], 12],
      [['-5'], 0],
    ],
    parseJalaliValue: [
      [['1403/05/07'], 14030507],
      [['1403/5/7'], 14030507],
      [['۱۴۰۳/۵/۷'], 14030507],
      [[' 1403/05/07 '], 14030507],
      [['1403/05'], null],
      [['1403/0/5'], null],
      [['0/5/5'], null],
      [['1403/5/0'], null],
      [[''], null],
      [[null], null],
      [[undefined], null],
      [['1403/13/40'], 14031340],
      [['abc/1/2'], null],
      [['1403/05/07/01'], null],
      [['1403/5x/7'], 14030507],
      [['1403/-5/7'], null],
    ],
    toLatinDigits: [
      [['۰۱۲۳۴۵۶۷۸۹'], '0123456789'],
      [['٠١٢'], '٠١٢'],
      [['abc۵'], 'abc5'],
      [[null], ''],
      [[1403], '1403'],
    ],
  };
  for (const [fn, cases] of Object.entries(tables)) {
    test(fn, async () => {
      assert.deepEqual(await mismatches(fn, cases), []);
    });
  }

  test('formatNum writes whole numbers of every length and sign as the en-US number format does', async () => {
    const wrong = await page.evaluate(() => {
      const reference = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });
      const out = [];
      for (let digits = 1; digits <= 16; digits++)
        for (const lead of [1, 4, 9])
          for (const tail of [0, 7, 999]) {
            const v = Math.min(Number(String(lead).padEnd(digits, '0')) + tail, Number.MAX_SAFE_INTEGER);
            for (const n of [v, -v, v - 1, 1 - v])
              if (formatNum(n) !== reference.format(n || 0)) out.push([n, formatNum(n), reference.format(n)]);
          }
      return out;
    });
    assert.deepEqual(wrong, []);
  });

  test('the today buttons write the fa-IR date, which parses like a picked date', async () => {
    const r = await page.evaluate(() => {
      setTodayPaymentDate();
      const v = document.getElementById('payDate').value;
      return { v, expected: new Date().toLocaleDateString('fa-IR'), parsed: parseJalaliValue(v) };
    });
    assert.equal(r.v, r.expected);
    assert.match(r.v, /^[۰-۹]{4}\/[۱-۹][۰-۹]?\/[۱-۹][۰-۹]?$/);
    assert.ok(r.parsed > 13000000 && r.parsed < 15000000, String(r.parsed));
  });
});

describe('money fields as typed', () => {
  before(async () => {
    await page.locator('.btn-success.btn-block').click(); // "پرداخت اصلی": the payment dialog
    await page.locator('#paymentModal.show').waitFor();
  });
  after(async () => {
    await page.keyboard.press('Escape');
  });

  async function typeInto(keys, initial = '') {
    const field = page.locator('#payAmount');
    await field.fill(initial);
    await field.focus();
    await page.keyboard.type(keys);
    return field.inputValue();
  }

  const cases = [
    ['1234567.891', '', '1,234,567.89'],
    ['.', '12.3', '12.3'],
    ['-', '500', '500'],
    ['-5', '', '5'],
    ['۵', '12', '12'],
    ['007', '', '7'],
    ['00', '', '0'],
    ['.', '', '.'],
    ['1500000', '', '1,500,000'],
  ];
  for (const [keys, initial, expected] of cases) {
    test(`typing ${JSON.stringify(keys)} after ${JSON.stringify(initial)} leaves ${expected}`, async () => {
      assert.equal(await typeInto(keys, initial), expected);
    });
  }

  test('the caret stays by the same digits when a comma moves', async () => {
    const field = page.locator('#payAmount');
    await field.fill('');
    await field.focus();
    await page.keyboard.type('123456');
    assert.equal(await field.inputValue(), '123,456');
    await field.evaluate((el) => el.setSelectionRange(3, 3)); // after "123"
    await page.keyboard.type('7');
    const first = await field.evaluate((el) => [el.value, el.value.slice(0, el.selectionStart)]);
    assert.deepEqual(first, ['1,237,456', '1,237']);
    await page.keyboard.type('8');
    const second = await field.evaluate((el) => [el.value, el.value.slice(0, el.selectionStart)]);
    assert.deepEqual(second, ['12,378,456', '12,378']);
  });
});

describe('toasts', () => {
  test('a second toast replaces the first at once and hides 3000 ms after the second call', async () => {
    await page.evaluate(() => toast('اول'));
    assert.equal(await page.locator('#toast').getAttribute('class'), 'toast success show');
    await page.waitForTimeout(2000);
    await page.evaluate(() => toast('دوم', 'error'));
    const now = await page.locator('#toast').evaluate((el) => [el.textContent, el.className]);
    assert.deepEqual(now, ['دوم', 'toast error show']);
    await page.waitForTimeout(1500); // 3.5 s after the first call
    assert.equal(await page.locator('#toast').getAttribute('class'), 'toast error show');
    await page.waitForTimeout(1800); // 3.3 s after the second call
    assert.equal(await page.locator('#toast').getAttribute('class'), 'toast error');
  });

  test('the stripe: green for success, red for error, none for other types', async () => {
    const stripes = await page.evaluate(() => ['success', 'error', 'info'].map((type) => {
      toast('x', type);
      const s = getComputedStyle(document.getElementById('toast'));
      return [s.borderLeftWidth, s.borderLeftColor];
    }));
    assert.deepEqual(stripes, [['4px', 'rgb(16, 185, 129)'], ['4px', 'rgb(239, 68, 68)'], ['0px', 'rgb(31, 41, 55)']]);
  });
});

describe('dialogs', () => {
  const shown = () => page.evaluate(() => [...document.querySelectorAll('.modal.show')].map((m) => m.id));

  test('Escape closes every open dialog at once, but not the update dialog', async () => {
    await page.getByText('+ افزودن مشتری').click();
    await page.locator('#whatsnewBadge').evaluate((b) => b.click()); // under the first dialog's backdrop
    await page.evaluate(() => document.getElementById('updateModal').classList.add('show'));
    assert.deepEqual((await shown()).sort(), ['changelogModal', 'customerModal']);
    // the dialog opened last lies above the first
    const top = await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.modal, .splash-modal').id);
    assert.equal(top, 'updateModal');
    await page.keyboard.press('Escape');
    assert.deepEqual(await shown(), []);
    assert.equal(await page.locator('#updateModal').evaluate((m) => m.classList.contains('show')), true);
    await page.evaluate(() => document.getElementById('updateModal').classList.remove('show'));
  });

  test('a dialog opened over another lies above it', async () => {
    await page.getByText('+ افزودن مشتری').click();
    await page.locator('#whatsnewBadge').evaluate((b) => b.click());
    const top = await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.modal').id);
    assert.equal(top, 'changelogModal');
    await page.keyboard.press('Escape');
  });

  test('a click inside the box leaves the dialog open; a click on the dimmed area closes it', async () => {
    await page.getByText('+ افزودن مشتری').click();
    await page.locator('#customerName').fill('kept');
    await page.locator('#customerModal .modal-body').click();
    assert.deepEqual(await shown(), ['customerModal']);
    const size = page.viewportSize();
    await page.mouse.click(size.width - 10, size.height - 10);
    assert.deepEqual(await shown(), []);
    assert.equal(await page.locator('#customerName').inputValue(), 'kept');
  });

  test('the changelog badge stops blinking once its dialog has been opened', async () => {
    const badge = page.locator('#whatsnewBadge');
    assert.equal(await badge.evaluate((b) => b.classList.contains('seen')), true); // opened above
    assert.equal(await badge.evaluate((b) => getComputedStyle(b).animationName), 'none');
    assert.equal(await page.locator('#changelogModal li').count(), 2);
  });
});

describe('the customer dropdown', () => {
  const visibleItems = () => page.locator('#customerDropdown .dropdown-item').evaluateAll(
    (items) => items.filter((i) => i.style.display !== 'none').map((i) => i.textContent));

  test('lists the workspace customers; the search is case-insensitive for Latin names', async () => {
    await page.locator('#customerDropdown .dropdown-trigger').click();
    assert.equal(await page.locator('#customerDropdown').evaluate((d) => d.classList.contains('open')), true);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'dropdown-search');
    const all = ['Beta Group', 'alpha trading', 'شرکت نمونه'];
    const cases = [['ALPHA', ['alpha trading']], ['group', ['Beta Group']], ['نمونه', ['شرکت نمونه']], ['zzz', []], ['', all]];
    for (const [query, expected] of cases) {
      await page.locator('.dropdown-search').fill(query);
      assert.deepEqual((await visibleItems()).sort(), [...expected].sort(), `query ${query}`);
    }
  });

  test('Escape closes it and gives the focus back to it; so does a click outside, without the focus', async () => {
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#customerDropdown').evaluate((d) => d.classList.contains('open')), false);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'dropdown-trigger');
    await page.locator('#customerDropdown .dropdown-trigger').click();
    assert.equal(await page.locator('#customerDropdown').evaluate((d) => d.classList.contains('open')), true);
    await page.locator('.header-brand').click();
    assert.equal(await page.locator('#customerDropdown').evaluate((d) => d.classList.contains('open')), false);
  });

  test('choosing a customer shows its name, empties the search and sets the selected id', async () => {
    await page.locator('#customerDropdown .dropdown-trigger').click();
    await page.locator('.dropdown-search').fill('beta');
    await page.locator('#customerDropdown .dropdown-item', { hasText: 'Beta Group' }).click();
    const state = await page.evaluate(() => ({
      text: document.querySelector('.dropdown-text').textContent,
      id: getSelectedCustomerId(),
      search: document.querySelector('.dropdown-search').value,
      open: document.getElementById('customerDropdown').classList.contains('open'),
      hidden: [...document.querySelectorAll('.dropdown-item')].filter((i) => i.style.display === 'none').length,
    }));
    assert.equal(state.text, 'Beta Group');
    assert.ok(state.id > 0);
    assert.deepEqual([state.search, state.open, state.hidden], ['', false, 0]);
  });

  test('an empty workspace lists the grey line "مشتریای یافت نشد", which a query hides too', async () => {
    await page.locator('.workspace-change-btn').click();
    await chooseWorkspace(page, 'kelmit');
    await page.locator('#customerDropdown .dropdown-trigger').click();
    const line = page.locator('#customerDropdown .dropdown-item');
    assert.equal(await line.count(), 1);
    assert.equal(await line.textContent(), 'مشتریای یافت نشد');
    assert.equal(await line.evaluate((l) => getComputedStyle(l).color), 'rgb(156, 163, 175)');
    assert.equal(await line.getAttribute('aria-disabled'), 'true');
    await line.click({ force: true }); // does nothing but close the dropdown
    assert.equal(await page.evaluate(() => getSelectedCustomerId()), 0);
    await page.locator('#customerDropdown .dropdown-trigger').click();
    await page.locator('.dropdown-search').fill('x');
    assert.deepEqual(await visibleItems(), []);
    await page.locator('.header-brand').click();
  });
});

describe('layout', () => {
  async function columnsAt(width) {
    await page.setViewportSize({ width, height: 900 });
    return page.evaluate(() => {
      const main = document.querySelector('.main-column').getBoundingClientRect();
      const side = document.querySelector('.side-column').getBoundingClientRect();
      return { sideBySide: Math.abs(main.top - side.top) < 1, sideBelow: side.top >= main.bottom, sideLeft: side.right <= main.left };
    });
  }

  test('at 1101 px the two columns stand side by side (the side column on the left); at 1100 px one column', async () => {
    assert.deepEqual(await columnsAt(1101), { sideBySide: true, sideBelow: false, sideLeft: true });
    assert.deepEqual(await columnsAt(1100), { sideBySide: false, sideBelow: true, sideLeft: false });
  });

  test('at 520 px the workspace cards stack; at 521 px they stand side by side', async () => {
    await page.locator('.workspace-change-btn').click();
    const cards = async (width) => {
      await page.setViewportSize({ width, height: 900 });
      return page.locator('.employee-card').evaluateAll((els) => {
        const [a, b] = els.map((e) => e.getBoundingClientRect());
        return b.top >= a.bottom ? 'stacked' : Math.abs(a.top - b.top) < 1 ? 'side by side' : 'other';
      });
    };
    assert.equal(await cards(520), 'stacked');
    assert.equal(await cards(521), 'side by side');
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  test('an open dialog leaves the title bar above it, and labels cannot be selected', async () => {
    await chooseWorkspace(page, 'vardo');
    await page.getByText('+ افزودن مشتری').click();
    const onTop = await page.evaluate(() => {
      const b = document.getElementById('btnMax').getBoundingClientRect();
      return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2).closest('#titlebar') !== null;
    });
    assert.equal(onTop, true);
    const selectable = await page.evaluate(() => [
      getComputedStyle(document.querySelector('.card-header h3')).userSelect,
      getComputedStyle(document.getElementById('customerName')).userSelect,
    ]);
    assert.deepEqual(selectable, ['none', 'text']);
    await page.keyboard.press('Escape');
    assert.deepEqual(page.errors, []);
  });
});

describe('buttons', () => {
  test('every variant shrinks while pressed, the pointer over it; primary and success lift on hover alone', async () => {
    const variants = ['btn-primary', 'btn-success', 'btn-warning', 'btn-secondary', 'btn-outline', 'btn-danger', 'btn-sm'];
    // The transform each state settles on (transitions run to their end before reading).
    const settled = (selector) => page.locator(selector).evaluate((b) => {
      b.getAnimations().forEach((a) => a.finish());
      return getComputedStyle(b).transform;
    });
    const pressed = 'matrix(0.96, 0, 0, 0.96, 0, 0)', lifted = 'matrix(1, 0, 0, 1, 0, -1)';
    await page.evaluate((names) => {
      const bar = document.createElement('div');
      bar.id = 'buttonProbe';
      bar.style.cssText = 'position:fixed;top:120px;left:20px;z-index:99999;display:flex;gap:20px';
      bar.innerHTML = names.map((n) => `<button type="button" class="btn ${n}" data-variant="${n}">دکمه</button>`).join('');
      document.body.appendChild(bar);
    }, variants);
    try {
      const seen = {};
      for (const v of variants) {
        const selector = `#buttonProbe [data-variant="${v}"]`;
        await page.locator(selector).hover();
        const hover = await settled(selector);
        await page.mouse.down();
        seen[v] = [hover, await settled(selector)];
        await page.mouse.up();
      }
      const expected = Object.fromEntries(variants.map((v) =>
        [v, [v === 'btn-primary' || v === 'btn-success' ? lifted : 'none', pressed]]));
      assert.deepEqual(seen, expected);
    } finally {
      await page.evaluate(() => document.getElementById('buttonProbe').remove());
    }
  });
});

describe('icons', () => {
  // Each icon of the full style sheet as installed, by class name: the glyph its :before shows.
  const source = readFileSync(path.join(root, 'node_modules/@fortawesome/fontawesome-free/css/all.min.css'), 'utf8');
  const glyphs = new Map();
  for (const [, selectors, glyph] of source.matchAll(/(?<=})([^{}@]+){content:"\\([0-9a-f]+)"}/g))
    for (const s of selectors.split(',')) glyphs.set(s.replace(/:(before|after)$/, '').slice(1), String.fromCodePoint(parseInt(glyph, 16)));

  test('every icon the page names shows its glyph, and the embedded sheet carries only those', async () => {
    const named = new Set(['index.html', 'script.js', 'style.css']
      .flatMap((f) => readFileSync(path.join(root, 'frontend', f), 'utf8').match(/\bfa-[a-z0-9-]+/g)));
    const icons = [...named].filter((n) => glyphs.has(n));
    assert.ok(icons.length >= 20 && glyphs.size > 1500, `${icons.length} icons of ${glyphs.size}`);
    const shown = await page.evaluate(async (names) => {
      const box = document.createElement('div');
      box.innerHTML = names.map((n) => `<i class="fas ${n}"></i>`).join('');
      document.body.appendChild(box);
      await document.fonts.ready;
      const out = [...box.children].map((i) => [i.classList[1], getComputedStyle(i, '::before').content,
        getComputedStyle(i).fontFamily, i.getBoundingClientRect().width > 0]);
      box.remove();
      const sheet = await (await fetch('all.min.css')).text();
      return { out, rules: (sheet.match(/:before{content:/g) ?? []).length };
    }, icons);
    const wrong = shown.out.filter(([n, content, family, wide]) =>
      content !== JSON.stringify(glyphs.get(n)) || !family.includes('Font Awesome 6 Free') || !wide);
    assert.deepEqual(wrong, []);
    assert.ok(shown.rules <= icons.length, `${shown.rules} icon rules embedded for ${icons.length} icons`);
  });
});
