// The two windows on screens of several sizes and scale factors: both lie wholly on the screen,
// the control window leaves the pill uncovered and shows its title bar and its Close button, also
// after the resolution drops while the program runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startXvfb, launchApp, tempDir, installModel, waitFor, xdotool } from './harness.mjs';

const shots = process.env.HQ_SHOTS_DIR || tempDir('hq-shots-', { keep: true });
fs.mkdirSync(shots, { recursive: true });

// The program's visible windows in screen pixels.
function visibleWindows(display) {
  const ids = xdotool(display, ['search', '--onlyvisible', '--classname', 'hushquill']).trim().split('\n').filter(Boolean);
  return ids.map((id) => {
    const info = xdotool(display, ['getwindowgeometry', id]);
    const [, x, y] = info.match(/Position: (-?\d+),(-?\d+)/);
    const [, width, height] = info.match(/Geometry: (\d+)x(\d+)/);
    return { id, x: +x, y: +y, width: +width, height: +height };
  });
}

// The pill (its size times the scale) and the control window (the other one) once both show.
function findWindows(display, scale) {
  const windows = visibleWindows(display);
  const pill = windows.find((w) => w.width === 200 * scale && w.height === 48 * scale);
  const control = windows.filter((w) => w !== pill).sort((a, b) => b.width * b.height - a.width * a.height)[0];
  return pill && control ? { pill, control } : null;
}

const inside = (w, screen) => w.x >= 0 && w.y >= 0 && w.x + w.width <= screen.width && w.y + w.height <= screen.height;
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

async function expectFits(display, screen, scale, label) {
  const placed = await waitFor(`${label}: both windows on the screen, the pill uncovered`, () => {
    const found = findWindows(display, scale);
    return found && inside(found.pill, screen) && inside(found.control, screen) && !overlap(found.pill, found.control)
      ? found : null;
  }, 10000).catch((e) => {
    throw new Error(`${e.message}; windows: ${JSON.stringify(visibleWindows(display))}`);
  });
  return placed;
}

// The control window's own controls are inside its page: the title bar's close button at the
// top, the footer's Close button at the bottom.
async function expectControlsReachable(control) {
  const box = await control.eval(`(() => {
    const rect = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
    return { top: rect('.titlebar-close'), bottom: rect('.footer-close'), width: innerWidth, height: innerHeight };
  })()`);
  assert.ok(box.top.top >= 0, JSON.stringify(box));
  assert.ok(box.bottom.bottom <= box.height && box.bottom.right <= box.width, JSON.stringify(box));
}

async function start(size, scale) {
  const x = await startXvfb(size);
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--empty', '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: false,
    outputMode: 'clipboardOnly', restoreClipboard: false,
  }, null, 2));
  const app = await launchApp({
    display: x.display, configDir,
    env: { QT_SCALE_FACTOR: String(scale), PULSE_SERVER: `unix:${path.join(configDir, 'no-such-socket')}` },
  });
  const pill = await app.page('pill');
  await pill.invoke('open_control', { tab: 'general' });
  const control = await app.page('settings');
  return { x, app, pill, control };
}

// `fullSize`: the screen has room for the control window's 480 x 640 beside the pill.
const screens = [
  { size: '1920x1080', scale: 2, fullSize: false },
  { size: '1280x800', scale: 1, fullSize: true },
  { size: '800x600', scale: 1, fullSize: false },
];
for (const { size, scale, fullSize } of screens) {
  test(`windows fit a ${size} screen at scale ${scale}`, async () => {
    const [width, height] = size.split('x').map(Number);
    const { x, app, pill, control } = await start(size, scale);
    try {
      const placed = await expectFits(x.display, { width, height }, scale, size);
      const controlSize = [placed.control.width / scale, placed.control.height / scale];
      if (fullSize) assert.deepEqual(controlSize, [480, 640]);
      else assert.ok(controlSize[1] < 640, `${controlSize}`);
      await expectControlsReachable(control);
      await control.screenshot(path.join(shots, `control-${size}@${scale}.png`));
      await pill.screenshot(path.join(shots, `pill-${size}@${scale}.png`));
    } finally {
      pill.close();
      control.close();
      await app.stop();
      await x.stop();
    }
  });
}

test('a lower resolution brings both windows back onto the screen', async () => {
  const { x, app, pill, control } = await start('1280x800', 1);
  try {
    const before = await expectFits(x.display, { width: 1280, height: 800 }, 1, '1280x800');
    // The user put the pill near the bottom right corner.
    xdotool(x.display, ['windowmove', before.pill.id, '1000', '700']);
    await waitFor('pill moved', () => findWindows(x.display, 1)?.pill.x === 1000);
    const xrandr = (...args) => execFileSync('xrandr', args, { env: { ...process.env, DISPLAY: x.display } });
    xrandr('--newmode', '800x600', '40', '800', '840', '968', '1056', '600', '601', '605', '628');
    xrandr('--addmode', 'screen', '800x600');
    xrandr('--output', 'screen', '--mode', '800x600');
    const after = await expectFits(x.display, { width: 800, height: 600 }, 1, 'after the change to 800x600');
    assert.deepEqual([after.pill.x, after.pill.y], [600, 552]);
    await expectControlsReachable(control);
  } finally {
    pill.close();
    control.close();
    await app.stop();
    await x.stop();
  }
});
