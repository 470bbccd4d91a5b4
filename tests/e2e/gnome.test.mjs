// GNOME on Wayland, for real: gnome-shell 43 headless with XWayland and the desktop portal with
// GNOME's backend. Keys through mutter's remote-desktop interface reach a Wayland GTK field and
// an X11 xterm, the first one included; a dictation toggled with `hushquill toggle` is typed
// exactly into both; the program does not take another desktop's shortcuts for GNOME's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  binary, installModel, launchApp, speechWav, startPulse, tempDir, waitFor,
} from './harness.mjs';
import { startGnome, startGtkField, startXterm, startMutterKeys } from './gnome.mjs';

let gnome, pulse, wav, work;

before(async () => {
  work = tempDir();
  gnome = await startGnome(work);
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'A sentence spoken into a GNOME session.', 2.2);
});
after(async () => {
  pulse?.stop();
  await gnome?.stop();
});

test('keys through mutter reach a Wayland and an X11 window, the first key of the session too', async () => {
  const keys = await startMutterKeys(gnome);
  const targets = [];
  try {
    console.log(`mutter session: request to the first key allowed ${keys.startedMs} ms`);
    const line = 'Hello, GNOME 43: [typed] ~exactly~ 100%!';
    for (const start of [startGtkField, startXterm]) {
      const target = await start(gnome, work);
      targets.push(target);
      const sent = Date.now();
      await keys.type(line);
      await waitFor(`${start.name}: the line`, () => target.text() === line, 20000, 10);
      console.log(`${start.name}: ${(line.length / ((Date.now() - sent) / 1000)).toFixed(0)} chars/s`);
    }
  } catch (e) {
    e.message += `\ntargets got: ${JSON.stringify(targets.map((t) => t.text()))}\ngnome-shell:\n${gnome.logs.shell.slice(-4000)}`;
    throw e;
  } finally {
    for (const target of targets) await target.stop();
    await keys.stop();
  }
});

// Plain, German, Russian and emoji: on a us layout only the first is on the keyboard.
const RIGGED = 'Plain words, Grüße aus Köln, Привет мир, 👋🎉.';
const X11_ONLY = 'Wayland: the shortcut works only while an X11 window has focus; bind "hushquill toggle" to a key in your desktop\'s settings.';

test('a dictation is typed exactly into a Wayland GTK field and an X11 xterm; the notice says to bind "hushquill toggle"', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  // GNOME names no Wayland window to applications, and XWayland's focus may follow a new window
  // late: the xterm's dictation could be joined to the field's by a space. Each target here gets
  // the text exactly as transcribed.
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'autoPaste', joinDictations: false,
  }));
  const env = { ...pulse.env, ...gnome.env };
  const app = await launchApp({ display: gnome.display, configDir, env });
  const targets = [];
  const toggle = () => execFileSync(binary, ['toggle'], { env: { ...process.env, ...env } });
  try {
    const page = await app.page('pill');
    const caps = (await page.invoke('get_capabilities')).value;
    assert.equal(caps.sessionType, 'wayland');
    assert.equal(caps.textDelivery, 'remoteDesktop');
    assert.equal(caps.remoteDesktopInput, 'mutter');
    assert.equal(caps.shortcutPath, 'x11Grab');
    assert.equal(caps.sessionNotice, X11_ONLY);
    await page.recordEvents(['recording-status', 'app-status']);
    for (const start of [startGtkField, startXterm]) {
      // The seat has no keyboard until the program's input session presses a key.
      const target = await start(gnome, work, { seatHasKeyboard: false });
      targets.push(target);
      const done = (await page.events()).filter((e) => e.name === 'app-status' && e.payload.state === 'idle').length;
      toggle();
      await waitFor('recording', async () => (await page.events()).filter((e) => e.payload.isRecording).length === targets.length, 20000);
      await pulse.play(wav);
      toggle();
      const first = await waitFor('first character', () => target.text().length > 0 && Date.now(), 30000, 5);
      await waitFor('the dictation', () => target.text() === RIGGED, 30000, 5);
      const seconds = (Date.now() - first) / 1000;
      const outcome = await waitFor('its status', async () => (await page.events())
        .filter((e) => e.name === 'app-status' && e.payload.state === 'idle')[done], 30000);
      assert.equal(outcome.payload.message, 'Transcription typed.');
      const characters = [...RIGGED].length;
      console.log(`GNOME 43, ${start === startGtkField ? 'Wayland GTK field' : 'X11 xterm'}: exact, ${characters} characters (4 stretches pasted) in ${seconds.toFixed(2)} s, ${(characters / seconds).toFixed(0)} chars/s`);
    }
    page.close();
  } catch (e) {
    e.message += `\ntargets got: ${JSON.stringify(targets.map((t) => t.text()))}\nprogram's output:\n${app.stderr}`;
    throw e;
  } finally {
    for (const target of targets) await target.stop();
    await app.stop();
  }
});

// Last: the session's portal changes.
test('with KDE\'s portal backend installed beside GNOME\'s, its shortcuts are not taken for GNOME\'s', async () => {
  assert.equal(gnome.portalOffers('GlobalShortcuts'), false);
  await gnome.addKdeBackend();
  // The portal now answers for GlobalShortcuts through KDE's backend, which refuses on GNOME.
  assert.equal(gnome.portalOffers('GlobalShortcuts'), true);
  const app = await launchApp({ display: gnome.display, configDir: tempDir(), env: gnome.env });
  try {
    const page = await app.page('pill');
    const caps = (await page.invoke('get_capabilities')).value;
    assert.equal(caps.sessionType, 'wayland');
    assert.equal(caps.shortcutPath, 'x11Grab');
    assert.match(caps.sessionNotice, /the shortcut works only while an X11 window has focus; bind "hushquill toggle" to a key/);
    page.close();
  } catch (e) {
    e.message += `\nprogram's output:\n${app.stderr}`;
    throw e;
  } finally {
    await app.stop();
  }
});
