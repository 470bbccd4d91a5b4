// Push-to-talk beside toggle on the real program under Xvfb, with the same generated model of
// real tiny dimensions and the same speech: the time from the key event that ends the recording
// (the release in hold mode, the second press in toggle mode) to the text in a real X11 field.
// Three dictations in each mode, alternating, in one run.
//   node bench/controls.mjs
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startPulse, launchApp, tempDir, speechWav, installModel, startTextField, waitFor, xdotool,
} from '../tests/e2e/harness.mjs';

const TEXT = 'Benchmark text.';
const work = tempDir();
const x = await startXvfb();
const pulse = await startPulse(path.join(work, 'pulse'));
const wav = speechWav(work, 'This benchmark sentence lasts for about three seconds.', 3);
const configDir = tempDir();
installModel(configDir, 'tiny.en', ['--rigged', TEXT, '--english', '--dims', 'tiny']);
const settings = {
  model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
  outputMode: 'autoPaste', restoreClipboard: false,
};
fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(settings));
const field = await startTextField(x.display, work);
const app = await launchApp({ display: x.display, configDir, env: pulse.env });
const key = (...args) => xdotool(x.display, args);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
try {
  const page = await app.page('pill');
  await page.recordEvents(['recording-status']);
  const times = { hold: [], toggle: [] };
  let expected = '';
  for (let run = 0; run < 6; run++) {
    const mode = run % 2 === 0 ? 'hold' : 'toggle';
    await page.invoke('set_settings', { settings: { ...settings, hotkeyMode: mode } });
    const starts = (await page.events()).length;
    if (mode === 'hold') key('keydown', 'ctrl+shift+space');
    else key('key', 'ctrl+shift+space');
    await waitFor('recording', async () => (await page.events()).length > starts);
    await pulse.play(wav);
    const t0 = performance.now();
    if (mode === 'hold') key('keyup', 'space', 'keyup', 'shift', 'keyup', 'ctrl');
    else key('key', 'ctrl+shift+space');
    expected += TEXT;
    await waitFor('typed', () => field.text() === expected, 60000, 2);
    times[mode].push(performance.now() - t0);
    console.log(`${mode}: ${times[mode].at(-1).toFixed(0)} ms from the ending key event to the text`);
  }
  const hold = median(times.hold), toggle = median(times.toggle);
  console.log(`median: hold ${hold.toFixed(0)} ms, toggle ${toggle.toFixed(0)} ms, ratio hold/toggle ${(hold / toggle).toFixed(2)}`);
  page.close();
} finally {
  await app.stop();
  await field.stop();
  pulse.stop();
  await x.stop();
}
