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

// The engine's floor for motion, as bare pages over a full-window canvas sized like the program's
// (the canvas takes the window's size once it has one): `oneDot` moves a single dot a little further
// 50 times a second, the least any change can cost a frame; `wholeCanvas` clears the canvas and draws
// the same 35 dots again on every display frame, the plain way to draw the program's background.
const canvasPage = (script) => `<!doctype html><body style="margin:0"><canvas id="c" style="position:fixed;inset:0;width:100vw;height:100vh;opacity:.4"></canvas><script>
const c = document.getElementById('c'), ctx = c.getContext('2d');
const ps = Array.from({ length: 35 }, () => ({ x: Math.random(), y: Math.random(), r: Math.random() * 2 + 1,
  vx: Math.random() * 0.4 - 0.2, vy: Math.random() * 0.4 - 0.2, a: Math.random() * 0.3 + 0.1 }));
const draw = (p) => { ctx.beginPath(); ctx.arc(p.x, p.y, p.r, 0, 7); ctx.fillStyle = 'rgba(37,99,235,' + p.a + ')'; ctx.fill(); };
const move = (p, n) => { p.x += n * p.vx; p.y += n * p.vy; if (p.x < 0 || p.x > c.width) p.vx = -p.vx; if (p.y < 0 || p.y > c.height) p.vy = -p.vy; };
let placed = false;
const size = () => {
  c.width = innerWidth; c.height = innerHeight;
  if (!placed && c.width) { ps.forEach((p) => { p.x *= c.width; p.y *= c.height; }); placed = true; }
  ps.forEach(draw);
};
addEventListener('resize', size);
size();
${script}
</script>`;

export const motionAnchorPages = {
  oneDot: canvasPage(`setInterval(() => {
  const p = ps[0];
  ctx.clearRect(Math.floor(p.x - p.r) - 2, Math.floor(p.y - p.r) - 2, 2 * p.r + 6, 2 * p.r + 6);
  move(p, 3);
  draw(p);
}, 20);`),
  wholeCanvas: canvasPage(`const frame = () => {
  ctx.clearRect(0, 0, c.width, c.height);
  ps.forEach((p) => { move(p, 1); draw(p); });
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);`),
};
