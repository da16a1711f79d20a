// The WebView2 window's transport in real Chromium (the engine WebView2 is): the document-creation script
// the Windows program injects, run over a stand-in for window.chrome.webview that records what the page
// posts and hands it answers shaped as the window sends them ({id, ok, value | error}).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { build, launchBrowser } from './harness.mjs';

const script = execFileSync(path.join(build, 'tests/webview2/webview2_bridge_script'), { encoding: 'utf8' });

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openPage() {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    const webview = new EventTarget();
    webview.postMessage = (message) => window.posted.push(message);
    window.posted = [];
    window.answer = (data) => webview.dispatchEvent(new MessageEvent('message', { data }));
    window.chrome = window.chrome ?? {};
    window.chrome.webview = webview;
  });
  await page.addInitScript(script);
  // The page's own origin, served here by the test as the window serves it from memory.
  await page.route('https://tarnovel.invalid/**', (route) => route.fulfill({
    contentType: 'text/html; charset=utf-8',
    body: `<!DOCTYPE html><div data-drag-region style="height:40px"><span id="title">Tarnovel</span>
      <button id="close" data-no-drag>x</button></div>`,
  }));
  await page.goto('https://tarnovel.invalid/index.html');
  return page;
}

describe('WebView2 transport', () => {
  test('calls carry numbered texts; answers settle them by id, in any order, once', async () => {
    const page = await openPage();
    const result = await page.evaluate(async () => {
      const outcome = (p) => p.then((value) => ({ value }), (e) => ({ error: e instanceof Error ? e.message : e }));
      const stats = outcome(window.bridge.App.GetStats());
      const payment = outcome(window.bridge.App.AddPayment({ amount: 5, note: 'پرداخت 😀' }));
      const customers = outcome(window.bridge.App.GetCustomers());
      const posted = window.posted.map((m) => JSON.parse(m));
      const [first, second, third] = posted.map((m) => m.id);
      window.answer({ id: second, ok: true, value: { id: 41 } });
      window.answer({ id: second, ok: false, error: 'a second answer is not heard' });
      window.answer('an unrelated text');
      window.answer({ id: third + 1, ok: true, value: 1 });
      window.answer({ id: first, ok: false, error: 'Lost connection to server during query' });
      window.answer({ id: third, ok: true, value: [] });
      return { posted, texts: window.posted, settled: await Promise.all([stats, payment, customers]) };
    });
    const first = result.posted[0].id;
    assert.ok(Number.isSafeInteger(first) && first > 0);
    assert.deepEqual(result.posted, [
      { id: first, call: 'GetStats', args: '[]' },
      { id: first + 1, call: 'AddPayment', args: '[{"amount":5,"note":"پرداخت 😀"}]' },
      { id: first + 2, call: 'GetCustomers', args: '[]' },
    ]);
    assert.ok(result.texts.every((t) => typeof t === 'string'), 'messages are posted as text');
    assert.deepEqual(result.settled, [
      { error: 'Lost connection to server during query' }, { value: { id: 41 } }, { value: [] },
    ]);
    await page.close();
  });

  test('a reloaded document does not take the answers meant for the one before', async () => {
    const page = await openPage();
    const before = await page.evaluate(() => {
      window.bridge.App.GetStats();
      return JSON.parse(window.posted[0]).id;
    });
    await page.reload();
    const result = await page.evaluate(async (stale) => {
      const call = window.bridge.App.GetStats().then((value) => ({ value }), (e) => ({ error: e.message }));
      const id = JSON.parse(window.posted[0]).id;
      window.answer({ id: stale, ok: true, value: 'meant for the old document' });
      window.answer({ id, ok: true, value: 'fresh' });
      return { differs: id !== stale, settled: await call };
    }, before);
    assert.deepEqual(result, { differs: true, settled: { value: 'fresh' } });
    await page.close();
  });

  test('arguments that are not JSON reject at once and post nothing', async () => {
    const page = await openPage();
    const result = await page.evaluate(async () => {
      const error = await window.bridge.App.GetStats(1n).then(() => null, (e) => e instanceof Error);
      return { error, posted: window.posted.length };
    });
    assert.deepEqual(result, { error: true, posted: 0 });
    await page.close();
  });

  test('window actions post their names; a single press on the title drags, on a button it does not', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.bridge.win.minimise();
      window.bridge.win.toggleMaximise();
      window.bridge.win.quit();
    });
    await page.click('#close');
    await page.click('#title');
    await page.click('#title', { clickCount: 2, delay: 0 });
    const posted = await page.evaluate(() => window.posted.map((m) => JSON.parse(m)));
    assert.deepEqual(posted, [
      { win: 'minimise' }, { win: 'toggleMaximise' }, { win: 'quit' },
      { win: 'drag' },  // the single press
      { win: 'drag' },  // the first press of the double press only
    ]);
    await page.close();
  });
});
