// One program per session and its remote control: `hushquill VERB` over a private D-Bus session
// bus, driving the real program under a private Xvfb with a virtual microphone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  binary, buildDir, startXvfb, startPulse, startSessionBus, launchApp, tempDir, speechWav, startTextField, installModel,
  waitFor, stopProcess,
} from './harness.mjs';

const RIGGED = 'Typed by remote control.';
let x, pulse, bus, wav, work;

before(async () => {
  work = tempDir();
  x = await startXvfb();
  bus = await startSessionBus();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'A sentence spoken between two remote toggles.', 2.2);
});
after(async () => {
  pulse?.stop();
  bus?.stop();
  await x?.stop();
});

// Runs `hushquill ...args` to its end: {code, stdout, stderr}.
function cli(args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(binary, args, {
      env: { ...process.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}

const gdbus = (...args) => execFileSync('gdbus', [...args], {
  env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, encoding: 'utf8',
});

test('command line: help, version, usage errors, and no program to reach', async () => {
  const help = await cli(['--help']);
  assert.equal(help.code, 0);
  assert.match(help.stdout, /^Usage: hushquill \[COMMAND\]/);
  for (const verb of ['toggle', 'start', 'stop', 'cancel', 'show', 'quit']) assert.match(help.stdout, new RegExp(`\\n  ${verb} `));
  assert.deepEqual(await cli(['--version']), { code: 0, stdout: 'Hushquill 0.2.0\n', stderr: '' });

  for (const args of [['record'], ['--verbose'], ['toggle', 'now']]) {
    const wrong = await cli(args);
    assert.equal(wrong.code, 2, args.join(' '));
    assert.match(wrong.stderr, /^hushquill: .+ Try 'hushquill --help'\.\n$/);
  }

  assert.deepEqual(await cli(['toggle']), { code: 1, stdout: '', stderr: 'Hushquill is not running.\n' });
  const noBus = await cli(['toggle'], { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
  assert.equal(noBus.code, 1);
  assert.match(noBus.stderr, /^Hushquill is not running\. \(no D-Bus session bus: .+\)\n$/);
});

test('a failing verb answers its error; quit ends the program', async () => {
  const configDir = tempDir();
  // A model, but no audio server: starting a recording fails with the capture's message.
  installModel(configDir, 'tiny.en', ['--empty', '--english']);
  const app = await launchApp({
    display: x.display, configDir,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, PULSE_SERVER: `unix:${path.join(work, 'no-such-socket')}` },
  });
  try {
    const page = await app.page('pill');
    await page.recordEvents(['app-status']);
    const start = await cli(['start']);
    assert.equal(start.code, 1);
    assert.match(start.stderr, /^.+\n$/);
    const events = await page.events();
    assert.deepEqual(events.at(-1).payload.state, 'error');
    assert.equal(`${events.at(-1).payload.message}\n`, start.stderr);
    assert.match(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'), /\] Remote start failed: .+\n/);

    page.close();
    assert.deepEqual(await cli(['quit']), { code: 0, stdout: '', stderr: '' });
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  } finally {
    await app.stop();
  }
});

test('toggle dictates into the focused field; a second launch only shows the control window', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  const field = await startTextField(x.display, work);
  const app = await launchApp({ display: x.display, configDir, env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    const page = await app.page('pill');

    // The bus object offers the verbs and nothing else.
    const introspection = gdbus('introspect', '--session', '--dest', 'org.hushquill.Hushquill',
      '--object-path', '/org/hushquill/Hushquill');
    const ours = introspection.split('interface org.hushquill.Hushquill {')[1].split('};')[0];
    const methods = [...ours.matchAll(/^\s+(\w+)\(\);$/gm)].map((m) => m[1]).sort();
    assert.deepEqual(methods, ['Cancel', 'Quit', 'Show', 'Start', 'Stop', 'Toggle']);
    const entries = ours.split('\n').map((l) => l.trim()).filter((l) => l && !l.endsWith(':'));
    assert.deepEqual(entries.sort(), ['Cancel();', 'Quit();', 'Show();', 'Start();', 'Stop();', 'Toggle();']);

    // Toggle twice around the speech: the rigged text arrives in the focused X11 field.
    await page.recordEvents(['recording-status']);
    assert.deepEqual(await cli(['toggle']), { code: 0, stdout: '', stderr: '' });
    await waitFor('recording', async () => (await page.events()).some((e) => e.payload.isRecording));
    await pulse.play(wav);
    gdbus('call', '--session', '--dest', 'org.hushquill.Hushquill', '--object-path', '/org/hushquill/Hushquill',
      '--method', 'org.hushquill.Hushquill.Toggle');
    await waitFor('typed text', () => field.text() === RIGGED, 30000);
    assert.deepEqual((await page.events()).map((e) => e.payload.isRecording), [true, false]);

    // A second launch: no second program; the running one opens its control window (which
    // takes the focus, so it comes after the dictation).
    const second = await launchApp({ display: x.display, configDir: tempDir(), env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await second.stop();
    const control = await app.page('settings');
    assert.equal(control.url.endsWith('index.html#settings'), true);
    const pages = (await app.targets()).filter((t) => t.type === 'page');
    assert.equal(pages.length, 2);
    control.close();

    // start and stop are idempotent, like the pill's button.
    assert.equal((await cli(['stop'])).code, 0);
    assert.equal((await cli(['show'])).code, 0);

    // cancel throws a running recording away: idle again, nothing typed; with nothing to cancel
    // it changes nothing.
    await page.recordEvents(['app-status']);
    assert.equal((await cli(['start'])).code, 0);
    await waitFor('recording again', async () => (await page.events()).some((e) => e.payload.state === 'recording'));
    assert.deepEqual(await cli(['cancel']), { code: 0, stdout: '', stderr: '' });
    await waitFor('cancelled', async () => (await page.events()).at(-1).payload.message === 'Recording cancelled.');
    assert.equal((await page.events()).at(-1).payload.state, 'idle');
    assert.equal((await cli(['cancel'])).code, 0);
    assert.equal(field.text(), RIGGED);
    page.close();
  } finally {
    await app.stop();
    await field.stop();
  }
});

test('a program that is not Hushquill holding the bus name: verbs name it, and Hushquill still starts', async () => {
  const holder = spawn(path.join(buildDir, 'tests/hq_bus_name_holder'), ['org.hushquill.Hushquill'], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  holder.stdout.on('data', (d) => (out += d));
  let app;
  try {
    await waitFor('the name held', () => out.includes('ready'));
    const held = `the bus name org.hushquill.Hushquill is held by another program, PID ${holder.pid} (${path.join(buildDir, 'tests/hq_bus_name_holder')} org.hushquill.Hushquill)`;
    assert.deepEqual(await cli(['toggle']), { code: 1, stdout: '', stderr: `Hushquill is not running: ${held}.\n` });

    app = await launchApp({ display: x.display, configDir: tempDir(), env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const page = await app.page('pill');
    assert.equal((await page.invoke('get_settings')).ok, true);
    assert.match(app.stderr, new RegExp(`Hushquill: running without the remote control \\(${held.replace(/[.()]/g, '\\$&')}\\)\\.\n`));
    page.close();
  } finally {
    await app?.stop();
    holder.stdin.end();
    await stopProcess(holder);
  }
});

test('one program per configuration, bus or not: a second launch on it says that Hushquill runs and ends', async () => {
  const configDir = tempDir();
  const first = await launchApp({ display: x.display, configDir });
  try {
    const page = await first.page('pill');
    // No session bus for either: before, both ran and wrote the same history.
    const second = await launchApp({ display: x.display, configDir });
    const ended = await Promise.race([second.exited, second.page('pill').then((p) => { p.close(); return 'a second program runs'; })]);
    await second.stop();
    assert.deepEqual(ended, { code: 0, signal: null });
    await waitFor('the reason', () => second.stderr.endsWith('\n'));
    assert.match(second.stderr, new RegExp(`^Hushquill already runs with this configuration \\(PID ${first.child.pid}\\); its control window cannot be opened from here \\(no D-Bus session bus: .+\\)\\.\n$`));
    assert.equal((await page.invoke('get_settings')).ok, true, 'the first one runs on');
    assert.equal(fs.statSync(path.join(configDir, 'instance.lock')).mode & 0o777, 0o600);

    // With the bus, a second launch on the same configuration shows the first one's window.
    page.close();
    await first.stop();
    const withBus = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    const again = await launchApp({ display: x.display, configDir, env: withBus });
    const pill = await again.page('pill');
    const shown = await launchApp({ display: x.display, configDir, env: withBus });
    assert.deepEqual(await shown.exited, { code: 0, signal: null });
    assert.equal(shown.stderr.includes('already runs'), false);
    await shown.stop();
    (await again.page('settings')).close();
    pill.close();
    await again.stop();
  } finally {
    await first.stop();
  }
});
