// The particle background in real Chromium: its dots and their look, that they move one speed step per
// display frame and that the canvas always shows exactly where they are, that every endless motion
// stops while the page is hidden or its window inactive, and for users who ask for less motion, and
// that the dots and the pulses ease to a rest when nobody touches the window for the quiet time.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { stagedFrontend } from './harness.mjs';
import { launchBrowser, openApp, startHost } from './page-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The page without a bridge, on its main screen once a workspace is chosen.
async function mainScreen(contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, ...contextOptions });
  const page = await context.newPage();
  await page.goto(pathToFileURL(path.join(stagedFrontend, 'index.html')).href);
  await page.locator('.employee-card').first().click({ timeout: 15000 });
  await page.locator('#mainApp').waitFor({ state: 'visible' });
  return { page, close: () => context.close() };
}

const field = (page) => page.evaluate(() => ({
  now: performance.now(),
  frames: particleField.frames,
  moved: particleField.moved.slice(),
  moving: motionClock.timer !== null,
  paused: document.documentElement.classList.contains('motion-paused'),
  badge: getComputedStyle(document.getElementById('whatsnewBadge')).animationPlayState,
  // The badge's blink as the clock holds it: its time, and whether the engine runs it by itself.
  blink: document.getElementById('whatsnewBadge').getAnimations().map((a) => ({ time: a.currentTime, state: a.playState }))[0],
  // When the clock last set the pulses.
  pulsedAt: motionClock.pulsedAt,
  particles: particleField.particles.map((p) => ({ ...p })),
})); 

const framesPast = (page, n) => page.waitForFunction((n) => particleField.frames > n, n);

// Pixels where the canvas differs from the dots drawn afresh, all at once, where the page says they are
// (the first few, each as x, y and both pixels). Where the rectangle redrawn for one dot cuts through
// another, the rasteriser smooths that dot's edge along the cut a few levels differently (up to 8 of
// 255 in alpha seen, invisible under the canvas's 40 %); a trail left behind or a dot gone missing
// differs by a dot's whole alpha, 25 and more. The colour is compared only where the pixel is opaque
// enough for it to be exact: read back from a faint pixel, one level of alpha moves it by 255 / alpha.
const strayPixels = (page) => page.evaluate(() => {
  const c = document.getElementById('particleCanvas');
  const fresh = document.createElement('canvas');
  fresh.width = c.width;
  fresh.height = c.height;
  const ctx = fresh.getContext('2d');
  particleField.particles.forEach((p) => drawParticle(ctx, p));
  const a = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const b = ctx.getImageData(0, 0, c.width, c.height).data;
  const stray = [];
  for (let i = 0; i < a.length && stray.length < 5; i += 4)
    if (Math.abs(a[i + 3] - b[i + 3]) > 12 || (a[i + 3] >= 64 && Math.abs(a[i + 2] - b[i + 2]) > 8))
      stray.push(`${(i / 4) % c.width},${Math.floor(i / 4 / c.width)}: ${a.slice(i, i + 4)} against ${b.slice(i, i + 4)}`);
  return stray;
});

