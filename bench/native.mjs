// Native window benchmarks under Xvfb: bridge round trips, the 10,000-row answer, start-up to the
// first shown window, memory of the program and its web-engine processes, and the executable's size.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync, unlinkSync } from 'node:fs';
import { startRig, tarnovel, sleep, x } from '../tests/native/harness.mjs';
import { median, scripts, seed } from './lib.mjs';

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

async function visibleWindow(display) {
  try { return (await x(display, 'xdotool', 'search', '--onlyvisible', '--name', '^Tarnovel$')).trim() !== ''; } catch { return false; }
}

export async function nativeBenchmarks() {
  const rig = await startRig();
  try {
    const ids = await seed(rig.db.sql);
    // Start-up: process start to the window being shown, which happens once the start page's load has completed.
    const startups = [];
    for (let i = 0; i < 7; i++) {
      const t0 = performance.now();
      const app = rig.spawn();
      while (!(await visibleWindow(rig.display))) {
        if (performance.now() - t0 > 30000) throw new Error('the window never showed');
        await sleep(5);
      }
      startups.push((performance.now() - t0) / 1000);
      await app.stop();
      await sleep(300);
    }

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
      const largeAnswer = await run(scripts.largeAnswer(ids.medium, 20));
      if ((await run(scripts.open(ids.large))) !== 20000) throw new Error('the large customer did not load');
      await sleep(1000);
      const memory = pssTree(app.pid);
      const stripped = '/tmp/tarnovel-stripped-' + process.pid;
      execFileSync('strip', ['-o', stripped, tarnovel]);
      const size = statSync(stripped).size / (1024 * 1024);
      unlinkSync(stripped);
      return { startup: median(startups), roundTrip, largeAnswer, memory: memory.mb, processes: memory.processes, size };
    } finally {
      await app.stop();
    }
  } finally {
    // Killed programs' engine processes may still be writing their caches for a moment.
    await rig.stop().catch((e) => console.error(`bench: cleaning up the window rig: ${e.message}`));
  }
}
