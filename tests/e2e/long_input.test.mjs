// Outsized user input through the real program: vocabulary entries far longer than any prompt,
// replacements that keep growing the text, a huge input device name. The program stays up, keeps
// answering and tells the user what it did.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, startPulse, launchApp, tempDir, speechWav, installModel, waitFor } from './harness.mjs';

const RIGGED = 'Hello from the test model.';
const BASE = {
  model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
  outputMode: 'clipboardOnly', restoreClipboard: false, transcribeWhileSpeaking: false,
};
let x, pulse, wav, work;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'The quick brown fox jumps over the lazy dog.', 2);
});
after(async () => {
  pulse?.stop();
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
