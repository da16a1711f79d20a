// Helpers for the native window tests: a virtual X display with a window manager, WebKitWebDriver
// driving the real tarnovel on a fresh database, a small WebDriver client, and X11 look-ups.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { build, createDatabase, root } from '../page/harness.mjs';

export { build, root };
export const tarnovel = path.join(build, 'src/main/tarnovel');
export const screen = { width: 1600, height: 1000 };

const run = promisify(execFile);

// Whatever the tests started ends with them, even when the runner stops a file early.
const children = new Set();
process.on('exit', () => { for (const c of children) try { c.kill('SIGKILL'); } catch {} });
function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it gives a value other than undefined/false, or fails after `ms` with `what`.
export async function waitFor(what, probe, ms = 30000, every = 200) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const v = await probe();
      if (v !== undefined && v !== false) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
    await sleep(every);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function stopChild(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill(signal);
  });
}

// Xvfb on a free display number (24-bit, as the page's colours need) with openbox managing it. Now and
// then, while other runs start and stop X servers on the same machine, openbox cannot open a display
// that Xvfb has just announced and ends at once ("Failed to open the display"): that display is given
// up for a new one.
export async function startDisplay() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startDisplayOnce();
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

async function startDisplayOnce() {
  const xvfb = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen.width}x${screen.height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  let wm;
  const stop = async () => {
    await stopChild(wm);
    await stopChild(xvfb);
  };
  try {
    const number = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error('Xvfb did not start within 20 s')), 20000);
      xvfb.on('error', reject);
      xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
      xvfb.stdio[3].setEncoding('utf8').on('data', (d) => {
        out += d;
        if (out.includes('\n')) { clearTimeout(timer); resolve(out.trim()); }
      });
    });
    const display = `:${number}`;
    wm = track(spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, DISPLAY: display } }));
    let wmLog = '', ended = null;
    wm.stderr.setEncoding('utf8').on('data', (d) => { wmLog += d; });
    wm.on('exit', (code, signal) => { ended = code ?? signal; });
    await waitFor('the window manager', async () => ended !== null ||
      (await x(display, 'xprop', '-root', '_NET_SUPPORTING_WM_CHECK')).includes('window id'));
    if (ended !== null) throw new Error(`openbox ended (${ended}) on ${display}: ${wmLog.trim()}`);
    return { display, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Runs an X client on `display` and gives its standard output.
export async function x(display, command, ...args) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
  return stdout;
}

// The top-level client windows (as openbox lists them) whose WM_NAME is `name`.
export async function windowsNamed(display, name) {
  const list = await x(display, 'xprop', '-root', '_NET_CLIENT_LIST');
  const ids = list.match(/0x[0-9a-f]+/gi) ?? [];
  const named = [];
  for (const id of ids) {
    const out = await x(display, 'xprop', '-id', id, 'WM_NAME').catch(() => '');
    if (out.includes(`= ${JSON.stringify(name)}`)) named.push(id);
  }
  return named;
}

// Position and size of a window as xwininfo reports them, and whether it is shown.
export async function geometry(display, id) {
  const out = await x(display, 'xwininfo', '-id', id);
  const n = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height'),
    viewable: out.includes('IsViewable'),
  };
}

export async function property(display, id, name) {
  return (await x(display, 'xprop', '-id', id, name)).trim();
}

// A minimal W3C WebDriver client; every request has a time limit, since a session request to a
// program that does not accept automation never answers.
export class WebDriver {
  constructor(url) { this.url = url; }

