// Dictation in a Wayland session: a headless sway with XWayland, the program's windows on
// XWayland, a native Wayland terminal (foot running cat) as the target, and a sway key binding
// that runs `hushquill toggle`, pressed through the compositor's own input; the clipboard pasted
// into that window. sway names the focused application (foot's app_id, an XWayland window's
// class), which the modes' rules choose by.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  binary, startPulse, startSessionBus, startSway, launchApp, tempDir, speechWav, installModel, waitFor, xdotool,
  startTextField,
} from './harness.mjs';

const RIGGED = 'Plain words, café naïve, Привет мир, 東京 ∑ 𝄞.';
// The text in the modes that the rules give foot and the XWayland text field.
const IN_FOOT = RIGGED.replace('Plain', 'Foot');
const IN_FIELD = RIGGED.replace('Plain', 'Field');
let sway, pulse, bus, wav, work;

before(async () => {
  work = tempDir();
  bus = await startSessionBus({ anyUser: true });
  // Under root sway and its key bindings run as nobody, who may not be able to enter the build
  // folder: the binding runs a copy kept beside sway's own files, with copies of the speech
  // engine's libraries it links (found through the build folder otherwise).
  const toggler = path.join(work, 'hushquill');
  fs.copyFileSync(binary, toggler);
  fs.chmodSync(toggler, 0o755);
  const engineLibs = path.join(path.dirname(binary), '..', 'lib', 'hushquill');
  const togglerLibs = path.join(work, 'lib');
  fs.mkdirSync(togglerLibs, { mode: 0o755 });
  if (fs.existsSync(engineLibs))
    for (const name of fs.readdirSync(engineLibs).filter((n) => /\.so\.\d+$/.test(n)))
      fs.copyFileSync(path.join(engineLibs, name), path.join(togglerLibs, name));
  sway = await startSway(work, {
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    configLines: [`bindsym Ctrl+Alt+d exec env LD_LIBRARY_PATH=${togglerLibs} ${toggler} toggle`],
  });
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'A sentence spoken into a Wayland session.', 2.2);
});
after(async () => {
  pulse?.stop();
  await sway?.stop();
  bus?.stop();
});

// foot running cat with the terminal in non-canonical mode: every character reaches the file
// as soon as foot has it.
async function startFootTarget() {
  const out = path.join(work, `foot-${Date.now()}.txt`);
  fs.writeFileSync(out, '');
  const child = spawn('foot', ['-e', 'sh', '-c', `stty -icanon -echo; exec cat >> ${out}`], {
    env: { ...process.env, XDG_RUNTIME_DIR: sway.runtime, WAYLAND_DISPLAY: sway.waylandDisplay },
    stdio: 'ignore',
  });
  await waitFor('foot window', () => sway.swaymsg('-t', 'get_tree').includes('"app_id": "foot"'), 15000, 100);
  return {
    text: () => fs.readFileSync(out, 'utf8'),
    stop: () => child.kill(),
  };
}

