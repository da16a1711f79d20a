// A list saved from the native window: the page's download opens the system's save dialog, which starts
// in the user's Downloads folder with the suggested name; accepting writes the workbook there, cancelling
// writes nothing and the page goes on.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { geometry, sleep, startRig, waitFor, windowsNamed, x } from './harness.mjs';
import { readXlsx, rowValues } from '../page/xlsx.mjs';

describe('saving a list from the native window', () => {
  let rig, app, session, main, downloads;

  // The save dialog: a shown client window other than the main one.
  const dialog = () => waitFor('the save dialog', async () => {
    const list = await x(rig.display, 'xprop', '-root', '_NET_CLIENT_LIST');
    for (const id of list.match(/0x[0-9a-f]+/gi) ?? []) {
      if (parseInt(id, 16) === parseInt(main, 16)) continue;
      if ((await geometry(rig.display, id)).viewable) return id;
    }
    return undefined;
  });
  const press = async (id, key) => {
    await sleep(500);  // the dialog lists the folder before it takes keys
    await x(rig.display, 'xdotool', 'windowactivate', '--sync', id, 'key', '--clearmodifiers', key);
  };
  const closed = (id) => waitFor('the dialog to close', async () =>
    !(await x(rig.display, 'xprop', '-root', '_NET_CLIENT_LIST')).includes(id) || undefined);

  before(async () => {
    rig = await startRig();
    // The Downloads folder, as GLib reads it from the user's XDG settings.
    downloads = path.join(rig.env.XDG_CONFIG_HOME, '..', 'دانلودها');
    mkdirSync(downloads);
    writeFileSync(path.join(rig.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    await rig.db.sql(`INSERT INTO customers (id, name, employee) VALUES (1, 'فروشگاه آرمان', 'vardo');
      INSERT INTO payments (date, amount, description, type, employee) VALUES ('1403/02/20', 10000, '=1+1', 'main', 'vardo');`);
    app = await rig.launch();
    session = app.session;
    [main] = await waitFor('the main window', async () => {
      const ids = await windowsNamed(rig.display, 'Tarnovel');
      return ids.length && (await geometry(rig.display, ids[0])).viewable ? ids : undefined;
    });
  });

  after(async () => {
    await app?.stop();
    await rig?.stop();
  });

  test('accepting the dialog writes the workbook under the suggested name in the Downloads folder', async () => {
    await session.execute("exportList('payments', 'xlsx')");
    const id = await dialog();
    await press(id, 'Return');
    await closed(id);
    const [name] = await waitFor('the saved file', () => {
      const files = readdirSync(downloads).filter((f) => f.endsWith('.xlsx'));
      return files.length && readFileSync(path.join(downloads, files[0])).length > 0 ? files : undefined;
    });
    assert.match(name, /^پرداختها-.+-\d{4}-\d{2}-\d{2}\.xlsx$/);
    // The download may still be closing its file: read once the zip's end is there.
    const sheet = await waitFor('the whole workbook', () => {
      try { return readXlsx(readFileSync(path.join(downloads, name))); } catch { return undefined; }
    });
    assert.equal(sheet.rightToLeft, true);
    const head = sheet.rows.findIndex((r) => r?.[0]?.text === 'ردیف');
    assert.deepEqual(rowValues(sheet.rows[head + 1]), [1, 'اصلی', '1403/02/20', 10000, '=1+1']);
  });

  test('cancelling the dialog saves nothing and the page goes on', async () => {
    const before = readdirSync(downloads);
    await session.execute("exportList('stats', 'csv')");
    const id = await dialog();
    await press(id, 'Escape');
    await closed(id);
    await sleep(500);
    assert.deepEqual(readdirSync(downloads), before);
    assert.deepEqual(await session.evaluate('window.bridge.App.SetEmployee("vardo")'), { ok: true, value: { employee: 'vardo' } });
  });
});
