// The window-less bridge of test builds (--bridge-stdio): one JSON line per call on standard input, one
// per answer on standard output. Every method once, a list saved as a file, a database outage in the middle
// of a run, and text byte for byte. TARNOVEL_STDIO_PROGRAM=windows runs the Windows build under Wine instead of the Linux one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { createDatabase, root } from '../page/harness.mjs';
import { readXlsx, rowValues } from '../page/xlsx.mjs';
import { startProgram } from './program.mjs';

// The suite's own server and settings file: a start never touches the user's settings.
const localDb = (command) => execFileSync(`${root}/scripts/local-db`, [command, '--data', process.env.TARNOVEL_TEST_DB_DIR,
  ...(command === 'start' ? ['--config', process.env.TARNOVEL_TEST_CONFIG, '--test'] : [])], { stdio: 'ignore' });

describe(`the bridge over standard input and output (${process.env.TARNOVEL_STDIO_PROGRAM ?? 'linux'})`, () => {
  let db, program;
  before(async () => {
    db = await createDatabase();
    program = await startProgram(db.config);
  });
  after(async () => {
    await program?.kill();
    await db?.drop();
  });

  test('every published method answers once', async () => {
    const customer = await program.call('AddCustomer', ['مشتری یک']);
    assert.equal(customer.ok, true, customer.error);
    const cid = customer.value.id;
    const tx = { customer_id: cid, date: '1403/01/02', deposit: 1000, percentage: 2.5, commission: 25 };
    const added = (await program.call('AddTransaction', [tx])).value;
    const pay = (await program.call('AddPayment', [{ date: '1403/01/03', amount: 10, description: 'd', type: 'main' }])).value;
    const cases = [
      ['SetEmployee', ['vardo'], { employee: 'vardo' }],
      ['GetCustomers', [], [{ id: cid, name: 'مشتری یک' }]],
      ['GetTransactions', [cid], [{ id: added.id, customer_id: cid, date: '1403/01/02', deposit: 1000, percentage: 2.5, commission: 25, sign: 1 }]],
      ['GetTransaction', [added.id], { id: added.id, customer_id: cid, date: '1403/01/02', deposit: 1000, percentage: 2.5, commission: 25, sign: 1 }],
      ['UpdateTransaction', [{ ...tx, id: added.id, deposit: 2000, commission: 50 }], { success: true }],
      ['GetPayments', [], [{ id: pay.id, date: '1403/01/03', amount: 10, description: 'd', type: 'main' }]],
      ['UpdatePayment', [{ id: pay.id, date: '1403/01/04', amount: 20, description: 'e', type: 'main' }], { success: true }],
      ['GetStats', [], { totalDeposits: 2000, totalCommission: 50, totalPaid: 20, totalMisc: 0, remaining: 30 }],
      ['GetDepositsByCustomer', [], [{ customer_id: cid, customer_name: 'مشتری یک', total_deposit: 2000, positive_deposit: 2000, negative_deposit: 0 }]],
      ['CheckForUpdate', ['1.7'], { has_update: false, version: '', download_url: '', force_update: false }],
      ['DeletePayment', [pay.id], { success: true }],
      ['DeleteTransaction', [added.id], { success: true }],
    ];
    for (const [method, args, value] of cases) {
      const a = await program.call(method, args);
      assert.equal(a.ok, true, `${method}: ${a.error}`);
      assert.deepEqual(a.value, value, method);
    }
    // No update host: the install is refused with its reason, and the program goes on.
    const update = await program.call('StartUpdate', ['http://127.0.0.1:1/Tarnovel.exe']);
    assert.equal(update.ok, true);
    assert.equal(update.value.success, false);
    assert.match(update.value.error, /\S/);
  });

  test('a list saved as a workbook and as CSV comes back as its bytes', async () => {
    const list = {
      format: 'xlsx', title: 'تراکنشهای آلفا', file: 'تراکنشها-آلفا:1403', header: [['مشتری', 'آلفا']],
      columns: [{ title: 'ردیف', kind: 'count', total: false }, { title: 'نام', kind: 'text', total: false },
        { title: 'مبلغ (ریال)', kind: 'money', total: true }, { title: 'درصد', kind: 'percent', total: false }],
      rows: [[1, '=1+1', 1234567, 2.5], [2, 'ب, "ج"', -400000.25, 0]],
    };
    const xlsx = await program.call('ExportList', [list]);
    assert.equal(xlsx.ok, true, xlsx.error);
    assert.equal(xlsx.value.name, 'تراکنشها-آلفا1403.xlsx');
    const sheet = readXlsx(Buffer.from(xlsx.value.data, 'base64'));
    assert.equal(sheet.rightToLeft, true);
    assert.equal(sheet.rows[0][0].text, 'تراکنشهای آلفا');
    assert.deepEqual(rowValues(sheet.rows[3]), ['ردیف', 'نام', 'مبلغ (ریال)', 'درصد']);
    assert.deepEqual(rowValues(sheet.rows[4]), [1, '=1+1', 1234567, 2.5]);
    assert.equal(sheet.rows[4][1].kind, 'text');
    assert.deepEqual(rowValues(sheet.rows[5]), [2, 'ب, "ج"', -400000.25, 0]);
    assert.equal(sheet.rows[6][2].formula, 'SUM(C5:C6)');
    assert.equal(sheet.rows[6][2].value, 834566.75);

    const csv = await program.call('ExportList', [{ ...list, format: 'csv' }]);
    assert.equal(csv.ok, true, csv.error);
    assert.equal(csv.value.name, 'تراکنشها-آلفا1403.csv');
    assert.equal(Buffer.from(csv.value.data, 'base64').toString('utf8'),
      '\uFEFFردیف,نام,مبلغ (ریال),درصد\r\n1,"\'=1+1",1234567,2.5\r\n2,"ب, ""ج""",-400000.25,0\r\n');

    const refused = await program.call('ExportList', [{ ...list, rows: [[1, 2, 3, 4]] }]);
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^ExportList: row 1, column 2: a number in a text column$/);
  });

  test('bad lines and bad calls are answered, and the program goes on', async () => {
    const cases = [
      ['{"id": 90, "method": "DropEverything", "args": []}', 90, /^unknown method DropEverything$/],
      ['{"id": 91, "method": "GetStats", "args": {}}', 91, /^GetStats: arguments must be a JSON array$/],
      ['{"id": 92, "method": "GetTransactions", "args": ["5"]}', 92, /^GetTransactions: argument 1: /],
      ['not json at all', null, /^a call is a JSON object/],
      ['{"method": "GetStats", "args": []}', null, /^a call is a JSON object/],
    ];
    for (const [line, id, error] of cases) {
      const a = await program.send(line, id);
      assert.equal(a.ok, false, line);
      assert.equal(a.id, id, line);
      assert.match(a.error, error, line);
    }
    assert.equal((await program.call('GetStats', [])).ok, true);
  });

  test('Persian text and emoji arrive and come back byte for byte', async () => {
    const texts = ['پرداخت ۱۲۳ گچ ژ', 'emoji 😀👍🏽 and "quotes" \\ back', "'; DROP TABLE customers; --", '<b>markup</b>'];
    for (const name of texts) {
      const a = await program.call('AddCustomer', [name]);
      assert.equal(a.ok, true, a.error);
      assert.equal(a.value.name, name);
      const [[hex]] = await db.sql(`SELECT HEX(name) FROM customers WHERE id = ${a.value.id}`);
      assert.equal(hex, Buffer.from(name, 'utf8').toString('hex').toUpperCase(), name);
    }
    const names = (await program.call('GetCustomers', [])).value.map((c) => c.name);
    for (const name of texts) assert.ok(names.includes(name), name);
  });

  test('with the database stopped calls are refused, and they succeed again after its restart', async () => {
    localDb('stop');
    try {
      const a = await program.call('GetStats', []);
      assert.equal(a.ok, false);
      assert.match(a.error, /^GetStats: /);
    } finally {
      localDb('start');
    }
    const again = await program.call('GetStats', []);
    assert.equal(again.ok, true, again.error);
  });

  test('the end of input ends the program with status 0 once the answers are out', async () => {
    const pending = [1, 2, 3].map(() => program.call('GetCustomers', []));
    assert.equal(await program.end(), 0);
    for (const a of await Promise.all(pending)) assert.equal(a.ok, true);
  });
});
