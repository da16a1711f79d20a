// The real window tells its page when nobody can see it: minimised, or another window in front with
// the focus, the particle background and the pulses stop, and they go on once the window is back. Left
// untouched for the quiet time they rest, until the pointer moves over the window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { sleep, startRig, waitFor, windowsNamed, x } from './harness.mjs';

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

  // The click below reaches the page as a press with no movement before it, and once the rest has
  // changed the page the engine reports the pointer, standing still, at the same place.
  test('untouched for the quiet time (shortened by a test build\'s setting), the motion rests; a pointer movement starts it again', async () => {
    await app.stop();
    app = await rig.launch({ args: ['--quiet-ms=2000'] });
    await waitFor('the workspace chooser', () => app.session.execute(
      "return document.getElementById('employeeScreen').style.display === 'flex'"));
    await app.session.click('.employee-card[onclick*="vardo"]');
    await waitState('the main screen with moving particles', { moving: true, paused: false });
    const snapshot = () => app.session.execute(`return { frames: particleField.frames,
      dots: particleField.particles.map((p) => [p.x, p.y]), quiet: MOTION_QUIET_MS,
      resting: document.documentElement.classList.contains('motion-resting') }`);
    const rested = await waitFor('the motion to rest', async () => {
      const [s, shot] = [await state(), await snapshot()];
      return !s.moving && !s.paused && shot.resting ? shot : undefined;
    }, 15000);
    assert.equal(rested.quiet, 2000);
    // The dots stay where they stopped while nobody touches the window.
    await sleep(500);
    assert.deepEqual(await snapshot(), rested);
    const { x: wx, y: wy, width, height } = await app.session.windowRect();
    await x(rig.display, 'xdotool', 'mousemove', String(wx + Math.round(width / 2)), String(wy + Math.round(height / 2)));
    await x(rig.display, 'xdotool', 'mousemove_relative', '--', '20', '15');
    await waitState('the motion to go on after the pointer moved', { moving: true, paused: false });
    // The clock moves one band of dots on every other tick: a frame may be counted before any dot moves.
    const moved = await waitFor('the dots to move on', async () => {
      const s = await snapshot();
      return s.frames > rested.frames && JSON.stringify(s.dots) !== JSON.stringify(rested.dots) ? s : undefined;
    }, 10000);
    assert.equal(moved.resting, false);
  });
});
