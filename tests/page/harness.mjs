// Helpers for the page tests: a throwaway browser host on a fresh database, Debian's Chromium,
// and SQL through the mariadb client with the test server's settings.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = process.env.TARNOVEL_ROOT ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const build = process.env.TARNOVEL_BUILD ?? path.join(root, 'build-test');
export const webHost = path.join(build, 'src/main/tarnovel-web');
// The embedded set as the build staged it on disk, byte for byte.
export const stagedFrontend = path.join(build, 'frontend');

export const chromiumArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
];

// The [database] table of the test server's settings file (TARNOVEL_TEST_CONFIG).
export function testSettings() {
  const file = process.env.TARNOVEL_TEST_CONFIG;
  if (!file) throw new Error('TARNOVEL_TEST_CONFIG is not set: run scripts/test, or start a server with scripts/local-db start --test');
  return databaseTable(readFileSync(file, 'utf8'));
}

// The keys of the [database] table of a settings file's text whose values are plain strings or numbers.
export function databaseTable(text) {
  const section = text.match(/^\[database\]([^[]*)/m)?.[1] ?? '';
  const settings = {};
  for (const m of section.matchAll(/^\s*(\w+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|(\d+))\s*$/gm))
    settings[m[1]] = m[2] !== undefined ? JSON.parse(`"${m[2]}"`) : Number(m[3]);
  return settings;
}

function unescapeField(f) {
  if (f === 'NULL') return null;
  return f.replace(/\\(.)/g, (_, c) => ({ n: '\n', t: '\t', 0: '\0', '\\': '\\' })[c] ?? c);
}

// Runs SQL text with the mariadb client on the test server and gives the rows of the last result
// as arrays of strings (SQL NULL as null). `database` defaults to the settings' database.
export function sql(text, { database } = {}) {
  const s = testSettings();
  const args = ['--no-defaults', '--batch', '--skip-column-names', '--default-character-set=utf8mb4',
    '--protocol=tcp', '-h', s.host, '-P', String(s.port), '-u', s.user, database ?? s.name];
  return new Promise((resolve, reject) => {
    const child = spawn('mariadb', args, { env: { ...process.env, MYSQL_PWD: s.password ?? '' } });
    let out = '', err = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`mariadb: ${err.trim() || 'exit ' + code}`));
      resolve(out.split('\n').filter((l) => l !== '').map((l) => l.split('\t').map(unescapeField)));
    });
    child.stdin.end(text);
  });
}

// A fresh database t_<random> with the program's tables, and a settings file (mode 0600) naming it.
// drop() removes both.
export async function createDatabase() {
  const s = testSettings();
  const name = 't_' + randomBytes(6).toString('hex');
  await sql(`CREATE DATABASE ${name} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci`);
  await sql(readFileSync(path.join(root, 'db/schema.sql'), 'utf8'), { database: name });
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-page-'));
  const config = path.join(dir, 'config.toml');
  const q = JSON.stringify;
  writeFileSync(config,
    `[database]\nhost = ${q(s.host)}\nport = ${s.port}\nuser = ${q(s.user)}\npassword = ${q(s.password ?? '')}\nname = ${q(name)}\n` +
    '\n[update]\nbase_url = ""\npublic_key = ""\n', { mode: 0o600 });
  return {
    name,
    config,
    sql: (text) => sql(text, { database: name }),
    async drop() {
      rmSync(dir, { recursive: true, force: true });
      await sql(`DROP DATABASE IF EXISTS ${name}`);
    },
  };
}

// Starts tarnovel-web and waits for its address line. Without `config` it runs on a fresh database
// (server.db), dropped again by stop(). stop() ends the server (SIGTERM) and gives its exit status.
export async function startServer({ config, port = 0, token, args = [], env = {} } = {}) {
  const db = config ? null : await createDatabase();
  const argv = ['--config', config ?? db.config, '--port', String(port), ...(token ? ['--token', token] : []), ...args];
  const child = spawn(webHost, argv, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));

  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('tarnovel-web printed no address within 30 s')), 30000);
    const fail = (e) => { clearTimeout(timer); child.kill('SIGKILL'); reject(e); };
    child.on('error', fail);
    child.stdout.setEncoding('utf8').on('data', function onData(d) {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.stdout.resume();
      resolve(out.slice(0, nl));
    });
    exited.then((status) => fail(new Error(`tarnovel-web ended (${status}) before it was ready: ${stderr.trim()}`)));
  }).catch(async (e) => { await db?.drop(); throw e; });

  const u = new URL(url);
  return {
    url,
    origin: u.origin,
    port: Number(u.port),
    token: u.searchParams.get('token'),
    db,
    process: child,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const status = await exited;
      await db?.drop();
      return status;
    },
  };
}

// Debian's Chromium through playwright-core; never a downloaded browser.
export function launchBrowser(options = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs, ...options });
}

// A new page of a fresh browser context, opened at the server's address (which sets the token cookie).
export async function openPage(browser, server) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.url);
  return page;
}
