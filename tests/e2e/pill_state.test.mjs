// What the pill and the tray of the real program show while a dictation runs: the recorder's own
// state whatever other statuses arrive, whole messages, errors that stay, the tray's dictation
// entries and its marked icon, a hidden pill that comes back while the microphone is live, the
// elapsed time and the warning before the limit, notes that follow the switch in the control
// window without a restart. Screenshots at 1920x1080 and 1366x768 are kept
// for a look by eye (HQ_SHOTS_DIR, else a kept temporary folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  binary, buildDir, startXvfb, startTray, startPulse, startSessionBus, startTextField, launchApp, tempDir,
  installModel, speechWav, waitFor, sleep, xdotool, readJson, trayIcon,
} from './harness.mjs';

const RIGGED = 'The pill told the truth.';
const shots = process.env.HQ_SHOTS_DIR || tempDir('hq-pill-shots-', { keep: true });
fs.mkdirSync(shots, { recursive: true });
let work, pulse, bus, wav, server, serverUrl;

before(async () => {
  work = tempDir();
  bus = await startSessionBus();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'Words spoken while a download fails.', 2);
  // A model server that refuses every file.
  server = http.createServer((req, res) => {
    res.writeHead(503, { 'Content-Type': 'text/plain' });
    res.end('unavailable');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  serverUrl = `http://127.0.0.1:${server.address().port}/`;
});
after(async () => {
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  pulse?.stop();
  bus?.stop();
});

function cli(display, args) {
  return new Promise((resolve) => {
    const child = spawn(binary, args, {
      env: { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (code) => resolve({ code, stderr }));
  });
}

function configWith(settings) {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'autoPaste', restoreClipboard: false, ...settings,
  }));
  return configDir;
}

// The pill's window: the program's visible window 200 wide, with its place and height.
function pillWindow(display) {
  for (const id of xdotool(display, ['search', '--onlyvisible', '--classname', 'hushquill']).trim().split('\n').filter(Boolean)) {
    const g = xdotool(display, ['getwindowgeometry', id]);
    const m = g.match(/Position: (-?\d+),(-?\d+).*\n\s*Geometry: 200x(\d+)/s);
    if (m) return { id, x: Number(m[1]), y: Number(m[2]), height: Number(m[3]) };
  }
  return null;
}

// The picture of a window (or the screen) and how many of its pixels are recording red.
function grab(file, window) {
  const out = execFileSync(path.join(buildDir, 'tests/hq_screen_grab'), [file, ...(window ? [window] : [])],
    { env: { ...process.env, DISPLAY: grab.display }, encoding: 'utf8' });
  return Number(out.match(/^red (\d+)/)[1]);
}

const pillLook = (page) => page.eval(`(() => ({
  pill: document.querySelector('.pill').className,
  cancel: !!document.querySelector('.pill-cancel'),
  note: document.querySelector('.toast-text')?.textContent ?? null,
  noteClass: document.querySelector('.toast')?.className ?? null,
  clock: document.querySelector('.pill-clock')?.textContent ?? null,
}))()`);

