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

test('vocabulary entries of 40,000 letters or dashes and 10,000 Chinese characters: usage answered, dictation done', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english', '--any-prompt']);
  const vocabulary = ['Hushquill', 'a'.repeat(40000), '-'.repeat(40000), '词'.repeat(10000), 'GitLab'];
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({ ...BASE, vocabulary }));
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'transcription-result', 'transcription-error']);
    // The model is pre-loaded at the start; until then no entry is in use.
    const usage = await waitFor('usage with the model loaded', async () => {
      const answer = await whileAlive(app, page.invoke('get_vocabulary_usage'));
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return answer.value.inUse !== null && answer.value;
    }, 60000, 200);
    assert.deepEqual(usage, { inUse: 1, total: 5 });

    const results = (await whileAlive(app, dictate(page))).filter((e) => e.name.startsWith('transcription-'));
    assert.deepEqual(results.map((e) => [e.name, e.payload.text]), [['transcription-result', RIGGED]]);
    assert.equal(app.child.exitCode, null);
    assert.equal(app.child.signalCode, null);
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
      assert.equal(history()[0].text, full, what);
    }
  } finally {
    await app.stop();
    await field.stop();
  }
});
