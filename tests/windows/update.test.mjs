// The Windows program's update end to end under Wine: a local update host offers a signed 1.8;
// StartUpdate through --bridge-stdio downloads and verifies it, writes update.bat and ends the program;
// Wine's cmd runs the script, which swaps the executable in a folder whose name holds a blank, "(",
// "&" and Persian letters and starts the new one; the old file and the script are gone. A download that
// the swap cannot move (held open by another program) leaves the old executable in place and working.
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

// The signed 1.8 on a local update host, and a Wine prefix whose settings name that host (made once).
let published;
async function publish() {
  if (published) return published;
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
  published = { release, base, env, prefix };
  return published;
}

// The program in --bridge-stdio: sends lines, and waits for the answer to an id or for the program's end.
function bridge(program, env) {
  const child = spawn('wine', [program, '--bridge-stdio'], { stdio: ['pipe', 'pipe', 'pipe'], env });
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    child, exited, out: () => out, err: () => err,
    call: (id, method, args) => child.stdin.write(JSON.stringify({ id, method, args }) + '\n'),
  };
}

// Waits (in steps of `ms`, `times` at most) until `ready()` holds.
async function until(ready, times = 600, ms = 50) {
  for (let i = 0; i < times && !ready(); i++) await sleep(ms);
}

test('a signed 1.8 is downloaded, verified and swapped in by update.bat in a folder named with a blank, (, & and Persian letters', { timeout: 120_000 }, async () => {
  const { release, base, env, prefix } = await publish();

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

test('a download the swap cannot move leaves the old executable in place and working', { timeout: 120_000 }, async (t) => {
  const { base, env, prefix } = await publish();
  const folder = path.join(prefix, 'drive_c/users', userInfo().username, 'Temp', 'held update');
  mkdirSync(folder, { recursive: true });
  const installed = path.join(folder, 'Tarnovel.exe');
  copyFileSync(exe, installed);
  const original = readFileSync(installed);

  // Another program holds Tarnovel.exe.new open, without leave to rename it, from before the download.
  const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;
  const holder = spawn('wine', [path.join(path.dirname(exe), '../../tests/windows/hold_file.exe'), windowsPath(`${installed}.new`)],
    { stdio: ['pipe', 'pipe', 'ignore'], env });
  t.after(() => holder.kill());
  let held = '';
  holder.stdout.setEncoding('utf8').on('data', (d) => { held += d; });
  const holderEnded = new Promise((resolve) => holder.on('exit', resolve));
  await until(() => held.includes('held') || holder.exitCode !== null);
  assert.ok(held.includes('held'), 'the download is held open');

  const program = bridge(installed, env);
  program.call(2, 'StartUpdate', [`${base}/Tarnovel-1.8.exe`]);
  assert.equal(await program.exited, 0, `the program should end for the swap: ${program.out()} ${program.err()}`);
  const script = path.join(folder, 'update.bat');
  await until(() => !existsSync(script), 300, 100);
  assert.equal(existsSync(script), false, 'update.bat removed itself');
  assert.ok(readFileSync(installed).equals(original), 'the old executable is back in place');
  assert.equal(existsSync(installed + '.old'), false, 'no .old is left behind');
  assert.equal(existsSync(installed + '.new'), true, 'the held download stays');

  holder.stdin.end();
  await holderEnded;
  // And it still runs.
  const again = bridge(installed, env);
  again.call(1, 'CheckForUpdate', ['1.7']);
  await until(() => again.out().includes('\n') || again.child.exitCode !== null);
  const answer = JSON.parse(again.out().split('\n')[0]);
  assert.equal(answer.ok, true, again.err());
  again.child.stdin.end();
  assert.equal(await again.exited, 0);
});