describe('the particle background', () => {
  test('35 dots of radius 1 to 3, speeds up to 0.2 px a frame, in the primary blue at .1 to .4, under a canvas at .4', async () => {
    const { page, close } = await mainScreen();
    try {
      const { particles } = await field(page);
      assert.equal(particles.length, 35);
      for (const p of particles) {
        assert.ok(p.r >= 1 && p.r < 3, `radius ${p.r}`);
        assert.ok(Math.abs(p.speedX) <= 0.2 && Math.abs(p.speedY) <= 0.2, `speed ${p.speedX}, ${p.speedY}`);
        assert.ok(p.opacity >= 0.1 && p.opacity < 0.4, `opacity ${p.opacity}`);
      }
      const look = await page.locator('#particleCanvas').evaluate((c) => {
        const s = getComputedStyle(c);
        return { position: s.position, opacity: s.opacity, zIndex: s.zIndex, pointerEvents: s.pointerEvents,
          width: c.width, height: c.height };
      });
      assert.deepEqual(look, { position: 'fixed', opacity: '0.4', zIndex: '0', pointerEvents: 'none', width: 1280, height: 860 });
      // The centre of a dot that no other dot touches has the dot's own colour and opacity.
      const centres = await page.evaluate(() => {
        const ps = particleField.particles;
        const alone = ps.filter((p) => p.r >= 1.5 && ps.every((q) => q === p || Math.hypot(q.x - p.x, q.y - p.y) > p.r + q.r + 2)
          && p.x > 2 && p.y > 2 && p.x < innerWidth - 2 && p.y < innerHeight - 2);
        const ctx = document.getElementById('particleCanvas').getContext('2d');
        return alone.map((p) => ({ opacity: p.opacity, pixel: [...ctx.getImageData(Math.floor(p.x), Math.floor(p.y), 1, 1).data] }));
      });
      assert.ok(centres.length > 0, 'no dot stands alone');
      for (const { opacity, pixel } of centres) {
        const [r, g, b, a] = pixel;
        assert.ok(Math.abs(a - opacity * 255) <= 3, `alpha ${a} for opacity ${opacity}`);
        assert.ok(Math.abs(r - 37) <= 12 && Math.abs(g - 99) <= 12 && Math.abs(b - 235) <= 12, `colour ${pixel}`);
      }
    } finally {
      await close();
    }
  });

  test('each dot moves by its speed once a frame, turning at the edges, and the canvas shows them where they are', async () => {
    const { page, close } = await mainScreen();
    try {
      const t0 = await page.evaluate(() => performance.now());
      const before = await field(page);
      await framesPast(page, before.frames + 40);
      const after = await field(page);
      const elapsed = (await page.evaluate(() => performance.now())) - t0;
      assert.ok(after.moving);
      // Frames are display frames at 60 Hz: never more than the time allows.
      assert.ok(after.frames - before.frames <= elapsed / (1000 / 60) + 1, `${after.frames - before.frames} frames in ${elapsed} ms`);
      // A dot is moved to the frame count when its group is drawn, one speed step for each frame.
      const width = 1280, height = 860;
      for (let i = 0; i < 35; i++) {
        const p = { ...before.particles[i] };
        for (let n = before.moved[i]; n < after.moved[i]; n++) {
          p.x += p.speedX;
          p.y += p.speedY;
          if (p.x < 0 || p.x > width) p.speedX = -p.speedX;
          if (p.y < 0 || p.y > height) p.speedY = -p.speedY;
        }
        assert.ok(after.moved[i] > before.moved[i] && after.moved[i] <= after.frames, `dot ${i} was not moved`);
        assert.deepEqual(after.particles[i], p, `dot ${i}`);
      }
      // Only pieces of the canvas are redrawn at a time: no trail is left and no dot goes missing.
      await framesPast(page, after.frames + 120);
      assert.deepEqual(await strayPixels(page), []);
      // A resize clears the canvas; the dots are drawn again at once, where they were.
      await page.setViewportSize({ width: 1100, height: 700 });
      await page.waitForFunction(() => document.getElementById('particleCanvas').width === 1100);
      assert.deepEqual(await strayPixels(page), []);
    } finally {
      await close();
    }
  });

  test('the blink of the what\'s-new badge keeps its look and time, moved on by the clock rather than the engine', async () => {
    const { page, close } = await mainScreen();
    try {
      const a = await field(page);
      await page.waitForTimeout(600);
      const b = await field(page);
      const keyframes = await page.evaluate(() => document.getElementById('whatsnewBadge').getAnimations()[0].effect.getKeyframes()
        .map((k) => [k.offset, k.opacity, k.easing]));
      assert.deepEqual(keyframes, [[0, '1', 'ease-in-out'], [0.5, '0.55', 'ease-in-out'], [1, '1', 'ease-in-out']]);
      assert.equal(b.blink.state, 'paused');
      // Between two settings of the clock the blink moves on by no more than the time between them.
      const moved = b.blink.time - a.blink.time, elapsed = b.pulsedAt - a.pulsedAt;
      assert.ok(moved > 0 && moved <= elapsed + 1, `the blink moved ${moved} ms in ${elapsed} ms`);
    } finally {
      await close();
    }
  });

  test('everything that moves for ever stops while the page is hidden or its window inactive, and goes on after', async () => {
    const { page, close } = await mainScreen();
    try {
      const cases = [
        ['hidden', () => page.evaluate(() => {
          Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
          document.dispatchEvent(new Event('visibilitychange'));
        }), () => page.evaluate(() => {
          delete document.visibilityState;
          document.dispatchEvent(new Event('visibilitychange'));
        })],
        ['inactive', () => page.evaluate(() => window.dispatchEvent(new Event('blur'))),
          () => page.evaluate(() => window.dispatchEvent(new Event('focus')))],
      ];
      for (const [what, stop, resume] of cases) {
        await framesPast(page, (await field(page)).frames + 2);
        await stop();
        const stopped = await field(page);
        assert.deepEqual([stopped.moving, stopped.paused, stopped.badge], [false, true, 'paused'], what);
        await page.waitForTimeout(400);
        const later = await field(page);
        assert.equal(later.frames, stopped.frames, what);
        assert.deepEqual(later.particles, stopped.particles, what);
        assert.equal(later.blink.time, stopped.blink.time, what);
        await resume();
        const again = await field(page);
        assert.deepEqual([again.moving, again.paused, again.badge], [true, false, 'running'], what);
        await framesPast(page, stopped.frames + 2);
        // The blink goes on from where it stopped, by the time shown since, not the time paused.
        const on = await field(page);
        assert.ok(on.blink.time > stopped.blink.time && on.blink.time - stopped.blink.time <= on.now - again.now + 50,
          `${what}: the blink moved ${on.blink.time - stopped.blink.time} ms in ${on.now - again.now} ms`);
      }
    } finally {
      await close();
    }
  });

  test('with reduced motion asked for, the dots are drawn once and stand still, and the badge does not blink', async () => {
    const { page, close } = await mainScreen({ reducedMotion: 'reduce' });
    try {
      const first = await field(page);
      assert.deepEqual([first.frames, first.moving, first.paused, first.badge], [1, false, true, 'paused']);
      assert.equal(first.particles.length, 35);
      assert.deepEqual(await strayPixels(page), []);
      await page.waitForTimeout(400);
      assert.deepEqual({ ...(await field(page)), now: first.now }, first);
    } finally {
      await close();
    }
  });
});

