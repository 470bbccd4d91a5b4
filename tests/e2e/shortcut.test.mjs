// The global shortcut of the real program, pressed with xdotool on a private X server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startPulse, launchApp, tempDir, speechWav, startTextField, installModel, waitFor, sleep, xdotool,
} from './harness.mjs';

const RIGGED = 'Typed by the shortcut.';
let x, pulse, wav, work;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'A sentence spoken between two presses of the shortcut.', 2.2);
});
after(async () => {
  pulse?.stop();
  await x?.stop();
});

const appLog = (configDir) => {
  const file = path.join(configDir, 'app.log');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
};

test('the shortcut toggles a dictation into the focused field; a held combination is refused', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  const field = await startTextField(x.display, work);
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  let other;
  try {
    const page = await app.page('pill');
    assert.match(appLog(configDir), /\] Registered hotkey CommandOrControl\+Shift\+Space\n/);
    await page.recordEvents(['recording-status', 'app-status']);

    // A press starts; its release starts nothing more.
    xdotool(x.display, ['keydown', 'ctrl+shift+space']);
    await waitFor('recording', async () => (await page.events()).some((e) => e.name === 'recording-status' && e.payload.isRecording));
    xdotool(x.display, ['keyup', 'ctrl+shift+space']);
    await pulse.play(wav);
    let events = await page.events();
    assert.equal(events.filter((e) => e.name === 'recording-status').length, 1);
    xdotool(x.display, ['key', 'ctrl+shift+space']);
    await waitFor('typed text', () => field.text() === RIGGED, 30000);
    events = await page.events();
    assert.deepEqual(events.filter((e) => e.name === 'recording-status').map((e) => e.payload.isRecording), [true, false]);

    // A second program on the same display cannot take the combination, and keeps running.
    const otherDir = tempDir();
    other = await launchApp({ display: x.display, configDir: otherDir, env: pulse.env });
    const otherPage = await other.page('pill');
    assert.match(appLog(otherDir),
      /\] Initial hotkey registration failed: Failed to register hotkey 'CommandOrControl\+Shift\+Space': .+\n/);
    assert.deepEqual(await otherPage.invoke('get_app_info'), { ok: true, value: { platform: 'linux', version: '0.2.0', settingsNotice: '' } });
    otherPage.close();
    page.close();
  } finally {
    await other?.stop();
    await app.stop();
    await field.stop();
  }
});

test('an unparseable saved shortcut is logged and the record button still works', async () => {
  const configDir = tempDir();
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'Hyper+Q', showNotification: true, outputMode: 'autoPaste',
  }));
  installModel(configDir, 'tiny.en', ['--empty', '--english']);
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    assert.match(appLog(configDir), /\] Initial hotkey registration failed: Invalid hotkey: Hyper\+Q\n/);
    assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
    await sleep(500);
    assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
    page.close();
  } finally {
    await app.stop();
  }
});