test('in sway: windows on XWayland, the bound key dictates into a native Wayland window', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'autoPaste', restoreClipboard: false,
    modes: [
      { name: 'Foot', replacements: [{ from: 'Plain', to: 'Foot' }] },
      { name: 'Field', replacements: [{ from: 'Plain', to: 'Field' }] },
    ],
    modeRules: [{ app: 'foot', mode: 'Foot' }, { app: 'hq_text_field', mode: 'Field' }],
  }));
  const sessionEnv = {
    WAYLAND_DISPLAY: sway.waylandDisplay, DISPLAY: sway.display, XDG_SESSION_TYPE: 'wayland', SWAYSOCK: sway.env.SWAYSOCK,
  };
  const app = await launchApp({
    display: sway.display, configDir, env: { ...pulse.env, ...sessionEnv, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  let foot, field;
  try {
    const page = await app.page('pill');
    const caps = (await page.invoke('get_capabilities')).value;
    assert.equal(caps.sessionType, 'wayland');
    assert.equal(caps.textDelivery, 'virtualKeyboard');
    assert.equal(caps.shortcutPath, 'x11Grab');
    assert.equal(caps.focusedApp, 'swayAppId');
    assert.match(caps.sessionNotice, /^Wayland: the shortcut works only while an X11 window has focus; bind "hushquill toggle"/);
    assert.deepEqual((await page.invoke('get_permissions')).value, { microphone: 'unsupported', accessibility: 'granted' });
    // The pill is an X11 window on XWayland.
    assert.notEqual(xdotool(sway.display, ['search', '--name', '^Hushquill$']).trim(), '');

    foot = await startFootTarget();
    sway.swaymsg('[app_id="foot"] focus');
    await page.recordEvents(['recording-status', 'app-status']);
    sway.wtype('-M', 'ctrl', '-M', 'alt', '-k', 'd', '-m', 'alt', '-m', 'ctrl');
    await waitFor('recording', async () => (await page.events()).some((e) => e.payload.isRecording), 20000);
    await pulse.play(wav);
    sway.wtype('-M', 'ctrl', '-M', 'alt', '-k', 'd', '-m', 'alt', '-m', 'ctrl');
    await waitFor('typed text', () => foot.text() === IN_FOOT, 30000);
    await waitFor('typed status', async () => (await page.events()).some((e) => e.payload.message === 'Transcription typed.'));

    // Clipboard only: the text reaches the Wayland clipboard though no X11 window has focus
    // (wl-copy), and pastes into foot.
    const settings = (await page.invoke('get_settings')).value;
    assert.equal((await page.invoke('set_settings', { settings: { ...settings, outputMode: 'clipboardOnly' } })).ok, true);
    const copiedBefore = (await page.events()).filter((e) => e.payload.message === 'Copied transcription to clipboard. Paste manually.').length;
    sway.wtype('-M', 'ctrl', '-M', 'alt', '-k', 'd', '-m', 'alt', '-m', 'ctrl');
    await waitFor('recording again', async () => (await page.events()).filter((e) => e.payload.isRecording).length === 2, 20000);
    await pulse.play(wav);
    sway.wtype('-M', 'ctrl', '-M', 'alt', '-k', 'd', '-m', 'alt', '-m', 'ctrl');
    await waitFor('copied status', async () => (await page.events())
      .filter((e) => e.payload.message === 'Copied transcription to clipboard. Paste manually.').length === copiedBefore + 1, 30000);
    assert.equal(foot.text(), IN_FOOT);
    sway.wtype('-M', 'ctrl', '-M', 'shift', '-k', 'v', '-m', 'shift', '-m', 'ctrl');
    await waitFor('pasted text', () => foot.text() === IN_FOOT + IN_FOOT, 30000);

    // An XWayland window has no app_id: sway names it by its X11 instance and class.
    field = await startTextField(sway.display, work);
    sway.swaymsg('[title="hq_text_field"] focus');
    sway.wtype('-M', 'ctrl', '-M', 'alt', '-k', 'd', '-m', 'alt', '-m', 'ctrl');
    await waitFor('recording in the field', async () => (await page.events()).filter((e) => e.payload.isRecording).length === 3, 20000);
    await pulse.play(wav);
    sway.wtype('-M', 'ctrl', '-M', 'alt', '-k', 'd', '-m', 'alt', '-m', 'ctrl');
    await waitFor('copied from the field', async () => (await page.events())
      .filter((e) => e.payload.message === 'Copied transcription to clipboard. Paste manually.').length === copiedBefore + 2, 30000);
    const history = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.deepEqual(history.map((e) => [e.text, e.mode]), [[IN_FOOT, 'Foot'], [IN_FOOT, 'Foot'], [IN_FIELD, 'Field']]);

    page.close();
  } catch (e) {
    e.message += `\ntarget got: ${JSON.stringify(foot?.text())}\nprogram's output:\n${app.stderr}`;
    throw e;
  } finally {
    foot?.stop();
    await field?.stop();
    await app.stop();
  }
});
