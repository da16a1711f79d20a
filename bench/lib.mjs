// Shared pieces of the page and window benchmarks: statistics, the benchmark data, page helpers.
export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Two customers of the first workspace: one with 20,000 transactions, one with 10,000.
export async function seed(sql) {
  await sql("INSERT INTO customers (id, name, employee) VALUES (1, 'twenty thousand', 'vardo'), (2, 'ten thousand', 'vardo')");
  for (const [customer, count] of [[1, 20000], [2, 10000]])
    await sql(`INSERT INTO transactions (customer_id, date, deposit, percentage, commission, sign)
      SELECT ${customer}, CONCAT('1403/', LPAD(1 + seq % 12, 2, '0'), '/', LPAD(1 + seq % 28, 2, '0')),
             1000 * (1 + seq % 997), 2.5, 25 * (1 + seq % 997), IF(seq % 7 = 0, -1, 1)
      FROM seq_0_to_${count - 1}`);
  return { large: 1, medium: 2 };
}

// Page-side scripts, written as text so both Chromium (evaluate) and WebDriver (execute) can run them.
export const scripts = {
  // Enters the first workspace and opens a customer's transactions as the dropdown would.
  open: (customer) => `(async () => {
    if (document.getElementById('mainApp').style.display !== 'block') await selectEmployee('vardo', 'Vardo');
    const text = document.querySelector('#customerDropdown .dropdown-text');
    text.setAttribute('data-value', '${customer}');
    await loadTransactions();
    return allTransactions.length;
  })()`,
  // Sequential calls in batches of 100: the median of the batches' mean time per call. (A page's clock
  // may be coarser than one call, so single calls are not timed one by one.)
  roundTrips: (n, call = "API.SetEmployee('vardo')") => `(async () => {
    const t = [];
    for (let b = 0; b < ${n} / 100; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 100; i++) await ${call};
      t.push((performance.now() - t0) / 100);
    }
    t.sort((a, b) => a - b);
    return t[t.length >> 1];
  })()`,
  largeAnswer: (customer, n) => `(async () => {
    const t = [];
    for (let i = 0; i < ${n}; i++) {
      const t0 = performance.now();
      const list = await API.GetTransactions(${customer});
      if (list.length < 10000) throw new Error('short answer');
      t.push(performance.now() - t0);
    }
    t.sort((a, b) => a - b);
    return t[t.length >> 1];
  })()`,
  // One keystroke in the search field: the input handler, then style and layout of the result.
  keystrokes: () => `(() => {
    const input = document.getElementById('searchInput');
    const queries = ['1', '14', '140', '1403', '1403/0', '1403/05', '2', '25', '25,', '2.50', '%', '-', '99', 'x', ''];
    const t = [];
    for (let round = 0; round < 4; round++)
      for (const q of queries) {
        const t0 = performance.now();
        input.value = q;
        input.dispatchEvent(new Event('input'));
        document.body.offsetHeight;
        t.push(performance.now() - t0);
      }
    t.sort((a, b) => a - b);
    return t[t.length >> 1];
  })()`,
  // One page change over the whole list.
  pageChanges: () => `(() => {
    const pages = Math.ceil(filteredTransactions.length / PAGE_SIZE);
    const t = [];
    for (let i = 0; i < 60; i++) {
      const p = 1 + ((i * 337) % pages);
      if (p === currentPage) continue;
      const t0 = performance.now();
      goToPage(p);
      document.body.offsetHeight;
      t.push(performance.now() - t0);
    }
    t.sort((a, b) => a - b);
    return t[t.length >> 1];
  })()`,
};
