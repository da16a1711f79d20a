// An update installed from the page in the browser host, end to end in Chromium: a copy of tarnovel-web,
// started without --port and --token, finds a signed 1.8 on a loopback update host; "بروزرسانی" installs
// it; the page shows no error while the server restarts, then loads again from the restarted program,
// which answers at the same address with the same token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createDatabase, launchBrowser, webHost } from './harness.mjs';
import { startUpdateHost } from './page-fixtures.mjs';

let db, dir, updates, browser, exe;

before(async () => {
  db = await createDatabase();
  dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-restart-'));
  browser = await launchBrowser();
});

after(async () => {
  for (const pid of runningAs(exe)) process.kill(pid, 'SIGKILL');
  await browser?.close();
  await updates?.close();
  await db?.drop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Processes whose executable is `file` (the restarted program is no child of this test).
function runningAs(file) {
  if (!file) return [];
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return readlinkSync(`/proc/${p}/exe`) === file; } catch { return false; }
  }).map(Number);
}

// The lines a process writes to standard output, as they come.
function lines(stream) {
  const seen = [];
  let waiting = [];
  let rest = '';
  stream.setEncoding('utf8').on('data', (d) => {
    rest += d;
    for (let nl = rest.indexOf('\n'); nl >= 0; nl = rest.indexOf('\n')) {
      seen.push(rest.slice(0, nl));
      rest = rest.slice(nl + 1);
    }
    waiting = waiting.filter((w) => !w());
  });
  return (n, ms = 30000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`only ${seen.length} lines: ${seen.join(' | ')}`)), ms);
    const check = () => (seen.length >= n ? (clearTimeout(timer), resolve(seen.slice(0, n)), true) : false);
    if (!check()) waiting.push(check);
  });
}

test('an update installed in the browser: no error on the page, which reloads from the restarted server at the same address', { timeout: 120_000 }, async () => {
  mkdirSync(path.join(dir, 'app'));
  exe = path.join(dir, 'app', 'tarnovel-web');
  copyFileSync(webHost, exe);
  chmodSync(exe, 0o755);

  // The newer build: the same program with a mark appended, signed as 1.8.
  const release = Buffer.concat([readFileSync(webHost), Buffer.from('\ntarnovel test release 1.8\n')]);
  const releaseFile = path.join(dir, 'tarnovel-web-1.8');
  writeFileSync(releaseFile, release);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'key.sec'), '-m', releaseFile, '-x', releaseFile + '.minisig',
    '-t', 'version=1.8 file=tarnovel-web'], { stdio: 'ignore' });
  const publicKey = readFileSync(path.join(dir, 'key.pub'), 'utf8').trim().split('\n').pop();
  updates = await startUpdateHost({
    '/update.json': () => ({ status: 200, body: JSON.stringify({ version: '1.8', download_url: `${updates.base}/tarnovel-web-1.8` }) }),
    '/tarnovel-web-1.8': () => ({ status: 200, body: release, type: 'application/octet-stream' }),
    '/tarnovel-web-1.8.minisig': () => ({ status: 200, body: readFileSync(releaseFile + '.minisig'), type: 'text/plain' }),
  });
  const config = path.join(dir, 'app', 'config.toml');
  writeFileSync(config, readFileSync(db.config, 'utf8').replace(/\[update\][^[]*/,
    `[update]\nbase_url = ${JSON.stringify(updates.base)}\npublic_key = ${JSON.stringify(publicKey)}\n`), { mode: 0o600 });

  // No --port, no --token: the system picks the port and the program the token.
  const child = spawn(exe, ['--config', config], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  const printed = lines(child.stdout);
  const [address] = await printed(1);
  const origin = new URL(address).origin;

  const page = await (await browser.newContext()).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(address);
  await page.locator('#updateModal.show').waitFor({ timeout: 15000 });
  // What the update dialog says, kept across the reload.
  await page.evaluate(() => {
    const message = document.getElementById('updateMessage');
    new MutationObserver(() => {
      const said = JSON.parse(sessionStorage.getItem('said') || '[]');
      sessionStorage.setItem('said', JSON.stringify([...said, message.textContent]));
    }).observe(message, { childList: true, characterData: true, subtree: true });
  });
  const reloaded = page.waitForEvent('load', { timeout: 60000 });
  await page.locator('#btnUpdate').click();

  assert.equal(await exited, 0, `the old program should end for the swap: ${stderr}`);
  await reloaded;

  // The restarted program is the release, at the same address with the same token.
  const [, again] = await printed(2);
  assert.equal(again, address);
  assert.ok(readFileSync(exe).equals(release), 'the program is the signed 1.8');
  assert.equal(runningAs(exe).length, 1);

  assert.equal(page.url(), origin + '/');
  const said = await page.evaluate(() => JSON.parse(sessionStorage.getItem('said') || '[]'));
  assert.deepEqual(said, ['در حال دانلود و نصب بروزرسانی...']);
  // The page, loaded again, calls the new server with the cookie it had.
  await page.locator('#updateModal.show').waitFor({ timeout: 15000 });
  assert.deepEqual(await page.evaluate(() => window.bridge.App.GetCustomers()), []);
  assert.deepEqual(errors, []);
});
