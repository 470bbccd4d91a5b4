// One dictation through the real program: the virtual microphone speaks, the rigged model
// "recognises" a known text, and the text arrives in a real X11 text field.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startPulse, launchApp, tempDir, speechWav, startTextField, installModel, waitFor, sleep,
} from './harness.mjs';

const RIGGED = 'Hello from the test model.';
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

async function dictate(page, { speak = true } = {}) {
  await page.recordEvents(['recording-status', 'audio-level', 'app-status', 'transcription-progress',
    'transcription-result', 'transcription-error']);
  const asked = Date.now();
  const started = await page.invoke('start_recording');
  assert.deepEqual(started, { ok: true, value: null });
  if (speak) await pulse.play(wav); else await sleep(1500);
  const stopped = await page.invoke('stop_recording');
  assert.deepEqual(stopped, { ok: true, value: null });
  // The recording cannot outlast the time between asking for its start and hearing of its stop.
  const spanSecs = (Date.now() - asked) / 1000;
  await waitFor('dictation outcome', async () => {
    const events = await page.events();
    return events.some((e) => e.name === 'app-status' && ['idle', 'error'].includes(e.payload.state) &&
      e.payload.message !== 'Hushquill ready.' && events.some((p) => p.name === 'transcription-progress'));
  }, 60000, 100);
  return { events: await page.events(), spanSecs };
}

function statuses(events) {
  return events.filter((e) => e.name === 'app-status').map((e) => [e.payload.state, e.payload.message]);
}

test('speech in, rigged text typed into the focused field, history and perf lines written', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  const field = await startTextField(x.display, work);
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    const { events, spanSecs } = await dictate(page);
    const recording = events.filter((e) => e.name === 'recording-status').map((e) => e.payload);
    assert.equal(recording.length, 2);
    assert.deepEqual(recording[0], { isRecording: true, duration: 0 });
    assert.equal(recording[1].isRecording, false);
    assert.ok(recording[1].duration > 1.5 && recording[1].duration <= spanSecs,
      `duration ${recording[1].duration}, start asked to stop answered ${spanSecs} s`);
    const levels = events.filter((e) => e.name === 'audio-level').map((e) => e.payload);
    assert.ok(levels.some((l) => l > 0.2), `levels ${levels.join(',')}`);
    assert.equal(levels.at(-1), 0);
    assert.deepEqual(statuses(events), [
      ['recording', 'Recording started.'],
      ['transcribing', 'Transcribing audio...'],
      ['idle', 'Transcription typed.'],
    ]);
    const result = events.find((e) => e.name === 'transcription-result').payload;
    assert.equal(result.text, RIGGED);
    assert.deepEqual(Object.keys(result), ['text', 'timestamp', 'duration']);
    await waitFor('typed text', () => field.text() === RIGGED, 10000);

    const history = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.equal(history.length, 1);
    assert.equal(history[0].text, RIGGED);
    assert.equal(history[0].wordCount, 5);
    // Speaking time is the speech in the recording, not the moments around it.
    assert.ok(history[0].speechDuration > 0.5 && history[0].speechDuration <= history[0].recordingDuration,
      `speech ${history[0].speechDuration} s of a ${history[0].recordingDuration} s recording`);
    // What the user said stays the user's: private files, and never in the diagnostic log.
    for (const name of ['history.json', 'perf.log', 'app.log']) {
      if (!fs.existsSync(path.join(configDir, name))) continue;
      assert.equal(fs.statSync(path.join(configDir, name)).mode & 0o077, 0, `${name} is private`);
    }
    if (fs.existsSync(path.join(configDir, 'app.log'))) {
      assert.ok(!fs.readFileSync(path.join(configDir, 'app.log'), 'utf8').includes('test model'));
    }
    const perf = fs.readFileSync(path.join(configDir, 'perf.log'), 'utf8').trim().split('\n');
    const kinds = perf.map((l) => l.replace(/^\[\d+\] \[perf\] /, '').replace(/[\d]+/g, 'N'));
    assert.deepEqual(kinds, ['N samples acquired in Nms', 'model load (cpu): Nms', 'transcribe (cpu): Nms',
      'inject: Nms', 'total pipeline: Nms']);

    // Silence that the engine still made words of: stored, but it adds no speaking time and its
    // words do not count towards the words per minute.
    await page.eval('window.__hqEvents = []');
    await dictate(page, { speak: false });
    const both = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.equal(both.length, 2);
    assert.equal(both[1].speechDuration, 0);
    assert.ok(both[1].recordingDuration > 1);
    const stats = (await page.invoke('get_history_stats')).value;
    assert.equal(stats.totalWords, 10);
    assert.equal(stats.totalSpeakingSecs, both[0].speechDuration);
    assert.equal(stats.avgWpm, (5 / both[0].speechDuration) * 60);

    // A history that cannot be written: the text is still delivered, and the status says so.
    fs.renameSync(path.join(configDir, 'history.json'), path.join(work, 'history-before.json'));
    fs.mkdirSync(path.join(configDir, 'history.json'));
    await page.eval('window.__hqEvents = []');
    const { events: failed } = await dictate(page);
    const note = 'Could not save to history: Failed to write history: Is a directory';
    assert.deepEqual(statuses(failed).at(-1), ['idle', `Transcription typed. ${note}`]);
    assert.equal(failed.find((e) => e.name === 'transcription-result').payload.text, RIGGED);
    assert.match(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'), new RegExp(`\\] ${note}\n`));
    page.close();
  } finally {
    await app.stop();
    await field.stop();
  }
});

