// Outsized user input through the real program: vocabulary entries far longer than any prompt,
// replacements that keep growing the text, a huge input device name. The program stays up, keeps
// answering and tells the user what it did.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  binary, startXvfb, startPulse, startSessionBus, launchApp, tempDir, speechWav, startTextField, installModel,
  waitFor, xdotool,
} from './harness.mjs';

const RIGGED = 'Hello from the test model.';
const BASE = {
  model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
  outputMode: 'clipboardOnly', restoreClipboard: false, transcribeWhileSpeaking: false,
};
let x, bus, pulse, wav, work;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  bus = await startSessionBus();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'The quick brown fox jumps over the lazy dog.', 2);
});
after(async () => {
  pulse?.stop();
  bus?.stop();
  await x?.stop();
});

// `promise`, or a failure as soon as the program ends (a crash closes the page without an answer).
function whileAlive(app, promise) {
  return Promise.race([promise, app.exited.then(({ code, signal }) => {
    throw new Error(`the program ended (exit ${code}, signal ${signal})`);
  })]);
}

// One dictation from the pill's page; the events it brought.
async function dictate(page) {
  await page.eval('window.__hqEvents = []');
  assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
  await pulse.play(wav);
  assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
  await waitFor('dictation outcome', async () => (await page.events()).some((e) =>
    ['transcription-result', 'transcription-error'].includes(e.name)), 60000, 100);
  return page.events();
}

// Vocabulary entries of 40,000 letters or dashes or 10,000 Chinese characters once crashed the
// program in the engine's tokenizer as soon as the usage was asked for, and again at every start.
// Such a file now keeps the program alive and answering; and the largest vocabulary the settings
// take (as many entries as allowed, each as long as allowed) is fitted off the main thread and
// used by a dictation.
test('huge vocabulary entries: program alive and answering; the largest allowed vocabulary fitted and used', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english', '--any-prompt']);
  const huge = ['Hushquill', 'a'.repeat(40000), '-'.repeat(40000), '词'.repeat(10000), 'GitLab'];
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({ ...BASE, vocabulary: huge }));
  let app = await launchApp({ display: x.display, configDir, env: pulse.env });
  const usageOnceLoaded = (page) => waitFor('usage with the model loaded', async () => {
    const answer = await whileAlive(app, page.invoke('get_vocabulary_usage'));
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.value.inUse !== null && answer.value;
  }, 60000, 200);
  try {
    const page = await app.page('pill');
    const usage = await usageOnceLoaded(page);
    const kept = (await page.invoke('get_settings')).value.vocabulary;
    assert.equal(usage.total, kept.filter((e) => e.trim() !== '').length);
    assert.ok(usage.inUse <= usage.total);
  } finally {
    await app.stop();
  }

  // The largest the settings take: the limits are read from a refusal of one entry too many.
  const probe = Array.from({ length: 5000 }, () => 'x');
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({ ...BASE, vocabulary: [] }));
  app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'transcription-result', 'transcription-error']);
    const settings = (await page.invoke('get_settings')).value;
    const refusal = await page.invoke('set_settings', { settings: { ...settings, vocabulary: probe } });
    const maxEntries = Number(/at most (\d+)/.exec(refusal.value)?.[1]);
    const refusedLong = await page.invoke('set_settings', { settings: { ...settings, vocabulary: ['x'.repeat(100000)] } });
    const maxBytes = Number(/at most (\d+)/.exec(refusedLong.value)?.[1]);
    assert.ok(maxEntries > 0 && maxBytes > 0, `${refusal.value} / ${refusedLong.value}`);
    const kinds = ['a', '-', '词', 'word '];
    const largest = ['Hushquill', ...Array.from({ length: maxEntries - 1 }, (_, i) => {
      const unit = kinds[i % kinds.length];
      return unit.repeat(Math.floor(maxBytes / Buffer.byteLength(unit))).trim();
    })];
    const saved = await page.invoke('set_settings', { settings: { ...settings, vocabulary: largest } });
    assert.equal(saved.ok, true, JSON.stringify(saved).slice(0, 300));
    assert.deepEqual(await usageOnceLoaded(page), { inUse: 1, total: maxEntries });

    const results = (await whileAlive(app, dictate(page))).filter((e) => e.name.startsWith('transcription-'));
    assert.deepEqual(results.map((e) => [e.name, e.payload.text]), [['transcription-result', RIGGED]]);
  } finally {
    await app.stop();
  }
});

