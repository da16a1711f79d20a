// Page benchmarks in Debian's Chromium through the browser host: bridge round trips, a 10,000-row
// answer, and the page's own work over 20,000 loaded transactions.
import { startHost, openToChooser } from '../tests/page/page-fixtures.mjs';
import { launchBrowser } from '../tests/page/harness.mjs';
import http from 'node:http';
import { median, scripts, seed } from './lib.mjs';

// The anchor: a minimal Node HTTP server on loopback answering fixed bodies, fetched the same way by
// the same Chromium, so Chromium's own cost of a fetch is measured beside ours.
async function anchorServer(bodies) {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const body = bodies[req.url];
      res.writeHead(body === undefined ? 404 : 200, { 'Content-Type': req.url === '/' || req.url === '/filter' ? 'text/html' : 'application/json' });
      res.end(body ?? '');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// Timed as the bridge calls are: single fetches for the large answer, batches of 100 for the small one.
const anchorScript = (path, n, minLength) => `(async () => {
  const once = async () => {
    const r = await fetch('${path}', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '["x"]', cache: 'no-store' });
    const v = JSON.parse(await r.text());
    if (${minLength} && v.length < ${minLength}) throw new Error('short answer');
  };
  const batch = ${minLength} ? 1 : 100;
  const t = [];
  for (let b = 0; b < ${n} / batch; b++) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) await once();
    t.push((performance.now() - t0) / batch);
  }
  t.sort((a, b) => a - b);
  return t[t.length >> 1];
})()`;

// The anchor of the keystroke and page-change benchmarks: a bare page holding the same 20,000 rows
// with their search texts made the same way, that filters them with the same substring test and
// shows 10 rows of seven plain cells, timed by the same scripts (its input and functions carry the
// page's names).
const filterAnchorPage = (rows) => `<!doctype html><meta charset="utf-8"><input id="searchInput"><table><tbody id="tableBody"></tbody></table><script>
var PAGE_SIZE = 10, currentPage = 1;
var allTransactions = ${JSON.stringify(rows)};
var fmt = new Intl.NumberFormat('en-US');
var transSearchTexts = allTransactions.map(function (t) {
  var s = t.sign < 0 ? -1 : 1;
  return (t.date + ' ' + fmt.format(t.deposit * s) + ' ' + t.percentage + ' ' + fmt.format(t.commission * s)).toLowerCase();
});
var filteredTransactions = allTransactions;
function render() {
  var start = (currentPage - 1) * PAGE_SIZE, html = '';
  filteredTransactions.slice(start, start + PAGE_SIZE).forEach(function (t, i) {
    var s = t.sign < 0 ? -1 : 1;
    html += '<tr><td>' + (start + i + 1) + '</td><td>' + t.date + '</td><td>' + fmt.format(t.deposit * s) + '</td><td>' + t.percentage +
      '</td><td>' + fmt.format(t.commission * s) + '</td><td>' + s + '</td><td>' + t.id + '</td></tr>';
  });
  document.getElementById('tableBody').innerHTML = html;
}
function goToPage(p) { currentPage = p; render(); }
document.getElementById('searchInput').addEventListener('input', function () {
  var q = this.value.trim().toLowerCase();
  filteredTransactions = q ? allTransactions.filter(function (t, i) { return transSearchTexts[i].indexOf(q) >= 0; }) : allTransactions;
  currentPage = 1;
  render();
});
render();
</script>`;

// A customer of 100,000 transactions: opening it (the call, the page's preparation of the rows and the
// first page shown), the call alone, a search keystroke and a page change, beside the same JSON fetched
// and parsed from a minimal Node server and the bare page filtering and showing the same rows. The
// openings, the calls and the anchor's fetches take turns, so that a change in the machine's load falls
// on all three alike.
async function hundredThousand(browser, page, host) {
  await host.sql(`INSERT INTO customers (id, name, employee) VALUES (3, 'hundred thousand', 'vardo')`);
  await host.sql(`INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign)
    SELECT 3, CONCAT('1403/', LPAD(1 + seq % 12, 2, '0'), '/', LPAD(1 + seq % 28, 2, '0')),
           1000 * (1 + seq % 997), 2.5, 25 * (1 + seq % 997), IF(seq % 7 = 0, -1, 1) FROM seq_0_to_99999`);
  const answer = await (await fetch(`${host.origin}/bridge/GetTransactions`, { method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${host.server.token}` }, body: '[3]' })).text();
  const anchor = await anchorServer({ '/': '<!doctype html><title>anchor</title>', '/large': answer, '/filter': filterAnchorPage(JSON.parse(answer)) });
  try {
    const other = await browser.newPage();
    await other.goto(anchor.url);
    const loads = [], calls = [], anchorLoads = [];
    for (let i = 0; i < 7; i++) {
      await page.evaluate(scripts.open(2));
      loads.push(await page.evaluate(`(async () => { const t0 = performance.now(); const n = await (${scripts.open(3)});
        if (n !== 100000) throw new Error('expected 100,000 rows, got ' + n); document.body.offsetHeight; return performance.now() - t0; })()`));
      calls.push(await page.evaluate(scripts.largeAnswer(3, 1)));
      anchorLoads.push(await other.evaluate(anchorScript('/large', 1, 100000)));
    }
    const keystroke = await page.evaluate(scripts.keystrokes());
    const pageChange = await page.evaluate(scripts.pageChanges());
    await other.goto(anchor.url + 'filter');
    const anchorKeystroke = await other.evaluate(scripts.keystrokes());
    const anchorPageChange = await other.evaluate(scripts.pageChanges());
    await other.close();
    return { hundred: { load: median(loads), call: median(calls), keystroke, pageChange,
      anchorLoad: median(anchorLoads), anchorKeystroke, anchorPageChange } };
  } finally {
    await anchor.close();
  }
}

export async function pageBenchmarks() {
  const host = await startHost();
  const browser = await launchBrowser();
  try {
    const ids = await seed(host.sql);
    const page = await openToChooser(browser, host);
    const run = (script) => page.evaluate(script);
    await run(scripts.roundTrips(200));  // warm-up
    const roundTrip = await run(scripts.roundTrips(2000));
    const largeAnswer = await run(scripts.largeAnswer(ids.medium, 20));
    const loaded = await run(scripts.open(ids.large));
    if (loaded !== 20000) throw new Error(`expected 20,000 loaded transactions, got ${loaded}`);
    const keystroke = await run(scripts.keystrokes());
    const pageChange = await run(scripts.pageChanges());

    const large = await fetch(`${host.origin}/bridge/GetTransactions`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${host.server.token}` }, body: JSON.stringify([ids.medium]) });
    const twenty = await fetch(`${host.origin}/bridge/GetTransactions`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${host.server.token}` }, body: JSON.stringify([ids.large]) });
    const anchor = await anchorServer({ '/': '<!doctype html><title>anchor</title>', '/small': '{"employee":"vardo"}', '/large': await large.text(),
      '/filter': filterAnchorPage(await twenty.json()) });
    try {
      const other = await browser.newPage();
      await other.goto(anchor.url + 'filter');
      const anchorKeystroke = await other.evaluate(scripts.keystrokes());
      const anchorPageChange = await other.evaluate(scripts.pageChanges());
      await other.goto(anchor.url);
      await other.evaluate(anchorScript('/small', 200, 0));
      const anchorRoundTrip = await other.evaluate(anchorScript('/small', 2000, 0));
      const anchorLargeAnswer = await other.evaluate(anchorScript('/large', 20, 10000));
      await other.close();
      return { roundTrip, largeAnswer, keystroke, pageChange, anchorRoundTrip, anchorLargeAnswer, anchorKeystroke, anchorPageChange,
        ...await hundredThousand(browser, page, host) };
    } finally {
      await anchor.close();
    }
  } finally {
    await browser.close();
    await host.stop();
  }
}
