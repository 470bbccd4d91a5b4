// Wayland and remote-control figures of the real program:
// - typing speed (characters per second, from the program's perf.log "inject" time) of the same
//   ASCII and Cyrillic texts into an X11 field under Xvfb (XTest) and into foot in a headless
//   sway (the compositor's virtual keyboard);
// - the time from a remote call (`hushquill start`, and `gdbus call` of Start) until the page
//   hears that recording started; median of 5 each.
//   node bench/wayland.mjs
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { spawn, execFileSync } from 'node:child_process';
import {
  binary, startXvfb, startPulse, startSessionBus, startSway, launchApp, tempDir, speechWav, startTextField, installModel,
  waitFor, sleep,
} from '../tests/e2e/harness.mjs';

const TEXTS = {
  ascii: 'The quick brown fox jumps over the lazy dog again and again, 42 times. '.repeat(5).trim(),
  cyrillic: 'Съешь же ещё этих мягких французских булок, да выпей чаю. '.repeat(5).trim(),
};
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const work = tempDir();
const pulse = await startPulse(path.join(work, 'pulse'));
const wav = speechWav(work, 'A short sentence.', 1.5);
const bus = await startSessionBus({ anyUser: true });
const busEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
const lines = [];
const step = (what) => { if (process.env.HQ_BENCH_TRACE) console.error(`[${(performance.now() / 1000).toFixed(1)} s] ${what}`); };

const injectMs = (configDir) => Number(fs.readFileSync(path.join(configDir, 'perf.log'), 'utf8')
  .match(/inject: (\d+)ms/g).at(-1).match(/\d+/)[0]);

// Marks the events heard so far; `started` resolves once the page hears recording start after
// that.
async function armRecordingStarted(page) {
  await page.eval('window.__hqSeen = window.__hqEvents.length');
  return {
    started: page.eval(`new Promise((resolve) => {
      const poll = setInterval(() => {
        if (window.__hqEvents.slice(window.__hqSeen).some((e) => e.payload.isRecording === true)) { clearInterval(poll); resolve(true); }
      }, 1);
    })`),
  };
}

// One dictation toggled by `hushquill toggle`, until its text is delivered.
async function dictate(page) {
  step('dictate');
  const before = (await page.events()).length;
  const armed = await armRecordingStarted(page);
  execFileSync(binary, ['toggle'], { env: busEnv });
  await armed.started;
  await pulse.play(wav);
  execFileSync(binary, ['toggle'], { env: busEnv });
  await waitFor('delivered', async () => (await page.events()).slice(before)
    .some((e) => /typed|pasted|Copied/.test(e.payload.message || '')), 60000);
}

async function remoteLatency(page, label, call) {
  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    step(`remote ${label} ${i}`);
    const armed = await armRecordingStarted(page);
    const t0 = performance.now();
    call();
    await armed.started;
    times.push(performance.now() - t0);
    execFileSync(binary, ['cancel'], { env: busEnv });
    await sleep(800);
  }
  lines.push(`remote ${label} → recording started: median ${median(times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(' ')})`);
}

const x = await startXvfb();
for (const [name, text] of Object.entries(TEXTS)) {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', text, '--english']);
  const field = await startTextField(x.display, work);
  const app = await launchApp({ display: x.display, configDir, env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const page = await app.page('pill');
  step(`X11 ${name} launched`);
  await page.recordEvents(['recording-status', 'app-status']);
  if (name === 'ascii') {
    await remoteLatency(page, '`hushquill start`', () => spawn(binary, ['start'], { env: busEnv, stdio: 'ignore' }));
    await remoteLatency(page, '`gdbus call` Start', () => spawn('gdbus', ['call', '--session', '--dest', 'org.hushquill.Hushquill',
      '--object-path', '/org/hushquill/Hushquill', '--method', 'org.hushquill.Hushquill.Start'], { env: busEnv, stdio: 'ignore' }));
  }
  await dictate(page);
  await waitFor('field text', () => field.text() === text, 30000);
  const ms = injectMs(configDir);
  lines.push(`X11 (XTest, Qt field) ${name}: ${[...text].length} chars in ${ms} ms = ${Math.round([...text].length / ms * 1000)} chars/s`);
  page.close();
  await app.stop();
  await field.stop();
}
await x.stop();

const sway = await startSway(work, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
for (const [name, text] of Object.entries(TEXTS)) {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', text, '--english']);
  const app = await launchApp({
    display: sway.display, configDir, env: { ...pulse.env, ...sway.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  const page = await app.page('pill');
  await page.recordEvents(['recording-status', 'app-status']);
  const out = path.join(work, `foot-${name}.txt`);
  fs.writeFileSync(out, '');
  const foot = spawn('foot', ['-e', 'sh', '-c', `stty -icanon -echo; exec cat >> ${out}`],
    { env: { ...process.env, XDG_RUNTIME_DIR: sway.runtime, WAYLAND_DISPLAY: sway.waylandDisplay }, stdio: 'ignore' });
  await waitFor('foot window', () => sway.swaymsg('-t', 'get_tree').includes('"app_id": "foot"'), 15000);
  sway.swaymsg('[app_id="foot"] focus');
  await dictate(page);
  await waitFor('foot text', () => fs.readFileSync(out, 'utf8') === text, 30000);
  const ms = injectMs(configDir);
  lines.push(`Wayland (virtual keyboard, foot in sway) ${name}: ${[...text].length} chars in ${ms} ms = ${Math.round([...text].length / ms * 1000)} chars/s`);
  foot.kill();
  page.close();
  await app.stop();
}
await sway.stop();
pulse.stop();
bus.stop();
console.log(lines.join('\n'));
console.log(`uptime: ${execFileSync('uptime', { encoding: 'utf8' }).trim()} (${os.cpus().length} cores)`);
process.exit(0);
