// Backups of the private database, on a private server of the test's own (scripts/local-db start
// --backups): the program's dump at its start and `local-db backup`, each restored over changed data
// and compared through the bridge; the rotation to the 30 newest; a refused restore that changes
// nothing; a failed dump that leaves the program running.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { gunzipSync, gzipSync } from 'node:zlib';
import { after, before, beforeEach, describe, test } from 'node:test';

import { root } from '../page/harness.mjs';
import { startProgram } from './program.mjs';

let dir;
let data, config, backups;
const dumpName = /^tarnovel-\d{8}-\d{6}\.sql\.gz$/;

// scripts/local-db on the test's server; gives its status and what it wrote.
function localDb(...args) {
  const r = spawnSync(`${root}/scripts/local-db`, [...args, '--data', data, '--backups', backups], { encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

const listing = () => (existsSync(backups) ? readdirSync(backups).sort() : []);
const dumps = () => listing().filter((n) => dumpName.test(n));

// Waits until `done()` holds, checking every 100 ms (at most 60 s: a dump of a small database takes
// well under a second, so running out means it never came).
async function until(done, what) {
  for (let i = 0; i < 600; ++i) {
    if (done()) return;
    await sleep(100);
  }
  assert.fail(`${what} never happened`);
}

async function ok(program, method, args = []) {
  const a = await program.call(method, args);
  assert.equal(a.ok, true, `${method}: ${a.error}`);
  return a.value;
}

// Everything the page can read: for both workspaces the customers, each one's transactions and each
// transaction on its own, the payments, the statistics and the deposits by customer.
async function everything(program) {
  const out = {};
  for (const employee of ['vardo', 'kelmit']) {
    await ok(program, 'SetEmployee', [employee]);
    const customers = await ok(program, 'GetCustomers');
    const transactions = {};
    for (const c of customers) {
      transactions[c.id] = await ok(program, 'GetTransactions', [c.id]);
      for (const t of transactions[c.id]) assert.deepEqual(await ok(program, 'GetTransaction', [t.id]), t);
    }
    out[employee] = {
      customers, transactions,
      payments: await ok(program, 'GetPayments'),
      stats: await ok(program, 'GetStats'),
      deposits: await ok(program, 'GetDepositsByCustomer'),
      history: await ok(program, 'GetHistory', [{ limit: 200 }]),
    };
  }
  return out;
}

// Customers, increases and decreases and payments of both kinds in both workspaces, with Persian text,
// emoji and SQL's special characters.
async function fill(program) {
  for (const [employee, names] of [['vardo', ['مشتری یک', "O'Brien \\ ; --"]], ['kelmit', ['😀 شرکت ژ', 'دوم']]]) {
    await ok(program, 'SetEmployee', [employee]);
    for (const [i, name] of names.entries()) {
      const { id } = await ok(program, 'AddCustomer', [name]);
      // Totals differ from customer to customer: the order of equal totals is not part of an answer.
      const deposit = 1250000.5 + 1000 * i;
      await ok(program, 'AddTransaction', [{ customer_id: id, date: '1403/01/0' + (i + 1), deposit, percentage: 2.5, commission: deposit * 0.025 }]);
      await ok(program, 'AddTransaction', [{ customer_id: id, date: '۱۴۰۳/۲/۵', deposit: 400000, percentage: 3, commission: 12000, sign: -1 }]);
    }
    await ok(program, 'AddPayment', [{ date: '1403/02/01', amount: 15000, description: 'پرداخت "اصلی"', type: 'main' }]);
    await ok(program, 'AddPayment', [{ date: '1403/02/02', amount: 700, description: '', type: 'misc' }]);
  }
}

// Changes every table: a new customer, an edited and a deleted transaction, an edited payment.
async function change(program) {
  await ok(program, 'SetEmployee', ['vardo']);
  const [first] = await ok(program, 'GetCustomers');
  await ok(program, 'AddCustomer', ['تازه']);
  const [t1, t2] = await ok(program, 'GetTransactions', [first.id]);
  await ok(program, 'UpdateTransaction', [{ ...t1, deposit: 1, commission: 0.025 }]);
  await ok(program, 'DeleteTransaction', [t2.id]);
  const [p] = await ok(program, 'GetPayments');
  await ok(program, 'UpdatePayment', [{ ...p, amount: 99 }]);
}

// Windows has no private server, so its program takes no backups.
const windows = process.env.TARNOVEL_STDIO_PROGRAM === 'windows';

describe('backups of the private database', { skip: windows && 'no private database server on Windows' }, () => {
  before(() => {
    dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-backup-'));
    [data, config, backups] = ['db', 'config.toml', 'backups'].map((name) => path.join(dir, name));
    const r = localDb('start', '--config', config);
    assert.equal(r.status, 0, r.stderr);
  });
  after(() => {
    localDb('stop');
    rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(() => rmSync(backups, { recursive: true, force: true }));

  test('a dump restored over changed data gives every list and the statistics as they were', async () => {
    const program = await startProgram(config);
    try {
      await until(() => dumps().length === 1, 'the dump at the start on an empty folder');
      await fill(program);
      const sources = [
        ['the program, at its start', async () => {
          rmSync(backups, { recursive: true, force: true });
          const again = await startProgram(config);
          await until(() => dumps().length === 1, 'the dump at the start');
          assert.equal(await again.end(), 0);
        }],
        ['scripts/local-db backup', async () => {
          const r = localDb('backup');
          assert.equal(r.status, 0, r.stderr);
          assert.equal(r.stdout.trim(), path.join(backups, dumps().at(-1)));
        }],
      ];
      for (const [source, takeDump] of sources) {
        const before = await everything(program);
        await takeDump();
        const dump = path.join(backups, dumps().at(-1));
        // Only its owner may read it, and nothing unfinished is left beside it.
        assert.equal(statSync(dump).mode & 0o777, 0o600, source);
        assert.equal(statSync(backups).mode & 0o777, 0o700, source);
        assert.deepEqual(listing().filter((n) => n.startsWith('.')), [], source);

        await change(program);
        assert.notDeepEqual(await everything(program), before, source);
        const r = localDb('restore', dump);
        assert.equal(r.status, 0, `${source}: ${r.stderr}`);
        assert.deepEqual(await everything(program), before, source);
        // The state it replaced was dumped first, and restores as well.
        const safety = r.stdout.match(/the state before it is in (.*)$/m)?.[1];
        assert.ok(safety && dumps().includes(path.basename(safety)), `${source}: ${r.stdout}`);
        const changed = localDb('restore', safety);
        assert.equal(changed.status, 0, changed.stderr);
        assert.notDeepEqual(await everything(program), before, source);
        assert.equal(localDb('restore', dump).status, 0);
      }
      // The dump holds the history but not its triggers; the restore puts the triggers back.
      const text = gunzipSync(readFileSync(path.join(backups, dumps().at(-1)))).toString('utf8');
      assert.match(text, /INSERT INTO `history`/);
      assert.doesNotMatch(text, /TRIGGER/);
      await ok(program, 'SetEmployee', ['vardo']);
      const { entries } = await ok(program, 'GetHistory', [null]);
      assert.ok(entries.length > 0);
      const added = await ok(program, 'AddCustomer', ['پس از بازگردانی']);
      assert.deepEqual((await ok(program, 'GetHistory', [{ limit: 1 }])).entries.map((e) => [e.action, e.row_id]), [['add', added.id]]);
    } finally {
      await program.kill();
    }
  });

  test('mariadb-dump gets the password in a private options file, never on its command line', async () => {
    // A wrapper ahead of the real mariadb-dump on PATH notes its arguments and the options file's mode.
    const spy = path.join(dir, 'spy');
    mkdirSync(spy, { recursive: true });
    const real = execFileSync('sh', ['-c', 'command -v mariadb-dump'], { encoding: 'utf8' }).trim();
    writeFileSync(path.join(spy, 'mariadb-dump'), `#!/bin/sh
printf '%s\\n' "$@" >"${spy}/args"
for a; do case "$a" in --defaults-file=*) stat -c %a "\${a#--defaults-file=}" >"${spy}/mode" ;; esac; done
exec "${real}" "$@"
`, { mode: 0o755 });
    const path0 = process.env.PATH;
    process.env.PATH = `${spy}:${path0}`;
    let program;
    try {
      program = await startProgram(config);
    } finally {
      process.env.PATH = path0;
    }
    await until(() => dumps().length === 1, 'the dump at the start');
    assert.equal(await program.end(), 0);

    const password = readFileSync(config, 'utf8').match(/^password = "(.*)"$/m)[1];
    const args = readFileSync(path.join(spy, 'args'), 'utf8').trim().split('\n');
    assert.ok(password.length > 0);
    assert.ok(!args.some((a) => a.includes(password)), args.join(' '));
    assert.ok(args.includes('--single-transaction'), args.join(' '));
    assert.equal(readFileSync(path.join(spy, 'mode'), 'utf8').trim(), '600');
    const options = args.find((a) => a.startsWith('--defaults-file=')).slice('--defaults-file='.length);
    assert.equal(existsSync(options), false, 'the options file is removed after the dump');
  });

  test('the folder keeps the 30 newest dumps, and unfinished ones are removed', async () => {
    const sources = [
      ['the program, at its start', async () => {
        const program = await startProgram(config);
        await until(() => dumps().length === 30, 'the rotation');
        assert.equal(await program.end(), 0);
      }],
      ['scripts/local-db backup', async () => assert.equal(localDb('backup').status, 0)],
    ];
    for (const [source, takeDump] of sources) {
      rmSync(backups, { recursive: true, force: true });
      mkdirSync(backups);
      // 35 dumps of January 2025, a file of someone else's, and a dump abandoned two hours ago.
      const old = Array.from({ length: 35 }, (_, i) => `tarnovel-202501${String(i % 28 + 1).padStart(2, '0')}-0${Math.floor(i / 28)}0000.sql.gz`);
      for (const name of [...old, 'notes.txt', '.tarnovel-20250101-000000.sql.gz.partial']) writeFileSync(path.join(backups, name), 'x');
      const hoursAgo = new Date(Date.now() - 2 * 3600 * 1000);
      utimesSync(path.join(backups, '.tarnovel-20250101-000000.sql.gz.partial'), hoursAgo, hoursAgo);

      await takeDump();
      const kept = dumps();
      assert.equal(kept.length, 30, source);
      const newest = kept.at(-1);
      assert.ok(newest > old.sort().at(-1), `${source}: ${newest}`);
      assert.deepEqual(kept.slice(0, 29), old.sort().slice(-29), source);
      assert.ok(listing().includes('notes.txt'), source);
      if (source.startsWith('the program'))
        assert.deepEqual(listing().filter((n) => n.startsWith('.')), [], source);
    }
  });

  test('restore refuses what is not a dump of the program\'s tables and changes nothing', async () => {
    const program = await startProgram(config);
    try {
      await until(() => dumps().length === 1, 'the dump at the start');
      const dump = execFileSync('gzip', ['-dc', path.join(backups, dumps()[0])], { encoding: 'utf8' });
      const before = await everything(program);
      const files = path.join(dir, 'foreign');
      mkdirSync(files, { recursive: true });
      const mariadbDump = (...args) => execFileSync('mariadb-dump', ['--no-defaults', `--socket=${path.join(data, 'mysqld.sock')}`,
        '-u', execFileSync('id', ['-un'], { encoding: 'utf8' }).trim(), '--single-transaction', '--skip-triggers', ...args]);
      const cases = [
        ['a dump of another database', mariadbDump('mysql', 'db'), /not a dump of this program's tables: it holds DROP TABLE IF EXISTS `db`/],
        ['a dump of some of the tables', mariadbDump('tarnovel', 'customers', 'transactions'),
          /not a dump of this program's tables: it lacks the table\(s\) payments/],
        ['a dump cut short', gzipSync(dump.slice(0, dump.length / 2)), /the dump is incomplete/],
        ['a dump with a statement of its own', dump.replace('UNLOCK TABLES;', 'UNLOCK TABLES;\nDROP DATABASE mysql;'),
          /not a dump of this program's tables: it holds DROP DATABASE mysql/],
        ['values that are a query', dump.replace(/INSERT INTO `customers` VALUES\n?\(\d+,/, "$&(SELECT password FROM mysql.user LIMIT 1),'x'),("),
          /not a dump of this program's tables: it holds INSERT INTO `customers`/],
        ['a text file', 'ledger notes\n', /not a dump written by mariadb-dump/],
        ['a damaged gzip file', Buffer.from([0x1f, 0x8b, 8, 0, 1, 2, 3]), /not a dump: neither gzip-compressed SQL nor UTF-8 text/],
      ];
      for (const [label, content, reason] of cases) {
        const file = path.join(files, label.replace(/ /g, '-'));
        writeFileSync(file, content);
        const r = localDb('restore', file);
        assert.equal(r.status, 1, label);
        assert.match(r.stderr, reason, label);
        assert.match(r.stderr, /local-db: nothing was restored/, label);
      }
      const missing = localDb('restore', path.join(files, 'no-such-file'));
      assert.equal(missing.status, 1);
      assert.match(missing.stderr, /No such file or directory/);
      assert.equal(dumps().length, 1, 'no safety dump was taken');
      assert.deepEqual(await everything(program), before);
    } finally {
      await program.kill();
    }
  });

  test('a dump that fails is told on standard error, and the program goes on', async () => {
    assert.equal(localDb('stop').status, 0);
    try {
      const program = await startProgram(config);
      await until(() => /backup failed/.test(program.stderr()), 'the failure line');
      assert.match(program.stderr(),
        /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d tarnovel: backup failed: mariadb-dump failed: .*Can't connect/m);
      // Without its database the program still answers, and ends as usual.
      assert.deepEqual(await ok(program, 'CheckForUpdate', ['1.7']), { has_update: false, version: '', download_url: '', force_update: false });
      assert.equal((await program.call('GetStats', [])).ok, false);
      assert.equal(await program.end(), 0);
      assert.deepEqual(listing(), [], 'nothing is left in the folder');
    } finally {
      assert.equal(localDb('start', '--config', config).status, 0);
    }
  });
});
