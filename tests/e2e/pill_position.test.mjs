// The pill opens where the user last put it: its place is kept in "settings.json" once a move
// comes to rest, survives a save from the control window and a restart, and a screen too small
// for it brings the pill onto the screen without forgetting the place.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, launchApp, tempDir, installModel, waitFor, xdotool } from './harness.mjs';

const screens = [];
after(async () => {
  for (const x of screens) await x.stop();
});

// The pill's window: 200 wide (48 high, more while it shows a note), placed on the screen.
function pillPlace(display) {
  const ids = xdotool(display, ['search', '--onlyvisible', '--classname', 'hushquill']).trim().split('\n').filter(Boolean);
  for (const id of ids) {
    const info = xdotool(display, ['getwindowgeometry', id]);
    const [, x, y] = info.match(/Position: (-?\d+),(-?\d+)/);
    const [, width, height] = info.match(/Geometry: (\d+)x(\d+)/);
    if (+width === 200) return { id, x: +x, y: +y, height: +height };
  }
  return null;
}

const stored = (configDir) => {
  const file = path.join(configDir, 'settings.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
};

async function run(size, configDir, body) {
  const x = await startXvfb(size);
  screens.push(x);
  const app = await launchApp({
    display: x.display, configDir, env: {
      PULSE_SERVER: `unix:${path.join(configDir, 'no-such-socket')}`,
      HUSHQUILL_MODEL_BASE_URL: 'http://127.0.0.1:9/',  // nothing listens: downloads fail at once
    },
  });
  try {
    const page = await app.page('pill');
    await body({ display: x.display, page, placed: await waitFor('the pill shown', () => pillPlace(x.display), 20000) });
    page.close();
  } finally {
    await app.stop();
  }
}

test('a moved pill comes back to its place after a restart, and stays on a smaller screen', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--empty', '--english']);

  await run('1280x800', configDir, async ({ display, page, placed }) => {
    assert.deepEqual([placed.x, placed.y], [600, 24], 'first place');
    assert.equal((await page.invoke('get_settings')).value.pillPosition, undefined);
    xdotool(display, ['windowmove', placed.id, '900', '500']);
    await waitFor('the place kept', () => stored(configDir).pillPosition?.x === 900, 20000);
    assert.deepEqual(stored(configDir).pillPosition, { x: 900, y: 500 });
    assert.deepEqual((await page.invoke('get_settings')).value.pillPosition, { x: 900, y: 500 });

    // The control window saves its record, read before the move and so without the place.
    const saved = await page.invoke('set_settings', { settings: {
      model: 'tiny.en', language: 'fr', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
      outputMode: 'autoPaste', restoreClipboard: false } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.deepEqual(saved.value.pillPosition, { x: 900, y: 500 });
    assert.equal(stored(configDir).language, 'fr');
    assert.deepEqual(stored(configDir).pillPosition, { x: 900, y: 500 });

    // A note makes the window grow (over the capsule where the screen ends below it, so the
    // window moves): the capsule and its kept place stay.
    xdotool(display, ['windowmove', placed.id, '900', '752']);
    await waitFor('the lower place kept', () => stored(configDir).pillPosition?.y === 752, 20000);
    assert.equal((await page.invoke('set_settings', { settings: { ...stored(configDir), language: 'de' } })).ok, true);
    await waitFor('the note', () => pillPlace(display).height > 48, 20000);
    await waitFor('the note gone', () => pillPlace(display).height === 48, 30000);
    assert.deepEqual(pillPlace(display).y, 752);
    assert.deepEqual(stored(configDir).pillPosition, { x: 900, y: 752 });

    // Put down near the bottom with a note open under it, the pill keeps the note on the screen:
    // the note goes over the capsule, which stays where it was put.
    xdotool(display, ['windowmove', placed.id, '900', '500']);
    await waitFor('the upper place kept', () => stored(configDir).pillPosition?.y === 500, 20000);
    assert.equal((await page.invoke('download_model', { modelName: 'small.en' })).ok, false);
    const below = await waitFor('an error note under the capsule', () => {
      const w = pillPlace(display);
      return w.height > 48 ? w : null;
    }, 20000);
    assert.equal(below.y, 500);
    xdotool(display, ['windowmove', placed.id, '900', '752']);
    await waitFor('the note over the capsule', () => {
      const w = pillPlace(display);
      return w.y + w.height === 800 && w.height === below.height;
    }, 20000);
    await waitFor('the page told', async () =>
      (await page.eval(`document.querySelector('.pill-root').className`)) === 'pill-root pill-root--note-above', 20000);
    assert.deepEqual(stored(configDir).pillPosition, { x: 900, y: 752 });
    await page.eval(`document.querySelector('.toast-close').click(), true`);
    await waitFor('the capsule alone, in its place', () => {
      const w = pillPlace(display);
      return w.height === 48 && w.y === 752;
    }, 20000);
  });

  await run('1280x800', configDir, async ({ placed }) => {
    assert.deepEqual([placed.x, placed.y], [900, 752], 'after a restart');
  });

  // On a screen that does not reach that far the pill shows at its edge, and the place the user
  // chose is still there for the larger screen.
  await run('800x600', configDir, async ({ placed }) => {
    assert.ok(placed.x >= 0 && placed.x + 200 <= 800 && placed.y >= 0 && placed.y + 48 <= 600, JSON.stringify(placed));
    assert.deepEqual(stored(configDir).pillPosition, { x: 900, y: 752 });
  });

  // A place that was never set, or set back to null, is the first place again.
  const settings = stored(configDir);
  settings.pillPosition = null;
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(settings));
  await run('1280x800', configDir, async ({ placed }) => {
    assert.deepEqual([placed.x, placed.y], [600, 24]);
  });
});
