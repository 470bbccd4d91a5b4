// Dictation on KDE Plasma Wayland: a headless KWin 5.27 with XWayland and the desktop portal's KDE
// backend on a private session bus. The program's shortcut is bound by Plasma through the portal
// and pressed through the compositor's own input (the portal's RemoteDesktop, as a keyboard);
// the text is typed through the same remote-desktop input into a native Wayland Qt field and an
// X11 xterm, exactly, though the us layout has no key for most of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  buildDir, startPulse, startSessionBus, launchApp, tempDir, speechWav, installModel, waitFor, xdotool,
} from './harness.mjs';
import { startKwin, startRemoteKeys } from './kwin.mjs';

// ASCII, German, Russian and an emoji: on a us layout only the first is on keys, the rest is
// pasted piece by piece.
const PARTS = [['ASCII', 'Plain words, '], ['German', 'Grüße aus Köln, '], ['Russian', 'Привет мир '], ['emoji', '🎉.']];
const RIGGED = PARTS.map(([, text]) => text).join('');
// Control+Shift+Space, the default shortcut, as evdev key codes.
const SHORTCUT = [29, 42, 57];
let kwin, bus, pulse, wav, work, keys;

before(async () => {
  work = tempDir();
  bus = await startSessionBus();
  kwin = await startKwin(work, bus.address);
  keys = await startRemoteKeys(kwin.env);
  // Shift alone: a key that changes nothing wherever it lands.
  console.log(`portal remote desktop: session request to started ${keys.startedMs} ms, to the first key ${await keys.firstKey(42)} ms`);
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'A sentence spoken into a Plasma session.', 2.0);
});
after(async () => {
  await keys?.stop();
  pulse?.stop();
  await kwin?.stop();
  bus?.stop();
});

// Polls `target` until it holds `expected`, noting when each character arrived, and prints each
// part's rate: its characters over the time since the previous part's last one (the first part's
// since the last look that found nothing, so at least that rate).
async function watchArrival(label, target, expected) {
  const chars = [...expected];
  const arrived = [];
  let emptySeen = performance.now();
  await waitFor(`${label}: the text`, () => {
    const now = performance.now();
    const got = [...target.text()];
    if (got.length === 0) emptySeen = now;
    while (arrived.length < got.length && arrived.length < chars.length && got[arrived.length] === chars[arrived.length]) {
      arrived.push(now);
    }
    return target.text() === expected;
  }, 60000, 5);
  let end = 0;
  for (const [name, text] of PARTS) {
    const count = [...text].length;
    const from = end === 0 ? emptySeen : arrived[end - 1];
    end += count;
    const rate = count / ((arrived[end - 1] - from) / 1000);
    console.log(`${label} | ${name} | exact | ${end === count ? '>= ' : ''}${rate.toFixed(0)} chars/s`);
  }
}

