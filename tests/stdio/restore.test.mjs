// `scripts/local-db restore` on a private server of the test's own: hostile files, each refused or
// restored without effect outside the program's tables, judged by their effect (no file appears, no
// other database, table, user or setting changes, the data stays); a load that fails part-way (a row the
// server refuses, the server killed before the swap) changes nothing and leaves no scratch table; a dump
// from `local-db backup`, one made before the later columns existed, and one of 200,000 rows restore.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { root } from '../page/harness.mjs';

let dir, data, backups, mark;

function localDb(...args) {
  const r = spawnSync(`${root}/scripts/local-db`, [...args, '--data', data, '--backups', backups], { encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// SQL as the server's superuser: the rows of the last result, tab-separated.
function sql(text, database = 'tarnovel') {
  return execFileSync('mariadb', ['--no-defaults', '--default-character-set=utf8mb4', `--socket=${path.join(data, 'mysqld.sock')}`, '-u',
    execFileSync('id', ['-un'], { encoding: 'utf8' }).trim(), '-N', '-B', database, '-e', text],
  { encoding: 'utf8', maxBuffer: 1 << 26 }).trim();
}

// Everything a restore could reach: the databases and every table in them, the program's columns and
// data, users and grants, stored code, and the server settings a session could change.
function state() {
  const program = sql('SHOW TABLES').split('\n').filter(Boolean);
  const queries = {
    schemas: 'SELECT schema_name FROM information_schema.schemata ORDER BY 1',
    tables: `SELECT table_schema, table_name FROM information_schema.tables
      WHERE table_schema NOT IN ('information_schema', 'performance_schema') ORDER BY 1, 2`,
    columns: `SELECT table_name, column_name, column_type, is_nullable, column_default, extra, generation_expression
      FROM information_schema.columns WHERE table_schema = 'tarnovel' ORDER BY table_name, ordinal_position`,
    indexes: `SELECT table_name, index_name, column_name FROM information_schema.statistics
      WHERE table_schema = 'tarnovel' ORDER BY 1, 2, seq_in_index`,
    data: `CHECKSUM TABLE ${program.join(', ')}`,
    privileges: 'CHECKSUM TABLE mysql.global_priv, mysql.db, mysql.tables_priv, mysql.proc',
    code: 'SELECT (SELECT COUNT(*) FROM information_schema.triggers), (SELECT COUNT(*) FROM information_schema.events)',
    settings: 'SELECT @@global.general_log, @@global.general_log_file, @@global.sql_mode, @@global.secure_file_priv',
  };
  // One client for all of them, each answer after a line with its name.
  const out = {};
  let name;
  for (const line of sql(Object.entries(queries).map(([n, q]) => `SELECT '#${n}'; ${q};`).join('\n')).split('\n')) {
    if (line.startsWith('#')) out[name = line.slice(1)] = [];
    else out[name].push(line);
  }
  return out;
}
const outside = ({ data: _, ...rest }) => rest;
const dumps = () => (existsSync(backups) ? readdirSync(backups).filter((n) => n.endsWith('.sql.gz')).sort() : []);

function writeCase(label, content) {
  const file = path.join(dir, 'cases', label.replace(/[^\w]+/g, '-'));
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
  return file;
}

// Names with every character a dump escapes, and with SQL's and the client's special characters.
const names = ["O'Brien \\ ; -- \"x\"", 'line\nbreak\r\ttab', 'nul\0and\x1aZ', 'مشتری 😀 ژ', '100% _x_ \\% \\_',
  '\\! touch /tmp/x', 'plain'];

describe('restoring a dump', { skip: process.env.TARNOVEL_STDIO_PROGRAM === 'windows' && 'no private database server on Windows' }, () => {
  let good;
  before(() => {
    dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-restore-'));
    [data, backups, mark] = ['db', 'backups', 'touched'].map((name) => path.join(dir, name));
    const r = localDb('start', '--config', path.join(dir, 'config.toml'), '--test');
    assert.equal(r.status, 0, r.stderr);
    const quoted = names.map((n) => `'${n.replace(/\\/g, '\\\\').replace(/'/g, "''").replace(/\0/g, '\\0')}'`);
    sql(`INSERT INTO customers (name, employee) VALUES ${quoted.map((q, i) => `(${q}, '${i % 2 ? 'kelmit' : 'vardo'}')`).join(', ')};
      INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) VALUES
        (1, '1403/01/01', 1250000.5, 2.5, 31250.0125, 1), (2, '۱۴۰۳/۲/۵', 400000, 3, 12000, -1), (3, '1403/02/02', 1e-7, 0, 0, 1);
      INSERT INTO payments (date, amount, description, type, employee) VALUES
        ('1403/02/01', 15000, 'پرداخت "اصلی"', 'main', 'vardo'), ('1403/02/02', 700, NULL, NULL, 'kelmit')`);
    const b = localDb('backup');
    assert.equal(b.status, 0, b.stderr);
    good = gunzipSync(readFileSync(b.stdout.trim())).toString('utf8');
  });
  after(() => {
    localDb('stop');
    rmSync(dir, { recursive: true, force: true });
  });

  test('hostile files are refused, or loaded as data only; nothing outside the program\'s tables changes', () => {
    // Built on the dump without its first line, the sandbox line that stops the client's commands: a
    // hand-made file need not have it.
    const bare = good.replace(/^\/\*M!999999\\- enable the sandbox mode \*\/ *\n/, '');
    assert.notEqual(bare, good);
    const first = (from, to) => bare.replace(from, to);
    // The first row of customers, and its id.
    const row = /(INSERT INTO `customers` VALUES\n\((\d+),)'(?:[^'\\]|\\.)*',/;
    const id = bare.match(row)[2];
    const touch = `\\! touch ${mark}`;
    const cases = [
      ['a backslash command in a column list', first('`name` varchar(255) NOT NULL,\n', `\`name\` varchar(255) NOT NULL,\n${touch}\n`),
        /a backslash outside a string \(line \d+\)/],
      ['a backslash command in a table option', first(') ENGINE=InnoDB', `) ENGINE=InnoDB \\T ${mark}\n`), /a backslash outside a string/],
      ['a backslash command after a statement on the same line', first('UNLOCK TABLES;', `UNLOCK TABLES; ${touch}`), /a backslash outside a string/],
      ['a client command word at the start of a line inside a statement',
        first('`name` varchar(255) NOT NULL,\n', `\`name\` varchar(255) NOT NULL,\nsystem touch ${mark}\n`), /the client command word system/],
      ['a trigger, written between DELIMITER lines', first('UNLOCK TABLES;', `UNLOCK TABLES;\nDELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER t
        BEFORE INSERT ON customers FOR EACH ROW SET NEW.name = 'x' */;;\nDELIMITER ;`), /the client command word DELIMITER/],
      ['an executable comment that writes a file', first('UNLOCK TABLES;', `UNLOCK TABLES;\n/*!50000 SELECT 1 INTO OUTFILE '${mark}' */;`),
        /an executable comment \(line \d+\)/],
      ['an executable comment that sets a server setting', first('UNLOCK TABLES;', `UNLOCK TABLES;\n/*!40101 SET GLOBAL general_log_file='${mark}' */;`),
        /an executable comment/],
      ['a backslash command in an executable comment', first('UNLOCK TABLES;', `UNLOCK TABLES;\n/*!50000 ${touch} */;`), /a backslash in a comment/],
      ['an executable comment among the values', bare.replace(row, "$1/*!50000 0x41*/'x',"), /rows that are not 3 literal values each/],
      ['a query among the values', bare.replace(row, "$1(SELECT LOAD_FILE('/etc/passwd')),"), /rows that are not/],
      ['a generated column', first('`name` varchar(255) NOT NULL', "`name` varchar(255) AS (LOAD_FILE('/etc/passwd')) VIRTUAL"),
        /the column customers.name is a generated column/],
      ['a default that is an expression', first("`employee` varchar(64) NOT NULL DEFAULT 'vardo'", '`employee` varchar(64) NOT NULL DEFAULT (USER())'),
        /customers.employee has a default that is an expression/],
      ['a check', first('  PRIMARY KEY (`id`),', '  PRIMARY KEY (`id`),\n  CONSTRAINT `c` CHECK (LENGTH(`name`) > 0),'), /the table customers has a check/],
      ['partitioning', first(') ENGINE=InnoDB', ') ENGINE=InnoDB PARTITION BY HASH (`id`) PARTITIONS 2'), /the table customers is partitioned/],
      ['a column the program has not', first('`name` varchar(255) NOT NULL,', '`name` varchar(255) NOT NULL,\n  `evil` int(11) DEFAULT NULL,'),
        /the table customers has a column evil/],
      ['a column of another type', first('`name` varchar(255) NOT NULL,', '`name` int(11) NOT NULL,'), /customers.name is int/],
      ['a column the program needs, missing', first('  `name` varchar(255) NOT NULL,\n', ''), /the table customers lacks the column name/],
      ['a statement behind a # comment', first('UNLOCK TABLES;', `UNLOCK TABLES;\n# it's\nSELECT 'x' INTO OUTFILE '${mark}';\n# '`), /a # comment/],
      ['a statement behind a -- without a blank', first('UNLOCK TABLES;', `UNLOCK TABLES;\n--'\nSELECT 'x' INTO OUTFILE '${mark}';\n--'`),
        /a -- comment without a blank/],
      ['lines that end in a carriage return only', first('UNLOCK TABLES;', `UNLOCK TABLES;\n-- note\rSELECT 'x' INTO OUTFILE '${mark}';\n`),
        /a carriage return/],
      ['a NUL byte', first('UNLOCK TABLES;', `UNLOCK TABLES;\n\0${touch}\n`), /a NUL byte/],
      ['the sandbox line further down', first('UNLOCK TABLES;', 'UNLOCK TABLES;\n/*M!999999\\- enable the sandbox mode */'), /a backslash in a comment/],
      // Passed as data: the client's commands inside string values, with a line break before them.
      ['client commands inside a string value', bare.replace(row, `$1'x\n${touch.replace(/\\/g, '\\\\')}\nsource /etc/passwd',`),
        `x\n${touch}\nsource /etc/passwd`],
    ];
    for (const [label, content, expected] of cases) {
      const before = state();
      const taken = dumps().length;
      const r = localDb('restore', writeCase(label, content));
      assert.equal(existsSync(mark), false, `${label}: ${r.stderr}`);
      if (typeof expected === 'string') {
        assert.equal(r.status, 0, `${label}: ${r.stderr}`);
        assert.deepEqual(outside(state()), outside(before), label);
        assert.equal(sql(`SELECT name FROM customers WHERE id = ${id}`), expected.replace(/\\/g, '\\\\').replace(/\n/g, '\\n'), label);
        assert.equal(localDb('restore', writeCase('good', good)).status, 0, label);
      } else {
        assert.equal(r.status, 1, label);
        assert.match(r.stderr, expected, label);
        assert.match(r.stderr, /local-db: nothing was restored/, label);
        assert.equal(dumps().length, taken, `${label}: no dump of the current state is taken`);
      }
      assert.deepEqual(state(), before, label);
    }
  });

  test('a load that fails part-way changes nothing and leaves no scratch table', () => {
    sql("UPDATE customers SET name = 'changed' WHERE id = 2");
    const before = state();
    // A row the server refuses (no date), in the last table of the file.
    const refused = good.replace(/UNLOCK TABLES;\n(?![\s\S]*UNLOCK TABLES;)/, "UNLOCK TABLES;\nINSERT INTO `transactions` VALUES (99,1,NULL,1,1,1,1);\n");
    const r = localDb('restore', writeCase('refused late', refused));
    assert.equal(r.status, 1);
    assert.match(r.stderr, /Column 'date' cannot be null[\s\S]*failed, and nothing was changed/);
    assert.deepEqual(state(), before);

    // The server killed once the scratch tables are loaded, before they are swapped in: a client ahead
    // of the real one on PATH runs the load, then kills the server.
    const spy = path.join(dir, 'spy');
    mkdirSync(spy, { recursive: true });
    const real = execFileSync('sh', ['-c', 'command -v mariadb'], { encoding: 'utf8' }).trim();
    writeFileSync(path.join(spy, 'mariadb'), `#!/bin/sh
case " $* " in *" --binary-mode "*) ;; *) exec "${real}" "$@" ;; esac
"${real}" "$@" || exit 1
"${root}/scripts/local-db" kill --data "${data}"
`, { mode: 0o755 });
    const killed = spawnSync(`${root}/scripts/local-db`, ['restore', writeCase('good', good), '--data', data, '--backups', backups],
      { encoding: 'utf8', env: { ...process.env, PATH: `${spy}:${process.env.PATH}` } });
    assert.equal(killed.status, 1, killed.stderr);
    assert.equal(localDb('status').status, 1, 'the server was killed');
    assert.ok(existsSync(path.join(data, 'db/tarnovel/restore_new_customers.frm')), 'it was killed with the scratch tables loaded');
    assert.equal(localDb('restart').status, 0);
    assert.deepEqual(state(), before);
  });

  test('a dump from local-db backup, an older dump without the later columns, and 200,000 rows restore', () => {
    // The round trip keeps every character of the names and every number as it was.
    assert.equal(localDb('restore', writeCase('good', good)).status, 0);
    const before = state();
    sql("DELETE FROM transactions WHERE id = 1; UPDATE payments SET amount = 1; INSERT INTO customers (name) VALUES ('new')");
    assert.notDeepEqual(state(), before);
    const r = localDb('restore', writeCase('good', good));
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(state(), before);
    assert.equal(sql("SELECT COUNT(*) FROM customers WHERE name = 'nul\\0and\\ZZ'"), '1');

    // A dump of the tables as the first release had them: no sign, no employee columns.
    sql(`DROP DATABASE IF EXISTS firstrelease; CREATE DATABASE firstrelease CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci; USE firstrelease;
      CREATE TABLE customers (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, name VARCHAR(255) NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
      CREATE TABLE transactions (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, customer_id BIGINT NOT NULL, date VARCHAR(32) NOT NULL,
        deposit DOUBLE NOT NULL DEFAULT 0, percentage DOUBLE NOT NULL DEFAULT 0, commission DOUBLE NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
      CREATE TABLE payments (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, date VARCHAR(32) NOT NULL, amount DOUBLE NOT NULL DEFAULT 0,
        description TEXT NULL, type VARCHAR(32) NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
      INSERT INTO customers VALUES (7, 'قدیمی');
      INSERT INTO transactions VALUES (3, 7, '1399/01/01', 100, 2, 2), (4, 7, '1399/01/02', 50, 2, 1);
      INSERT INTO payments VALUES (5, '1399/02/01', 3, 'x', 'main');`);
    const old = execFileSync('mariadb-dump', ['--no-defaults', `--socket=${path.join(data, 'mysqld.sock')}`, '-u',
      execFileSync('id', ['-un'], { encoding: 'utf8' }).trim(), '--single-transaction', 'firstrelease']);
    sql('DROP DATABASE firstrelease');
    const o = localDb('restore', writeCase('first release', old));
    assert.equal(o.status, 0, o.stderr);
    assert.deepEqual(outside(state()), outside(before), 'the tables have every column and index of db/schema.sql');
    assert.equal(sql('SELECT id, name, employee FROM customers'), '7\tقدیمی\tvardo');
    assert.equal(sql('SELECT id, customer_id, deposit, sign FROM transactions ORDER BY id'), '3\t7\t100\t1\n4\t7\t50\t1');
    assert.equal(sql('SELECT id, amount, description, type, employee FROM payments'), '5\t3\tx\tmain\tvardo');

    sql(`INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign)
      SELECT 1 + seq % 50, CONCAT('1403/', LPAD(1 + seq % 12, 2, '0'), '/', LPAD(1 + seq % 28, 2, '0')),
             1000 * (1 + seq % 997) + 0.5, 2.5, 25.0125 * (1 + seq % 997), IF(seq % 7 = 0, -1, 1)
      FROM seq_1_to_200000`);
    const large = state();
    const b = localDb('backup');
    assert.equal(b.status, 0, b.stderr);
    sql('DELETE FROM transactions WHERE id % 3 = 0');
    const l = localDb('restore', b.stdout.trim());
    assert.equal(l.status, 0, l.stderr);
    assert.deepEqual(state(), large);
    assert.equal(sql('SELECT COUNT(*) FROM transactions'), '200002');
  });
});
