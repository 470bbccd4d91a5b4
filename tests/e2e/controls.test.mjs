// Dictation controls of the real program on a private X server: push-to-talk and hybrid
// shortcut modes pressed with xdotool keydown/keyup, and Escape cancelling a recording.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startPulse, launchApp, tempDir, speechWav, startTextField, installModel, waitFor, sleep, xdotool,
} from './harness.mjs';

const RIGGED = 'Held and spoken.';
let x, pulse, wav, work, field, app, page, configDir;

// Each dictation typed exactly as transcribed (not joined to the one before by a space), so the
// field shows what each gesture delivered whatever the time between them.
const SETTINGS = {
  model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
  outputMode: 'autoPaste', restoreClipboard: false, joinDictations: false,
};

before(async () => {
  work = tempDir();
  x = await startXvfb();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'Words spoken while the shortcut is held down.', 1.6);
  configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({ ...SETTINGS, hotkeyMode: 'hold' }));
  field = await startTextField(x.display, work);
  app = await launchApp({ display: x.display, configDir, env: pulse.env });
  page = await app.page('pill');
  await page.recordEvents(['recording-status', 'app-status']);
});
after(async () => {
  page?.close();
  await app?.stop();
  await field?.stop();
  pulse?.stop();
  await x?.stop();
});

const events = async (name) => (await page.events()).filter((e) => e.name === name);
const recordingFlags = async () => (await events('recording-status')).map((e) => e.payload.isRecording);
const messages = async () => (await events('app-status')).map((e) => e.payload.message);
const key = (...args) => xdotool(x.display, args);

async function setMode(hotkeyMode) {
  const saved = await page.invoke('set_settings', { settings: { ...SETTINGS, hotkeyMode } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
}

async function waitForText(text) {
  await waitFor(`field text "${text}"`, () => field.text() === text, 30000, 20);
}

test('hold mode records exactly while the shortcut is held and types the text', async () => {
  key('keydown', 'ctrl+shift+space');
  const held = Date.now();
  await waitFor('recording', async () => (await recordingFlags()).length === 1);
  const recordingSeen = Date.now();
  await pulse.play(wav);
  const letGo = Date.now();
  key('keyup', 'space', 'keyup', 'shift', 'keyup', 'ctrl');
  await waitFor('stopped', async () => (await recordingFlags()).length === 2);
  const stopSeen = (Date.now() - held) / 1000;
  const surelyRecording = (letGo - recordingSeen) / 1000;
  await waitForText(RIGGED);
  assert.deepEqual(await recordingFlags(), [true, false]);
  // The recording ran while the keys were down: it heard the whole speech (played while they were
  // held) and ended once they were let go, not at a later press or a limit.
  const stopped = (await events('recording-status'))[1].payload.duration;
  assert.ok(stopped <= stopSeen, `recorded ${stopped} s, stop seen ${stopSeen} s after the press`);
  assert.ok(stopped >= surelyRecording - 0.05, `recorded ${stopped} s, recording for ${surelyRecording} s at least`);

  // A hold shorter than the minimum is still refused as too short.
  key('keydown', 'ctrl+shift+space');
  await waitFor('recording', async () => (await recordingFlags()).length === 3);
  key('keyup', 'space', 'keyup', 'shift', 'keyup', 'ctrl');
  await waitFor('too short', async () => (await messages()).includes('Recording was too short to transcribe.'));
  assert.equal(field.text(), RIGGED);
});

test('hybrid: a tap keeps recording until the next press; a hold stops on release', async () => {
  await setMode('hybrid');
  key('key', 'ctrl+shift+space');
  await waitFor('recording', async () => (await recordingFlags()).length === 5);
  await pulse.play(wav);
  assert.equal((await recordingFlags()).length, 5, 'a tap must not stop the recording');
  key('key', 'ctrl+shift+space');
  await waitForText(RIGGED + RIGGED);

  key('keydown', 'ctrl+shift+space');
  await waitFor('recording', async () => (await recordingFlags()).length === 7);
  await pulse.play(wav);
  key('keyup', 'space', 'keyup', 'shift', 'keyup', 'ctrl');
  await waitForText(RIGGED + RIGGED + RIGGED);
});

test('Escape cancels a recording: nothing typed, nothing stored', async () => {
  await setMode('toggle');
  const historyBefore = (await page.invoke('get_history')).value.length;
  key('key', 'ctrl+shift+space');
  await waitFor('recording', async () => (await recordingFlags()).length === 9);
  await pulse.play(wav);
  key('key', 'Escape');
  await waitFor('cancelled', async () => (await messages()).at(-1) === 'Recording cancelled.');
  const status = (await events('app-status')).at(-1).payload;
  assert.equal(status.state, 'idle');
  await sleep(1500);
  assert.equal(field.text(), RIGGED + RIGGED + RIGGED);
  assert.equal((await page.invoke('get_history')).value.length, historyBefore);
  assert.ok(!(await messages()).slice(-3).includes('Transcribing audio...'));
  assert.match(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'), /\] Recording cancelled\n/);

  // Idle again: Escape is not ours, and the shortcut works as before.
  const before = (await messages()).length;
  key('key', 'Escape');
  await sleep(300);
  assert.equal((await messages()).length, before);
  assert.deepEqual(await page.invoke('cancel_recording'), { ok: true, value: null });
});

// The stop shortcut still held (Control and Shift down), delivery waits for the keys to be let
// go; a cancel then, by the command (the pill's × and `hushquill cancel`) or by Escape, ends the
// wait at once with nothing typed.
test('a cancel while delivery waits for held keys ends the wait with nothing typed', async () => {
  await setMode('toggle');
  const typed = field.text();
  const cancels = [
    ['the cancel command', () => page.invoke('cancel_recording')],
    ['Escape', () => key('key', 'Escape')],
  ];
  for (const [how, cancel] of cancels) {
    const before = (await messages()).length;
    const since = async () => (await messages()).slice(before);
    key('key', 'ctrl+shift+space');
    await waitFor('recording', async () => (await since()).includes('Recording started.'));
    await pulse.play(wav);
    key('keydown', 'ctrl+shift+space', 'keyup', 'space');
    await waitFor(`${how}: the wait for held keys`, async () =>
      (await since()).includes('Release the keys you are holding to type the transcription.'), 60000);
    await cancel();
    await waitFor(`${how}: cancelled`, async () =>
      (await since()).includes('Cancelled: the transcription was not typed.'), 20000);
    key('keyup', 'shift', 'keyup', 'ctrl');
    assert.equal(field.text(), typed, how);
  }
});
