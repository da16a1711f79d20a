// The real tarnovel window under Xvfb and openbox, driven through WebKitWebDriver on a fresh database:
// the window's geometry and frame, the bridge, the embedded files, pop-ups, the title bar's controls,
// the drag region and the resize band, and how the program ends.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { build, geometry, property, screen, startRig, waitFor, windowsNamed, x } from './harness.mjs';

const restored = { width: 1150, height: 750 };
const centred = { x: (screen.width - restored.width) / 2, y: (screen.height - restored.height) / 2 };

describe('the native window', () => {
  let rig, app, session, win;

  const mainGeometry = () => geometry(rig.display, win);
  const waitGeometry = (what, want) => waitFor(what, async () => {
    const g = await mainGeometry();
    return Object.entries(want).every(([k, v]) => g[k] === v) ? g : undefined;
  }, 10000).catch(async (e) => { throw new Error(`${e.message}; now ${JSON.stringify(await mainGeometry())}`); });
  // The screen position of an element's centre.
  const centreOf = async (css) => {
    const r = await session.execute(`const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
    const g = await mainGeometry();
    return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y) };
  };
  const pointer = (...steps) => x(rig.display, 'xdotool', ...steps);

  before(async () => {
    rig = await startRig();
    // A workspace with data: the main screen shows it, and GetStats has known totals.
    await rig.db.sql(`
      INSERT INTO customers (id, name, employee) VALUES (1, 'فروشگاه آرمان', 'vardo'), (2, 'شرکت نوین', 'vardo'), (3, 'Other', 'kelmit');
      INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign) VALUES
        (1, '1403/01/15', 1000000, 2, 20000, 1), (2, '1403/02/01', 500000, 3, 15000, 1),
        (1, '1403/02/10', 200000, 2, 4000, -1), (3, '1403/02/11', 999, 1, 9.99, 1);
      INSERT INTO payments (date, amount, description, type, employee) VALUES
        ('1403/02/20', 10000, 'پرداخت اول', 'main', 'vardo'), ('1403/02/21', 2000, 'ایاب و ذهاب', 'misc', 'vardo'),
        ('1403/02/22', 777, '', 'main', 'kelmit');`);
    app = await rig.launch();
    session = app.session;
    [win] = await waitFor('the main window', async () => {
      const ids = await windowsNamed(rig.display, 'Tarnovel');
      return ids.length && (await geometry(rig.display, ids[0])).viewable ? ids : undefined;
    });
  });

  after(async () => {
    await app?.stop();
    await rig?.stop();
  });

  test('is titled "Tarnovel", undecorated, with the logo as icon, and first shown maximised', async () => {
    assert.deepEqual(await mainGeometry(), { x: 0, y: 0, ...screen, viewable: true });
    const state = await property(rig.display, win, '_NET_WM_STATE');
    assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
    assert.match(state, /_NET_WM_STATE_MAXIMIZED_HORZ/);
    // No decorations asked for, and the window manager draws no frame around it.
    assert.match(await property(rig.display, win, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/);
    assert.match(await property(rig.display, win, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0$/);
    assert.match(await property(rig.display, win, '_NET_WM_ICON'), /^_NET_WM_ICON\(CARDINAL\) = /);
    assert.equal(await session.execute('return document.title'), 'Tarnovel');
    assert.deepEqual(await session.windowRect(), { x: 0, y: 0, ...screen });
  });

  test('the bridge object exists before the page\'s own scripts run', async () => {
    // The page's script copies window.bridge.App into its variable API once, as it loads.
    assert.equal(await session.execute('return API !== null && API === window.bridge.App'), true);
    const shape = await session.execute(`return {
      app: Object.keys(window.bridge.App).filter((k) => typeof window.bridge.App[k] === 'function').sort(),
      win: Object.keys(window.bridge.win).filter((k) => typeof window.bridge.win[k] === 'function').sort() }`);
    assert.deepEqual(shape.app, ['AddCustomer', 'AddPayment', 'AddTransaction', 'CheckForUpdate', 'DeletePayment',
      'DeleteTransaction', 'ExportList', 'GetChangeMark', 'GetCustomers', 'GetDatabaseSettings', 'GetDepositsByCustomer',
      'GetHistory', 'GetPayments', 'GetStats', 'GetTransaction', 'GetTransactions', 'SaveDatabaseSettings', 'SetEmployee',
      'StartUpdate', 'TestDatabaseSettings', 'UndoChange', 'UpdatePayment', 'UpdateTransaction']);
    assert.deepEqual(shape.win, ['minimise', 'quit', 'toggleMaximise']);
  });

  test('the window shows the embedded page only: other addresses are not opened in it', async () => {
    const start = await session.execute('return performance.timeOrigin');
    for (const address of ['data:text/html,<p>elsewhere</p>', 'http://127.0.0.1:9/', 'about:blank']) {
      await session.execute(`location.href = ${JSON.stringify(address)}`);
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(await session.execute('return [location.origin, performance.timeOrigin]'), ['app://localhost', start], address);
    }
  });

  test('GetStats resolves with the service\'s answer for the workspace', async () => {
    assert.deepEqual(await session.evaluate("window.bridge.App.SetEmployee('vardo')"), { ok: true, value: { employee: 'vardo' } });
    assert.deepEqual(await session.evaluate('window.bridge.App.GetStats()'), {
      ok: true,
      value: { totalDeposits: 1300000, totalCommission: 31000, totalPaid: 10000, totalMisc: 2000, remaining: 23000 },
    });
    // Many calls in flight at once each get their own answer.
    const many = await session.evaluate(`Promise.all([1, 2, 99].map((id) => window.bridge.App.GetTransactions(id)))
      .then((lists) => lists.map((l) => l.map((t) => t.deposit)))`);
    assert.deepEqual(many, { ok: true, value: [[200000, 1000000], [500000], []] });
  });

  test('a call the service side refuses rejects the promise with the error text', async () => {
    const post = (text) => `window.webkit.messageHandlers.tarnovel.postMessage(${JSON.stringify(text)})`;
    const cases = [
      ['an argument of the wrong type', "window.bridge.App.GetTransactions('5')", /^GetTransactions: argument 1: /, true],
      ['a wrong number of arguments', 'window.bridge.App.GetStats(1)', /^GetStats: expects 0 arguments, got 1$/, true],
      ['a method that is not published', post(JSON.stringify({ call: 'DropTables', args: '[]' })), /^unknown method DropTables$/],
      ['a message that is not JSON', post('{'), /expects a JSON object/],
      ['an unknown window action', post(JSON.stringify({ win: 'explode' })), /^unknown window action "explode"$/],
    ];
    for (const [what, expression, message, isError] of cases) {
      const r = await session.evaluate(expression);
      assert.equal(r.ok, false, what);
      assert.match(r.error, message, what);
      if (isError) assert.equal(r.isError, true, `${what}: rejects with an Error`);
    }
  });

  test('the embedded files are served at the page\'s origin with their content type', async () => {
    const r = await session.evaluate(`fetch(location.origin + '/vazir.ttf').then(async (res) => ({
      origin: location.origin, status: res.status, type: res.headers.get('content-type'),
      sha256: Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', await res.arrayBuffer())))
        .map((b) => b.toString(16).padStart(2, '0')).join('') }))`);
    const font = readFileSync(path.join(build, 'frontend/vazir.ttf'));
    assert.deepEqual(r, { ok: true, value: {
      origin: 'app://localhost', status: 200, type: 'font/ttf', sha256: createHash('sha256').update(font).digest('hex') } });
    const missing = await session.evaluate("fetch('/no-such-file.txt').then((res) => res.status)");
    assert.deepEqual(missing, { ok: true, value: 404 });
  });

  test('window.open with the printing features gives a second window whose document the page writes', async () => {
    // Opened after an awaited bridge call, as the printed reports do.
    const text = await session.evaluate(`window.bridge.App.GetStats().then(() => {
      const w = window.open('', '_blank', 'width=1000,height=800');
      w.document.write('<!DOCTYPE html><html dir="rtl"><title>Report</title><body><p id="line">گزارش</p></body></html>');
      w.document.close();
      window.testPopup = w;
      return w.document.getElementById('line').textContent;
    })`);
    assert.deepEqual(text, { ok: true, value: 'گزارش' });
    const [popup] = await waitFor('the pop-up window', async () => {
      const ids = await windowsNamed(rig.display, 'Report');
      return ids.length && (await geometry(rig.display, ids[0])).viewable ? ids : undefined;
    });
    const g = await geometry(rig.display, popup);
    assert.deepEqual([g.width, g.height], [1000, 800]);
    assert.equal((await session.windowHandles()).length, 2);

    await session.execute('window.testPopup.close()');
    await waitFor('the pop-up to close', async () => (await windowsNamed(rig.display, 'Report')).length === 0);
  });

  test('the maximise button restores 1150 x 750 centred, and the window never gets smaller than 1000 x 680', async () => {
    await waitFor('the title bar', () =>
      session.execute("return getComputedStyle(document.getElementById('titlebar')).display !== 'none'"));
    await session.click('#btnMax');
    await waitGeometry('the restored size', { ...centred, ...restored });
    assert.doesNotMatch(await property(rig.display, win, '_NET_WM_STATE'), /MAXIMIZED/);
    assert.deepEqual(await session.windowRect(), { ...centred, ...restored });

    assert.match(await property(rig.display, win, 'WM_NORMAL_HINTS'), /program specified minimum size: 1000 by 680/);
    await session.setWindowRect({ width: 800, height: 500 });
    await waitGeometry('the minimum size', { width: 1000, height: 680 });

    await session.click('#btnMax');
    await waitGeometry('maximised again', { x: 0, y: 0, ...screen });
    await session.click('#btnMax');
    await waitGeometry('restored again', { ...centred, ...restored });
  });

  test('a single press on the drag region moves the window; a double press or the buttons do not', async () => {
    const start = await waitGeometry('the restored window', { ...centred, ...restored });
    const drag = async (at, { double = false } = {}) => {
      await pointer('mousemove', String(at.x), String(at.y));
      if (double) await pointer('click', '1');
      await pointer('mousedown', '1', 'sleep', '0.4', 'mousemove_relative', '--', '50', '30', 'sleep', '0.2',
        'mousemove_relative', '--', '50', '30', 'sleep', '0.4', 'mouseup', '1', 'sleep', '0.4');
    };

    await drag(await centreOf('.titlebar-title'), { double: true });
    assert.deepEqual(await mainGeometry(), start, 'a double press does not drag');
    await drag(await centreOf('#btnMin'));
    assert.deepEqual(await mainGeometry(), start, 'a press on a window button does not drag');

    await drag(await centreOf('.titlebar-logo'));
    await waitGeometry('the moved window', { x: start.x + 100, y: start.y + 60, ...restored });
    assert.equal(await session.execute("return getComputedStyle(document.getElementById('titlebar')).display"), 'flex',
      'the window is still there, not minimised');
  });

  test('the 6-pixel band along the edges resizes the window, down to the minimum', async () => {
    const start = await mainGeometry();
    const band = async (x0, y0, dx, dy) => pointer('mousemove', String(x0), String(y0), 'mousedown', '1', 'sleep', '0.3',
      'mousemove_relative', '--', String(dx), String(dy), 'sleep', '0.4', 'mouseup', '1', 'sleep', '0.3');

    // The right edge, 3 pixels in.
    await band(start.x + start.width - 3, start.y + 300, 80, 0);
    await waitGeometry('a wider window', { x: start.x, y: start.y, width: start.width + 80, height: start.height });
    // The bottom-right corner, dragged far inwards: it stops at the minimum size.
    const wide = await mainGeometry();
    await band(wide.x + wide.width - 2, wide.y + wide.height - 2, -600, -400);
    await waitGeometry('the minimum size', { x: start.x, y: start.y, width: 1000, height: 680 });
  });

  test('the title bar\'s close button ends the program with status 0', async () => {
    await session.click('#btnClose').catch(() => {});
    assert.equal(await app.exitStatus(), 0);
  });
});
