// Takes a screenshot of the real tarnovel window under Xvfb, showing the main screen of a workspace
// with data: node tests/native/screenshot.mjs docs/native-window.png
// Needs the same variables as the tests (TARNOVEL_BUILD, TARNOVEL_TEST_CONFIG).
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { sleep, startRig, waitFor } from './harness.mjs';

const out = path.resolve(process.argv[2] ?? 'docs/native-window.png');
const rig = await startRig();
try {
  await rig.db.sql(`
    INSERT INTO customers (id, name, employee) VALUES
      (1, 'فروشگاه آرمان', 'vardo'), (2, 'شرکت نوین پخش', 'vardo'), (3, 'بازرگانی مهر', 'vardo');
    INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) VALUES
      (1, '1403/01/15', 125000000, 2, 2500000, 1), (1, '1403/02/03', 48000000, 2.5, 1200000, 1),
      (1, '1403/02/19', 12000000, 2, 240000, -1), (1, '1403/03/07', 260000000, 1.5, 3900000, 1),
      (1, '1403/03/28', 75500000, 2, 1510000, 1), (2, '1403/02/11', 90000000, 3, 2700000, 1),
      (3, '1403/03/01', 33000000, 2, 660000, 1);
    INSERT INTO payments (date, amount, description, type, employee) VALUES
      ('1403/02/30', 4000000, 'پرداخت اردیبهشت', 'main', 'vardo'),
      ('1403/03/15', 350000, 'ایاب و ذهاب', 'misc', 'vardo');`);
  const app = await rig.launch();
  const s = app.session;
  const shown = (css) => s.execute(`const e = document.querySelector(${JSON.stringify(css)});
    return !!e && e.getBoundingClientRect().width > 0;`);
  await waitFor('the workspace chooser', () => shown('.employee-card[onclick*="vardo"]'));
  await s.click('.employee-card[onclick*="vardo"]');
  await waitFor('the customer list', () => shown('#customerDropdown .dropdown-trigger'));
  await s.click('#customerDropdown .dropdown-trigger');
  await waitFor('the customers', () => s.execute("return document.querySelectorAll('#customerDropdown .dropdown-item').length === 3"));
  await s.execute(`[...document.querySelectorAll('#customerDropdown .dropdown-item')]
    .find((item) => item.textContent === 'فروشگاه آرمان').click()`);
  await waitFor('the transactions', () => s.execute("return document.querySelectorAll('#tableBody tr').length >= 5"));
  await s.execute('document.activeElement && document.activeElement.blur()');
  // Painting under a virtual display can trail the page by a few seconds.
  await sleep(5000);
  execFileSync('import', ['-window', 'root', out], { env: { ...process.env, DISPLAY: rig.display } });
  console.log(`screenshot: ${out}`);
  await app.stop();
} finally {
  await rig.stop();
}
