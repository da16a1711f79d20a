// Page benchmarks in Debian's Chromium through the browser host: bridge round trips, a 10,000-row
// answer, and the page's own work over 20,000 loaded transactions.
import { startHost, openToChooser } from '../tests/page/page-fixtures.mjs';
import { launchBrowser } from '../tests/page/harness.mjs';
import { scripts, seed } from './lib.mjs';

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
    return { roundTrip, largeAnswer, keystroke, pageChange };
  } finally {
    await browser.close();
    await host.stop();
  }
}
