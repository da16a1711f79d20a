// Soak: mixed calls through the browser host for a number of minutes; the program's resident memory
// in the minute after the first is compared with its memory in the last minute.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { startHost } from '../tests/page/page-fixtures.mjs';
import { median, seed } from './lib.mjs';

const rssMb = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)[1]) / 1024;

export async function soak(minutes) {
  const host = await startHost();
  const { server } = host;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  const call = (name, args) => new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.port, method: 'POST', path: `/bridge/${name}`, agent,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${server.token}` } }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (d) => { text += d; }).on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(args));
  });
  try {
    const ids = await seed(host.sql);
    const end = Date.now() + minutes * 60000;
    let calls = 0, failures = 0;
    // Resident memory, sampled every second. Answers in flight (8 clients, some of 10,000 rows) move a
    // single sample by megabytes, so each minute counts by the median of its samples.
    const samples = [[]];
    const start = Date.now();
    const worker = async (n) => {
      for (let i = 0; Date.now() < end; i++) {
        const mix = [
          ['GetCustomers', []], ['GetStats', []], ['GetDepositsByCustomer', []], ['GetPayments', []],
          ['GetTransactions', [ids.medium]], ['SetEmployee', ['vardo']],
          ['AddTransaction', [{ customer_id: 3, date: '1403/01/01', deposit: i, percentage: 1, commission: i / 100, sign: 1 }]],
          ['AddPayment', [{ date: '1403/01/01', amount: i, description: 'soak', type: 'misc' }]],
          ['GetTransaction', [1]],
        ];
        const [name, args] = mix[(i + n) % mix.length];
        const r = await call(name, args);
        calls++;
        if (r.status !== 200) failures++;
        // What is added is deleted again, so the data, and the answers, keep their size.
        const added = r.status === 200 && /^Add/.test(name) ? JSON.parse(r.text).id : 0;
        if (added) {
          const d = await call(name === 'AddTransaction' ? 'DeleteTransaction' : 'DeletePayment', [added]);
          calls++;
          if (d.status !== 200) failures++;
        }
      }
    };
    const sampler = (async () => {
      while (Date.now() < end) {
        await new Promise((r) => setTimeout(r, 1000));
        if (Date.now() >= end) break;
        if (Date.now() - start >= samples.length * 60000) samples.push([]);
        samples.at(-1).push(rssMb(server.process.pid));
      }
    })();
    await Promise.all([sampler, ...Array.from({ length: 8 }, (_, n) => worker(n))]);
    const perMinute = samples.filter((s) => s.length).map(median);
    // The minute after the warm-up against the last. The threads' heaps and the allocator's free lists
    // grow to their working size in the first minutes: a long soak leaves its first five out, a short
    // one its first.
    const warmUp = minutes >= 10 ? 5 : 1;
    const [afterWarmUp, final] = [perMinute[warmUp], perMinute.at(-1)];
    return { minutes, calls, failures, warmUp, afterWarmUp, final, perMinute, growth: (final / afterWarmUp - 1) * 100 };
  } finally {
    agent.destroy();
    await host.stop();
  }
}
