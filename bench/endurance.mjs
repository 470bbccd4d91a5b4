// Memory over many dictations in a row: the real program under Xvfb with the virtual microphone
// and a generated model of real tiny dimensions. Prints the main process's PSS (and RSS) after
// the first dictation and every 50th; the goal is PSS after 300 at most 1.2 x PSS after the first.
//   node bench/endurance.mjs            (HQ_DICTATIONS=900 for the long run; default 300)
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, startPulse, launchApp, tempDir, installModel, waitFor, sleep } from '../tests/e2e/harness.mjs';

const total = Number(process.env.HQ_DICTATIONS || 300);

function memory(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (key) => Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]);
  // PSS (and the private share) also move when other processes that map our libraries start or
  // end; the anonymous pages (heap, arenas, engine buffers) are this process's own doing.
  return { pss: kib('Pss') / 1024, rss: kib('Rss') / 1024, uss: kib('Anonymous') / 1024 };
}

const work = tempDir();
const x = await startXvfb();
const pulse = await startPulse(path.join(work, 'pulse'));
const configDir = tempDir();
installModel(configDir, 'tiny.en', ['--rigged', 'Endurance text.', '--english', '--dims', 'tiny']);
fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
  model: 'tiny.en', language: 'en', hotkey: 'F9', showNotification: true, outputMode: 'clipboardOnly',
}));
const app = await launchApp({ display: x.display, configDir, env: pulse.env });
try {
  const page = await app.page('pill');
  await page.recordEvents(['app-status']);
  const pid = app.child.pid;
  const idle = memory(pid);
  console.log(`idle: PSS ${idle.pss.toFixed(1)} MB, anonymous ${idle.uss.toFixed(1)} MB, RSS ${idle.rss.toFixed(1)} MB`);
  let first = null;
  const started = Date.now();
  for (let n = 1; n <= total; n++) {
    await page.eval('window.__hqEvents.length = 0');
    const start = await page.invoke('start_recording');
    if (!start.ok) throw new Error(`start ${n}: ${start.value}`);
    await sleep(600);
    await page.invoke('stop_recording');
    await waitFor('idle', async () => (await page.events()).some((e) => e.name === 'app-status' &&
      ['idle', 'error'].includes(e.payload.state) && e.payload.message !== 'Transcribing audio...'), 60000, 20);
    if (n === 1 || n % 50 === 0 || n === total) {
      const m = memory(pid);
      if (n === 1) first = m;
      console.log(`after ${n}: PSS ${m.pss.toFixed(1)} MB (${(m.pss / first.pss).toFixed(2)} x first), ` +
        `anonymous ${m.uss.toFixed(1)} MB (${(m.uss / first.uss).toFixed(2)} x first), ` +
        `RSS ${m.rss.toFixed(1)} MB, ${((Date.now() - started) / n).toFixed(0)} ms per dictation`);
    }
  }
  page.close();
} finally {
  await app.stop();
  pulse.stop();
  await x.stop();
}
