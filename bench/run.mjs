// Runs every benchmark and prints one Markdown table (benchmark, ours, anchor, ratio, goal), also
// written to bench/RESULTS.md with the date and the machine's core count. Started by scripts/bench,
// which builds in Release and provides the database (TARNOVEL_BENCH_CONFIG, TARNOVEL_TEST_CONFIG).
import { execFileSync } from 'node:child_process';
import { cpus } from 'node:os';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { build, root } from '../tests/page/harness.mjs';
import { pageBenchmarks } from './page.mjs';
import { idleAnchors, nativeBenchmarks, restedIdle } from './native.mjs';
import { restoreBenchmark } from './restore.mjs';
import { soak } from './soak.mjs';

const soakMinutes = Number(process.env.TARNOVEL_SOAK_MINUTES ?? 20);
const rows = [];
const row = (name, ours, anchor, ratio, goal, met) => rows.push({ name, ours, anchor, ratio, goal, met });
const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a');

// Runs one Google Benchmark program; answers the medians of its repetitions by name ("GetStats_Service",
// or with its argument, "GetStats_Service/1000000").
function googleBenchmarks(program, repetitions = 5) {
  const out = path.join(build, `${program}.json`);
  execFileSync(path.join(build, 'bench', program), [
    `--benchmark_repetitions=${repetitions}`, '--benchmark_report_aggregates_only=true',
    // Each repetition of each benchmark in a random order: a row and its anchor share the machine's load.
    '--benchmark_enable_random_interleaving=true',
    `--benchmark_out=${out}`, '--benchmark_out_format=json'], { stdio: ['ignore', 'inherit', 'inherit'] });
  const med = {};
  for (const b of JSON.parse(readFileSync(out, 'utf8')).benchmarks)
    if (b.aggregate_name === 'median') med[b.run_name.split('/').filter((p) => !p.includes(':') && !/^[a-z_]+$/.test(p)).join('/')] = b;
  return med;
}
const serviceBenchmarks = () => googleBenchmarks('service_bench');

async function step(what, f) {
  console.error(`bench: ${what}`);
  try {
    return await f();
  } catch (e) {
    console.error(`bench: ${what} failed: ${e.stack ?? e}`);
    return null;
  }
}

const s = await step('service benchmarks', serviceBenchmarks);
if (s) {
  const t = (name) => s[name].real_time;  // in the benchmark's own unit
  row('Service overhead: GetStats through the dispatcher (10,000 transactions)', `${fmt(t('GetStats_Service'), 0)} µs`,
    `${fmt(t('GetStats_Direct'), 0)} µs (4 prepared statements, Connector/C)`, fmt(t('GetStats_Service') / t('GetStats_Direct')),
    'ratio ≤ 1.10', t('GetStats_Service') / t('GetStats_Direct') <= 1.10);
  const ips = (name) => s[name].items_per_second;
  row('Concurrent throughput: GetCustomers, 8 threads', `${fmt(ips('GetCustomers_Service'), 0)} calls/s`,
    `${fmt(ips('GetCustomers_Direct'), 0)} calls/s (same query, Connector/C)`, fmt(ips('GetCustomers_Service') / ips('GetCustomers_Direct')),
    'ratio ≥ 0.90', ips('GetCustomers_Service') / ips('GetCustomers_Direct') >= 0.90);
  row('Large answer: GetTransactions of 100,000 rows to JSON text', `${fmt(t('GetTransactionsLarge_Service'), 0)} ms`,
    `${fmt(t('GetTransactionsLarge_Client'), 0)} ms (mariadb --batch > /dev/null)`,
    fmt(t('GetTransactionsLarge_Service') / t('GetTransactionsLarge_Client')), 'ratio ≤ 1.0',
    t('GetTransactionsLarge_Service') <= t('GetTransactionsLarge_Client'));
  row('List saved as a workbook: ExportList of 20,000 transactions (JSON request in, .xlsx in base64 out)',
    `${fmt(t('ExportWorkbook_Service'), 0)} ms`,
    `${fmt(t('ExportWorkbook_Bare'), 0)} ms (libxlsxwriter writing the same cells in a bare loop, file read back)`,
    fmt(t('ExportWorkbook_Service') / t('ExportWorkbook_Bare')), '≤ 500 ms', t('ExportWorkbook_Service') <= 500);
  const ratio = (x, y) => t(x) / t(y);
  row('A write kept in the history: UpdateTransaction through the dispatcher with the history triggers',
    `${fmt(t('Edit_WithHistory'), 0)} µs`, `${fmt(t('Edit_WithoutTriggers'), 0)} µs (the same write, same database without the triggers)`,
    fmt(ratio('Edit_WithHistory', 'Edit_WithoutTriggers')), 'ratio ≤ 1.3', ratio('Edit_WithHistory', 'Edit_WithoutTriggers') <= 1.3);
  row('The same write with a trigger that writes one constant history row (the least any trigger-kept history costs)',
    `${fmt(t('Edit_WithConstantTrigger'), 0)} µs`, `${fmt(t('Edit_WithoutTriggers'), 0)} µs (the same write, same database without the triggers)`,
    fmt(ratio('Edit_WithConstantTrigger', 'Edit_WithoutTriggers')), 'none (for comparison)', true);
  row('Change mark: GetChangeMark through the dispatcher (1,000,000 history entries)', `${fmt(t('GetChangeMark_Service'), 0)} µs`,
    `${fmt(t('SelectOne_Pool'), 0)} µs (SELECT 1 on the same pool)`, fmt(ratio('GetChangeMark_Service', 'SelectOne_Pool')),
    'ratio ≤ 1.5', ratio('GetChangeMark_Service', 'SelectOne_Pool') <= 1.5);
  for (const [what, name] of [['the workspace', 'GetHistory'], ['one customer', 'GetHistoryOfCustomer']])
    row(`History: GetHistory of ${what}'s newest 50 over 1,000,000 entries`, `${fmt(t(name + '_Service') / 1000)} ms`,
      `${fmt(t(name + '_Direct') / 1000)} ms (the same query, Connector/C)`, fmt(ratio(name + '_Service', name + '_Direct')),
      '≤ 5 ms', t(name + '_Service') <= 5000);
}

