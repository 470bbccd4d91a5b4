// Transcribing while the user speaks, through the real program: the virtual microphone says
// three phrases with pauses between them, and a model rigged to give its text whatever the
// prompt "recognises" each piece it is handed. Three pieces show as the text three times over.
// While the recording runs, the pieces already transcribed show in the pill.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, startPulse, launchApp, tempDir, startTextField, installModel, waitFor, sleep, xdotool, buildDir } from './harness.mjs';

const RIGGED = 'One phrase heard.';
// joinDictations off: each dictation is typed exactly as transcribed, whatever the time between.
const SETTINGS = {
  model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
  outputMode: 'autoPaste', restoreClipboard: false, vocabulary: ['Hushquill'], joinDictations: false,
};
let x, pulse, wav, work;

// Phrases of about two seconds, each followed by 1.2 s of silence: a phrase end (0.6 s of
// pause) after each, and the user silent for a second before the stop.
function phrasesWav(dir, phrases) {
  const parts = phrases.map((text, i) => {
    const raw = path.join(dir, `phrase-${i}-raw.wav`);
    const part = path.join(dir, `phrase-${i}.wav`);
    execFileSync('espeak-ng', ['-w', raw, text]);
    execFileSync('sox', [raw, '-r', '48000', '-c', '2', '-b', '16', part, 'pad', '0', '1.2']);
    return part;
  });
  const out = path.join(dir, 'phrases.wav');
  execFileSync('sox', [...parts, out]);
  return out;
}

before(async () => {
  work = tempDir();
  x = await startXvfb('1920x1080');
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = phrasesWav(work, ['The quick brown fox jumps over the lazy dog.',
    'She sells sea shells by the sea shore.', 'Peter Piper picked a peck of pickled peppers.']);
});
after(async () => {
  pulse?.stop();
  await x?.stop();
});

async function dictate(page) {
  await page.eval('window.__hqEvents = []');
  assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
  await pulse.play(wav);
  assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
  await waitFor('the text', async () => (await page.events()).some((e) => e.name === 'transcription-result'),
    30000, 100);
  await sleep(1500);  // room for a second delivery, which must not come
  return page.events();
}

function delivered(events) {
  return {
    results: events.filter((e) => e.name === 'transcription-result').map((e) => e.payload.text),
    errors: events.filter((e) => e.name === 'transcription-error').length,
    statuses: events.filter((e) => e.name === 'app-status').map((e) => e.payload.message),
  };
}

test('three phrases with pauses: three pieces joined into one text, delivered and stored once; off: one piece', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english', '--any-prompt']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(SETTINGS));
  const field = await startTextField(x.display, work);
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'transcription-result', 'transcription-error']);
    const history = () => JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));

    const threePieces = `${RIGGED} ${RIGGED} ${RIGGED}`;
    assert.deepEqual(delivered(await dictate(page)), {
      results: [threePieces], errors: 0,
      statuses: ['Recording started.', 'Transcribing audio...', 'Transcription typed.'],
    });
    await waitFor('the typed text', () => field.text() === threePieces, 15000);
    assert.deepEqual(history().map((h) => h.text), [threePieces]);

    // The setting off: the whole recording in one run, as before.
    const off = await page.invoke('set_settings', { settings: { ...SETTINGS, transcribeWhileSpeaking: false } });
    assert.equal(off.ok, true, JSON.stringify(off));
    assert.deepEqual(delivered(await dictate(page)), {
      results: [RIGGED], errors: 0,
      statuses: ['Recording started.', 'Transcribing audio...', 'Transcription typed.'],
    });
    await waitFor('the typed text', () => field.text() === threePieces + RIGGED, 15000);
    assert.deepEqual(history().map((h) => h.text), [threePieces, RIGGED]);
    page.close();
  } finally {
    await app.stop();
    await field.stop();
  }
});

// The pill's window: the program's visible window 200 wide, with its height.
function pillHeight(display) {
  for (const id of xdotool(display, ['search', '--onlyvisible', '--classname', 'hushquill']).trim().split('\n').filter(Boolean)) {
    const m = xdotool(display, ['getwindowgeometry', id]).match(/Geometry: 200x(\d+)/);
    if (m) return Number(m[1]);
  }
  return null;
}

test('the pieces show in the pill while speaking and go at the stop; with showLiveWords off they do not', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english', '--any-prompt']);
  // Without notes, the bubble is all that shows by the capsule.
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({ ...SETTINGS, showNotification: false, outputMode: 'clipboardOnly' }));
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['live-transcript', 'recording-status', 'transcription-result']);
    const bubble = () => page.eval(`document.querySelector('.live-words')?.textContent ?? null`);
    const live = async () => (await page.events()).filter((e) => e.name === 'live-transcript').map((e) => e.payload.text);

    await page.eval('window.__hqEvents = []');
    assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
    const played = pulse.play(wav);
    // Before the stop: the first piece's event, and the bubble showing the latest text.
    await waitFor('the first piece', async () => (await live()).length > 0, 30000, 100);
    await waitFor('the bubble with the words', async () => {
      const shown = await bubble();
      return shown !== null && shown === (await live()).at(-1);
    }, 15000, 50);
    const notes = await page.eval(`Math.ceil(document.querySelector('.pill-notes').getBoundingClientRect().height)`);
    await waitFor('the window grown for the bubble', () => pillHeight(x.display) === 48 + 8 + notes, 15000);
    if (process.env.HQ_SHOTS_DIR) {
      execFileSync(path.join(buildDir, 'tests/hq_screen_grab'), [path.join(process.env.HQ_SHOTS_DIR, 'pill-live-words-1920.png')],
        { env: { ...process.env, DISPLAY: x.display } });
    }
    await played;
    assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
    await waitFor('the text', async () => (await page.events()).some((e) => e.name === 'transcription-result'), 30000, 100);
    assert.equal(await bubble(), null);
    await waitFor('the window back to the capsule', () => pillHeight(x.display) === 48, 15000);

    // Each event holds the pieces so far, all of them before the recording ended.
    const events = await page.events();
    const stopped = events.findIndex((e) => e.name === 'recording-status' && !e.payload.isRecording);
    const texts = events.slice(0, stopped).filter((e) => e.name === 'live-transcript').map((e) => e.payload.text);
    assert.equal(texts.length, (await live()).length);
    texts.forEach((text, i) => assert.equal(text, Array(i + 1).fill(RIGGED).join(' ')));
    // The delivered text goes on from the words shown (a slow engine may merge phrases, never drop them).
    assert.ok(events.find((e) => e.name === 'transcription-result').payload.text.startsWith(texts.at(-1)));

    const off = await page.invoke('set_settings', { settings: { ...SETTINGS, showNotification: false, outputMode: 'clipboardOnly', showLiveWords: false } });
    assert.equal(off.ok, true, JSON.stringify(off));
    assert.equal(off.value.showLiveWords, false);
    assert.deepEqual(delivered(await dictate(page)).results, [`${RIGGED} ${RIGGED} ${RIGGED}`]);
    assert.deepEqual(await live(), []);
    page.close();
  } finally {
    await app.stop();
  }
});
