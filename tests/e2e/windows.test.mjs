// The windows and the tray of the real program: the pill's states, the control window opened on
// a tab, the General tab reading and writing settings, and the tray menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startTray, startTrayer, startPulse, launchApp, tempDir, installModel, waitFor, sleep, xdotool, speechWav,
  trayIcon,
} from './harness.mjs';

const shots = process.env.HQ_SHOTS_DIR || tempDir('hq-shots-', { keep: true });
fs.mkdirSync(shots, { recursive: true });
let x, tray, pulse, work, wav;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  tray = await startTray(x.display, work);
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'Testing the pill while it records.', 2);
});
after(async () => {
  pulse?.stop();
  await tray?.stop();
  await x?.stop();
});

// Opens the tray icon's menu and picks the item `stepsUp` entries above the bottom ("Quit").
async function chooseTrayItem(stepsUp) {
  const icon = await trayIcon(x.display);
  xdotool(x.display, ['mousemove', '--window', icon, '10', '10', 'click', '3']);
  await sleep(600);
  xdotool(x.display, ['key', ...Array(stepsUp + 1).fill('Up'), 'Return']);
}

async function shot(page, name) {
  const file = path.join(shots, name);
  await page.screenshot(file);
  return fs.readFileSync(file);
}

function pillVisible(display = x.display) {
  const ids = xdotool(display, ['search', '--onlyvisible', '--classname', 'hushquill']).trim().split('\n').filter(Boolean);
  return ids.some((id) => /Geometry: 200x48\b/.test(xdotool(display, ['getwindowgeometry', id])));
}

test('pill states, control window on a tab, settings through the General tab, tray menu', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', 'Pill states.', '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'de', hotkey: 'CommandOrControl+Shift+Space', showNotification: false,
    outputMode: 'clipboardOnly', restoreClipboard: false,
  }, null, 2));
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const pill = await app.page('pill');
    // Every class the capsule takes, in order.
    await pill.eval(`(() => {
      window.__pillClasses = [];
      const note = () => { const el = document.querySelector('.pill'); if (el) window.__pillClasses.push(el.className); };
      new MutationObserver(note).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'], childList: true });
      note();
      return true;
    })()`);
    await waitFor('idle pill', () => pill.eval(`!!document.querySelector('.pill.pill--idle')`));
    await pill.screenshot(path.join(shots, 'pill-idle.png'));

    assert.deepEqual(await pill.invoke('start_recording'), { ok: true, value: null });
    await waitFor('recording pill', () => pill.eval(`!!document.querySelector('.pill.pill--recording')`));
    const playing = pulse.play(wav);
    await sleep(1200);
    await pill.screenshot(path.join(shots, 'pill-recording.png'));
    await playing;
    await pill.invoke('stop_recording');
    await pill.screenshot(path.join(shots, 'pill-transcribing.png'));
    await waitFor('idle again', () => pill.eval(`window.__pillClasses.at(-1).includes('pill--idle')`), 30000);
    const seen = await pill.eval('window.__pillClasses.join(" ")');
    for (const state of ['idle', 'recording', 'transcribing']) assert.match(seen, new RegExp(`pill--${state}`));

    // The control window opens on History; a second request only focuses it.
    await pill.invoke('open_control', { tab: 'history' });
    let control = await app.page('settings');
    assert.match(control.url, /#settings\?tab=history$/);
    await waitFor('history tab', () => control.eval(`document.querySelector('.tab--active')?.textContent === 'History'`));
    await pill.invoke('open_control', { tab: 'general' });
    await sleep(500);
    assert.equal((await app.targets()).filter((t) => t.url.includes('#settings')).length, 1);
    assert.equal(await control.eval(`document.querySelector('.tab--active').textContent`), 'History');
    await control.screenshot(path.join(shots, 'control-history.png'));

    // General shows the saved settings; a change through it is written to settings.json.
    await control.eval(`[...document.querySelectorAll('.tab')].find((b) => b.textContent === 'General').click(), true`);
    await waitFor('general tab', () => control.eval(`!!document.querySelector('select[aria-label="Language"]')`));
    assert.equal(await control.eval(`document.querySelector('select[aria-label="Language"]').value`), 'de');
    assert.equal(await control.eval(`document.querySelector('select[aria-label="Output"]').value`), 'clipboardOnly');
    await sleep(500);
    const controlBefore = await shot(control, 'control-general.png');
    const pillBefore = await shot(pill, 'pill-before-close.png');

    // Closed, the control window's page is gone; opened again, it looks exactly as before, and
    // the pill never changed.
    control.invoke('window_close').catch(() => {}); // the page may go before it can answer
    control.close();
    await waitFor('control page gone', async () => !(await app.targets()).some((t) => t.url.includes('#settings')));
    await pill.invoke('open_control', { tab: 'general' });
    control = await app.page('settings');
    await waitFor('general tab again', () => control.eval(`document.querySelector('select[aria-label="Output"]')?.value === 'clipboardOnly'`));
    await sleep(500);
    assert.ok((await shot(control, 'control-reopened.png')).equals(controlBefore), 'the reopened control window looks different');
    assert.ok((await shot(pill, 'pill-after-close.png')).equals(pillBefore), 'the pill changed');
    await control.eval(`(() => {
      const select = document.querySelector('select[aria-label="Output"]');
      select.value = 'autoPaste';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    })()`);
    await waitFor('settings.json written', () => {
      const saved = JSON.parse(fs.readFileSync(path.join(configDir, 'settings.json'), 'utf8'));
      return saved.outputMode === 'autoPaste' && saved.language === 'de';
    });
    // The settings file existed readable to all (written by the test); the program's write
    // leaves it the owner's alone.
    assert.equal(fs.statSync(path.join(configDir, 'settings.json')).mode & 0o077, 0);
    control.close();

    // Tray: Hide Pill, Show Pill (each offered only where it applies, in the same place), then Quit.
    assert.ok(pillVisible());
    await chooseTrayItem(1); // Hide Pill
    await waitFor('pill hidden', () => !pillVisible());
    await chooseTrayItem(1); // Show Pill
    await waitFor('pill shown', () => pillVisible());
    pill.close();
    await chooseTrayItem(0); // Quit
    const result = await Promise.race([app.exited, sleep(10000).then(() => 'timeout')]);
    assert.deepEqual(result, { code: 0, signal: null });
  } finally {
    await app.stop();
  }
});

