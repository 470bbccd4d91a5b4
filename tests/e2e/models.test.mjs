// Models in the real program: a press without a model is refused at once and leads to the Models
// tab; the tab follows the models folder (a model copied in by hand, one deleted) while it stays
// open; screenshots of the tab on a large and a small screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, startPulse, launchApp, tempDir, installModel, speechWav, waitFor, xdotool } from './harness.mjs';

const shots = process.env.HQ_SHOTS_DIR || tempDir('hq-shots-', { keep: true });
fs.mkdirSync(shots, { recursive: true });
const work = tempDir();
let pulse;
let wav;
before(async () => {
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'A few words for the model.', 1.6);
});
after(() => pulse?.stop());

const REFUSAL = 'No speech model is installed. Download one in Settings > Models to start dictating.';

// The text of the tiny.en row's main button in the control window ("Download" or "Ready").
const rowButton = (control, name) => control.eval(`(() => {
  const row = [...document.querySelectorAll('.model-row')].find((r) => r.querySelector('.model-name').textContent === ${JSON.stringify(name)});
  return row ? row.querySelector('.model-btn')?.textContent ?? null : null;
})()`);

test('no model: the pill, the shortcut and the command are refused before recording, and lead to Models', async () => {
  const x = await startXvfb('1920x1080');
  const configDir = tempDir();
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const pill = await app.page('pill');
    await pill.recordEvents(['recording-status', 'app-status']);
    // The start-up check opens the control window on Models.
    let control = await app.page('settings');
    assert.match(control.url, /#settings\?tab=models$/);

    // The record button: refused, said in the pill, nothing recorded.
    await waitFor('idle pill', () => pill.eval(`!!document.querySelector('.pill.pill--idle')`));
    await pill.eval(`document.querySelector('.pill-btn').click(), true`);
    await waitFor('refusal in the pill', () => pill.eval(`document.querySelector('.toast-text')?.firstChild?.textContent === ${JSON.stringify(REFUSAL)}`));
    await pill.screenshot(path.join(shots, 'pill-no-model.png'));
    // The shortcut: the same refusal, broadcast.
    xdotool(x.display, ['key', 'ctrl+shift+space']);
    await waitFor('refused shortcut', async () => (await pill.events()).some((e) => e.name === 'app-status' && e.payload.state === 'error'));
    assert.deepEqual((await pill.events()).map((e) => [e.name, e.payload.state, e.payload.message]),
      [['app-status', 'error', REFUSAL]]);
    assert.deepEqual(await pill.invoke('start_recording'), { ok: false, value: REFUSAL });
    assert.match(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'), /\] Hotkey toggle failed: No speech model is installed/);
    assert.doesNotMatch(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'), /Recording started/);

    // Closed, the control window comes back on Models from a click on the pill's note.
    control.invoke('window_close').catch(() => {});
    await waitFor('control window closed', async () => !(await app.targets()).some((t) => t.url.includes('#settings')));
    await pill.eval(`document.querySelector('.toast-open').click(), true`);
    control = await app.page('settings');
    assert.match(control.url, /#settings\?tab=models$/);
    await waitFor('models listed', async () => (await rowButton(control, 'tiny.en')) === 'Download');
    assert.equal(await control.eval(`!!document.querySelector('.alert--models')`), true);
    await control.screenshot(path.join(shots, 'control-models-1920.png'));
    control.close();
    pill.close();
  } finally {
    await app.stop();
    await x.stop();
  }
});

// One dictation of a short speech through the pill's commands; the text transcribed.
async function dictate(pill) {
  const seen = (await pill.events()).length;
  assert.deepEqual(await pill.invoke('start_recording'), { ok: true, value: null });
  await pulse.play(wav);
  assert.deepEqual(await pill.invoke('stop_recording'), { ok: true, value: null });
  const ended = await waitFor('transcribed', async () => (await pill.events()).slice(seen).find((e) => e.name.startsWith('transcription-')), 60000);
  assert.equal(ended.name, 'transcription-result', JSON.stringify(ended.payload));
  return ended.payload.text;
}

test('the open Models tab notices a model copied into the folder and one deleted from it', async () => {
  const x = await startXvfb('1366x768');
  const configDir = tempDir();
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const pill = await app.page('pill');
    await pill.recordEvents(['transcription-result', 'transcription-error']);
    const control = await app.page('settings');
    await waitFor('models listed', async () => (await rowButton(control, 'tiny.en')) === 'Download');

    // Copied in by hand while the window stays open: the row turns "Ready".
    const source = installModel(tempDir(), 'tiny.en', ['--rigged', 'First copy.', '--english']);
    const models = path.join(configDir, 'models');
    fs.copyFileSync(source, path.join(models, 'ggml-tiny.en.bin'));
    await waitFor('copied model listed', async () => (await rowButton(control, 'tiny.en')) === 'Ready');
    assert.equal(await control.eval(`!!document.querySelector('.alert--models')`), false);
    await control.screenshot(path.join(shots, 'control-models-1366.png'));
    // Now a press records, and the model transcribes.
    assert.equal(await dictate(pill), 'First copy.');

    // Deleted from the tab: the file goes and the row offers the download again.
    const clickDelete = () => control.eval(`(() => {
      const row = [...document.querySelectorAll('.model-row')].find((r) => r.querySelector('.model-name').textContent === 'tiny.en');
      row.querySelector('.model-delete').click();
      return row.querySelector('.model-delete').textContent;
    })()`);
    await clickDelete();
    await waitFor('delete asks', () => control.eval(`[...document.querySelectorAll('.model-delete')].some((b) => b.textContent === 'Delete the model in use?')`));
    await clickDelete();
    await waitFor('deleted model gone', async () => (await rowButton(control, 'tiny.en')) === 'Download');
    assert.equal(fs.existsSync(path.join(models, 'ggml-tiny.en.bin')), false);
    assert.deepEqual(await pill.invoke('start_recording'), { ok: false, value: REFUSAL });
    // Nor is the deleted model kept in memory: a new file in its place is the one used.
    installModel(configDir, 'tiny.en', ['--rigged', 'Downloaded again.', '--english']);
    await waitFor('model back', async () => (await rowButton(control, 'tiny.en')) === 'Ready');
    assert.equal(await dictate(pill), 'Downloaded again.');
    assert.match(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'), /\] Model 'tiny.en' unloaded\n/);

    // Removed outside the program as well: a second model goes from Ready to Download.
    fs.copyFileSync(source, path.join(models, 'ggml-base.bin'));
    await waitFor('second model listed', async () => (await rowButton(control, 'base')) === 'Ready');
    fs.rmSync(path.join(models, 'ggml-base.bin'));
    await waitFor('second model gone', async () => (await rowButton(control, 'base')) === 'Download');
    control.close();
    pill.close();
  } finally {
    await app.stop();
    await x.stop();
  }
});
