// The Windows window's own code under Wine with a virtual X screen: the test build TarnovelStandIn.exe
// is the program with a stand-in engine in place of the WebView2 loader (tests/webview2/standin). The
// engine records each call the window makes and is driven through its standard input; these tests drive
// the real window through it: start-up order, served files, sizes and hit codes, window controls, bridge
// messages, pop-ups, downloads, a change of scale, an update's restart, every failure path, and every
// reference let go at the end.
// Run by scripts/build-windows --test (TARNOVEL_WINDOWS_BUILD names its build).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { root } from '../page/harness.mjs';

const build = process.env.TARNOVEL_WINDOWS_BUILD ?? path.join(root, 'build-windows-test');
const exe = path.join(build, 'tests/webview2/TarnovelStandIn.exe');
const origin = 'https://tarnovel.invalid';

// The hit codes of WM_NCHITTEST.
const HT = { CLIENT: 1, LEFT: 10, RIGHT: 11, TOP: 12, TOPLEFT: 13, TOPRIGHT: 14, BOTTOM: 15, BOTTOMLEFT: 16, BOTTOMRIGHT: 17 };

// One Wine prefix for the file; each screen is an Xvfb of its own with the Wine server started afresh,
// so that the desktop takes its size and DPI.
let prefix, xvfb, env, booted = false;

async function startScreen(width, height, dpi = 96) {
  stopScreen();
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].setEncoding('utf8').on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', DISPLAY: `:${display}`,
    WINEDLLOVERRIDES: 'mscoree,mshtml=;winemenubuilder.exe=d' };
  delete env.WAYLAND_DISPLAY;
  if (!booted) {
    execFileSync('wineboot', ['-i'], { env, stdio: 'ignore' });
    // On Windows the system keeps a window's state. Wine's managed windows hand it to the window
    // manager and take it back from X events; with none on this screen, a late event from the last
    // move can undo a maximise just made. Unmanaged windows keep their state in Wine, as Windows does.
    execFileSync('wine', ['reg', 'add', 'HKCU\\Software\\Wine\\X11 Driver', '/v', 'Managed', '/t', 'REG_SZ',
      '/d', 'N', '/f'], { env, stdio: 'ignore' });
  }
  booted = true;
  execFileSync('wine', ['reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD',
    '/d', String(dpi), '/f'], { env, stdio: 'ignore' });
  execFileSync('wineserver', ['-k'], { env, stdio: 'ignore' });  // the next program starts with this DPI
  execFileSync('wineserver', ['-w'], { env, stdio: 'ignore' });
}

function stopScreen() {
  if (env) {
    try { execFileSync('wineserver', ['-k'], { env, stdio: 'ignore' }); } catch { /* not running */ }
  }
  if (xvfb && xvfb.exitCode === null) xvfb.kill();
  xvfb = undefined;
}

before(() => { prefix = mkdtempSync(path.join(tmpdir(), 'tarnovel-window-')); });
after(() => {
  stopScreen();
  rmSync(prefix, { recursive: true, force: true });
});

// The program under the stand-in engine: every line it writes, in order; `next` waits for the first line
// from `from` on that matches, and answers it with its index.
function start(extraEnv = {}, program = exe) {
  const child = spawn('wine', [program], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...env, ...extraEnv } });
  const lines = [];
  const waiting = [];
  let buffered = '';
  let stderr = '';
  const settle = () => {
    for (const w of [...waiting]) {
      const at = lines.findIndex((l, i) => i >= w.from && w.match(l));
      if (at >= 0) {
        waiting.splice(waiting.indexOf(w), 1);
        w.resolve({ ...lines[at], at });
      }
    }
  };
  child.stdout.setEncoding('utf8').on('data', (d) => {
    buffered += d;
    for (let nl; (nl = buffered.indexOf('\n')) >= 0;) {
      const line = buffered.slice(0, nl).trim();
      buffered = buffered.slice(nl + 1);
      if (line.startsWith('{')) lines.push(JSON.parse(line));
    }
    settle();
  });
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  // The program's end: its status at once; lines still on their way are read after it, up to the close
  // of its output, after which a line waited for will not come. (Under Wine the processes a program
  // starts hold its standard error; the engine's browser process ends with the program.)
  let ended = false;
  const unmet = (w) => new Error(`ended before ${w.what}: ${stderr}\n${lines.map((l) => JSON.stringify(l)).join('\n')}`);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.on('close', () => {
    ended = true;
    settle();
    for (const w of waiting.splice(0)) w.reject(unmet(w));
  });
  const match = (what) => (typeof what === 'function' ? what
    : (l) => Object.entries(what).every(([k, v]) => JSON.stringify(l[k]) === JSON.stringify(v)));
  return {
    lines,
    exited,
    running: () => child.exitCode === null,
    stderr: () => stderr,
    send: (command) => child.stdin.write(JSON.stringify(command) + '\n'),
    next(what, from = 0) {
      return new Promise((resolve, reject) => {
        const w = { match: match(what), from, resolve, reject, what: String(what.name ?? JSON.stringify(what)) };
        waiting.push(w);
        settle();
        if (ended && waiting.includes(w)) {
          waiting.splice(waiting.indexOf(w), 1);
          reject(unmet(w));
        }
      });
    },
    // Sends `command` and waits for the line it brings.
    async ask(command, what) {
      const from = lines.length;
      this.send(command);
      return this.next(what, from);
    },
    kill() { if (child.exitCode === null) child.kill('SIGKILL'); },
  };
}

