// Native window benchmarks under Xvfb: bridge round trips, the 10,000-row answer, start-up to the
// first shown window, memory of the program and its web-engine processes, the CPU it uses while
// nothing happens (and once left alone long enough for its motion to rest), and the executable's size.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { build, startRig, tarnovel, sleep, x } from '../tests/native/harness.mjs';
import { median, scripts, seed } from './lib.mjs';
import { cpuOver, idleStates, motionAnchorPages } from './idle.mjs';

const idleSeconds = 15;
// Left alone this long, past the page's quiet time of a minute, the window's motion has come to rest.
const untouchedMs = 70000;
// Memory is read once the processes have settled: the window process holds a large answer's text in
// its script engine until that engine's next collection, some seconds after the answer was delivered.
const settleMs = 10000;

// Proportional set size, in MB, of a process and all its descendants.
function pssTree(pid) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [p, pp] of parent) if (pp === tree[i]) tree.push(p);
  let kb = 0;
  for (const p of tree) {
    try { kb += Number(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]); } catch {}
  }
  return { mb: kb / 1024, processes: tree.length };
}

async function visibleWindow(display, name) {
  try { return (await x(display, 'xdotool', 'search', '--onlyvisible', '--name', `^${name}$`)).trim() !== ''; } catch { return false; }
}

// The engine's floor: a bare WebKitGTK window built beside the program.
const hello = path.join(build, 'bench/webkit_hello');

// Median time from process start to the window `name` being shown, over 7 starts; `measure` runs on
// the last start while its window is up.
async function startUp(rig, start, name, measure) {
  const times = [];
  let measured;
  for (let i = 0; i < 7; i++) {
    const t0 = performance.now();
    const child = start();
    try {
      while (!(await visibleWindow(rig.display, name))) {
        if (performance.now() - t0 > 30000) throw new Error(`the window ${name} never showed`);
        await sleep(5);
      }
      times.push((performance.now() - t0) / 1000);
      if (i === 6 && measure) measured = await measure(child.pid);
    } finally {
      child.kill('SIGKILL');
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
    }
    await sleep(300);
  }
  return { seconds: median(times), measured };
}

export async function nativeBenchmarks() {
  const rig = await startRig();
  try {
    const ids = await seedIdleScreen(rig.db.sql);
    // Start-up: process start to the window being shown, which happens once the start page's load has completed.
    const ours = await startUp(rig, () => rig.spawn().child, 'Tarnovel');
    const anchor = await startUp(rig, () => spawn(hello, [], { stdio: 'ignore', env: rig.env }), 'Hello', async (pid) => {
      await sleep(settleMs);
      return pssTree(pid).mb;
    });

    const app = await rig.launch();
    try {
      const run = async (script) => {
        const r = await app.session.evaluate(script);
        if (!r.ok) throw new Error(r.error);
        return r.value;
      };
      await sleep(2500);  // past the splash and the update check
      await run(scripts.roundTrips(200));
      const roundTrip = await run(scripts.roundTrips(2000));
      // The engine's own message round trip: a message the window refuses at once on its UI thread,
      // with no worker and no service behind it.
      const engineRoundTrip = await run(scripts.roundTrips(2000,
        `window.webkit.messageHandlers.tarnovel.postMessage('{"win":"none"}').catch(() => {})`));
      const largeAnswer = await run(scripts.largeAnswer(ids.medium, 20));
      if ((await run(scripts.open(ids.large))) !== 20000) throw new Error('the large customer did not load');
      await sleep(settleMs);
      const memory = pssTree(app.pid);
      const stripped = '/tmp/tarnovel-stripped-' + process.pid;
      execFileSync('strip', ['-o', stripped, tarnovel]);
      const size = statSync(stripped).size / (1024 * 1024);
      unlinkSync(stripped);
      await app.stop();
      const idle = await idleScreen(rig, await idleScreenClicks(rig));
      return { startup: ours.seconds, startupAnchor: anchor.seconds, memoryAnchor: anchor.measured, roundTrip, engineRoundTrip, largeAnswer, memory: memory.mb, processes: memory.processes, size, idle };
    } finally {
      await app.stop();
    }
  } finally {
    // Killed programs' engine processes may still be writing their caches for a moment.
    await rig.stop().catch((e) => console.error(`bench: cleaning up the window rig: ${e.message}`));
  }
}

