// Recordings that end by themselves, through the real program with the virtual microphone and a
// rigged model: after a set time of silence once speech was heard, and at the length limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, startPulse, launchApp, tempDir, speechWav, installModel, waitFor, sleep } from './harness.mjs';

const RIGGED = 'Stopped by itself.';
let x, pulse, wav, work;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'The quick brown fox jumps over the lazy dog near the river bank.', 2.4);
});
after(async () => {
  pulse?.stop();
  await x?.stop();
});

async function launch(extra) {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'clipboardOnly', restoreClipboard: false, ...extra,
  }));
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  const page = await app.page('pill');
  await page.recordEvents(['recording-status', 'app-status', 'transcription-result']);
  return { app, page, configDir };
}

function statuses(events) {
  return events.filter((e) => e.name === 'app-status').map((e) => e.payload.message);
}

async function outcome(page, timeoutMs) {
  await waitFor('the recording to end and its text to arrive', async () =>
    (await page.events()).some((e) => e.name === 'transcription-result'), timeoutMs, 100);
  return page.events();
}

test('speech then silence stops the recording after the set time; silence alone never does', async () => {
  const { app, page, configDir } = await launch({ autoStopSilenceSecs: 1 });
  try {
    // Silence only: nothing stops it.
    assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
    await sleep(3000);
    assert.equal((await page.events()).filter((e) => e.name === 'recording-status').length, 1);
    assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
    await outcome(page, 30000);

    // Speech, then a second of silence: it stops by itself and the text is delivered.
    await page.eval('window.__hqEvents = []');
    const asked = Date.now();
    assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
    await pulse.play(wav);
    const events = await outcome(page, 15000);
    const spanSecs = (Date.now() - asked) / 1000;
    const stopped = events.filter((e) => e.name === 'recording-status').at(-1).payload;
    assert.equal(stopped.isRecording, false);
    // Longer than the speech, and it ended by itself: nobody else stopped it.
    assert.ok(stopped.duration > 2.4 && stopped.duration <= spanSecs, `duration ${stopped.duration}, ${spanSecs} s seen`);
    assert.deepEqual(statuses(events),
      ['Recording started.', 'Transcribing audio...', 'Copied transcription to clipboard. Paste manually.']);
    assert.equal(events.find((e) => e.name === 'transcription-result').payload.text, RIGGED);
    const history = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.equal(history.at(-1).text, RIGGED);
    page.close();
  } finally {
    await app.stop();
  }
});

test('a recording at its length limit is warned of, ends with the limit message, then as if stopped', async () => {
  const { app, page } = await launch({ maxRecordingSecs: 10, replacements: [{ from: 'by itself', to: 'on its own' }] });
  try {
    const asked = Date.now();
    assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
    await pulse.play(wav);
    const events = await outcome(page, 30000);
    const spanSecs = (Date.now() - asked) / 1000;
    const stopped = events.filter((e) => e.name === 'recording-status').at(-1).payload;
    assert.ok(stopped.duration >= 10 && stopped.duration <= spanSecs, `duration ${stopped.duration}, ${spanSecs} s seen`);
    // Warned half-way through a limit this short.
    assert.deepEqual(statuses(events), ['Recording started.', 'Recording stops at the 10-second limit in 5 seconds.',
      'Recording reached the 10-second limit.', 'Transcribing audio...', 'Copied transcription to clipboard. Paste manually.']);
    // Delivered after the user's replacements.
    assert.equal(events.find((e) => e.name === 'transcription-result').payload.text, 'Stopped on its own.');
    page.close();
  } finally {
    await app.stop();
  }
});
