// The Windows release as a user meets it, under Wine: scripts/release-windows packs the test build
// (which carries an update host on a loopback port and a throwaway key, as a release carries its own),
// signed with a throwaway self-signed certificate; an older setup is installed silently, the release's
// setup over it while the old program runs, the installed program updates itself from its built-in
// host with no [update] table in its settings, and the silent uninstall leaves only the settings.
// The tests run in order, each on what the one before left. Run by scripts/build-windows --test.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import http from 'node:http';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { root } from '../page/harness.mjs';
import { wineForWindows, windowsExe as exe } from '../stdio/program.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits (in steps of `ms`, `times` at most) until `ready()` holds.
async function until(ready, times = 600, ms = 100) {
  for (let i = 0; i < times && !ready(); i++) await sleep(ms);
  return ready();
}

const build = path.resolve(path.dirname(exe), '../..');
const cached = (name) => readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8').match(new RegExp(`^${name}:STRING=(.*)$`, 'm'))?.[1];
const base = cached('TARNOVEL_UPDATE_BASE');
const publicKey = cached('TARNOVEL_UPDATE_PUBLIC_KEY');
const updateKey = path.join(build, 'update-key/release.key');
const version = readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8').match(/^project\(tarnovel VERSION ([0-9.]+)/m)[1];

const shortcut = 'Tarnovel (تارنول).lnk';
const uninstallKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnovel';
// The user's own settings: a database that is not there (the update needs none), and no [update] table.
const settings = '# the settings of this user, which no setup touches\n[database]\nhost = "127.0.0.1"\nport = 1\nuser = "nobody"\nname = "none"\n';

let dir, dist, cert, wine, home, installDir, startMenu, desktop;
before(() => {
  assert.match(base ?? '', /^http:\/\/127\.0\.0\.1:\d+\//, 'the test build carries a loopback update host');
  dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-win-install-'));
  dist = path.join(dir, 'dist');
  wine = wineForWindows(settings);
  home = path.join(wine.prefix, 'drive_c/users', userInfo().username);
  installDir = path.join(home, 'AppData/Local/Programs/Tarnovel');
  startMenu = path.join(home, 'AppData/Roaming/Microsoft/Windows/Start Menu/Programs', shortcut);
  desktop = path.join(home, 'Desktop', shortcut);
  // Wine links the desktop to the Linux home folder: the shortcuts go to one of the prefix's own.
  try {
    if (lstatSync(path.dirname(desktop)).isSymbolicLink()) rmSync(path.dirname(desktop));
  } catch { /* no desktop folder yet */ }
  mkdirSync(path.dirname(desktop), { recursive: true });
});
after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;
// A Windows program run to its end through scripts/wine-run; its status and output.
function runWindows(program, args, extraEnv = {}) {
  const r = spawnSync(path.join(root, 'scripts/wine-run'), [program, ...args],
    { env: { ...wine.env, ...extraEnv }, encoding: 'utf8', timeout: 180_000 });
  return { status: r.status, out: r.stdout, err: r.stderr };
}
// The uninstall entry's values (name -> text or number); null when there is none.
function uninstallEntry() {
  const file = path.join(dir, 'entry.reg');
  rmSync(file, { force: true });
  if (runWindows('reg', ['export', uninstallKey, windowsPath(file), '/y']).status !== 0) return null;
  const values = {};
  for (const line of readFileSync(file).toString('utf16le').split(/\r?\n/)) {
    const m = line.match(/^"([^"]+)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))$/);
    if (m) values[m[1]] = m[3] !== undefined ? parseInt(m[3], 16) : m[2].replace(/\\(.)/g, '$1');
  }
  return values;
}
function makeSetup(setupVersion, program, out) {
  execFileSync('makensis', ['-V2', `-DVERSION=${setupVersion}`, `-DEXE=${program}`, `-DOUTFILE=${out}`,
    path.join(root, 'packaging/windows/setup.nsi')], { stdio: 'ignore' });
}

// The installed program in --bridge-stdio: sends calls, waits for the answer to an id or for its end.
function startInstalled() {
  const child = spawn('wine', [path.join(installDir, 'Tarnovel.exe'), '--bridge-stdio'], { stdio: ['pipe', 'pipe', 'pipe'], env: wine.env });
  let out = '', err = '';
  child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const answer = async (id) => {
    await until(() => out.split('\n').some((l) => l.includes(`"id":${id}`)) || child.exitCode !== null);
    const line = out.split('\n').find((l) => l.includes(`"id":${id}`));
    return line ? JSON.parse(line) : null;
  };
  return {
    child, exited, err: () => err, answer,
    call: (id, method, args) => child.stdin.write(JSON.stringify({ id, method, args }) + '\n'),
  };
}

