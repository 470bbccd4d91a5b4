// The global shortcut through the desktop portal, in the real program: a Wayland session without
// a virtual keyboard (XWayland stood in for by a private Xvfb, so text goes to the clipboard), a
// private D-Bus session bus, and hq_portal_standin speaking the portal's GlobalShortcuts there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  buildDir, startXvfb, startPulse, startSessionBus, launchApp, tempDir, speechWav, startTextField, installModel,
  waitFor, xdotool,
} from './harness.mjs';

const RIGGED = 'Dictated through the portal.';
const SETTINGS = {
  model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
  outputMode: 'autoPaste', restoreClipboard: false,
};
let x, bus, pulse, wav, work, portal;

// The stand-in: `command(line)` steers it and waits for its acknowledgement; `lines` is what it
// printed (the calls it received).
async function startPortal(env) {
  const child = spawn(path.join(buildDir, 'tests/hq_portal_standin'), [], {
    env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const lines = () => out.split('\n');
  await waitFor('portal stand-in', () => lines().includes('ready'), 10000, 20);
  return {
    lines,
    async command(line) {
      child.stdin.write(`${line}\n`);
      await waitFor(`portal: ${line}`, () => lines().includes(`ok ${line}`), 5000, 10);
    },
    stop: () => { child.stdin.end(); child.kill(); },
  };
}

before(async () => {
  work = tempDir();
  x = await startXvfb();
  bus = await startSessionBus();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'Words spoken between two presses of the desktop key.', 1.8);
  portal = await startPortal({ DBUS_SESSION_BUS_ADDRESS: bus.address });
});
after(async () => {
  portal?.stop();
  pulse?.stop();
  bus?.stop();
  await x?.stop();
});

const appLog = (configDir) => fs.readFileSync(path.join(configDir, 'app.log'), 'utf8');

test('the key the desktop bound starts and stops dictation, a release ends a hold, a refused bind is reported', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(SETTINGS));
  await portal.command('answer accept');
  await portal.command('bind-as Ctrl+Alt+D');
  const app = await launchApp({
    display: x.display, configDir,
    env: { ...pulse.env, XDG_SESSION_TYPE: 'wayland', DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  const field = await startTextField(x.display, work);
  try {
    const page = await app.page('pill');
    const caps = (await page.invoke('get_capabilities')).value;
    assert.equal(caps.shortcutPath, 'portal');
    assert.equal(caps.textDelivery, 'clipboard');
    assert.ok(portal.lines().some((l) => /^bind \/org\/freedesktop\/portal\/desktop\/session\/\S+ dictate CTRL\+SHIFT\+space$/.test(l)),
      portal.lines().join('\n'));
    assert.match(appLog(configDir), /\] The desktop bound the shortcut to Ctrl\+Alt\+D\n/);

    const events = async (name) => (await page.events()).filter((e) => e.name === name);
    const flags = async () => (await events('recording-status')).map((e) => e.payload.isRecording);
    const copied = async () => (await events('app-status')).filter((e) => e.payload.message.startsWith('Copied to clipboard')).length;
    await page.recordEvents(['recording-status', 'app-status']);

    // Toggle: a press starts, its release does nothing, the next press stops; the text is copied.
    await portal.command('activate dictate');
    await waitFor('recording', async () => (await flags()).length === 1, 20000);
    await portal.command('deactivate dictate');
    await pulse.play(wav);
    await portal.command('activate dictate');
    await portal.command('deactivate dictate');
    await waitFor('copied', async () => (await copied()) === 1, 30000);
    assert.deepEqual(await flags(), [true, false]);
    // What was copied is the text: pasted into an X11 field.
    xdotool(x.display, ['key', 'ctrl+v']);
    await waitFor('pasted', () => field.text() === RIGGED);

    // Hold: the release ends the recording.
    const saved = await page.invoke('set_settings', { settings: { ...SETTINGS, hotkeyMode: 'hold' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await portal.command('activate dictate');
    await waitFor('held recording', async () => (await flags()).length === 3, 20000);
    await pulse.play(wav);
    await portal.command('deactivate dictate');
    await waitFor('copied after the hold', async () => (await copied()) === 2, 30000);
    assert.deepEqual(await flags(), [true, false, true, false]);

    // The desktop refuses a new shortcut: XWayland's grab holds it while an X11 window has focus,
    // and the General tab says so.
    await portal.command('answer cancel');
    const refused = await page.invoke('set_settings', { settings: { ...SETTINGS, hotkey: 'Ctrl+Alt+K' } });
    assert.equal(refused.ok, true, JSON.stringify(refused));
    const notice = "The desktop did not bind the shortcut (the desktop's shortcut dialog was cancelled): it works only "
      + 'while an X11 window has focus; bind "hushquill toggle" to a key in your desktop\'s settings.';
    assert.equal((await page.invoke('get_capabilities')).value.sessionNotice, `Wayland: typing unavailable here; text is copied to the clipboard. ${notice}`);
    assert.match(appLog(configDir), new RegExp(`\\] ${notice.replace(/[()]/g, '\\$&')}\n`));
    xdotool(x.display, ['key', 'ctrl+alt+k']);
    await waitFor('recording from the X11 grab', async () => (await flags()).length === 5, 20000);
    // Recordings never offer another key to the portal: Escape least of all.
    assert.ok(!portal.lines().some((l) => / dictate (Escape|\S+\+Escape)$/.test(l)), portal.lines().join('\n'));
    page.close();
  } catch (e) {
    e.message += `\nportal:\n${portal.lines().join("\n")}\napp.log:\n${appLog(configDir)}\nprogram output:\n${app.stderr}`;
    throw e;
  } finally {
    await field.stop();
    await app.stop();
  }
});