// The ledger as it grows: each read at four sizes beside the same statements bare; goals at a million
// rows, and the growth from 100,000 to 1,000,000 (ten times the rows) at most twelvefold.
const g = await step('the ledger as it grows', () => googleBenchmarks('scale_bench', 3));
if (g) {
  const sizes = [10000, 100000, 250000, 1000000];
  const t = (name, size) => g[`${name}/${size}`].real_time;
  for (const [call, anchor, limit] of [
    ['GetStats', 'the same 4 statements', 300],
    ['GetDepositsByCustomer', 'the same statement', 500],
    ['GetTransactions', 'the same statement, 20,000 rows read', null],
  ]) {
    const growth = t(`${call}_Service`, 1000000) / t(`${call}_Service`, 100000);
    for (const size of sizes) {
      const ours = t(`${call}_Service`, size), bare = t(`${call}_Bare`, size);
      const last = size === 1000000;
      const goal = last ? `${limit ? `≤ ${limit} ms; ` : ''}growth from 100,000: ${fmt(growth, 1)}× (≤ 12×)` : '—';
      row(`${call === 'GetTransactions' ? 'GetTransactions of a 20,000-row customer' : call}, ${size.toLocaleString('en-US')} transactions in the ledger (through the dispatcher)`,
        `${fmt(ours, 1)} ms`, `${fmt(bare, 1)} ms (${anchor}, Connector/C, same server)`, fmt(ours / bare), goal,
        !last || ((limit === null || ours <= limit) && growth <= 12));
    }
  }
  const save = t('SaveThenStats_Service', 1000000), bareSave = t('SaveThenStats_Bare', 1000000);
  row('A saved transaction and the statistics after it (AddTransaction + GetStats), 1,000,000 transactions', `${fmt(save, 1)} ms`,
    `${fmt(bareSave, 1)} ms (the same insert and 4 statements, Connector/C)`, fmt(save / bareSave), '≤ 500 ms', save <= 500);
}