// 22 rules that each double a word once made 25 million characters, typed for hours with no way
// to stop them. The text now stops growing at 64 KB (the status says so), and the pill's cancel
// button, Escape or `hushquill cancel` stops the typing: the rest is not typed, and the status says that too.
test('doubling replacements stop at 64 KB; the pill\'s cancel, Escape and `hushquill cancel` stop the typing', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  const replacements = Array.from({ length: 22 }, () => ({ from: 'model', to: 'model model' }));
  fs.writeFileSync(path.join(configDir, 'settings.json'),
    JSON.stringify({ ...BASE, outputMode: 'autoPaste', replacements }));
  // 13 rules fit: 2^13 copies of "model".
  const full = `Hello from the test ${Array(8192).fill('model').join(' ')}.`;
  const note = 'Replacements stopped at rule 14 of 22: the text would have grown past 64 KB.';
  const field = await startTextField(x.display, work);
  const env = { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await launchApp({ display: x.display, configDir, env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'transcription-result', 'transcription-error']);
    const history = () => JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    const stops = [
      ['the pill\'s cancel button', () => page.eval("document.querySelector('.pill-cancel').click()")],
      ['Escape', () => xdotool(x.display, ['key', 'Escape'])],
      ['hushquill cancel', () => execFileSync(binary, ['cancel'], { env: { ...process.env, ...env } })],
    ];
    // What the field holds of the latest dictation: keys of the one before may still be arriving
    // when the next begins, so each one's text is told by its first word.
    const latest = (n) => field.text().split('Hello').slice(1)[n] ?? '';
    for (const [n, [what, stop]] of stops.entries()) {
      const events = whileAlive(app, dictate(page));
      await waitFor('typing under way', () => latest(n).length > 100, 60000, 50);
      await stop();
      const results = (await events).filter((e) => e.name.startsWith('transcription-'));
      assert.deepEqual(results.map((e) => e.name), ['transcription-result'], what);
      assert.equal(results[0].payload.text, full, what);
      const status = await waitFor('the idle status', async () => (await page.events())
        .find((e) => e.name === 'app-status' && e.payload.state === 'idle'), 15000, 50);
      assert.equal(status.payload.message,
        `Typing cancelled: the rest of the transcription was not typed. ${note}`, what);
      const typed = latest(n).length;
      assert.ok(typed > 100 && typed < full.length - 'Hello'.length, `${what}: ${typed} characters typed`);
      assert.ok(history()[0].text.length > 0 && full.startsWith(history()[0].text), what);
    }
  } finally {
    await app.stop();
    await field.stop();
  }
});

// A long microphone name (the user's setting; a megabyte once) went whole into app.log with every
// dictation; the log now gets a shortened one.
test('a huge inputDevice is logged shortened', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'),
    JSON.stringify({ ...BASE, inputDevice: 'x'.repeat(512) }));
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'transcription-result', 'transcription-error']);
    for (let i = 0; i < 2; i++) {
      const results = (await whileAlive(app, dictate(page))).filter((e) => e.name.startsWith('transcription-'));
      assert.deepEqual(results.map((e) => [e.name, e.payload.text]), [['transcription-result', RIGGED]]);
    }
    const log = fs.readFileSync(path.join(configDir, 'app.log'), 'utf8');
    assert.ok(!log.includes('x'.repeat(65)), log);
    assert.match(log, /Microphone 'x{64}… \(512 bytes\)' is not available; using the default microphone\./);
  } finally {
    await app.stop();
  }
});

// What stands in the model's place when it is no file is named: downloading again would not help.
// A model that fails to pre-load leaves its marker readable by the owner only, like all our files.
test('a folder or a FIFO in the model\'s place is named; the pre-load marker is private', async () => {
  const configDir = tempDir();
  const model = installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(BASE));
  fs.writeFileSync(model, 'not a model');
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'transcription-result', 'transcription-error']);
    const marker = path.join(configDir, 'model-preload-failed');
    await waitFor('the pre-load marker', () => fs.existsSync(marker) && fs.statSync(marker).size > 0, 30000, 50);
    assert.equal(fs.statSync(marker).mode & 0o777, 0o600);

    // A press is refused at once, before the microphone opens, with what is wrong.
    for (const [what, make] of [['a folder', () => fs.mkdirSync(model)],
      ['a named pipe (FIFO)', () => execFileSync('mkfifo', [model])]]) {
      fs.rmSync(model, { recursive: true, force: true });
      make();
      assert.deepEqual(await page.invoke('start_recording'), { ok: false, value:
        `Model 'tiny.en' cannot be used: ${model} is ${what}, not a model file. Remove it, then download the model from Settings > Models.` });
    }
  } finally {
    await app.stop();
  }
});

// A microphone unplugged while it records: its source vanishes from the audio server. The
// recording ends at once with an error status that says why, and what was recorded until then is
// still transcribed, its outcome repeating why the recording ended.
test('a microphone unplugged mid-recording ends the recording with an error that says so', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(BASE));
  const own = await startPulse(path.join(work, 'pulse-unplug'));
  const pactl = (...args) => execFileSync('pactl', args, { env: { ...process.env, ...own.env }, encoding: 'utf8' });
  const app = await launchApp({ display: x.display, configDir, env: own.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'recording-status', 'transcription-result', 'transcription-error']);
    assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
    await own.play(wav);
    const mic = pactl('list', 'modules', 'short').split('\n').find((l) => l.includes('module-remap-source'));
    pactl('unload-module', mic.split('\t')[0]);
    await waitFor('the recording\'s end', async () => (await page.events()).some((e) =>
      e.name === 'recording-status' && !e.payload.isRecording), 30000, 50);
    const status = (await page.events()).find((e) => e.name === 'app-status' && e.payload.state === 'error');
    assert.match(status?.payload.message ?? '', /^Recording stopped: the microphone stopped delivering audio \(.+\)\.$/);
    const outcome = await waitFor('the outcome', async () => (await page.events()).find((e) =>
      e.name === 'app-status' && ['idle', 'error'].includes(e.payload.state) && e.payload !== status.payload &&
      e.payload.message !== 'Transcribing audio...' && e.t > status.t), 60000, 50);
    assert.equal(outcome.payload.message, `Copied transcription to clipboard. Paste manually. ${status.payload.message}`);
  } finally {
    await app.stop();
    own.stop();
  }
});
