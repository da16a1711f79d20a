// Restoring a dump of 200,000 transactions with `scripts/local-db restore` (a dump of the current state
// first, then the file read as data, its rows loaded into scratch tables and swapped in), beside the same
// two steps by hand: mariadb-dump of the current state, then the database's own client loading the same
// file. Needs TARNOVEL_BENCH_DB_DIR, the bench server's folder.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { root } from '../tests/page/harness.mjs';
import { median } from './lib.mjs';

export function restoreBenchmark(runs = 3) {
  const data = process.env.TARNOVEL_BENCH_DB_DIR;
  const backups = mkdtempSync(path.join(tmpdir(), 'tarnovel-bench-restore-'));
  const client = ['--no-defaults', `--socket=${path.join(data, 'mysqld.sock')}`, '-u', execFileSync('id', ['-un'], { encoding: 'utf8' }).trim()];
  const localDb = (...args) => execFileSync(path.join(root, 'scripts/local-db'), [...args, '--data', data, '--backups', backups],
    { encoding: 'utf8' }).trim();
  const timed = (f) => { const t0 = performance.now(); f(); return (performance.now() - t0) / 1000; };
  try {
    const saved = localDb('backup');
    execFileSync('mariadb', [...client, 'tarnovel', '-e', `INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign)
      SELECT 1 + seq % 50, CONCAT('1403/', LPAD(1 + seq % 12, 2, '0'), '/', LPAD(1 + seq % 28, 2, '0')),
             1000 * (1 + seq % 997) + 0.5, 2.5, 25.0125 * (1 + seq % 997), IF(seq % 7 = 0, -1, 1)
      FROM seq_1_to_200000`]);
    const file = localDb('backup');
    const ours = [], anchor = [];
    for (let i = 0; i < runs; i++) {
      // The same two steps by hand: a dump of the current state, then the file loaded by mariadb.
      anchor.push(timed(() => {
        const r = spawnSync('sh', ['-c', 'mariadb-dump "$@" --single-transaction --default-character-set=utf8mb4 tarnovel | gzip >/dev/null && ' +
          'gzip -dc "$0" | mariadb "$@" tarnovel', file, ...client], { stdio: 'inherit' });
        if (r.status !== 0) throw new Error('mariadb-dump or mariadb failed');
      }));
      ours.push(timed(() => localDb('restore', file)));
    }
    localDb('restore', saved);
    return { ours: median(ours), anchor: median(anchor) };
  } finally {
    rmSync(backups, { recursive: true, force: true });
  }
}
