// A program installed where its user cannot write (as the .deb puts it in /usr/bin): the update check
// still offers a signed newer release, and installing it answers the page's failure object with the
// reason, not a raw error; the program goes on. As root the program runs as the user nobody, since root
// may write anywhere.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { build } from '../page/harness.mjs';

// The Windows program's update is tested under Wine (tests/windows), where folders are all writable.
const windows = process.env.TARNOVEL_STDIO_PROGRAM === 'windows';
let dir, host;
after(() => {
  host?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('in a folder it cannot write, the program offers the new version and asks for the new package',
  { skip: windows && 'a Linux test' }, async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-readonly-'));
  // The release: the program with a mark appended, signed as 1.8 with a throwaway key.
  const release = path.join(dir, 'tarnovel-1.8');
  writeFileSync(release, Buffer.concat([readFileSync(path.join(build, 'src/main/tarnovel')), Buffer.from('release 1.8')]));
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'key.sec'), '-m', release, '-t', 'version=1.8 file=tarnovel'], { stdio: 'ignore' });
  const files = { 'tarnovel-1.8': readFileSync(release), 'tarnovel-1.8.minisig': readFileSync(release + '.minisig') };
  host = await new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const body = req.url === '/update.json' ? JSON.stringify({ version: '1.8', download_url: `${base()}/tarnovel-1.8` })
        : files[req.url.slice(1)];
      res.writeHead(body ? 200 : 404).end(body ?? 'not found');
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
  const base = () => `http://127.0.0.1:${host.address().port}`;

  // The installed program and its settings, owned by the user it runs as.
  const user = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : {};
  const app = path.join(dir, 'usr-bin');
  const config = path.join(dir, 'config', 'tarnovel');
  mkdirSync(app);
  mkdirSync(config, { recursive: true });
  copyFileSync(path.join(build, 'src/main/tarnovel'), path.join(app, 'tarnovel'));
  chmodSync(path.join(app, 'tarnovel'), 0o755);
  const publicKey = readFileSync(path.join(dir, 'key.pub'), 'utf8').trim().split('\n').pop();
  writeFileSync(path.join(config, 'config.toml'),
    '[database]\nhost = "127.0.0.1"\nport = 1\nuser = "u"\npassword = "p"\nname = "n"\n' +
    `[update]\nbase_url = "${base()}"\npublic_key = "${publicKey}"\n`, { mode: 0o600 });
  if (user.uid !== undefined) {
    for (const p of [path.join(dir, 'config'), config, path.join(config, 'config.toml')]) chownSync(p, user.uid, user.gid);
  }
  chmodSync(dir, 0o755);
  chmodSync(app, 0o555);

  const child = spawn(path.join(app, 'tarnovel'), ['--bridge-stdio'], {
    ...user, stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, XDG_CONFIG_HOME: path.join(dir, 'config'), ASAN_OPTIONS: 'detect_leaks=0' },
  });
  let out = '', err = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const answers = new Map();
  const waiting = new Map();
  child.stdout.setEncoding('utf8').on('data', (d) => {
    out += d;
    for (let nl; (nl = out.indexOf('\n')) >= 0; out = out.slice(nl + 1)) {
      const a = JSON.parse(out.slice(0, nl));
      answers.set(a.id, a);
      waiting.get(a.id)?.(a);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let id = 0;
  const call = (method, args) => new Promise((resolve, reject) => {
    waiting.set(++id, resolve);
    exited.then((code) => reject(new Error(`the program ended (${code}): ${err}`)));
    child.stdin.write(JSON.stringify({ id, method, args }) + '\n');
  });

  const check = await call('CheckForUpdate', ['1.7']);
  assert.deepEqual(check.value, { has_update: true, version: '1.8', download_url: `${base()}/tarnovel-1.8`, force_update: false });
  const install = await call('StartUpdate', [check.value.download_url]);
  assert.deepEqual(install.value, { success: false, error: 'the program folder is not writable: install the new package' });
  const stats = await call('GetStats', []);
  assert.equal(stats.ok, false, 'the program still answers (its database is elsewhere)');
  child.stdin.end();
  assert.equal(await exited, 0);
  assert.deepEqual(readdirSync(app), ['tarnovel'], 'nothing was written beside the program');
});
