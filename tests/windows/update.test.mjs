// The Windows program's update end to end under Wine: a local update host offers a signed 1.8;
// StartUpdate through --bridge-stdio downloads and verifies it, writes update.bat and ends the program;
// Wine's cmd runs the script, which swaps the executable in a folder whose name holds a blank, "(",
// "&" and Persian letters and starts the new one; the old file and the script are gone.
// Run by scripts/build-windows --test (TARNOVEL_WINDOWS_BUILD names its build).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { createDatabase } from '../page/harness.mjs';
import { wineForWindows, windowsExe as exe } from '../stdio/program.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let db, dir, host;
before(async () => {
  db = await createDatabase();
  dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-win-update-'));
});
after(async () => {
  host?.close();
  await db?.drop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Serves `files` (name -> bytes) at http://127.0.0.1:PORT/NAME.
function serve(files) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const body = files[decodeURIComponent(req.url.slice(1))];
      res.writeHead(body ? 200 : 404).end(body ?? 'not found');
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

test('a signed 1.8 is downloaded, verified and swapped in by update.bat in a folder named with a blank, (, & and Persian letters', { timeout: 120_000 }, async () => {
  // The release: a copy of the program told apart by a trailing byte (Windows ignores it), signed.
  const release = Buffer.concat([readFileSync(exe), Buffer.from('release 1.8')]);
  writeFileSync(path.join(dir, 'Tarnovel-1.8.exe'), release);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'key.sec'), '-m', path.join(dir, 'Tarnovel-1.8.exe'),
    '-x', path.join(dir, 'Tarnovel-1.8.exe.minisig'), '-t', 'version=1.8'], { stdio: 'ignore' });
  const publicKey = readFileSync(path.join(dir, 'key.pub'), 'utf8').trim().split('\n').pop();
  host = await serve({
    'update.json': JSON.stringify({ version: '1.8', download_url: '' }),
    'Tarnovel-1.8.exe': release,
    'Tarnovel-1.8.exe.minisig': readFileSync(path.join(dir, 'Tarnovel-1.8.exe.minisig')),
  });
  const base = `http://127.0.0.1:${host.address().port}`;

  const { env, prefix } = wineForWindows(
    readFileSync(db.config, 'utf8').replace(/\[update\][^[]*/, `[update]\nbase_url = "${base}"\npublic_key = "${publicKey}"\n`));

  const folder = path.join(prefix, 'drive_c/users', userInfo().username, 'Temp', 'دفتر حساب (کار) & چاپ');
  mkdirSync(folder, { recursive: true });
  const installed = path.join(folder, 'Tarnovel.exe');
  copyFileSync(exe, installed);

  const child = spawn('wine', [installed, '--bridge-stdio'], { stdio: ['pipe', 'pipe', 'pipe'], env });
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.stdin.write(JSON.stringify({ id: 1, method: 'CheckForUpdate', args: ['1.7'] }) + '\n');
  for (let i = 0; i < 600 && !out.includes('\n'); i++) await sleep(50);
  assert.ok(out.includes('\n'), `no answer to CheckForUpdate: ${err}`);
  const check = JSON.parse(out.split('\n')[0]);
  assert.equal(check.ok, true, check.error);
  assert.deepEqual(check.value, { has_update: true, version: '1.8', download_url: `${base}/Velmora%20Manager.exe`, force_update: false });

  child.stdin.write(JSON.stringify({ id: 2, method: 'StartUpdate', args: [`${base}/Tarnovel-1.8.exe`] }) + '\n');
  // The program ends for the swap; an answer means the update failed.
  for (let i = 0; i < 600 && child.exitCode === null && !out.includes('"id":2'); i++) await sleep(50);
  assert.ok(!out.includes('"id":2'), `StartUpdate answered instead of ending: ${out}`);
  assert.equal(await exited, 0, `the program should end for the swap: ${err}`);

  // The script runs on its own after the program has ended (Wine's cmd has no timeout, so at once).
  const script = path.join(folder, 'update.bat');
  for (let i = 0; i < 300 && (existsSync(script) || existsSync(installed + '.new')); i++) await sleep(100);
  assert.equal(existsSync(script), false, 'update.bat removed itself');
  assert.equal(existsSync(installed + '.new'), false, 'the download was moved over the program');
  assert.ok(readFileSync(installed).equals(release), 'the program is the signed 1.8');
});
