// Runs a test build with --bridge-stdio on a settings file and matches its answer lines to the calls.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';

import { build, root } from '../page/harness.mjs';

// The Linux program reads $XDG_CONFIG_HOME/tarnovel/config.toml (none there when `config` is null: the
// first start, with no folder of the program's own yet).
function linux(config) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-stdio-'));
  const settingsFile = path.join(dir, 'tarnovel/config.toml');
  if (config !== null) {
    mkdirSync(path.join(dir, 'tarnovel'));
    writeFileSync(settingsFile, readFileSync(config), { mode: 0o600 });
  }
  const child = spawn(path.join(build, 'src/main/tarnovel'), ['--bridge-stdio'],
    { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, XDG_CONFIG_HOME: dir, ASAN_OPTIONS: 'detect_leaks=0' } });
  return { child, settingsFile, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// The Windows program of the test build (TARNOVEL_WINDOWS_BUILD, default build-windows-test).
export const windowsExe = path.join(process.env.TARNOVEL_WINDOWS_BUILD ?? path.join(root, 'build-windows-test'),
  'src/main/Tarnovel.exe');

// A Wine prefix ready for the Windows program (set up once by scripts/wine-run), with `settings` as its
// %APPDATA%\Tarnovel\config.toml (none, nor the folder, when `settings` is null). Gives the environment to
// run wine with, the prefix and the settings folder.
export function wineForWindows(settings) {
  const prefix = process.env.WINEPREFIX ?? mkdtempSync(path.join(tmpdir(), 'tarnovel-wine-'));
  const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=;winemenubuilder.exe=d' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  execFileSync(path.join(root, 'scripts/wine-run'), ['cmd', '/c', 'exit'], { env, stdio: 'ignore' });
  const appData = path.join(prefix, 'drive_c/users', userInfo().username, 'AppData/Roaming/Tarnovel');
  if (settings === null) {
    rmSync(appData, { recursive: true, force: true });
  } else {
    mkdirSync(appData, { recursive: true });
    writeFileSync(path.join(appData, 'config.toml'), settings, { mode: 0o600 });
  }
  return { env, prefix, appData };
}

// Straight through wine, not wine-run: the answers must arrive as they are written.
function windows(config) {
  const { env, appData } = wineForWindows(config === null ? null : readFileSync(config));
  const child = spawn('wine', [windowsExe, '--bridge-stdio'], { stdio: ['pipe', 'pipe', 'pipe'], env });
  return { child, settingsFile: path.join(appData, 'config.toml'), cleanup: () => rmSync(appData, { recursive: true, force: true }) };
}

// Starts the program with a copy of the settings file `config` (null: with none). `afterExit(settingsFile)`
// runs when it has ended, before its copy is removed (to read what the program wrote there).
export async function startProgram(config, { afterExit } = {}) {
  const { child, settingsFile, cleanup: remove } = process.env.TARNOVEL_STDIO_PROGRAM === 'windows' ? windows(config) : linux(config);
  const cleanup = () => { afterExit?.(settingsFile); remove(); };
  const waiting = new Map();  // id -> resolve
  let nextId = 1, buffered = '', stderr = '';
  const exited = new Promise((resolve) => child.on('exit', (code) => { cleanup(); resolve(code); }));
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  child.stdout.setEncoding('utf8').on('data', (d) => {
    buffered += d;
    for (let nl; (nl = buffered.indexOf('\n')) >= 0;) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const answer = JSON.parse(line);
      const resolve = waiting.get(answer.id);
      if (!resolve) throw new Error(`an answer nobody asked for: ${line}`);
      waiting.delete(answer.id);
      resolve(answer);
    }
  });
  const failOnExit = exited.then((code) => {
    if (waiting.size) throw new Error(`the program ended (${code}) with ${waiting.size} calls unanswered: ${stderr}`);
  });
  failOnExit.catch(() => {});

  // Sends a raw line; `id` is the id its answer will carry (null for a line without one).
  const send = (line, id) => new Promise((resolve, reject) => {
    waiting.set(id, resolve);
    failOnExit.catch(reject);
    child.stdin.write(line + '\n');
  });
  return {
    send,
    call: (method, args) => {
      const id = nextId++;
      return send(JSON.stringify({ id, method, args }), id);
    },
    end: () => { child.stdin.end(); return exited; },
    kill: async () => { if (child.exitCode === null) child.kill('SIGKILL'); await exited; },
    stderr: () => stderr,
  };
}