// A local update host answering with `handler`, and the program's settings naming it with the public
// half of a fresh minisign key (its secret half is key.sec in `dir`); all of it goes when the test ends.
async function updateHost(t, handler) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnovel-window-update-'));
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  const host = http.createServer(handler);
  await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${host.address().port}`;
  const settings = path.join(userFolder(), 'AppData/Roaming/Tarnovel');
  mkdirSync(settings, { recursive: true });
  const publicKey = readFileSync(path.join(dir, 'key.pub'), 'utf8').trim().split('\n').pop();
  writeFileSync(path.join(settings, 'config.toml'), '[database]\nhost = "127.0.0.1"\nport = 1\nuser = "none"\npassword = ""\nname = "none"\n' +
    `[update]\nbase_url = "${base}"\npublic_key = "${publicKey}"\n`);
  t.after(() => {
    host.close();
    rmSync(path.join(settings, 'config.toml'), { force: true });
    rmSync(dir, { recursive: true, force: true });
  });
  return { dir, base };
}

const calls = (p, name) => p.lines.filter((l) => l.call === name);
const posted = (id) => (l) => l.call === 'PostWebMessageAsJson' && l.json.id === id;
// Waits until `ready()` holds, looking again every 50 ms (a state another process makes, without telling).
const until = async (ready) => { while (!ready()) await new Promise((r) => setTimeout(r, 50)); };
const userFolder = () => path.join(prefix, 'drive_c/users', userInfo().username);
const message = (text, source = `${origin}/index.html`) => ({ do: 'message', source, text: JSON.stringify(text) });

describe('on a 1920 x 1080 screen at 96 dpi', () => {
  before(() => startScreen(1920, 1080));

  test('start-up, files, sizes, hit codes, controls, messages, pop-ups and downloads', { timeout: 90_000 }, async (t) => {
    const p = start();
    t.after(() => p.kill());

    const shown = await p.next({ event: 'navigationCompleted' });
    // The order of the start-up: environment in the user's data folder, view, bridge script, navigation.
    const [env] = calls(p, 'CreateCoreWebView2EnvironmentWithOptions');
    assert.match(env.userDataFolder, /\\Tarnovel\\WebView2$/);
    assert.equal(env.browserFolder, null);
    const order = ['CreateCoreWebView2Controller', 'AddWebResourceRequestedFilter', 'add_WebMessageReceived',
      'AddScriptToExecuteOnDocumentCreated', 'Navigate'].map((name) => p.lines.findIndex((l) => l.call === name));
    assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), `start-up order: ${order}`);
    const [script] = calls(p, 'AddScriptToExecuteOnDocumentCreated');
    for (const method of ['GetCustomers', 'AddTransaction', 'StartUpdate']) assert.ok(script.script.includes(method), method);
    const [navigate] = calls(p, 'Navigate');
    assert.equal(navigate.uri, `${origin}/index.html`);
    assert.equal(navigate.windowVisible, false, 'hidden until the page has loaded');
    assert.equal(calls(p, 'CreateCoreWebView2Controller')[0].parentVisible, false);
    assert.deepEqual({ visible: shown.visible, maximised: shown.maximised }, { visible: true, maximised: true });
    assert.deepEqual(calls(p, 'put_DefaultBackgroundColor')[0].argb, [255, 255, 255, 255]);
    assert.deepEqual(Object.fromEntries(calls(p, 'Settings').map((s) => [s.name, s.value])),
      { AreDevToolsEnabled: false, AreDefaultContextMenusEnabled: true, IsStatusBarEnabled: false });

    // The embedded files: 200 with their type and exact bytes, 404, and nothing for another origin.
    const files = [
      ['logo.png', 'image/png', readFileSync(path.join(root, 'frontend/logo.png'))],
      ['vazir.ttf', 'font/ttf', readFileSync(path.join(root, 'node_modules/vazirmatn/fonts/ttf/Vazirmatn-Regular.ttf'))],
      ['script.js?v=2#top', 'text/javascript; charset=utf-8', readFileSync(path.join(root, 'frontend/script.js'))],
    ];
    for (const [name, type, bytes] of files) {
      const r = await p.ask({ do: 'request', uri: `${origin}/${name}` }, { event: 'response' });
      assert.equal(r.status, 200, name);
      assert.equal(r.headers, `Content-Type: ${type}`, name);
      assert.ok(Buffer.from(r.hex, 'hex').equals(bytes), `${name}: ${r.size} bytes against ${bytes.length}`);
      assert.equal(r.streamReferences, 1, `${name}: the window let go of the body's stream`);
    }
    const missing = await p.ask({ do: 'request', uri: `${origin}/no-such-file.js` }, { event: 'response' });
    assert.equal(missing.status, 404);
    const foreign = await p.ask({ do: 'request', uri: 'https://example.com/logo.png' }, { event: 'response' });
    assert.equal(foreign.status, undefined, 'another origin is not answered');

    // Navigation stays on the page's origin and its blob addresses.
    for (const [uri, cancelled] of [[`${origin}/index.html`, false], [`blob:${origin}/0a1b`, false],
      ['https://example.com/', true], ['file:///C:/windows/win.ini', true]]) {
      const n = await p.ask({ do: 'navigate', uri }, { event: 'navigationStarting', uri });
      assert.equal(n.cancelled, cancelled, uri);
    }

    // Restored: 1150 x 750 centred in the work area, the view inside the 6-pixel band.
    await p.ask(message({ win: 'toggleMaximise' }), { call: 'put_Bounds' });
    const restored = await p.ask({ do: 'window' }, { event: 'window' });
    assert.equal(restored.maximised, false);
    const [l, tp, r, b] = restored.rect;
    const [wl, wt, wr, wb] = restored.workArea;
    assert.deepEqual([r - l, b - tp], [1150, 750]);
    assert.deepEqual([l - wl, tp - wt], [Math.floor((wr - wl - 1150) / 2), Math.floor((wb - wt - 750) / 2)]);
    assert.deepEqual(restored.minTrack, [1000, 680]);
    assert.deepEqual(calls(p, 'put_Bounds').at(-1).bounds, [6, 6, 1150 - 6, 750 - 6]);

    // The band and its corners answer the resize codes; inside it, the page.
    const hits = [[0, 0, HT.TOPLEFT], [5, 5, HT.TOPLEFT], [-1, 0, HT.TOPRIGHT], [0, -1, HT.BOTTOMLEFT],
      [-1, -1, HT.BOTTOMRIGHT], [400, 0, HT.TOP], [400, 5, HT.TOP], [400, 6, HT.CLIENT], [400, -1, HT.BOTTOM],
      [0, 300, HT.LEFT], [5, 300, HT.LEFT], [6, 300, HT.CLIENT], [-1, 300, HT.RIGHT], [-7, 300, HT.CLIENT],
      [400, 300, HT.CLIENT]];
    for (const [x, y, code] of hits) {
      const h = await p.ask({ do: 'hitTest', x, y }, { event: 'hitTest', x, y });
      assert.equal(h.code, code, `(${x}, ${y})`);
    }

    // The page's drag message, with the button held, hands the mouse to the system's move loop; a click
    // (the button up again) moves nothing.
    const before = (await p.ask({ do: 'window' }, { event: 'window' })).rect;
    const dragged = await p.ask({ do: 'drag', x: 200, y: 20, dx: 120, dy: 80, source: `${origin}/index.html` }, { event: 'dragged' });
    assert.equal(dragged.moveLoop, true, 'the move loop took the mouse');
    const [mx, my] = dragged.cursorMoved;
    assert.ok(mx > 0 && my > 0, `the mouse moved: ${dragged.cursorMoved}`);
    assert.deepEqual(dragged.rect, [before[0] + mx, before[1] + my, before[2] + mx, before[3] + my]);
    p.send(message({ win: 'drag' }));
    const still = await p.ask({ do: 'window' }, { event: 'window' });
    assert.deepEqual(still.rect, dragged.rect, 'a click is no drag');

    // Minimise hides the view; toggling maximises again, where the band is page too.
    await p.ask(message({ win: 'minimise' }), { call: 'put_IsVisible', visible: false });
    assert.equal((await p.ask({ do: 'window' }, { event: 'window' })).minimised, true);
    await p.ask({ do: 'restore' }, { call: 'put_IsVisible', visible: true });
    const back = (await p.ask({ do: 'window' }, { event: 'window' })).maximised;
    await p.ask(message({ win: 'toggleMaximise' }), { call: 'put_Bounds' });
    assert.equal((await p.ask({ do: 'window' }, { event: 'window' })).maximised, !back, 'the toggle flips');
    if (back) await p.ask(message({ win: 'toggleMaximise' }), { call: 'put_Bounds' });
    assert.equal((await p.ask({ do: 'hitTest', x: 0, y: 0 }, { event: 'hitTest', x: 0, y: 0 })).code, HT.CLIENT);

    // Bridge calls are answered by id; a badly made one at once; another origin's, or a non-text
    // message, never (the window answers a bad message on the spot, so id 8's answer comes after 7's would).
    const unknown = await p.ask(message({ id: 3, call: 'NoSuchMethod', args: '[]' }), posted(3));
    assert.equal(unknown.json.ok, false);
    const from = p.lines.length;
    p.send(message({ id: 7, call: 5 }, 'https://example.com/'));
    p.send({ ...message({ id: 7, call: 5 }), string: false });
    const own = await p.ask(message({ id: 8, call: 5 }), posted(8));
    assert.equal(own.json.ok, false);
    assert.equal(p.lines.slice(from).filter(posted(7)).length, 0, 'a message from another origin is ignored');
    const version = await p.ask(message({ id: 9, call: 'CheckForUpdate', args: '["1.0"]' }), posted(9));
    assert.equal(version.json.ok, true);

    // A blank pop-up gets the engine's window; any other address none.
    for (const [uri, handled] of [['', false], ['about:blank', false], ['https://example.com/', true], [`${origin}/x`, true]]) {
      const w = await p.ask({ do: 'newWindow', uri }, { event: 'newWindow', uri });
      assert.equal(w.handled, handled, `pop-up ${uri}`);
    }

    // A download waits for the save dialog: cancelled, nothing is saved; a name chosen, it is the path.
    const proposed = 'C:\\users\\Public\\Downloads\\report.csv';
    p.send({ do: 'download', path: proposed });
    await p.ask({ do: 'dialog', button: 'cancel' }, { event: 'dialog' });
    const cancelled = await p.next({ event: 'download' });
    assert.deepEqual([cancelled.cancelled, cancelled.handled], [true, true]);
    p.send({ do: 'download', path: 'C:\\users\\Public\\Documents\\report.csv' });  // the dialog opens in that folder
    const chosen = 'C:\\users\\Public\\chosen.csv';
    const dialog = await p.ask({ do: 'dialog', button: 'ok', path: chosen }, { event: 'dialog' });
    assert.equal(dialog.typed, true, 'the save dialog has a file name box');
    const saved = await p.next({ event: 'download' }, cancelled.at + 1);
    assert.equal(saved.cancelled, false);
    assert.equal(saved.path.toLowerCase(), chosen.toLowerCase());

    // The page's renderer ends: the page is loaded again, once; the second time is a crash.
    await p.ask({ do: 'processFailed', kind: 1 }, { call: 'Reload' });  // RENDER_PROCESS_EXITED
    p.send({ do: 'processFailed', kind: 1 });
    const box = await p.ask({ do: 'dialog' }, { event: 'dialog' });
    assert.equal(box.title, 'Tarnovel');
    assert.equal(box.text, 'The WebView2 process crashed and the application needs to be restarted.');
    assert.equal(await p.exited, 1);
    await p.next({ event: 'released' });
  });

  test('quitting, closing by the page, the end of the session and a call answered after the window has gone', { timeout: 60_000 }, async (t) => {
    const cases = [
      ['quit by the title bar', (p) => p.send(message({ win: 'quit' }))],
      ['window.close() in the page', (p) => p.send({ do: 'closeRequested' })],
      ['the session ends', async (p) => {
        // The engine ends with the session, before the window is told: no crash message.
        assert.equal((await p.ask({ do: 'endSession', engineEndsFirst: true }, { event: 'queryEndSession' })).agreed, true);
      }],
      ['an answer after close', (p) => p.send({ ...message({ id: 4, call: 'CheckForUpdate', args: '["1.0"]' }), thenClose: true })],
      ['the session ends after the engine\'s end has been handled', async (p) => {
        // The window hears of the engine's end first, and of the session's only then: still no crash message.
        const told = { do: 'endSession', engineEndsFirst: true, toldLater: true };
        assert.equal((await p.ask(told, { event: 'queryEndSession' })).agreed, true);
      }],
    ];
    for (const [name, end] of cases) {
      t.diagnostic(name);
      const p = start();
      t.after(() => p.kill());
      await p.next({ event: 'navigationCompleted' });
      await end(p);
      assert.equal(await p.exited, 0, `${name}: ${p.stderr()}`);
      await p.next({ event: 'released' });  // every reference let go; nothing comes after it
      const closed = p.lines.findIndex((l) => l.call === 'Close');
      assert.ok(closed >= 0, `${name}: the view is closed`);
      assert.equal(p.lines.slice(closed).filter((l) => l.call === 'PostWebMessageAsJson').length, 0,
        `${name}: nothing is posted to a closed view`);
      assert.equal(p.lines.some((l) => l.event === 'dialog'), false, name);
    }
  });

  test('creation failures are retried, except ERROR_INVALID_STATE, and a failed start is told, never silent', { timeout: 300_000 }, async (t) => {
    const persian = /\u202B.*Tarnovel/;
    const cases = [
      // failures, environments asked for, outcome, words of the message box
      ['environment=0x80004005,environment=0x80004005', 3, 'shown'],
      ['controller=0x80004004', 2, 'shown'],
      // Refused by the call itself rather than its completion, at the start and on a retry.
      ['environmentCall=0x80004005', 2, 'shown'],
      ['environment=0x80004005,environmentCall=0x80004005', 3, 'shown'],
      ['controllerCall=0x80004005', 2, 'shown'],
      ['environment=0x8007139F', 1, 'told', /0x8007139F/],
      ['controller=0x8007139F', 1, 'told', /0x8007139F/],
      ['environmentCall=0x8007139F', 1, 'told', /0x8007139F/],
      ['environment=0x80004005,environment=0x80004005,controller=0x80004005,environment=0x80070005,environment=0x80004005',
        5, 'told', /0x80004005/],
      // The runtime gone between the check and the creation (ERROR_FILE_NOT_FOUND): not retried.
      ['environmentCall=0x80070002', 1, 'missing', /is not installed/],
      ['environment=0x80070002', 1, 'missing', /is not installed/],
      // A view made but unusable: not retried either.
      ['webview=0x80004005', 1, 'told', /cannot create the web view \(0x80004005\)/],
      ['settings=0x80004005', 1, 'told', /cannot read the web view's settings/],
      ['files=0x80004005', 1, 'told', /cannot serve the page's files \(0x80004005\)/],
      ['popups=0x80004005', 1, 'told', /cannot watch the page's pop-ups \(0x80004005\)/],
      ['downloads=0x80004005', 1, 'told', /cannot watch the page's downloads \(0x80004005\)/],
      ['script=0x80004005', 1, 'told', /cannot add the bridge script \(0x80004005\)/],
      ['navigate=0x80004005', 1, 'told', /cannot load the page \(0x80004005\)/],
    ];
    for (const [failures, environments, outcome, words] of cases) {
      const p = start({ TARNOVEL_STANDIN_FAILURES: failures });
      t.after(() => p.kill());
      if (outcome === 'shown') {
        await p.next({ event: 'navigationCompleted' });
        p.send(message({ win: 'quit' }));
        assert.equal(await p.exited, 0, failures);
      } else {
        const box = await p.ask({ do: 'dialog' }, { event: 'dialog' });
        assert.equal(box.title, 'Tarnovel');
        assert.match(box.text, persian, failures);
        assert.match(box.text, outcome === 'missing' ? /is not installed/ : /Tarnovel could not open its window/, failures);
        assert.match(box.text, words, failures);
        assert.equal(await p.exited, 1, failures);
        assert.match(p.stderr(), words, `${failures}: the dated line`);
      }
      // Each environment made, whether a retry replaced it or the run ended, is let go of.
      const lastEnvironment = p.lines.findLastIndex((l) => l.event === 'browserProcess');
      if (lastEnvironment >= 0) await p.next({ event: 'released' }, lastEnvironment);
      assert.equal(calls(p, 'CreateCoreWebView2EnvironmentWithOptions').length, environments, failures);
    }
  });

  test('a missing or old runtime is told in Persian and English, and the program ends with status 1', { timeout: 60_000 }, async (t) => {
    for (const [runtime, words] of [['none', /is not installed/], ['93.0.961.52', /too old/]]) {
      const p = start({ TARNOVEL_STANDIN_RUNTIME: runtime });
      t.after(() => p.kill());
      const box = await p.ask({ do: 'dialog' }, { event: 'dialog' });
      assert.match(box.text, /\u202B/);
      assert.match(box.text, words);
      assert.equal(await p.exited, 1);
      assert.equal(calls(p, 'CreateCoreWebView2EnvironmentWithOptions').length, 0);
    }
  });

  test('the browser process ending mid-session is told once, and the program ends with status 1', { timeout: 60_000 }, async (t) => {
    const p = start();
    t.after(() => p.kill());
    await p.next({ event: 'navigationCompleted' });
    // Twice in a row, as the engine may tell it: one message box, which a second would keep the program from ending past.
    p.send({ do: 'processFailed', kind: 0, times: 2 });  // BROWSER_PROCESS_EXITED
    const box = await p.ask({ do: 'dialog' }, { event: 'dialog' });
    assert.equal(box.title, 'Tarnovel');
    assert.equal(box.text, 'The WebView2 process crashed and the application needs to be restarted.');
    assert.equal(await p.exited, 1);
    assert.match(p.stderr(), /The WebView2 process crashed/, 'the dated line');
    assert.equal(calls(p, 'Reload').length, 0, 'the browser process is not reloaded');
    await p.next({ event: 'released' });
  });

  test('an answer the view will not take still settles the page\'s call', { timeout: 60_000 }, async (t) => {
    const p = start({ TARNOVEL_STANDIN_FAILURES: 'post=0x80070057' });
    t.after(() => p.kill());
    await p.next({ event: 'navigationCompleted' });
    const settled = await p.ask(message({ id: 6, call: 'CheckForUpdate', args: '["1.0"]' }), (l) => posted(6)(l) && !l.refused);
    const [refused] = p.lines.filter(posted(6));
    assert.deepEqual([refused.refused, refused.json.ok], [true, true], 'the answer itself was refused');
    assert.equal(settled.json.ok, false);
    assert.match(settled.json.error, /could not be handed to the page \(0x80070057\)/);
    p.send(message({ win: 'quit' }));
    assert.equal(await p.exited, 0);
  });

  test('a download where the system has no save dialog is cancelled, never saved unasked', { timeout: 60_000 }, async (t) => {
    const p = start({ WINEDLLOVERRIDES: `${env.WINEDLLOVERRIDES};comdlg32=d` });  // no common dialogs
    t.after(() => p.kill());
    await p.next({ event: 'navigationCompleted' });
    // A dialog shown would hold the download until answered: it ends at once, cancelled.
    const download = await p.ask({ do: 'download', path: 'C:\\users\\Public\\Documents\\report.csv' }, { event: 'download' });
    assert.deepEqual([download.cancelled, download.handled], [true, true]);
    p.send(message({ win: 'quit' }));
    assert.equal(await p.exited, 0);
    await p.next({ event: 'released' });
  });

  test('a change of display scale takes the size and place the system suggests', { timeout: 60_000 }, async (t) => {
    const p = start();
    t.after(() => p.kill());
    await p.next({ event: 'navigationCompleted' });
    await p.ask(message({ win: 'toggleMaximise' }), { call: 'put_Bounds' });
    // 1150 x 750 at 125 %, inside the work area: the window takes it, and the view follows inside the band.
    const suggested = [200, 100, 200 + 1438, 100 + 938];
    await p.ask({ do: 'dpiChanged', dpi: 120, rect: suggested }, { call: 'put_Bounds' });
    const w = await p.ask({ do: 'window' }, { event: 'window' });
    assert.deepEqual(w.rect, suggested);
    const [wl, wt, wr, wb] = w.workArea;
    assert.ok(w.rect[0] >= wl && w.rect[1] >= wt && w.rect[2] <= wr && w.rect[3] <= wb, `${w.rect} inside ${w.workArea}`);
    const band = Math.round((6 * w.dpi) / 96);
    assert.deepEqual(calls(p, 'put_Bounds').at(-1).bounds, [band, band, 1438 - band, 938 - band]);
    p.send(message({ win: 'quit' }));
    assert.equal(await p.exited, 0);
  });

  test('a data folder that cannot be made is told, and the program ends with status 1', { timeout: 60_000 }, async (t) => {
    // The user's local application data folder, as the registry names it, under a file, a file itself, or
    // a folder in which a file has the program's folder's name.
    const folders = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders';
    const query = execFileSync('wine', ['reg', 'query', folders, '/v', 'Local AppData'], { env, encoding: 'utf8' });
    const original = query.match(/REG_EXPAND_SZ\s+(.+?)\s*$/m)[1];
    const setLocal = (value) => execFileSync('wine', ['reg', 'add', folders, '/v', 'Local AppData', '/t', 'REG_EXPAND_SZ',
      '/d', value, '/f'], { env, stdio: 'ignore' });
    const file = path.join(prefix, 'drive_c/users/Public/not-a-folder');
    writeFileSync(file, 'a file');
    const holder = path.join(prefix, 'drive_c/users/Public/file-named-tarnovel');
    mkdirSync(holder);
    writeFileSync(path.join(holder, 'Tarnovel'), 'a file');
    t.after(() => {
      setLocal(original);
      rmSync(file, { force: true });
      rmSync(holder, { recursive: true, force: true });
    });
    for (const [local, words] of [
      ['C:\\users\\Public\\not-a-folder\\Local', /cannot find the local application data folder \(0x[0-9A-F]{8}\)/],
      ['C:\\users\\Public\\not-a-folder', /cannot create C:\\users\\Public\\not-a-folder\\Tarnovel \(error \d+\)/],
      ['C:\\users\\Public\\file-named-tarnovel', /cannot create C:\\users\\Public\\file-named-tarnovel\\Tarnovel: a file has its name/],
    ]) {
      setLocal(local);
      const p = start();
      t.after(() => p.kill());
      const box = await p.ask({ do: 'dialog' }, { event: 'dialog' });
      assert.match(box.text, /Tarnovel could not open its window/, local);
      assert.match(box.text, words, local);
      assert.equal(await p.exited, 1, local);
      assert.match(p.stderr(), words, `${local}: the dated line`);
      assert.equal(calls(p, 'CreateCoreWebView2EnvironmentWithOptions').length, 0, local);
    }
  });

  test('an installed update closes the view, waits for the browser process, then restarts through the swap', { timeout: 60_000 }, async (t) => {
    // The program in a folder of its own, with settings naming a local update host that offers a signed 1.8:
    // a small program that ends at once (tests/windows/update.test.mjs starts a real one).
    const files = {};
    const { dir, base } = await updateHost(t, (req, res) => {
      const body = files[req.url.slice(1)];
      res.writeHead(body ? 200 : 404).end(body ?? 'not found');
    });
    const program = path.join(dir, 'TarnovelStandIn.exe');
    copyFileSync(exe, program);
    const release = readFileSync(path.join(build, 'tests/windows/hold_file.exe'));
    writeFileSync(path.join(dir, 'release.exe'), release);
    execFileSync('minisign', ['-S', '-s', path.join(dir, 'key.sec'), '-m', path.join(dir, 'release.exe'),
      '-t', 'version=1.8'], { stdio: 'ignore' });
    Object.assign(files, { 'release.exe': release, 'release.exe.minisig': readFileSync(path.join(dir, 'release.exe.minisig')) });

    const p = start({}, program);
    t.after(() => p.kill());
    await p.next({ event: 'navigationCompleted' });
    // The engine's browser process outlives the engine's objects until told to end.
    p.send({ do: 'holdBrowser' });
    p.send(message({ id: 5, call: 'StartUpdate', args: JSON.stringify([`${base}/release.exe`]) }));
    const script = path.join(dir, 'update.bat');
    await p.next({ event: 'released' });  // the view closed and every reference let go of ...
    // ... and the program waits for the browser process: no swap yet, however long the engine takes.
    assert.equal(existsSync(script), false, 'no update.bat while the browser process runs');
    assert.equal(p.running(), true);
    await p.ask({ do: 'endBrowser' }, { event: 'browserEnded' });
    assert.equal(await p.exited, 0, p.stderr());
    assert.equal(p.lines.filter(posted(5)).length, 0, 'an installed update is not answered');
    assert.equal(p.lines.some((l) => l.event === 'dialog'), false);

    // update.bat swaps the download in and starts it; then it removes itself.
    await until(() => !existsSync(script) && existsSync(program) && readFileSync(program).equals(release));
    assert.equal(existsSync(`${program}.new`), false);
  });
  test('bridge calls are answered as each finishes, not in the order they came', { timeout: 60_000 }, async (t) => {
    // An update host that holds its first answer until the test lets it go: the update's download waits
    // on it (a download has no time limit) while a later call is answered.
    let release, asked;
    const held = new Promise((resolve) => { release = resolve; });
    const seen = new Promise((resolve) => { asked = resolve; });
    t.after(() => release());  // before the host closes
    const { base } = await updateHost(t, async (req, res) => {
      asked();
      await held;
      res.writeHead(404).end('not found');
    });

    const p = start();
    t.after(() => p.kill());
    await p.next({ event: 'navigationCompleted' });
    p.send(message({ id: 1, call: 'StartUpdate', args: JSON.stringify([`${base}/release.exe`]) }));
    await seen;  // the first call waits on the host
    const second = await p.ask(message({ id: 2, call: 'SetEmployee', args: '["kelmit"]' }), posted(2));
    assert.equal(second.json.ok, true);
    assert.equal(p.lines.filter(posted(1)).length, 0, 'the first call is still waiting');
    release();
    const first = await p.next(posted(1));
    assert.ok(first.at > second.at);
    assert.equal(first.json.ok, true);
    assert.match(JSON.stringify(first.json), /"success":false/, 'a download the host refuses is no update');
    p.send(message({ win: 'quit' }));
    assert.equal(await p.exited, 0, p.stderr());
  });
});

// The restored and least sizes are held to the work area of a small screen, at 100 % and at 150 %.
for (const dpi of [96, 144]) {
  describe(`on a 1366 x 768 screen at ${dpi} dpi`, () => {
    before(() => startScreen(1366, 768, dpi));

    test('the restored window and its least size fit the work area', { timeout: 120_000 }, async (t) => {
      const p = start();
      t.after(() => p.kill());
      await p.next({ event: 'navigationCompleted' });
      await p.ask(message({ win: 'toggleMaximise' }), { call: 'put_Bounds' });
      const w = await p.ask({ do: 'window' }, { event: 'window' });
      assert.equal(w.dpi, dpi);
      const [l, tp, r, b] = w.rect;
      const [wl, wt, wr, wb] = w.workArea;
      const scale = (n) => Math.round((n * dpi) / 96);
      const width = Math.min(scale(1150), wr - wl), height = Math.min(scale(750), wb - wt);
      assert.deepEqual([r - l, b - tp], [width, height]);
      assert.ok(l >= wl && tp >= wt && r <= wr && b <= wb, `${w.rect} inside ${w.workArea}`);
      assert.deepEqual(w.minTrack, [Math.min(scale(1000), wr - wl), Math.min(scale(680), wb - wt)]);
      p.send(message({ win: 'quit' }));
      assert.equal(await p.exited, 0);
    });
  });
}
