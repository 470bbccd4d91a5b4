// Start-up figures of the real program under Xvfb: time from launch until the pill page answers
// through its bridge (the pill drawn, "Hushquill ready." sent), and the memory of the whole
// process tree (PSS) then, and with the control window open. Median of 5 runs.
//   node bench/startup.mjs
import fs from 'node:fs';
import { startXvfb, launchApp, tempDir, waitFor, sleep } from '../tests/e2e/harness.mjs';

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

const x = await startXvfb();
const startTimes = [];
const idle = [];
const withControl = [];
try {
  for (let run = 0; run < 5; run++) {
    const configDir = tempDir();
    // A model file keeps the page's start-up check from opening the control window.
    fs.mkdirSync(`${configDir}/models`, { recursive: true });
    fs.writeFileSync(`${configDir}/models/ggml-tiny.en.bin`, '');
    const app = await launchApp({ display: x.display, configDir });
    const page = await app.page('pill');
    startTimes.push((Date.now() - app.started) / 1000);
    await sleep(2000);
    idle.push(pssMegabytes(app.child.pid));
    await page.invoke('open_control', { tab: 'general' });
    await waitFor('control window', async () => (await app.targets()).some((t) => t.url.includes('#settings')));
    await sleep(2000);
    withControl.push(pssMegabytes(app.child.pid));
    page.close();
    await app.stop();
  }
} finally {
  await x.stop();
}
console.log(`start to pill page ready: median ${median(startTimes).toFixed(2)} s  (runs: ${startTimes.map((t) => t.toFixed(2)).join(', ')})`);
console.log(`memory idle (PSS, process tree): median ${median(idle).toFixed(0)} MB  (runs: ${idle.map((m) => m.toFixed(0)).join(', ')})`);
console.log(`memory with control window open: median ${median(withControl).toFixed(0)} MB`);