// The benchmarks' customers, and the idle screen's: a customer whose 20 transactions fill the main
// screen's table.
async function seedIdleScreen(sql) {
  const ids = await seed(sql);
  await sql(`INSERT INTO customers (id, name, employee) VALUES (4, 'twenty', 'vardo');
    INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign)
      SELECT 4, CONCAT('1403/01/', LPAD(1 + seq, 2, '0')), 1000 * (1 + seq), 2.5, 25 * (1 + seq), 1 FROM seq_0_to_19`);
  return ids;
}

// Where a user clicks, on the screen, to reach the idle screen: the first workspace's card, the customer
// dropdown, and the customer whose 20 transactions fill the table. Read from a WebDriver session, since
// the idle cost itself is measured without one (a driven session draws far less than a plain start).
async function idleScreenClicks(rig) {
  const app = await rig.launch();
  try {
    return await clicksIn(app.session);
  } finally {
    await app.stop();
  }
}

async function clicksIn(session) {
  // Clicks the shown element `css` holding `text` and gives its centre in the page.
  const at = async (css, text = '') => {
    const centre = await session.execute(`const e = [...document.querySelectorAll(${JSON.stringify(css)})]
        .find((e) => e.getClientRects().length && e.textContent.includes(${JSON.stringify(text)}));
      const r = e.getBoundingClientRect();
      e.click();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
    await sleep(800);
    return centre;
  };
  for (let t0 = Date.now(); !(await session.execute(`return document.querySelector('.employee-card').getClientRects().length`));) {
    if (Date.now() - t0 > 30000) throw new Error('the workspace chooser never showed');
    await sleep(100);
  }
  const { x, y } = await session.windowRect();
  const points = [await at('.employee-card', 'Vardoni'), await at('#customerDropdown .dropdown-trigger'),
    await at('#customerDropdown .dropdown-item', 'twenty')];
  const rows = await session.execute('return allTransactions.length');
  if (rows !== 20) throw new Error(`the idle screen's customer did not load (${rows} rows)`);
  return points.map(([px, py]) => [px + x, py + y]);
}

// The program started as a user starts it and clicked through to the idle screen; `measure` then
// takes its process id.
async function onIdleScreen(rig, clicks, measure) {
  const plain = rig.spawn();
  try {
    while (!(await visibleWindow(rig.display, 'Tarnovel'))) await sleep(20);
    await sleep(2500);  // past the splash and the update check
    for (const [cx, cy] of clicks) {
      await x(rig.display, 'xdotool', 'mousemove', String(cx), String(cy), 'click', '1');
      await sleep(1000);
    }
    return await measure(plain.child.pid);
  } finally {
    await plain.stop();
  }
}

const idleScreen = (rig, clicks) => onIdleScreen(rig, clicks, (pid) => idleStates(rig.display, pid, 'Tarnovel', idleSeconds));

// The idle screen left untouched past the quiet time, then measured as it rests.
export async function restedIdle() {
  const rig = await startRig();
  try {
    await seedIdleScreen(rig.db.sql);
    return await onIdleScreen(rig, await idleScreenClicks(rig), async (pid) => {
      await sleep(untouchedMs);
      return cpuOver(pid, idleSeconds);
    });
  } finally {
    await rig.stop().catch((e) => console.error(`bench: cleaning up the window rig: ${e.message}`));
  }
}

// The bare WebKitGTK window's idle cost in the same states: still with its one-line page, and with
// each of the pages of motion.
export async function idleAnchors() {
  const rig = await startRig();
  const pages = Object.entries(motionAnchorPages).map(([name, html]) => {
    const file = `/tmp/tarnovel-idle-anchor-${name}-${process.pid}.html`;
    writeFileSync(file, html);
    return [name, file];
  });
  const measure = async (args) => {
    const child = spawn(hello, args, { stdio: 'ignore', env: rig.env });
    try {
      while (!(await visibleWindow(rig.display, 'Hello'))) await sleep(20);
      return await idleStates(rig.display, child.pid, 'Hello', idleSeconds);
    } finally {
      child.kill('SIGKILL');
    }
  };
  try {
    const result = { still: await measure([]) };
    for (const [name, file] of pages) result[name] = await measure([file]);
    return result;
  } finally {
    for (const [, file] of pages) unlinkSync(file);
    await rig.stop().catch((e) => console.error(`bench: cleaning up the window rig: ${e.message}`));
  }
}