  async request(method, route, body, ms = 60000) {
    const res = await fetch(this.url + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`${method} ${route}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }

}

export class Session {
  constructor(driver, id) { this.driver = driver; this.id = id; }
  request(method, route, body, ms) { return this.driver.request(method, `/session/${this.id}${route}`, body, ms); }

  // Runs `script` (a function body) in the current window; `args` become `arguments`.
  execute(script, ...args) { return this.request('POST', '/execute/sync', { script, args }); }
  // The same, for a script that calls its last argument with the result.
  executeAsync(script, ...args) { return this.request('POST', '/execute/async', { script, args }); }
  // Awaits a promise made by `expression` in the page and gives {ok, value} or {ok: false, error}.
  evaluate(expression) {
    return this.executeAsync(`const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${expression})).then(
        (value) => done({ ok: true, value }),
        (e) => done({ ok: false, error: String(e && e.message), isError: e instanceof Error }));`);
  }
  windowRect() { return this.request('GET', '/window/rect'); }
  setWindowRect(rect) { return this.request('POST', '/window/rect', rect); }
  windowHandles() { return this.request('GET', '/window/handles'); }
  async find(css) {
    const el = await this.request('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }
  async click(css) { return this.request('POST', `/element/${await this.find(css)}/click`, {}); }
  // Empties a field and types `text` into it, as keys.
  async fill(css, text) {
    const el = await this.find(css);
    await this.request('POST', `/element/${el}/clear`, {});
    return this.request('POST', `/element/${el}/value`, { text });
  }
  delete() { return this.request('DELETE', '', undefined, 20000).catch(() => {}); }
}

// Everything one test file needs: the display, a fresh database and its settings under a private
// XDG_CONFIG_HOME, and WebKitWebDriver ready to start tarnovel.
export async function startRig() {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-native-'));
  const display = await startDisplay();
  const db = await createDatabase();
  const xdg = { config: path.join(dir, 'config'), data: path.join(dir, 'data'), cache: path.join(dir, 'cache') };
  mkdirSync(path.join(xdg.config, 'tarnovel'), { recursive: true });
  writeFileSync(path.join(xdg.config, 'tarnovel/config.toml'), readFileSync(db.config), { mode: 0o600 });

  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: display.display,
    XDG_CONFIG_HOME: xdg.config, XDG_DATA_HOME: xdg.data, XDG_CACHE_HOME: xdg.cache,
    NO_AT_BRIDGE: '1',
    // GTK and WebKit keep memory to the end of the process on purpose; only real faults should count.
    ASAN_OPTIONS: 'detect_leaks=0',
  };
  const driverProcess = track(spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'], env }));
  let log = '';
  driverProcess.stdout.setEncoding('utf8').on('data', (d) => { log += d; });
  driverProcess.stderr.setEncoding('utf8').on('data', (d) => { log += d; });
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  await waitFor('WebKitWebDriver', async () => (await driver.request('GET', '/status', undefined, 2000)).ready);

  let launches = 0;
  return {
    display: display.display,
    db,
    driver,
    log: () => log,
    env,
    // Starts tarnovel --automation in a WebDriver session. The program runs under a shell that
    // records its process id and, when it ends, its exit status. `automation: false` leaves the switch
    // out; the session request then fails after `ms`. `args` (plain words) follow the switch.
    async launch({ automation = true, ms, args = [] } = {}) {
      const files = { pid: path.join(dir, `pid.${++launches}`), status: path.join(dir, `status.${launches}`) };
      const command = `"$0" ${automation ? '--automation ' : ''}${args.map((a) => a + ' ').join('')}& echo $! > "$1"; wait $!; echo $? > "$2"`;
      const pidOf = () => waitFor('the program to start', () => Number(readFileSync(files.pid, 'utf8')) || undefined);
      const session = await driver.request('POST', '/session', { capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary: '/bin/sh', args: ['-c', command, tarnovel, files.pid, files.status] } } } },
      ms ?? 90000).then((value) => new Session(driver, value.sessionId), async (e) => {
        const pid = await pidOf().catch(() => 0);
        if (pid) try { process.kill(pid, 'SIGKILL'); } catch {}
        throw e;
      });
      const pid = await pidOf();
      const app = {
        session,
        pid,
        running() {
          try { process.kill(pid, 0); return true; } catch { return false; }
        },
        // The exit status once the program has ended.
        exitStatus: (ms = 20000) => waitFor('tarnovel to end', () => {
          try { return Number(readFileSync(files.status, 'utf8')); } catch { return undefined; }
        }, ms),
        async stop() {
          await session.delete();
          if (app.running()) process.kill(pid, 'SIGKILL');
        },
      };
      return app;
    },
    // Starts tarnovel directly, outside WebDriver, with `args` and the rig's environment plus `extra`
    // (an `extra` value of undefined removes that variable).
    spawn(args = [], extra = {}) {
      const child = track(spawn(tarnovel, args, { stdio: ['ignore', 'ignore', 'pipe'], env: { ...env, ...extra } }));
      let stderr = '';
      child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
      const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
      return { child, exited, stderr: () => stderr, stop: () => stopChild(child, 'SIGKILL') };
    },
    async stop() {
      await stopChild(driverProcess);
      await display.stop();
      await db.drop();
      // A killed program's shell and engine processes may still be writing there for a moment.
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}