test('two dictations in a row into one field are joined by a space, unless switched off', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  const field = await startTextField(x.display, work);
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await dictate(page);
    await waitFor('first text', () => field.text() === RIGGED, 10000);
    await page.eval('window.__hqEvents = []');
    const { events } = await dictate(page);
    assert.deepEqual(statuses(events).at(-1), ['idle', 'Transcription typed.']);
    await waitFor('joined text', () => field.text() === `${RIGGED} ${RIGGED}`, 10000);
    // The dictation itself is reported and kept without the space.
    assert.equal(events.find((e) => e.name === 'transcription-result').payload.text, RIGGED);
    const history = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.deepEqual(history.map((entry) => entry.text), [RIGGED, RIGGED]);

    const off = await page.invoke('set_settings', { settings: {
      model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
      outputMode: 'autoPaste', restoreClipboard: false, joinDictations: false } });
    assert.equal(off.ok, true, JSON.stringify(off));
    assert.equal(off.value.joinDictations, false);
    await page.eval('window.__hqEvents = []');
    await dictate(page);
    await waitFor('text typed as transcribed', () => field.text() === `${RIGGED} ${RIGGED}${RIGGED}`, 10000);
    page.close();
  } finally {
    await app.stop();
    await field.stop();
  }
});

test('clipboard-only mode, a model that hears nothing, and a missing model refused at the press', async () => {
  // Clipboard only: the text is copied and the field stays empty.
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  installModel(configDir, 'base.en', ['--empty', '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'clipboardOnly', restoreClipboard: false,
  }));
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    let { events } = await dictate(page);
    assert.deepEqual(statuses(events).at(-1), ['idle', 'Copied transcription to clipboard. Paste manually.']);
    assert.ok(events.filter((e) => e.name === 'app-status').every((e) => e.payload.outputMode === 'clipboardOnly'));

    // A model with no speech: "No speech detected." and no new history entry.
    const switched = await page.invoke('set_settings', { settings: {
      model: 'base.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
      outputMode: 'clipboardOnly', restoreClipboard: false } });
    assert.equal(switched.ok, true, JSON.stringify(switched));
    await page.eval('window.__hqEvents = []');
    ({ events } = await dictate(page));
    assert.deepEqual(statuses(events).at(-1), ['idle', 'No speech detected.']);
    assert.equal(events.find((e) => e.name === 'transcription-result').payload.text, '');
    assert.equal(JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8')).length, 1);

    // The model file disappears: the next press is refused before anything records, and says
    // where to get the model; nothing is transcribed or loaded.
    fs.rmSync(path.join(configDir, 'models', 'ggml-base.en.bin'));
    fs.rmSync(path.join(configDir, 'perf.log'));
    await page.eval('window.__hqEvents = []');
    const refused = await page.invoke('start_recording');
    assert.deepEqual(refused, { ok: false,
      value: "Model 'base.en' is not installed. Download it in Settings > Models, or choose an installed model." });
    // What the refused start would have sent comes before its answer.
    assert.deepEqual(await page.events(), []);
    assert.equal(fs.existsSync(path.join(configDir, 'perf.log')), false);
    page.close();
  } finally {
    await app.stop();
  }
});

test('without an audio server recording cannot start', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--empty', '--english']);
  const app = await launchApp({ display: x.display, configDir, env: { PULSE_SERVER: `unix:${path.join(configDir, 'no-such-socket')}` } });
  try {
    const page = await app.page('pill');
    const started = await page.invoke('start_recording');
    assert.deepEqual(started, { ok: false, value: 'No input device available' });
    page.close();
  } finally {
    await app.stop();
  }
});