let release;
test('the release is signed: the program, the setup and the update; the unsigned test build is not', { timeout: 300_000 }, () => {
  const pem = path.join(dir, 'cert.pem');
  cert = { pfx: path.join(dir, 'cert.pfx'), pem, password: 'throwaway-password' };
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', path.join(dir, 'cert.key'), '-out', pem,
    '-days', '2', '-subj', '/CN=Tarnovel test signer'], { stdio: 'ignore' });
  execFileSync('openssl', ['pkcs12', '-export', '-inkey', path.join(dir, 'cert.key'), '-in', pem, '-out', cert.pfx,
    '-passout', `pass:${cert.password}`], { stdio: 'ignore' });
  const said = execFileSync(path.join(root, 'scripts/release-windows'), ['--from', build, '--out', dist], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, TARNOVEL_SIGNING_KEY: updateKey, TARNOVEL_UPDATE_BASE: base,
      TARNOVEL_CODESIGN_PFX: cert.pfx, TARNOVEL_CODESIGN_PASSWORD: cert.password },
  });
  assert.match(said, /signed with/);
  release = {
    setup: path.join(dist, `Tarnovel-${version}-setup.exe`),
    exe: readFileSync(path.join(dist, `update/Tarnovel-${version}.exe`)),
  };
  const zipped = path.join(dir, 'zipped.exe');
  writeFileSync(zipped, execFileSync('unzip', ['-p', path.join(dist, `Tarnovel-${version}-windows-x64.zip`), 'Tarnovel.exe'], { maxBuffer: 1 << 28 }));
  assert.ok(readFileSync(zipped).equals(release.exe), 'the zip holds the signed program');
  const readme = execFileSync('unzip', ['-p', path.join(dist, `Tarnovel-${version}-windows-x64.zip`), 'README-windows.txt'], { encoding: 'utf8' });
  assert.doesNotMatch(readme, /config\.toml|\[update\]/, 'the read-me asks for no settings file');

  for (const [file, signed] of [[release.setup, true], [path.join(dist, `update/Tarnovel-${version}.exe`), true], [exe, false]]) {
    const verify = spawnSync('osslsigncode', ['verify', '-CAfile', cert.pem, '-in', file], { encoding: 'utf8' });
    assert.equal(verify.status === 0, signed, `${path.basename(file)}: ${verify.stdout}${verify.stderr}`);
  }
  // The update file is the signed program, its minisign signature made over the Authenticode one.
  execFileSync('minisign', ['-Vq', '-P', publicKey, '-m', path.join(dist, `update/Tarnovel-${version}.exe`)]);
  assert.deepEqual(JSON.parse(readFileSync(path.join(dist, 'update/update.json'), 'utf8')),
    { version, download_url: `${base}/Tarnovel-${version}.exe`, force_update: false });
});

// An older version: the test build told apart by a trailing byte (Windows ignores it).
const older = () => Buffer.concat([readFileSync(exe), Buffer.from('older 1.6')]);

test('an older setup installs silently: the program, the uninstall entry and both shortcuts with the id', { timeout: 300_000 }, () => {
  writeFileSync(path.join(dir, 'Tarnovel-1.6.exe'), older());
  makeSetup('1.6', path.join(dir, 'Tarnovel-1.6.exe'), path.join(dir, 'Tarnovel-1.6-setup.exe'));
  // Wine keeps no shortcut properties, but reports each one asked for.
  const run = runWindows(path.join(dir, 'Tarnovel-1.6-setup.exe'), ['/S', '/DESKTOP'], { WINEDEBUG: 'fixme+shell' });
  assert.equal(run.status, 0, run.err);

  assert.ok(readFileSync(path.join(installDir, 'Tarnovel.exe')).equals(older()), 'the program is in place');
  assert.ok(existsSync(path.join(installDir, 'uninstall.exe')));
  const target = 'C:\\users\\' + userInfo().username + '\\AppData\\Local\\Programs\\Tarnovel\\Tarnovel.exe';
  for (const link of [startMenu, desktop]) {
    assert.ok(readFileSync(link).includes(Buffer.from(target, 'latin1')), `${link} starts the installed program`);
  }
  assert.equal(run.err.match(/propertystore_SetValue/g)?.length, 2, `both shortcuts get the AppUserModelID: ${run.err}`);
  assert.equal(run.err.match(/propertystore_Commit/g)?.length, 2);

  const entry = uninstallEntry();
  const folder = target.slice(0, -'\\Tarnovel.exe'.length);
  const size = Math.round((older().length + readFileSync(path.join(installDir, 'uninstall.exe')).length) / 1024);
  assert.ok(Math.abs(entry.EstimatedSize - size) <= 2, `EstimatedSize ${entry.EstimatedSize} KB, the files ${size} KB`);
  delete entry.EstimatedSize;
  assert.deepEqual(entry, {
    DisplayName: 'Tarnovel (تارنول)', DisplayVersion: '1.6', Publisher: 'Tarnovel',
    DisplayIcon: `${folder}\\Tarnovel.exe,0`, InstallLocation: folder,
    UninstallString: `"${folder}\\uninstall.exe"`, QuietUninstallString: `"${folder}\\uninstall.exe" /S`,
    NoModify: 1, NoRepair: 1,
  });
});