const n = await step('native window benchmarks', nativeBenchmarks);
const a = n && await step('the bare window idle', idleAnchors);
const rested = n && await step('the idle screen left untouched', restedIdle);
const p = await step('page benchmarks in Chromium', pageBenchmarks);
if (n) {
  row('Bridge round trip, native window (median of 2,000 SetEmployee)', `${fmt(n.roundTrip, 3)} ms`,
    `${fmt(n.engineRoundTrip, 3)} ms (the engine's message round trip alone, answered on the UI thread); published: 0.5 ms (WebView2 C++ host, Tauri command)`,
    fmt(n.roundTrip / n.engineRoundTrip), '≤ 0.1 ms', n.roundTrip <= 0.1);
}
if (p) {
  row('Bridge round trip, Chromium through the browser host (median of 2,000)', `${fmt(p.roundTrip, 3)} ms`,
    `${fmt(p.anchorRoundTrip, 3)} ms (the same fetch to a minimal Node server); published: 0.2–0.5 ms (Electron invoke)`,
    fmt(p.roundTrip / p.anchorRoundTrip), 'none (for comparison)', true);
  row('10,000-row GetTransactions end to end in the page, Chromium', `${fmt(p.largeAnswer, 1)} ms`,
    `${fmt(p.anchorLargeAnswer, 1)} ms (the same JSON from a minimal Node server)`, fmt(p.largeAnswer / p.anchorLargeAnswer),
    '≤ 50 ms', p.largeAnswer <= 50);
}
if (n) row('10,000-row GetTransactions end to end in the page, native window', `${fmt(n.largeAnswer, 1)} ms`, '—', '—', '≤ 50 ms', n.largeAnswer <= 50);
if (p) {
  row('Search keystroke over 20,000 loaded transactions (median, Chromium)', `${fmt(p.keystroke)} ms`,
    `${fmt(p.anchorKeystroke)} ms (the same substring filter over the same rows, 10 plain rows shown, in a bare page)`,
    fmt(p.keystroke / p.anchorKeystroke), '≤ 8 ms', p.keystroke <= 8);
  row('Page change over 20,000 loaded transactions (median, Chromium)', `${fmt(p.pageChange)} ms`,
    `${fmt(p.anchorPageChange)} ms (the same 10 rows shown from the same list, in a bare page)`,
    fmt(p.pageChange / p.anchorPageChange), '≤ 8 ms', p.pageChange <= 8);
}
if (p?.hundred) {
  const h = p.hundred;
  row('A customer of 100,000 transactions opened in the page: the call, the rows prepared and the first page shown (median of 7, Chromium)',
    `${fmt(h.load, 0)} ms`, `${fmt(h.anchorLoad, 0)} ms (the same JSON fetched and parsed from a minimal Node server)`,
    fmt(h.load / h.anchorLoad), '≤ 1,000 ms', h.load <= 1000);
  row('A customer of 100,000 transactions: the GetTransactions call alone, end to end in the page (median of 7, Chromium)',
    `${fmt(h.call, 0)} ms`, `${fmt(h.anchorLoad, 0)} ms (the same JSON fetched and parsed from a minimal Node server)`,
    fmt(h.call / h.anchorLoad), 'none (the share of the opening that is not the page\'s own work)', true);
  row('Search keystroke over 100,000 loaded transactions (median, Chromium)', `${fmt(h.keystroke)} ms`,
    `${fmt(h.anchorKeystroke)} ms (the same filter and 10 rows in a bare page)`, fmt(h.keystroke / h.anchorKeystroke), '≤ 50 ms', h.keystroke <= 50);
  row('Page change over 100,000 loaded transactions (median, Chromium)', `${fmt(h.pageChange)} ms`,
    `${fmt(h.anchorPageChange)} ms (the same 10 rows in a bare page)`, fmt(h.pageChange / h.anchorPageChange), '≤ 8 ms', h.pageChange <= 8);
}
if (n) {
  row('Native start-up: process start to the shown window after the page load (median of 7)', `${fmt(n.startup)} s`,
    `${fmt(n.startupAnchor)} s (a bare WebKitGTK window with a one-line page, maximised like the program's); published: 0.29–0.32 s (Tauri hello world)`,
    fmt(n.startup / n.startupAnchor), '≤ 0.3 s, ratio ≤ 1.10', n.startup <= 0.3 && n.startup / n.startupAnchor <= 1.1);
  row(`Memory (PSS) of the program and its ${n.processes - 1} engine processes, 20,000 transactions open (read 10 s after they loaded)`, `${fmt(n.memory, 0)} MB`,
    `${fmt(n.memoryAnchor, 0)} MB (the bare WebKitGTK window maximised, all its processes, 10 s after it showed); published: 280–334 MB resident, largest process (Tauri hello world)`,
    fmt(n.memory / n.memoryAnchor), '≤ 200 MB, ratio ≤ 1.25', n.memory <= 200 && n.memory / n.memoryAnchor <= 1.25);
  row('Stripped executable with the embedded page', `${fmt(n.size)} MB`, '—', '—', '≤ 5 MB', n.size <= 5);
  const cpu = (s) => `${fmt(s.percent, 1)} %`;
  const parts = (s) => Object.entries(s.perName).filter(([, v]) => v >= 0.05).map(([k, v]) => `${k} ${fmt(v, 1)}`).join(', ');
  if (a) {
    row('Idle CPU (% of one core, program and engine processes, 15 s; started and clicked through as a user does): main screen with 20 rows, nothing happening, particles and pulses running',
      `${cpu(n.idle.shown)} (${parts(n.idle.shown)})`,
      `${cpu(a.oneDot.shown)} (the bare WebKitGTK window moving one dot 50 times a second, the least 50 frames a second cost); the same 35 dots all redrawn every frame: ${cpu(a.wholeCanvas.shown)}; still bare window: ${cpu(a.still.shown)}`,
      fmt(n.idle.shown.percent / a.oneDot.shown.percent), '≤ 3 %', n.idle.shown.percent <= 3);
    if (rested) row('Idle CPU (% of one core, 15 s; started and clicked through as a user does): main screen with 20 rows after 70 s untouched, particles and pulses at rest',
      `${cpu(rested)} (${parts(rested)})`, `${cpu(a.still.shown)} (the bare WebKitGTK window, still)`,
      fmt(rested.percent / Math.max(a.still.shown.percent, 0.1)), '≤ 0.5 %', rested.percent <= 0.5);
    for (const [state, what] of [['minimised', 'window minimised'], ['covered', 'window covered by another that has the focus']])
      row(`Idle CPU (% of one core, 15 s), ${what}`, cpu(n.idle[state]), `${cpu(a.still[state])} (the bare WebKitGTK window, the same)`,
        fmt(n.idle[state].percent / Math.max(a.still[state].percent, 0.1)), '≤ 0.5 %', n.idle[state].percent <= 0.5);
  }
}
const r = await step('restore of a 200,000-row dump', () => restoreBenchmark());
if (r) row('Restore of a dump of 200,000 transactions: local-db restore (a dump of the current state, the file read as data into scratch tables, one swap; median of 3)',
  `${fmt(r.ours)} s`, `${fmt(r.anchor)} s (mariadb-dump of the current state, then mariadb loading the same file)`, fmt(r.ours / r.anchor),
  'ratio ≤ 1.25', r.ours / r.anchor <= 1.25);
