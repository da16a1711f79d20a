// A new user's first start in the real window: no settings file where the program looks for it and an
// empty database on the server. The page's own dialog takes the connection, tries it, creates the
// tables and writes the settings file; the workspace then takes a customer without a restart, and a
// restart reads the file that was written.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { databaseTable, sql, testSettings } from '../page/harness.mjs';
import { startRig, waitFor } from './harness.mjs';

describe('the first start in the native window', () => {
  const server = testSettings();
  const name = 't_' + randomBytes(6).toString('hex');
  let rig, app, settingsFile;

  before(async () => {
    rig = await startRig();
    // The usual settings file, as a new user has it: not there, nor its folder.
    settingsFile = path.join(rig.env.XDG_CONFIG_HOME, 'tarnovel', 'config.toml');
    rmSync(path.dirname(settingsFile), { recursive: true });
    await sql(`CREATE DATABASE ${name} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci`);
  });

  after(async () => {
    await app?.stop();
    await rig?.stop();
    await sql(`DROP DATABASE IF EXISTS ${name}`);
  });

  const shown = (css) => `return !!document.querySelector(${JSON.stringify(css)})`;
  const message = (pattern) => `return ${pattern}.test(document.getElementById('dbMessageText').textContent)`;
  const chooser = "return document.getElementById('employeeScreen').style.display === 'flex'";

  test('the dialog opens by itself, tries the connection, creates the tables and writes the file; a customer is then saved and listed', async () => {
    app = await rig.launch();
    const s = app.session;
    await waitFor('the database dialog', () => s.execute(shown('#databaseModal.show')));
    assert.equal(await s.execute(message(/^هنوز اتصال به پایگاه داده تنظیم نشده است/)), true);
    assert.equal(await s.execute(chooser), false);

    await s.fill('#dbHost', server.host);
    await s.fill('#dbPort', String(server.port));
    await s.fill('#dbUser', server.user);
    await s.fill('#dbPassword', server.password ?? '');
    await s.fill('#dbName', name);
    await s.click('#dbTest');
    await waitFor('the test to find no tables', () => s.execute(message(/جدول‌های برنامه در این پایگاه داده نیستند/)));
    assert.equal(existsSync(settingsFile), false, 'a test writes nothing');

    await s.click('#dbSave');
    await waitFor('the question before the tables are made', () => s.execute(
      "return document.getElementById('dbConfirm').style.display === ''"));
    await s.click('#dbCreateTables');
    await waitFor('the workspace chooser', () => s.execute(chooser));
    assert.equal(await s.execute(shown('#databaseModal.show')), false);

    assert.deepEqual((await sql('SHOW TABLES', { database: name })).map((r) => r[0]).sort(),
      ['customers', 'history', 'payments', 'transactions']);
    // The file, readable by its owner only; the program seals a password only where the system keeps
    // secrets for the user (Windows), so here it is the file's mode that guards it.
    assert.equal(statSync(settingsFile).mode & 0o777, 0o600);
    const text = readFileSync(settingsFile, 'utf8');
    assert.doesNotMatch(text, /protected_password/);
    assert.deepEqual(databaseTable(text), {
      host: server.host, port: server.port, user: server.user, password: server.password ?? '', name, tls: 'preferred',
    });

    // Without a restart: the workspace, and a customer saved and listed.
    await s.click('.employee-card[onclick*="vardo"]');
    await waitFor('the main screen', () => s.execute("return document.getElementById('mainApp').style.display === 'block'"));
    await s.click('.customer-row .btn-success');
    await waitFor('the customer dialog', () => s.execute(shown('#customerModal.show')));
    await s.fill('#customerName', 'مشتری نخست');
    await s.click('#customerModal .btn-success');
    await waitFor('the dialog to close', () => s.execute(`return !document.querySelector('#customerModal.show')`));
    await s.click('#customerDropdown .dropdown-trigger');
    await waitFor('the customer in the open list', () => s.execute(`return [...document.querySelectorAll('#customerList .dropdown-item')]
      .some((item) => item.textContent.trim() === 'مشتری نخست' && item.getBoundingClientRect().height > 0)`));
    assert.deepEqual(await sql('SELECT name, employee FROM customers', { database: name }), [['مشتری نخست', 'vardo']]);
    await app.stop();

    // A restart reads the file: no dialog, the chooser, and the customer there.
    app = await rig.launch();
    await waitFor('the workspace chooser after a restart', () => app.session.execute(chooser));
    assert.equal(await app.session.execute(shown('#databaseModal.show')), false);
    assert.equal((await app.session.evaluate('window.bridge.App.GetDatabaseSettings()')).value.state, 'ready');
  });
});
