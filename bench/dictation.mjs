// Dictation figures of the real program under Xvfb with the virtual microphone and a generated
// model of real tiny dimensions: time from "stop_recording" to the "recording-status" event, and
// the job's own "[perf]" lines for 5 s of speech. Three dictations; the first loads nothing
// (the model was pre-loaded at start).
//   node bench/dictation.mjs
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, startPulse, launchApp, tempDir, speechWav, installModel, waitFor } from '../tests/e2e/harness.mjs';

const work = tempDir();
const x = await startXvfb();
const pulse = await startPulse(path.join(work, 'pulse'));
const wav = speechWav(work, 'This benchmark sentence lasts for about five seconds of ordinary speech, give or take.', 5);
const configDir = tempDir();
installModel(configDir, 'tiny.en', ['--rigged', 'Benchmark text.', '--english', '--dims', 'tiny']);
fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
  model: 'tiny.en', language: 'en', hotkey: 'F9', showNotification: true, outputMode: 'clipboardOnly',
}));
const app = await launchApp({ display: x.display, configDir, env: pulse.env });
try {
  const page = await app.page('pill');
  await page.recordEvents(['recording-status', 'app-status']);
  for (let run = 0; run < 3; run++) {
    await page.eval('window.__hqEvents.length = 0');
    await page.invoke('start_recording');
    await pulse.play(wav);
    const before = await page.eval('performance.now()');
    await page.invoke('stop_recording');
    await waitFor('idle', async () => (await page.events()).some((e) => e.name === 'app-status' && e.payload.state === 'idle'), 60000);
    const events = await page.events();
    const stopped = events.find((e) => e.name === 'recording-status' && !e.payload.isRecording);
    console.log(`run ${run + 1}: stop_recording -> recording-status event ${(stopped.t - before).toFixed(1)} ms, recording ${stopped.payload.duration.toFixed(2)} s`);
  }
  page.close();
  console.log(fs.readFileSync(path.join(configDir, 'perf.log'), 'utf8').trim());
} finally {
  await app.stop();
  pulse.stop();
  await x.stop();
}