test('the release installs over it: the running program is closed, the settings and the desktop shortcut stay', { timeout: 300_000 }, async () => {
  const running = startInstalled();
  running.call(1, 'CheckForUpdate', [version]);
  assert.ok(await running.answer(1), `the old program runs: ${running.err()}`);

  const run = runWindows(release.setup, ['/S']);
  assert.equal(run.status, 0, run.err);
  assert.ok(await until(() => running.child.exitCode !== null || running.child.signalCode !== null), 'the old program was ended');
  assert.ok(readFileSync(path.join(installDir, 'Tarnovel.exe')).equals(release.exe), 'the signed release is in place');
  assert.equal(uninstallEntry().DisplayVersion, version);
  assert.equal(readFileSync(path.join(wine.appData, 'config.toml'), 'utf8'), settings);
  assert.ok(existsSync(desktop), 'the desktop shortcut of the older installation stays');
  const verify = spawnSync('osslsigncode', ['verify', '-CAfile', cert.pem, '-in', path.join(installDir, 'uninstall.exe')], { encoding: 'utf8' });
  assert.equal(verify.status, 0, `the uninstaller is signed: ${verify.stdout}`);
});

test('the installed program updates itself from its built-in host, with no [update] table in its settings', { timeout: 300_000 }, async (t) => {
  assert.doesNotMatch(readFileSync(path.join(wine.appData, 'config.toml'), 'utf8'), /\[update\]/);
  const next = Buffer.concat([release.exe, Buffer.from('release 1.8')]);
  writeFileSync(path.join(dir, 'Tarnovel-1.8.exe'), next);
  execFileSync('minisign', ['-S', '-s', updateKey, '-m', path.join(dir, 'Tarnovel-1.8.exe'), '-t', 'version=1.8 file=Tarnovel.exe'], { stdio: 'ignore' });
  const url = new URL(base);
  const files = {
    'update.json': JSON.stringify({ version: '1.8', download_url: `${base}/Tarnovel-1.8.exe`, force_update: false }),
    'Tarnovel-1.8.exe': next,
    'Tarnovel-1.8.exe.minisig': readFileSync(path.join(dir, 'Tarnovel-1.8.exe.minisig')),
  };
  const host = http.createServer((req, res) => {
    const body = req.url.startsWith(`${url.pathname}/`) ? files[req.url.slice(url.pathname.length + 1)] : undefined;
    res.writeHead(body ? 200 : 404).end(body ?? 'not found');
  });
  await new Promise((resolve, reject) => host.once('error', reject).listen(Number(url.port), url.hostname, resolve))
    .catch((e) => assert.fail(`the test build's update host ${base} cannot be served: ${e.message}`));
  t.after(() => host.close());

  const program = startInstalled();
  program.call(1, 'CheckForUpdate', [version]);
  const check = await program.answer(1);
  assert.equal(check?.ok, true, program.err());
  assert.deepEqual(check.value, { has_update: true, version: '1.8', download_url: `${base}/Tarnovel-1.8.exe`, force_update: false });
  program.call(2, 'StartUpdate', [check.value.download_url]);
  assert.equal(await program.exited, 0, `the program ends for the swap: ${program.err()}`);
  const installed = path.join(installDir, 'Tarnovel.exe');
  assert.ok(await until(() => !existsSync(path.join(installDir, 'update.bat'))), 'update.bat ran and removed itself');
  assert.ok(readFileSync(installed).equals(next), 'the program in its own folder is 1.8');
  assert.equal(existsSync(`${installed}.new`) || existsSync(`${installed}.old`), false);
  // update.bat started the new program: it is closed by the uninstall that follows.
});

test('a silent uninstall removes the program, its shortcuts, its entry and the web view data, and keeps the settings', { timeout: 300_000 }, async () => {
  const webView = path.join(home, 'AppData/Local/Tarnovel/WebView2');
  mkdirSync(path.join(webView, 'EBWebView'), { recursive: true });
  const backups = path.join(home, 'AppData/Local/Tarnovel/backups');
  mkdirSync(backups, { recursive: true });
  const run = runWindows(path.join(installDir, 'uninstall.exe'), ['/S']);
  assert.equal(run.status, 0, run.err);
  // The uninstaller works on from a copy of itself in the temporary folder; the folder goes last.
  assert.ok(await until(() => !existsSync(installDir)), 'the install folder is gone');
  for (const gone of [startMenu, desktop, webView]) assert.equal(existsSync(gone), false, gone);
  assert.equal(uninstallEntry(), null, 'the uninstall entry is gone');
  assert.ok(existsSync(backups), 'backups stay');
  assert.equal(readFileSync(path.join(wine.appData, 'config.toml'), 'utf8'), settings, 'the settings stay');
});
