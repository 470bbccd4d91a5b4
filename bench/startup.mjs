// Start-up figures of the real program under Xvfb: time from launch until the pill page answers
// through its bridge (the pill drawn, "Hushquill ready." sent), and the memory of the whole
// process tree (PSS) then, with the control window open, and after it is closed again. Median
// of 5 runs. With --baseline, another build (say, the previous commit's) runs in turn with this
// one, and the figures are printed side by side with their ratios.
//   node bench/startup.mjs [--baseline PATH/TO/hushquill]
import fs from 'node:fs';
import { startXvfb, launchApp, tempDir, sleep, binary } from '../tests/e2e/harness.mjs';

function processTree(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const all = [];
  const walk = (pid) => { all.push(pid); for (const c of children.get(pid) || []) walk(c); };
  walk(rootPid);
  return all;
}

function pssMegabytes(rootPid) {
  let kb = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      kb += Number(rollup.match(/^Pss:\s+(\d+)/m)[1]);
    } catch { /* gone */ }
  }
  return kb / 1024;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const baselineAt = process.argv.indexOf('--baseline');
const builds = [{ name: 'this build', program: binary }];
if (baselineAt > 0) builds.push({ name: 'baseline', program: process.argv[baselineAt + 1] });
for (const build of builds) Object.assign(build, { start: [], idle: [], control: [], closed: [] });

async function measure(build, display) {
  const configDir = tempDir();
  // A model file keeps the page's start-up check from opening the control window.
  fs.mkdirSync(`${configDir}/models`, { recursive: true });
  fs.writeFileSync(`${configDir}/models/ggml-tiny.en.bin`, '');
  const app = await launchApp({ display, configDir, program: build.program });
  try {
    const page = await app.page('pill');
    build.start.push((Date.now() - app.started) / 1000);
    await sleep(2000);
    build.idle.push(pssMegabytes(app.child.pid));
    await page.invoke('open_control', { tab: 'general' });
    const control = await app.page('control');
    await sleep(2000);
    build.control.push(pssMegabytes(app.child.pid));
    // The page may go with its window before it can answer.
    control.invoke('window_close').catch(() => {});
    await sleep(500);
    control.close();
    await sleep(3000);
    build.closed.push(pssMegabytes(app.child.pid));
    page.close();
  } finally {
    await app.stop();
  }
}

const x = await startXvfb();
try {
  for (let run = 0; run < 5; run++) {
    for (const build of builds) await measure(build, x.display);
  }
} finally {
  await x.stop();
}
const rows = [['start to pill page ready (s)', 'start', 2], ['memory idle (PSS, MB)', 'idle', 0],
  ['memory with control window open (MB)', 'control', 0], ['memory after it is closed (MB)', 'closed', 0]];
for (const [label, key, digits] of rows) {
  const figures = builds.map((b) => median(b[key]));
  let line = `${label.padEnd(38)} ${builds.map((b, i) => `${b.name} ${figures[i].toFixed(digits)}`).join('   ')}`;
  if (builds.length > 1) line += `   ratio ${(figures[0] / figures[1]).toFixed(2)}`;
  console.log(`${line}   (runs: ${builds[0][key].map((v) => v.toFixed(digits)).join(', ')})`);
}
