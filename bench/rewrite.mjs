// Rewrite figures of the real program under Xvfb with the virtual microphone and a rigged tiny
// model: the time from "stop_recording" to the text delivered (the idle status) in the Default
// mode and in a mode whose rewrite goes to the stand-in chat-completions server
// (tests/support/chat_server.py) answering after 0, 200 and 2000 ms, streamed and whole; median
// of 3 dictations each. Then the memory of the program when the feature is not used (the main
// process's VmRSS after start and after two dictations in the Default mode, median of 3
// launches); with --baseline, for another build too (one without the feature), side by side.
//   node bench/rewrite.mjs [--baseline PATH/TO/hushquill]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  startXvfb, startPulse, launchApp, tempDir, speechWav, installModel, waitFor, stopProcess, sourceDir,
  binary, sleep,
} from '../tests/e2e/harness.mjs';

const baselineAt = process.argv.indexOf('--baseline');
const baseline = baselineAt > 0 ? process.argv[baselineAt + 1] : null;

const work = tempDir();
const x = await startXvfb();
const pulse = await startPulse(path.join(work, 'pulse'));
const wav = speechWav(work, 'This benchmark sentence lasts for about three seconds.', 3);

const server = spawn('python3', [path.join(sourceDir, 'tests/support/chat_server.py')],
  { stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
server.stdout.on('data', (d) => (out += d));
await waitFor('chat server port', () => out.includes('\n'), 15000, 20);
const base = `http://127.0.0.1:${Number(out.trim())}`;

const SETTINGS = {
  model: 'tiny.en', language: 'en', hotkey: 'F9', showNotification: true, outputMode: 'clipboardOnly',
  modes: [{ name: 'Tidy', rewrite: { preset: 'cleanUp' } }],
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function configWithModel() {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', 'Benchmark text.', '--english', '--dims', 'tiny']);
  return configDir;
}

// Milliseconds from the stop to the idle status of one dictation.
async function stopToText(page) {
  await page.eval('window.__hqEvents.length = 0');
  await page.invoke('start_recording');
  await pulse.play(wav);
  const before = await page.eval('performance.now()');
  await page.invoke('stop_recording');
  await waitFor('idle', async () => (await page.events()).some((e) => e.name === 'app-status' && e.payload.state === 'idle'), 60000);
  const idle = (await page.events()).find((e) => e.name === 'app-status' && e.payload.state === 'idle');
  if (idle.payload.message !== 'Copied transcription to clipboard. Paste manually.')
    throw new Error(`unexpected status: ${idle.payload.message}`);
  return idle.t - before;
}

function rssMegabytes(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

try {
  console.log('stop -> text delivered (clipboard), median of 3:');
  const configDir = configWithModel();
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(SETTINGS));
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status']);
    const current = (await page.invoke('get_settings')).value;
    const cases = [['Default mode, no rewrite', null, true]];
    for (const ms of [0, 200, 2000])
      for (const stream of [true, false]) cases.push([`rewrite, server answers after ${ms} ms, ${stream ? 'streamed' : 'whole'}`, ms, stream]);
    await stopToText(page);  // warm-up: the first run pays for nothing the others do not
    for (const [label, ms, stream] of cases) {
      const settings = { ...current, defaultMode: ms === null ? null : 'Tidy',
        rewriteEndpoint: `${base}/delay/${ms ?? 0}/v1/chat/completions`, rewriteStream: stream };
      const saved = await page.invoke('set_settings', { settings });
      if (!saved.ok) throw new Error(saved.value);
      const runs = [];
      for (let i = 0; i < 3; i++) runs.push(await stopToText(page));
      console.log(`  ${label.padEnd(48)} ${median(runs).toFixed(0).padStart(6)} ms   (runs ${runs.map((r) => r.toFixed(0)).join(', ')})`);
    }
    page.close();
    const rewrites = fs.readFileSync(path.join(configDir, 'perf.log'), 'utf8').split('\n')
      .filter((l) => l.includes('[perf] rewrite'));
    console.log(`  the job's own "[perf] rewrite" lines: ${rewrites.map((l) => l.split(': ').at(-1)).join(' ')}`);
  } finally {
    await app.stop();
  }

  console.log('\nmemory when the feature is not used (main process VmRSS, MB, median of 3 launches):');
  const builds = [['this build', binary]];
  if (baseline) builds.push(['baseline', baseline]);
  const rows = [];
  for (let launch = 0; launch < 3; launch++) {
    for (const [label, program] of builds) {
      const dir = configWithModel();
      fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify({ ...SETTINGS, modes: undefined }));
      const run = await launchApp({ display: x.display, configDir: dir, env: pulse.env, program });
      try {
        const page = await run.page('pill');
        await page.recordEvents(['app-status']);
        await sleep(1000);
        const started = rssMegabytes(run.child.pid);
        await stopToText(page);
        await stopToText(page);
        await sleep(500);
        rows.push({ label, started, dictated: rssMegabytes(run.child.pid) });
        page.close();
      } finally {
        await run.stop();
      }
    }
  }
  for (const [label] of builds) {
    const mine = rows.filter((r) => r.label === label);
    console.log(`  ${label.padEnd(12)} after start ${median(mine.map((r) => r.started)).toFixed(1)}   after two dictations ${median(mine.map((r) => r.dictated)).toFixed(1)}`);
  }
} finally {
  await stopProcess(server);
  pulse.stop();
  await x.stop();
}
