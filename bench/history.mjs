// A large history against the windows: how long the main thread stalls while the page reads the
// history (the longest answer to a cheap sync command, get_app_info, sent back to back while
// get_history and get_history_stats run), how long the read takes, and the program's peak memory
// (VmHWM of the main process, which holds the core and the bridge). One fresh program per case.
// With --baseline, another build (say, main before the change) runs the same cases.
//   node bench/history.mjs [--baseline PATH/TO/hushquill]   (HQ_BENCH_CASE=text: only the cases
//   whose name holds it)
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, launchApp, tempDir, sleep, binary } from '../tests/e2e/harness.mjs';

function historyFile(file, entries, textBytes) {
  const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit ';
  const text = words.repeat(Math.ceil(textBytes / words.length)).slice(0, textBytes);
  const list = Array.from({ length: entries }, (_, i) => ({
    text, timestamp: 1767000000 + i * 60, transcribeDuration: 1.5, recordingDuration: 60, wordCount: Math.round(textBytes / 6),
  }));
  fs.writeFileSync(file, JSON.stringify(list, null, 2));
  return fs.statSync(file).size;
}

const peakMegabytes = (pid) =>
  Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+)/m)[1]) / 1024;

async function measure(program, display, { entries, textBytes, args }) {
  const configDir = tempDir();
  fs.mkdirSync(path.join(configDir, 'models'), { recursive: true });
  fs.writeFileSync(path.join(configDir, 'models', 'ggml-tiny.en.bin'), '');
  const bytes = historyFile(path.join(configDir, 'history.json'), entries, textBytes);
  const app = await launchApp({ display, configDir, program });
  try {
    const page = await app.page('pill');
    await sleep(1500);
    const before = peakMegabytes(app.child.pid);
    const figures = await page.eval(`(async () => {
      const hq = window.hushquill;
      let done = false, longest = 0, answered = 0;
      const t0 = performance.now();
      const read = Promise.all([hq.invoke('get_history', ${JSON.stringify(args)}), hq.invoke('get_history_stats')])
        .then((r) => { done = true; return r[0].length; });
      while (!done) {
        const s = performance.now();
        await hq.invoke('get_app_info');
        longest = Math.max(longest, performance.now() - s);
        answered++;
      }
      const got = await read;
      return { got, readMs: performance.now() - t0, longest, answered };
    })()`);
    await sleep(500);
    return { bytes, before, peak: peakMegabytes(app.child.pid), ...figures };
  } finally {
    await app.stop();
  }
}

const cases = [
  { name: '46 MB hand-made (500 x 100 KB), whole list', entries: 500, textBytes: 100 * 1024, args: {} },
  { name: '46 MB hand-made (500 x 100 KB), first page', entries: 500, textBytes: 100 * 1024, args: { offset: 0, limit: 50 } },
  { name: 'largest kept (500 x 32 KiB), whole list', entries: 500, textBytes: 32 * 1024, args: {} },
  { name: 'largest kept (500 x 32 KiB), first page', entries: 500, textBytes: 32 * 1024, args: { offset: 0, limit: 50 } },
  { name: '250,000 hand-made short entries, first page', entries: 250000, textBytes: 40, args: { offset: 0, limit: 50 } },
].filter((c) => !process.env.HQ_BENCH_CASE || c.name.includes(process.env.HQ_BENCH_CASE));
const baselineAt = process.argv.indexOf('--baseline');
const builds = [{ name: 'this build', program: binary }];
if (baselineAt > 0) builds.push({ name: 'baseline', program: process.argv[baselineAt + 1] });

const x = await startXvfb();
try {
  for (const c of cases) {
    for (const build of builds) {
      const r = await measure(build.program, x.display, c);
      console.log(`${c.name} [${build.name}]: file ${(r.bytes / 1048576).toFixed(1)} MB, ${r.got} entries in ` +
        `${r.readMs.toFixed(0)} ms; main-thread stall (longest get_app_info) ${r.longest.toFixed(0)} ms ` +
        `over ${r.answered} calls; peak memory ${r.before.toFixed(0)} -> ${r.peak.toFixed(0)} MB`);
    }
  }
} finally {
  await x.stop();
}