test('a failed download during a recording leaves the pill recording; its error shows whole and stays; the stop works', async () => {
  const x = await startXvfb('1920x1080');
  grab.display = x.display;
  const field = await startTextField(x.display, work);
  const configDir = configWith({});
  const app = await launchApp({
    display: x.display, configDir,
    env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address, HUSHQUILL_MODEL_BASE_URL: serverUrl },
  });
  try {
    const pill = await app.page('pill');
    await pill.recordEvents(['app-status']);
    assert.deepEqual(await cli(x.display, ['start']), { code: 0, stderr: '' });
    await waitFor('recording pill', async () => (await pillLook(pill)).pill.includes('pill--recording'));

    const download = await pill.invoke('download_model', { modelName: 'base.en' });
    assert.equal(download.ok, false);
    assert.match(download.value, /503/);
    await waitFor('the download error status', async () => (await pill.events()).some((e) => e.payload.state === 'error'));
    const status = (await pill.events()).find((e) => e.payload.state === 'error').payload;
    assert.equal(status.recorder, 'recording');

    const look = await pillLook(pill);
    assert.equal(look.pill, 'pill pill--recording pill--clock');
    assert.ok(look.cancel, 'the cancel button stays');
    assert.equal(look.note, download.value);
    assert.equal(look.noteClass, 'toast toast--error');
    // The window has grown to hold the whole note under the capsule, which has not moved.
    const grown = await waitFor('pill window grown', () => {
      const w = pillWindow(x.display);
      return w && w.height > 48 ? w : null;
    });
    assert.deepEqual([grown.x, grown.y], [600, 24]);
    const noteHeight = await pill.eval(`Math.ceil(document.querySelector('.toast').getBoundingClientRect().height)`);
    assert.equal(grown.height, 48 + 8 + noteHeight);
    assert.ok(await pill.eval(`(() => { const n = document.querySelector('.toast'); return n.scrollHeight <= n.clientHeight; })()`));
    await sleep(3000);  // longer than any timed note: the error is still there
    assert.equal((await pillLook(pill)).note, download.value);
    grab(path.join(shots, '1920x1080-recording-download-failed.png'));

    // The pill's own stop button ends the recording, and the text arrives.
    await pulse.play(wav);
    await pill.eval(`document.querySelector('.pill-btn').click(), true`);
    await waitFor('typed text', () => field.text() === RIGGED, 30000);
    await waitFor('idle pill', async () => (await pillLook(pill)).pill === 'pill pill--idle');
    // The press was the next action: the error went with it.
    assert.notEqual((await pillLook(pill)).noteClass, 'toast toast--error');
  } finally {
    await app.stop();
    await field.stop();
    await x.stop();
  }
});

// Picks the menu item `stepsDown` entries below the top one.
async function chooseTrayItem(display, stepsDown) {
  const icon = await trayIcon(display);
  xdotool(display, ['mousemove', '--window', icon, '10', '10', 'click', '3']);
  await sleep(600);
  xdotool(display, ['key', ...Array(stepsDown + 1).fill('Down'), 'Return']);
  return icon;
}

test('tray: dictation from its menu, a marked icon while recording, a hidden pill back while the microphone is live, the limit warned', async () => {
  const x = await startXvfb('1366x768');
  grab.display = x.display;
  const tray = await startTray(x.display, work);
  const field = await startTextField(x.display, work);
  const configDir = configWith({ maxRecordingSecs: 30 });
  const app = await launchApp({
    display: x.display, configDir,
    env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address, HUSHQUILL_MODEL_BASE_URL: serverUrl },
  });
  try {
    const pill = await app.page('pill');
    await pill.recordEvents(['app-status']);
    const messages = async () => (await pill.events()).map((e) => e.payload.message);
    const icon = await chooseTrayItem(x.display, 2); // Hide Pill
    await waitFor('pill hidden', () => !pillWindow(x.display));
    const idleIcon = path.join(shots, 'tray-idle.png');
    assert.equal(grab(idleIcon, icon), 0, 'the idle icon has no red mark');

    await chooseTrayItem(x.display, 0); // Start Dictation
    await waitFor('recording', async () => (await messages()).includes('Recording started.'));
    const shown = await waitFor('pill shown for the recording', () => pillWindow(x.display));
    assert.deepEqual([shown.x, shown.y], [600, 24]);
    assert.ok(grab(path.join(shots, 'tray-recording.png'), icon) > 20, 'the recording icon carries the red mark');
    await waitFor('clock ticking', async () => /^0:0[1-9]$/.test((await pillLook(pill)).clock), 10000, 50);
    await pulse.play(wav);

    // Ten seconds before the 30-second limit the user is warned, and the clock shows it.
    await waitFor('limit warning', async () => (await messages()).includes('Recording stops at the 30-second limit in 10 seconds.'), 40000);
    assert.equal(await pill.eval(`!!document.querySelector('.pill-clock--warn')`), true);
    grab(path.join(shots, '1366x768-recording-limit-warning.png'));
    await chooseTrayItem(x.display, 0); // Stop Dictation
    await waitFor('typed text', () => field.text() === RIGGED, 30000);
    // The dictation over, the pill the user hid goes again.
    await waitFor('pill hidden again', () => !pillWindow(x.display));
    assert.equal(grab(path.join(shots, 'tray-after.png'), icon), 0);
    assert.ok(!(await messages()).includes('Recording reached the 30-second limit.'));

    // Shown again from the tray, near the bottom of the screen its note goes over the capsule.
    await chooseTrayItem(x.display, 2); // Show Pill
    const back = await waitFor('pill shown', () => pillWindow(x.display));
    xdotool(x.display, ['windowmove', back.id, '600', '700']);
    await waitFor('pill moved', () => pillWindow(x.display)?.y === 700);
    // An error note stays, so the look can be taken at leisure.
    const failed = await pill.invoke('download_model', { modelName: 'small.en' });
    assert.equal(failed.ok, false);
    const above = await waitFor('note over the capsule', () => {
      const w = pillWindow(x.display);
      return w && w.height > 48 ? w : null;
    });
    assert.equal(above.y + above.height, 748, 'the capsule stays where it was put');
    assert.equal(await pill.eval(`document.querySelector('.pill-root').className`), 'pill-root pill-root--note-above');
    grab(path.join(shots, '1366x768-note-over-the-capsule.png'));
    // Dismissed, the window is the capsule again, in its place.
    await pill.eval(`document.querySelector('.toast-close').click(), true`);
    await waitFor('note gone', () => {
      const w = pillWindow(x.display);
      return w && w.height === 48 && w.y === 700;
    });
  } finally {
    await app.stop();
    await field.stop();
    await tray.stop();
    await x.stop();
  }
});