// What desktop users expect of the icon itself, in two tray hosts: a left click opens the control
// window, a middle click hides and shows the pill.
for (const host of ['tint2', 'trayer']) {
  test(`tray icon clicks in ${host}`, async () => {
    const display = host === 'tint2' ? x : await startXvfb();
    const trayer = host === 'trayer' ? await startTrayer(display.display) : null;
    const configDir = tempDir();
    // With its model present the program opens no window of its own at start.
    installModel(configDir, 'tiny.en', ['--empty', '--english']);
    fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
      model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: false,
      outputMode: 'clipboardOnly', restoreClipboard: false,
    }, null, 2));
    const app = await launchApp({ display: display.display, configDir, env: pulse.env });
    try {
      await app.page('pill');
      await sleep(500);
      assert.equal((await app.targets()).filter((t) => t.url.includes('#settings')).length, 0);
      const icon = await trayIcon(display.display);
      xdotool(display.display, ['mousemove', '--window', icon, '8', '8', 'click', '1']);
      const control = await app.page('settings');
      assert.match(control.url, /#settings$/);
      control.close();
      assert.ok(pillVisible(display.display));
      xdotool(display.display, ['mousemove', '--window', icon, '8', '8', 'click', '2']);
      await waitFor('pill hidden', () => !pillVisible(display.display));
      await sleep(800);  // a second click sooner would be a double click
      xdotool(display.display, ['mousemove', '--window', icon, '8', '8', 'click', '2']);
      await waitFor('pill shown', () => pillVisible(display.display));
    } finally {
      await app.stop();
      await trayer?.stop();
      if (display !== x) await display.stop();
    }
  });
}
