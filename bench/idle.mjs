// Idle cost of a window: CPU time of a process and all its descendants over a quiet interval, read
// from /proc, and the window states in which it is measured (shown, minimised, covered by another).
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { sleep, x } from '../tests/native/harness.mjs';

const ticksPerSecond = 100;  // USER_HZ on Linux

function processTable() {
  const table = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(d), { parent: Number(f[1]), ticks: Number(f[11]) + Number(f[12]),
        name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {}
  }
  return table;
}

// A process and its descendants, each with its CPU ticks so far.
export function processTree(pid) {
  const table = processTable();
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [p, e] of table) if (e.parent === tree[i]) tree.push(p);
  return tree.filter((p) => table.has(p)).map((p) => ({ pid: p, ...table.get(p) }));
}

// Percent of one core used by `pid` and its descendants over `seconds`, in all and per process name.
export async function cpuOver(pid, seconds) {
  const before = new Map(processTree(pid).map((p) => [p.pid, p.ticks]));
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - t0) / 1000;
  const perName = {};
  let total = 0;
  for (const p of processTree(pid)) {
    const used = p.ticks - (before.get(p.pid) ?? 0);
    total += used;
    perName[p.name] = (perName[p.name] ?? 0) + (100 * used) / ticksPerSecond / wall;
  }
  return { percent: (100 * total) / ticksPerSecond / wall, perName };
}

// The X window id of the visible top-level window titled `name`.
export async function windowId(display, name) {
  return (await x(display, 'xdotool', 'search', '--onlyvisible', '--name', `^${name}$`)).trim().split('\n')[0];
}

// Idle CPU of the program `pid`, whose window is titled `name`: shown and untouched, then minimised,
// then restored under another program's window that covers the whole screen and has the focus.
export async function idleStates(display, pid, name, seconds, settle = 3000) {
  const win = await windowId(display, name);
  await sleep(settle);
  const shown = await cpuOver(pid, seconds);
  await x(display, 'xdotool', 'windowminimize', '--sync', win);
  await sleep(settle);
  const minimised = await cpuOver(pid, seconds);
  await x(display, 'xdotool', 'windowactivate', '--sync', win);
  const cover = spawn('xmessage', ['-geometry', '4000x3000+0+0', 'cover'], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
  try {
    await sleep(settle);
    const covered = await cpuOver(pid, seconds);
    return { shown, minimised, covered };
  } finally {
    cover.kill('SIGKILL');
  }
}

// The engine's floor for a moving background: a bare page whose full-window canvas has 35 dots, of
// which 7, far apart, are cleared and drawn again a little further on 50 times a second, as the
// program's background redraws its dots.
export const movingAnchorPage = `<!doctype html><body style="margin:0"><canvas id="c" style="position:fixed;inset:0;opacity:.4"></canvas><script>
const c = document.getElementById('c'), ctx = c.getContext('2d');
c.width = innerWidth; c.height = innerHeight;
const ps = Array.from({ length: 35 }, (_, i) => ({ x: Math.random() * c.width, y: (i + 0.5) * c.height / 35, r: 2, v: 0.2 }));
const draw = (p) => { ctx.beginPath(); ctx.arc(p.x, p.y, p.r, 0, 7); ctx.fillStyle = 'rgba(37,99,235,.25)'; ctx.fill(); };
ps.forEach(draw);
let next = 0;
setInterval(() => {
  for (let k = next; k < 35; k += 5) {
    const p = ps[k], from = p.x;
    p.x += 6 * p.v;
    if (p.x < 0 || p.x > c.width) p.v = -p.v;
    ctx.clearRect(Math.floor(Math.min(from, p.x)) - 4, Math.floor(p.y) - 4, 14, 9);
    draw(p);
  }
  next = (next + 1) % 5;
}, 20);
</script>`;