test('notifications switched off in the control window silence the pill at once; switched on, it speaks again', async () => {
  const x = await startXvfb('1280x800');
  // Only copied: the control window has the focus, and typing there could flip its switches.
  const configDir = configWith({ outputMode: 'clipboardOnly' });
  const settingsFile = path.join(configDir, 'settings.json');
  const app = await launchApp({ display: x.display, configDir, env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    const pill = await app.page('pill');
    await pill.recordEvents(['app-status']);
    const messages = async () => (await pill.events()).map((e) => e.payload.message);
    // Every note the pill shows from here on, however briefly.
    await pill.eval(`(() => {
      window.__notes = [];
      new MutationObserver(() => {
        const note = document.querySelector('.toast-text')?.textContent;
        if (note && window.__notes.at(-1) !== note) window.__notes.push(note);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;
    })()`);
    assert.equal((await pill.invoke('open_control', { tab: 'general' })).ok, true);
    const control = await app.page('settings');
    const toggle = `document.querySelector('[aria-label="Notifications"]')`;
    await waitFor('Notifications switch', () => control.eval(`${toggle}?.getAttribute('aria-checked') === 'true'`));
    await control.eval(`(${toggle}.click(), true)`);
    await waitFor('notifications off saved', () => readJson(settingsFile).showNotification === false);

    assert.deepEqual(await cli(x.display, ['start']), { code: 0, stderr: '' });
    await waitFor('recording', async () => (await messages()).includes('Recording started.'));
    await pulse.play(wav);
    assert.deepEqual(await cli(x.display, ['stop']), { code: 0, stderr: '' });
    await waitFor('copied text', async () => (await messages()).includes('Copied transcription to clipboard. Paste manually.'), 30000);
    await waitFor('idle pill', async () => (await pillLook(pill)).pill === 'pill pill--idle');
    assert.deepEqual(await pill.eval('window.__notes'), []);

    // Back on, the status of that very save shows.
    await control.eval(`(${toggle}.click(), true)`);
    await waitFor('notifications on saved', () => readJson(settingsFile).showNotification === true);
    await waitFor('a note again', async () => (await pill.eval('window.__notes')).includes('Settings saved.'));
    control.close();
  } finally {
    await app.stop();
    await x.stop();
  }
});