describe('the window at rest', () => {
  // A test build's quiet time, short enough to wait for.
  const quietMs = 1500;
  let host;
  before(async () => { host = await startHost({ args: [`--quiet-ms=${quietMs}`] }); });
  after(async () => { await host?.stop(); });

  const rest = (page) => page.evaluate(() => ({
    easing: motionRest.since !== null,
    resting: document.documentElement.classList.contains('motion-resting'),
    shown: motionClock.shown,
  }));

  // Waits, without touching the page, until the motion has eased to its rest, and checks that it
  // slowed down rather than froze: while easing it showed some motion, less than a second's worth.
  async function untilRested(page, what) {
    await page.waitForFunction(() => motionRest.since !== null, null, { timeout: 10000 });
    const easing = await rest(page);
    await page.waitForFunction(() => motionClock.timer === null, null, { timeout: 5000 });
    const rested = await rest(page);
    const s = await field(page);
    assert.deepEqual([s.moving, s.paused, rested.resting, s.badge], [false, false, true, 'paused'], what);
    const eased = rested.shown - easing.shown;
    assert.ok(eased > 0 && eased < 1000, `${what}: ${eased} ms of motion shown while easing`);
    return s;
  }

  test('untouched for the quiet time, the dots and the pulses ease to a stop and stay; any input starts them again from there', async () => {
    const page = await openApp(browser, host);
    try {
      assert.equal(await page.evaluate(() => MOTION_QUIET_MS), quietMs);
      const inputs = [
        // Over the bare page background, left of the main screen, where a press starts nothing.
        ['a pointer movement', () => page.mouse.move(20, 400)],
        ['a button', () => page.mouse.down().then(() => page.mouse.up())],
        ['a key', () => page.keyboard.press('Shift')],
        ['the wheel', () => page.mouse.wheel(0, 40)],
      ];
      for (const [what, input] of inputs) {
        const running = await field(page);
        assert.equal(running.moving, true, what);
        await framesPast(page, running.frames + 2);
        const stopped = await untilRested(page, what);
        // The canvas shows every dot where it stopped, and nothing moves while nobody touches it.
        assert.deepEqual(await strayPixels(page), [], what);
        await page.waitForTimeout(400);
        const still = await field(page);
        assert.deepEqual([still.frames, still.particles, still.blink.time], [stopped.frames, stopped.particles, stopped.blink.time], what);

        await input();
        // The input reaches the page on its own time (a wheel turn after the call returns).
        await page.waitForFunction(() => motionClock.timer !== null);
        const again = await field(page);
        assert.deepEqual([again.moving, (await rest(page)).resting], [true, false], what);
        await framesPast(page, stopped.frames + 2);
        // From where they stopped: the dots go on by the time since the input, not the time at rest.
        const on = await field(page);
        const since = on.now - (await page.evaluate(() => motionRest.input));
        assert.ok(on.frames - stopped.frames <= since / (1000 / 60) + 2, `${what}: ${on.frames - stopped.frames} frames in ${since} ms`);
        assert.ok(on.blink.time > stopped.blink.time && on.blink.time - stopped.blink.time <= since + 50,
          `${what}: the blink moved ${on.blink.time - stopped.blink.time} ms in ${since} ms`);
      }
      // Nothing else rests: a toast still comes and goes.
      await untilRested(page, 'before the toast');
      await page.evaluate(() => toast('سلام'));
      await page.locator('#toast.show').waitFor();
      await page.locator('#toast.show').waitFor({ state: 'detached' });
      assert.equal((await field(page)).moving, false);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  // The engine reports the pointer again, standing still, when the page changes under it (the rest
  // itself does): that is no input, whether the pointer got there by a movement or was pressed there
  // without one (a tap, or a click where the pointer was put). Reports as the engine sends them.
  test('a pointer that stands still where it was last seen, moved or pressed there, wakes no rest; moved on, it does', async () => {
    const page = await openApp(browser, host);
    const report = (type, [x, y]) => page.evaluate(([type, x, y]) => {
      window.dispatchEvent(new PointerEvent(type, { screenX: x, screenY: y, bubbles: true }));
      return motionRest.since === null;
    }, [type, x, y]);
    try {
      for (const [what, seen, at] of [['moved there', 'pointermove', [611, 407]], ['pressed there', 'pointerdown', [733, 291]]]) {
        await report(seen, at);
        await untilRested(page, what);
        assert.equal(await report('pointermove', at), false, `${what}: woken by the pointer standing still`);
        assert.equal((await field(page)).moving, false, what);
        assert.equal(await report('pointermove', [at[0] + 1, at[1]]), true, `${what}: a movement of one pixel`);
        await page.waitForFunction(() => motionClock.timer !== null);
      }
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('the quiet time is the page\'s own minute unless a test build sets it', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(pathToFileURL(path.join(stagedFrontend, 'index.html')).href);
      assert.equal(await page.evaluate(() => MOTION_QUIET_MS), 60000);
    } finally {
      await context.close();
    }
  });
});
