// How tarnovel ends outside the happy path, and what only a run without automation shows: the print
// dialog (the web engine ignores print() while automation drives it), a crash of the web process, a run
// without a display, bad arguments, and WebDriver sessions refused without the test-only switch.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { geometry, property, screen, sleep, startRig, waitFor, windowsNamed, x } from './harness.mjs';

const datedLine = (text) => new RegExp(`^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ${text}$`, 'm');

describe('tarnovel outside the happy path', () => {
  let rig;
  before(async () => { rig = await startRig(); });
  after(async () => { await rig?.stop(); });

  test('bad starts end at once with a clear line and a non-zero status', async () => {
    const cases = [
      ['no display to open', [], { DISPLAY: undefined, WAYLAND_DISPLAY: undefined }, 1,
        datedLine('cannot open the display \\(is DISPLAY set\\?\\)')],
      ['an unknown argument', ['--bogus'], {}, 2, /^tarnovel: unknown argument --bogus$/m],
    ];
    for (const [what, args, env, status, line] of cases) {
      const run = rig.spawn(args, env);
      assert.equal(await run.exited, status, what);
      assert.match(run.stderr(), line, what);
    }
  });

  describe('a run without automation', () => {
    let spots, run;
    const visibleCentre = (session, css) => session.execute(`const e = document.querySelector(${JSON.stringify(css)});
      const r = e && e.getBoundingClientRect();
      return r && r.width > 0 && getComputedStyle(e).visibility !== 'hidden' ? { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) } : false;`);

    // Elements slide into place: take a spot once it holds still.
    const steadyCentre = async (session, css) => {
      const first = await visibleCentre(session, css);
      await sleep(300);
      const then = await visibleCentre(session, css);
      return first && JSON.stringify(first) === JSON.stringify(then) && then;
    };

    before(async () => {
      // Where the workspace card and the payments print button lie on this screen, measured through
      // WebDriver in the same build; the maximised window starts at 0, 0.
      const app = await rig.launch();
      try {
        // The window maximises a moment after it first shows; measure only once it has.
        const card = await waitFor('the maximised window and the workspace chooser', async () => {
          const rect = await app.session.windowRect();
          if (rect.x !== 0 || rect.y !== 0 || rect.width !== screen.width || rect.height !== screen.height)
            throw new Error(`the window is at ${JSON.stringify(rect)}`);
          return steadyCentre(app.session, '.employee-card[onclick*="vardo"]');
        });
        await app.session.click('.employee-card[onclick*="vardo"]');
        const print = await waitFor('the payments print button', () => steadyCentre(app.session, '[onclick="printPayments()"]'));
        spots = { card, print };
      } finally {
        await app.stop();
      }
      run = rig.spawn();
    });
    after(() => run?.stop());

    test('print() in a report window opens the GTK print dialog', async () => {
      const click = (at) => x(rig.display, 'xdotool', 'mousemove', String(at.x), String(at.y), 'click', '1');
      // The splash comes first; choose the workspace and press print until the dialog shows.
      const [dialog] = await waitFor('the print dialog', async () => {
        await click(spots.card);
        await sleep(500);
        await click(spots.print);
        return waitFor('', async () => {
          const ids = await windowsNamed(rig.display, 'Print');
          return ids.length ? ids : undefined;
        }, 2000).catch(() => undefined);
      }, 60000, 0);
      assert.equal((await geometry(rig.display, dialog)).viewable, true);
      await x(rig.display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', 'Escape');
      await waitFor('the print dialog to close', async () => (await windowsNamed(rig.display, 'Print')).length === 0, 10000);
    });

    test('a crash of the web process shows a message box, then the program ends with a dated line and status 1', async () => {
      const web = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(run.child.pid)], { encoding: 'utf8' })
        .split('\n').filter((l) => l.includes('WebKitWebProces')).map((l) => Number(l.trim().split(/\s+/)[0]));
      assert.equal(web.length, 1, 'one web process');
      process.kill(web[0], 'SIGKILL');

      const box = await waitFor('the message box', async () => {
        for (const id of await windowsNamed(rig.display, 'Tarnovel'))
          if ((await property(rig.display, id, '_NET_WM_WINDOW_TYPE')).includes('_NET_WM_WINDOW_TYPE_DIALOG')) return id;
        return undefined;
      }, 20000);
      assert.equal(run.child.exitCode, null, 'the program waits for the message to be read');
      await x(rig.display, 'xdotool', 'windowactivate', '--sync', box, 'key', 'Return');
      assert.equal(await run.exited, 1);
      assert.match(run.stderr(), datedLine('The WebKitGTK web process crashed and the application needs to be restarted\\.'));
    });
  });

  // Last: a refused session request leaves the driver waiting on it.
  test('without the --automation switch the program accepts no WebDriver session', async () => {
    await assert.rejects(rig.launch({ automation: false, ms: 15000 }), /abort|timeout/i);
  });
});