// A window that has the keyboard focus, and what has arrived in it.
async function qtWaylandField() {
  const out = path.join(work, `field-${Date.now()}.txt`);
  const child = spawn(path.join(buildDir, 'tests/hq_text_field'), [out], {
    env: { ...process.env, ...kwin.env, QT_QPA_PLATFORM: 'wayland' }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  let stdout = '';
  child.stdout.on('data', (d) => (stdout += d));
  await waitFor('Wayland field focused', () => stdout.includes('ready'), 30000, 50);
  return { text: () => (fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : ''), stop: () => child.kill() };
}

// xterm running cat with the terminal in non-canonical mode: every character reaches the file
// as soon as xterm has it. `xtermArgs` go before the command.
async function x11Xterm(xtermArgs = []) {
  const out = path.join(work, `xterm-${Date.now()}.txt`);
  fs.writeFileSync(out, '');
  const child = spawn('xterm', [...xtermArgs, '-u8', '-title', 'hq-xterm', '-e', 'sh', '-c', `stty -icanon -echo; exec cat >> ${out}`], {
    env: { ...process.env, ...kwin.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' }, stdio: 'ignore',
  });
  await waitFor('xterm focused', () => {
    const active = xdotool(kwin.display, ['getactivewindow', 'getwindowname']).trim();
    return active === 'hq-xterm';
  }, 30000, 50);
  return { text: () => fs.readFileSync(out, 'utf8'), stop: () => child.kill() };
}

test('Plasma: the desktop binds the shortcut, its key dictates exactly into Wayland and X11 windows', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  // Plasma names no Wayland window to applications, and XWayland's focus may follow a new window
  // late: dictations into one window after another within seconds could be joined by a space.
  // Each target here gets the text exactly as transcribed.
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'autoPaste', joinDictations: false,
  }));
  const app = await launchApp({
    display: kwin.display, configDir, env: { ...pulse.env, ...kwin.env, XDG_RUNTIME_DIR: undefined },
  });
  const appLog = () => fs.readFileSync(path.join(configDir, 'app.log'), 'utf8');
  let target, page;
  try {
    page = await app.page('pill');
    const caps = (await page.invoke('get_capabilities')).value;
    assert.equal(caps.sessionType, 'wayland');
    assert.equal(caps.textDelivery, 'remoteDesktop');
    assert.equal(caps.shortcutPath, 'portal');
    assert.equal(caps.sessionNotice, '');
    await waitFor('the shortcut bound', () => /\] The desktop bound the shortcut to /.test(appLog()), 30000);

    await page.recordEvents(['recording-status', 'app-status']);
    const delivered = async () => (await page.events())
      .filter((e) => e.name === 'app-status' && /^Transcription (typed|pasted)\.$/.test(e.payload.message)).length;
    const dictate = async (label, into, count) => {
      await keys.chord(...SHORTCUT);
      await waitFor('recording', async () => (await page.events()).filter((e) => e.payload.isRecording).length === count, 20000);
      await pulse.play(wav);
      await keys.chord(...SHORTCUT);
      await watchArrival(label, into, RIGGED);
      await waitFor('delivered status', async () => (await delivered()) === count, 10000);
    };

    target = await qtWaylandField();
    await dictate('Qt field (Wayland)', target, 1);
    target.stop();

    target = await x11Xterm();
    await dictate('xterm (X11)', target, 2);
    target.stop();

    // An X11 window that never asks for a paste: the status says what arrived and where the rest
    // is, instead of claiming the whole text typed.
    target = await x11Xterm(['-xrm', 'XTerm*VT100.translations: #override Shift <KeyPress> Insert: string("")']);
    await keys.chord(...SHORTCUT);
    await waitFor('recording', async () => (await page.events()).filter((e) => e.payload.isRecording).length === 3, 20000);
    await pulse.play(wav);
    await keys.chord(...SHORTCUT);
    await waitFor('the status', async () => (await page.events()).some((e) => e.name === 'app-status'
      && e.payload.message === 'Typed part of the transcription; the rest is on the clipboard: paste it to finish.'), 30000);
    assert.equal(target.text(), 'Plain words, Gr');
    assert.equal(await delivered(), 2);
    // The shortcut was asked for once, at start: recordings (and their Escape to cancel) never
    // open a portal session.
    const sessions = () => kwin.logs.kde.split('GlobalShortcuts: CreateSession called').length - 1;
    assert.equal(sessions(), 1);
    assert.doesNotMatch(kwin.logs.kde, /BindShortcuts called/);

    // A new shortcut from Settings is asked for once more. Plasma keeps the key it holds for the
    // session's shortcut (the user changes it in System Settings), and the status says which.
    const settings = (await page.invoke('get_settings')).value;
    const saved = await page.invoke('set_settings', { settings: { ...settings, hotkey: 'Ctrl+Alt+D' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(sessions(), 2);
    assert.match(appLog(), /\] Registered hotkey Ctrl\+Alt\+D\n.*\] The desktop bound the shortcut to Ctrl\+Shift\+Space\n/s);
    await waitFor('the bound key named', async () => (await page.events())
      .some((e) => e.payload.message === 'Shortcut bound by the desktop: Ctrl+Shift+Space'), 10000);
    await keys.chord(...SHORTCUT);
    await waitFor('recording from the key kept', async () => (await page.events()).filter((e) => e.payload.isRecording).length === 4, 20000);
    page.close();
  } catch (e) {
    const events = await page?.events().catch(() => []);
    e.message += `\ntarget got: ${JSON.stringify(target?.text())}\nevents: ${JSON.stringify(events?.map((x) => x.payload))}\napp.log:\n${appLog()}\nprogram's output:\n${app.stderr}`
      + `\nkde portal:\n${kwin.logs.kde}`;
    throw e;
  } finally {
    target?.stop();
    await app.stop();
  }
});
