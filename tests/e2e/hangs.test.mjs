// Nothing holds the program up: an audio server that stopped answering (a stopped process), and
// Quit while a start waits for it or while a download trickles in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { binary, sourceDir, startXvfb, startPulse, startSessionBus, launchApp, tempDir, installModel, waitFor, sleep } from './harness.mjs';

let x, pulse, bus, server, work;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  bus = await startSessionBus();
  pulse = await startPulse(path.join(work, 'pulse'));
  server = spawn('python3', [path.join(sourceDir, 'tests/support/model_server.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
  server.port = Number(await readline.createInterface({ input: server.stdout })[Symbol.asyncIterator]().next().then((l) => l.value));
});
after(async () => {
  resumeAudioServer();
  server?.kill();
  pulse?.stop();
  bus?.stop();
  await x?.stop();
});

const audioServerPid = () => Number(pulse.env.HQ_PULSE_PIDS.split(' ')[0]);
const freezeAudioServer = () => process.kill(audioServerPid(), 'SIGSTOP');
function resumeAudioServer() {
  try { process.kill(audioServerPid(), 'SIGCONT'); } catch { /* already gone */ }
}

// Quit over the remote control, as a desktop key binding would send it; the program must end
// without waiting for what hangs.
async function quitAndExpectExit(app) {
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.hushquill.Hushquill', '--object-path',
    '/org/hushquill/Hushquill', '--method', 'org.hushquill.Hushquill.Quit'],
  { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  // Waiting for the frozen server or the trickling download would take minutes, or for ever.
  const exited = await Promise.race([app.exited, sleep(30000).then(() => 'still running')]);
  assert.deepEqual(exited, { code: 0, signal: null });
}

test('a frozen audio server: the start answers in time, the windows respond meanwhile, Quit ends a waiting start', async () => {
  // A model, so that the start gets as far as the microphone.
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--empty', '--english']);
  const app = await launchApp({
    display: x.display, configDir, env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['recording-status', 'app-status']);
    freezeAudioServer();

    // The server stays frozen: the start answers only because it gives up on it, and the window's
    // other commands are answered while it waits.
    const answers = [];
    const start = page.invoke('start_recording').then((value) => { answers.push('start'); return value; });
    const settings = await page.invoke('get_settings');
    answers.push('get_settings');
    assert.equal(settings.ok, true);
    assert.deepEqual(await start, { ok: false, value: 'No input device available' });
    assert.deepEqual(answers, ['get_settings', 'start']);
    assert.deepEqual((await page.events()).filter((e) => e.payload?.message !== 'Hushquill ready.'), []);

    // A start waits for the frozen server again; Quit does not wait for it.
    page.invoke('start_recording').catch(() => {});
    await sleep(300);
    await quitAndExpectExit(app);
  } finally {
    resumeAudioServer();
    await app.stop();
  }
});

// The program with a download under way that trickles in: a model's worth of bytes declared, a
// thousand of them a second. `partial()` lists the partial files in its models folder.
async function appDownloading() {
  const configDir = tempDir();
  const app = await launchApp({
    display: x.display, configDir,
    env: {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      HUSHQUILL_MODEL_BASE_URL: `http://127.0.0.1:${server.port}/trickle/77691713/1000`,
    },
  });
  const models = path.join(configDir, 'models');
  const partial = () => (fs.existsSync(models) ? fs.readdirSync(models).filter((f) => f.endsWith('.tmp')) : []);
  try {
    const page = await app.page('pill');
    page.invoke('download_model', { modelName: 'tiny.en' }).catch(() => {});
    await waitFor('the download under way', () => partial().length === 1);
  } catch (e) {
    await app.stop();
    throw e;
  }
  return { app, configDir, partial };
}

test('Quit during a download that trickles in ends the program in time and leaves no partial file', async () => {
  const { app, partial } = await appDownloading();
  try {
    await sleep(500);
    await quitAndExpectExit(app);
    assert.deepEqual(partial(), []);
  } finally {
    await app.stop();
  }
});

// A logout, Ctrl+C in a terminal or a closed terminal ends the program the way Quit does.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} during a download ends the program by that signal and leaves no partial file`, async () => {
    const { app, configDir, partial } = await appDownloading();
    try {
      app.child.kill(signal);
      const exited = await Promise.race([app.exited, sleep(30000).then(() => 'still running')]);
      assert.deepEqual(exited, { code: null, signal });
      assert.deepEqual(partial(), []);
      assert.match(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'), /Ending on signal/);
    } finally {
      await app.stop();
    }
  });
}

test('a partial model file that a killed run left is removed at the next start', async () => {
  const configDir = tempDir();
  const models = path.join(configDir, 'models');
  fs.mkdirSync(models, { recursive: true });
  fs.writeFileSync(path.join(models, 'ggml-base.en.bin.tmp'), Buffer.alloc(4096));
  // Not a download's partial file: stays.
  fs.writeFileSync(path.join(models, 'notes.tmp'), 'mine');
  const app = await launchApp({ display: x.display, configDir, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    await app.page('pill');
    assert.deepEqual(fs.readdirSync(models).sort(), ['notes.tmp']);
  } finally {
    await app.stop();
  }
});

// Runs `hushquill ...args` on the test's bus to its end: {code, stderr}.
function cli(args) {
  return new Promise((resolve) => {
    const child = spawn(binary, args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('close', (code) => resolve({ code, stderr }));
  });
}

test('a stopped program: toggle and a new launch give up on it at once and say which process it is; nothing runs later', async () => {
  const configDir = tempDir();
  const app = await launchApp({ display: x.display, configDir, env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const stopped = () => process.kill(app.child.pid, 'SIGSTOP');
  const resumed = () => { try { process.kill(app.child.pid, 'SIGCONT'); } catch { /* gone */ } };
  try {
    const page = await app.page('pill');
    await page.recordEvents(['recording-status']);
    stopped();
    const notAnswering = (verb) => `Hushquill does not answer: PID ${app.child.pid} (${binary}) holds org.hushquill.Hushquill but gave no reply within 2 s (stopped or hung), so ${verb} was not sent.`;
    assert.deepEqual(await cli(['toggle']), { code: 1, stderr: `${notAnswering('toggle')}\n` });
    const second = await launchApp({ display: x.display, configDir: tempDir(), env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    assert.deepEqual(await second.exited, { code: 1, signal: null });
    await waitFor('the reason', () => second.stderr.includes('cannot start'));
    assert.ok(second.stderr.endsWith(`${notAnswering('show')} A new Hushquill cannot start meanwhile.\n`), second.stderr);
    await second.stop();

    // A caller of its own that gives up on a toggle (gdbus with a short timeout): the call waits
    // in the stopped program's queue, and once the program goes on it must not start a recording
    // that its caller was told had failed.
    assert.throws(() => execFileSync('gdbus', ['call', '--session', '--timeout', '1', '--dest', 'org.hushquill.Hushquill',
      '--object-path', '/org/hushquill/Hushquill', '--method', 'org.hushquill.Hushquill.Toggle'],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: 'pipe' }));
    // A new connection to the bus takes the daemon several turns, in which it sees gdbus gone.
    execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetId'], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: 'pipe' });
    resumed();
    const log = path.join(configDir, 'app.log');
    await waitFor('the late toggle dropped', () => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('] Remote toggle not run: its sender had stopped waiting for an answer\n'));
    assert.deepEqual(await cli(['show']), { code: 0, stderr: '' });
    assert.deepEqual(await page.events(), []);
    page.close();
  } finally {
    resumed();
    await app.stop();
  }
});
