// The database settings saved through the bridge of the program itself (TARNOVEL_STDIO_PROGRAM=windows:
// the Windows build under Wine): the file it writes, a new start with it, a first start with no file on an
// empty database, and a password it cannot open.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createDatabase, sql, testSettings } from '../page/harness.mjs';
import { startProgram } from './program.mjs';

const onWindows = process.env.TARNOVEL_STDIO_PROGRAM === 'windows';

describe(`database settings through the program's bridge (${onWindows ? 'windows' : 'linux'})`, () => {
  let db, dir;
  before(async () => {
    db = await createDatabase();
    dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-stdio-db-'));
  });
  after(async () => {
    await db?.drop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Runs the program on a copy of `config`, makes the calls, ends it; gives the answers and the file it left.
  async function run(config, calls) {
    let written = null;
    const program = await startProgram(config, { afterExit: (file) => { written = readFileSync(file, 'utf8'); } });
    const answers = [];
    try {
      for (const [method, args] of calls) answers.push(await program.call(method, args));
    } finally {
      await program.end();
    }
    return { answers, written, stderr: program.stderr() };
  }

  test('a save writes the password sealed (Windows) or in a private file (Linux), and a new start connects with it', async () => {
    const s = testSettings();
    // Another database name, to tell the saved file from the one the program started with.
    const start = path.join(dir, 'start.toml');
    writeFileSync(start, readFileSync(db.config, 'utf8').replace(/^name = .*$/m, 'name = "no_such_database_here"'), { mode: 0o600 });
    const form = { host: s.host, port: s.port, user: s.user, password: s.password, name: db.name };
    const first = await run(start, [
      ['GetDatabaseSettings', []],
      ['SaveDatabaseSettings', [form]],
      ['AddCustomer', ['پس از ذخیره']],
    ]);
    const [before, saved, added] = first.answers.map((a) => { assert.equal(a.ok, true, a.error); return a.value; });
    assert.equal(before.state, 'unreachable');
    assert.equal(before.reason, 'database');
    assert.deepEqual(saved, { success: true });
    assert.equal(added.name, 'پس از ذخیره');  // on the new pool, without a restart
    const written = first.written;
    if (onWindows) {
      assert.match(written, /^protected_password = "[0-9a-f]+"$/m);
      assert.doesNotMatch(written, /^password = /m);
      assert.equal(written.includes(s.password), false);
    } else {
      assert.match(written, /^password = /m);
    }
    for (const text of [first.stderr, ...first.answers.map((a) => JSON.stringify(a))])
      assert.equal(text.includes(s.password), false);

    const savedFile = path.join(dir, 'saved.toml');
    writeFileSync(savedFile, written, { mode: 0o600 });
    const again = await run(savedFile, [['GetDatabaseSettings', []], ['GetCustomers', []]]);
    const [state, customers] = again.answers.map((a) => a.value);
    assert.equal(state.state, 'ready', state.error);
    assert.equal(state.has_password, true);
    assert.deepEqual(customers.map((c) => c.name), ['پس از ذخیره']);
  });

  test('a first start with no settings file and an empty database: the tables made, the file written, a customer saved', async () => {
    const s = testSettings();
    const name = `t_first_${process.pid}`;
    await sql(`CREATE DATABASE ${name} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci`);
    try {
      const form = { host: s.host, port: s.port, user: s.user, password: s.password, name };
      const { answers, written, stderr } = await run(null, [
        ['GetDatabaseSettings', []],
        ['TestDatabaseSettings', [form]],
        ['SaveDatabaseSettings', [{ ...form, create_tables: true }]],
        ['GetDatabaseSettings', []],
        ['AddCustomer', ['نخستین مشتری']],
      ]);
      const [unset, tried, saved, ready, added] = answers.map((a) => { assert.equal(a.ok, true, a.error); return a.value; });
      assert.equal(unset.state, 'unset');
      assert.deepEqual({ ok: tried.ok, tables: tried.tables }, { ok: true, tables: 'none' });
      assert.deepEqual(saved, { success: true });
      assert.equal(ready.state, 'ready', ready.error);
      assert.equal(added.name, 'نخستین مشتری');
      const tables = (await sql(`SHOW TABLES FROM ${name}`)).map(([t]) => t).sort();
      assert.deepEqual(tables, ['customers', 'history', 'payments', 'transactions']);
      assert.deepEqual((await sql(`SELECT name FROM ${name}.customers`)).map(([n]) => n), ['نخستین مشتری']);
      assert.match(written, new RegExp(`^name = "${name}"$`, 'm'));
      if (onWindows) assert.equal(written.includes(s.password), false);
      assert.equal(stderr.includes(s.password), false);
    } finally {
      await sql(`DROP DATABASE IF EXISTS ${name}`);
    }
  });

  test('a sealed password the program cannot open: "invalid", with its reason, until it is entered again', async () => {
    const s = testSettings();
    // Sealed bytes that no user of this system made (as a file from another user or computer holds).
    const foreign = path.join(dir, 'foreign.toml');
    writeFileSync(foreign, readFileSync(db.config, 'utf8').replace(/^password = .*$/m,
      'protected_password = "01000000d08c9ddf0115d1118c7a00c04fc297eb01000000"'), { mode: 0o600 });
    const { answers, written } = await run(foreign, [
      ['GetDatabaseSettings', []],
      ['SaveDatabaseSettings', [{ host: s.host, port: s.port, user: s.user, name: db.name }]],
      ['SaveDatabaseSettings', [{ host: s.host, port: s.port, user: s.user, password: s.password, name: db.name }]],
      ['GetDatabaseSettings', []],
    ]);
    const [state, keepRefused, saved, after] = answers.map((a) => a.value);
    assert.equal(state.state, 'invalid');
    assert.equal(state.reason, 'sealed');
    assert.match(state.error, /another user or on another computer/);
    assert.equal(keepRefused.success, false);  // no saved password to keep
    assert.equal(keepRefused.reason, 'login');
    assert.deepEqual(saved, { success: true });
    assert.equal(after.state, 'ready');
    assert.doesNotMatch(written, /01000000d08c9ddf0115d1118c7a00c04fc297eb01000000/);
  });
});