const k = soakMinutes > 0 ? await step(`soak, ${soakMinutes} minutes`, () => soak(soakMinutes)) : null;
if (k) row(`Soak: ${soakMinutes} min of mixed calls (${k.calls} calls, ${k.failures} refused), resident memory growth after the ${k.warmUp === 1 ? 'first minute' : `first ${k.warmUp} minutes`} (medians of each minute's samples)`,
  `${fmt(k.growth, 1)} % (${fmt(k.afterWarmUp, 1)} → ${fmt(k.final, 1)} MB; every 5 min: ${k.perMinute.filter((_, i) => i % 5 === 4).map((m) => fmt(m, 1)).join(', ')} MB)`, '—', '—', '< 5 %', k.growth < 5);

const table = ['| benchmark | ours | anchor | ratio | goal |', '|---|---|---|---|---|',
  ...rows.map((r) => `| ${r.name} | ${r.ours} | ${r.anchor} | ${r.ratio} | ${r.goal}${r.met ? '' : ' (not met)'} |`)].join('\n');
const header = `# Benchmark results\n\n${new Date().toISOString().slice(0, 10)}, ${cpus().length} cores (${cpus()[0]?.model ?? 'unknown CPU'}), Release build. Produced by scripts/bench.\n\n`;
writeFileSync(path.join(root, 'bench/RESULTS.md'), header + table + '\n');
console.log(table);
