// The real window tells its page when nobody can see it: minimised, or another window in front with
// the focus, the particle background and the pulses stop, and they go on once the window is back.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { startRig, waitFor, windowsNamed, x } from './harness.mjs';

describe('motion in the native window', () => {
  let rig, app, win;
  const state = () => app.session.execute(`return { moving: particleField !== null && motionClock.timer !== null,
    paused: document.documentElement.classList.contains('motion-paused'), visibility: document.visibilityState }`);
  const waitState = (what, want) => waitFor(what, async () => {
    const s = await state();
    return Object.entries(want).every(([k, v]) => s[k] === v) ? s : undefined;
  }, 10000);

  before(async () => {
    rig = await startRig();
    app = await rig.launch();
    [win] = await waitFor('the main window', async () => {
      const ids = await windowsNamed(rig.display, 'Tarnovel');
      return ids.length ? ids : undefined;
    });
    await waitFor('the workspace chooser', () => app.session.execute(
      "return document.getElementById('employeeScreen').style.display === 'flex'"));
    await app.session.click('.employee-card[onclick*="vardo"]');
    await waitState('the main screen with moving particles', { moving: true, paused: false });
  });

  after(async () => {
    await app?.stop();
    await rig?.stop();
  });

  test('minimised, the page is hidden and nothing moves; restored, it moves again', async () => {
    await x(rig.display, 'xdotool', 'windowminimize', '--sync', win);
    await waitState('the motion to stop', { moving: false, paused: true, visibility: 'hidden' });
    await x(rig.display, 'xdotool', 'windowactivate', '--sync', win);
    await waitState('the motion to go on', { moving: true, paused: false, visibility: 'visible' });
  });

  test('under another window that has the focus nothing moves; back in front, it moves again', async () => {
    const cover = spawn('xmessage', ['-geometry', '4000x3000+0+0', 'cover'], { stdio: 'ignore', env: rig.env });
    try {
      await waitState('the motion to stop', { moving: false, paused: true });
    } finally {
      cover.kill('SIGKILL');
    }
    await x(rig.display, 'xdotool', 'windowactivate', '--sync', win);
    await waitState('the motion to go on', { moving: true, paused: false });
  });
});
