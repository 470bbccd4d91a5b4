// Picking the next dictation's mode by hand in the real program: at the pill, whose window grows
// for the list, and in the tray's submenu. The picked mode shapes the next dictation alone; the
// one after it takes the default mode again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startTray, startPulse, launchApp, tempDir, speechWav, startTextField, installModel, waitFor, xdotool, sleep,
  trayIcon,
} from './harness.mjs';

const RIGGED = 'Picked words arrive.';
let x, tray, pulse, wav, work;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  tray = await startTray(x.display, work);
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'These words are spoken for the picked mode.', 2.2);
});
after(async () => {
  pulse?.stop();
  await tray?.stop();
  await x?.stop();
});

// The pill's window: 200 wide, as high as the capsule and what shows by it.
function pillHeight() {
  const ids = xdotool(x.display, ['search', '--onlyvisible', '--classname', 'hushquill']).trim().split('\n').filter(Boolean);
  for (const id of ids) {
    const size = /Geometry: 200x(\d+)\b/.exec(xdotool(x.display, ['getwindowgeometry', id]));
    if (size) return Number(size[1]);
  }
  return 0;
}

test('a mode picked at the pill or in the tray shapes the next dictation only', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'autoPaste', joinDictations: false,
    modes: [
      { name: 'Loud', replacements: [{ from: 'words', to: 'WORDS' }] },
      { name: 'Quiet', replacements: [{ from: 'words', to: 'whispers' }] },
    ],
    defaultMode: 'Quiet',
  }));
  const field = await startTextField(x.display, work);
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    const choice = async () => (await page.invoke('get_mode_choice')).value;
    const pill = (expression) => page.eval(`(() => { ${expression} })()`);
    await page.recordEvents(['app-status']);
    const typed = async () => (await page.events()).filter((e) => e.payload.message === 'Transcription typed.').length;
    const dictate = async (count, mode) => {
      assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
      // The recording's own mode shows by the pill while it runs.
      await waitFor('mode by the pill', () => pill(`return document.querySelector('.pill-mode-tag')?.textContent === 'Mode ${mode}';`));
      await pulse.play(wav);
      assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
      await waitFor('typed', async () => (await typed()) === count, 60000);
    };

    await waitFor('mode chip', () => pill(`return document.querySelector('.pill-mode')?.textContent === 'Auto';`));
    assert.equal(pillHeight(), 48);
    await pill(`document.querySelector('.pill-mode').click();`);
    await waitFor('list of modes', () => pill(`return document.querySelectorAll('.pill-mode-item').length === 4;`));
    // The window grows to show the list under the capsule.
    await waitFor('pill grown for the list', () => pillHeight() > 48 + 8 + 4 * 20);
    await pill(`Array.from(document.querySelectorAll('.pill-mode-item')).find((b) => b.textContent === 'Loud').click();`);
    await waitFor('next mode picked', async () => (await choice()).nextMode === 'Loud');
    await waitFor('pill back to the capsule', () => pillHeight() === 48);
    assert.equal(await pill(`return document.querySelector('.pill-mode').textContent;`), 'Loud');

    await dictate(1, 'Loud');
    await waitFor('text in the picked mode', () => field.text() === 'Picked WORDS arrive.', 10000);
    assert.deepEqual(await choice(), { modes: ['Default', 'Loud', 'Quiet'], defaultMode: 'Quiet', nextMode: null, activeMode: null });
    await dictate(2, 'Quiet');
    await waitFor('text in the default mode', () => field.text() === 'Picked WORDS arrive.Picked whispers arrive.', 10000);
    const history = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.deepEqual(history.map((e) => [e.text, e.mode]), [['Picked WORDS arrive.', 'Loud'], ['Picked whispers arrive.', 'Quiet']]);

    // The tray: "Mode for Next Dictation" (under "Start Dictation") opens the same list, with
    // "Automatic" first. A pick that did not take (the menu opened late) is tried again: picking
    // the same mode twice is the same pick.
    const icon = await trayIcon(x.display);
    await waitFor('picked in the tray', async () => {
      xdotool(x.display, ['key', 'Escape', 'Escape']);
      xdotool(x.display, ['mousemove', '--window', icon, '10', '10', 'click', '3']);
      await sleep(600);
      xdotool(x.display, ['key', 'Down', 'Down', 'Right', 'Down', 'Down', 'Return']);
      return waitFor('tray pick', async () => (await choice()).nextMode === 'Loud', 3000).then(() => true, () => false);
    }, 60000);
    // The pill hears of it.
    await waitFor('chip follows the tray', () => pill(`return document.querySelector('.pill-mode').textContent === 'Loud';`));
    await pill(`document.querySelector('.pill-mode').click();`);
    await waitFor('list open', () => pill(`return !!document.querySelector('.pill-mode-item--chosen');`));
    assert.equal(await pill(`return document.querySelector('.pill-mode-item--chosen').textContent;`), 'Loud');
    await pill(`document.querySelector('.pill-mode-item--auto').click();`);
    await waitFor('choice left to the rules', async () => (await choice()).nextMode === null);
    page.close();
  } catch (e) {
    e.message += `\nfield got: ${JSON.stringify(field.text())}\nprogram's output:\n${app.stderr}`;
    throw e;
  } finally {
    await app.stop();
    await field.stop();
  }
});
