// Modes through the real program: two X11 applications told apart by their WM_CLASS get the same
// dictation each in its mode's form, and a mode deleted while its dictation runs falls back to
// the default mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startPulse, launchApp, tempDir, speechWav, startTextField, installModel, waitFor, readJson,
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

const SETTINGS = {
  model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
  outputMode: 'autoPaste', restoreClipboard: false,
  modes: [
    { name: 'Notes', replacements: [{ from: 'test model', to: 'stand-in' }], ending: 'newline' },
    { name: 'Terminal', outputMode: 'paste', ending: 'space' },
  ],
  modeRules: [
    { app: 'NOTES-FIELD', mode: 'Notes' },
    { app: 'term-field', title: 'hq_text', mode: 'Terminal' },
  ],
};

// Starts a recording, runs `during` while it records, speaks, stops, and resolves the events of
// the dictation once it is over (the page records them: recordEvents).
async function dictate(page, during = async () => {}) {
  await page.eval('window.__hqEvents = []');
  assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
  await during();
  await pulse.play(wav);
  assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
  await waitFor('dictation outcome', async () => {
    const events = await page.events();
    return events.some((e) => e.name === 'transcription-progress') &&
      events.some((e) => e.name === 'mode-choice' && e.payload.activeMode === null);
  }, 60000, 100);
  const events = await page.events();
  return {
    status: events.filter((e) => e.name === 'app-status').at(-1).payload.message,
    result: events.find((e) => e.name === 'transcription-result').payload,
    activeModes: events.filter((e) => e.name === 'mode-choice').map((e) => e.payload.activeMode),
  };
}

test('two applications get one dictation in their modes\' forms; a deleted mode falls back', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(SETTINGS));
  const notes = await startTextField(x.display, work, { name: 'notes-field', multiline: true });
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  let terminal;
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status', 'transcription-progress', 'transcription-result', 'mode-choice']);
    assert.deepEqual((await page.invoke('get_mode_choice')).value,
      { modes: ['Default', 'Notes', 'Terminal'], defaultMode: 'Default', nextMode: null, activeMode: null });

    // Typed, with the mode's replacement after the global ones and a line break after the text.
    let done = await dictate(page);
    assert.equal(done.status, 'Transcription typed.');
    assert.deepEqual(done.activeModes, ['Notes', null]);
    await waitFor('notes text', () => notes.text() === 'Hello from the stand-in.\n', 10000);
    assert.equal(done.result.text, 'Hello from the stand-in.', 'reported without the ending');

    // The second application takes the focus: pasted, followed by a space.
    terminal = await startTextField(x.display, work, { name: 'term-field', multiline: true });
    done = await dictate(page);
    assert.equal(done.status, 'Transcription pasted.');
    assert.deepEqual(done.activeModes, ['Terminal', null]);
    await waitFor('terminal text', () => terminal.text() === `${RIGGED} `, 10000);
    assert.equal(notes.text(), 'Hello from the stand-in.\n');

    // Its mode is deleted while it records: the transcription takes the default mode (typed, as
    // transcribed), and joins the text after the space without another.
    const settings = (await page.invoke('get_settings')).value;
    done = await dictate(page, async () => {
      const saved = await page.invoke('set_settings', { settings: { ...settings, modes: [settings.modes[0]] } });
      assert.equal(saved.ok, true, JSON.stringify(saved));
    });
    assert.equal(done.status, 'Transcription typed.');
    await waitFor('fallback text', () => terminal.text() === `${RIGGED} ${RIGGED}`, 10000);

    const history = readJson(path.join(configDir, 'history.json'));
    assert.deepEqual(history.map((entry) => [entry.text, entry.mode]),
      [['Hello from the stand-in.', 'Notes'], [RIGGED, 'Terminal'], [RIGGED, undefined]]);
    page.close();
  } finally {
    await app.stop();
    await notes.stop();
    await terminal?.stop();
  }
});
