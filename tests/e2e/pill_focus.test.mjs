// A click on the pill leaves the keyboard where the user was typing. Its record button is clicked
// by a real pointer (XTest under X11 window managers, the compositor's virtual pointer in sway) to
// start and to stop a dictation, and the text arrives in the terminal that had focus. In sway the
// pill also floats where it was put, on every workspace, and the control window opens beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  buildDir, startXvfb, startSessionBus, startSway, startPulse, launchApp, tempDir, speechWav, installModel,
  waitFor, xdotool,
} from './harness.mjs';

const RIGGED = 'Typed where the focus was.';
// More dictations per desktop for figures (HQ_PILL_RUNS=10); one proves the path.
const RUNS = Number(process.env.HQ_PILL_RUNS || 1);
let pulse, wav, work;

before(async () => {
  work = tempDir();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'Clicked on the pill.', 1.5);
});
after(() => pulse?.stop());

function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', resolve);
    child.kill();
  });
}

// A terminal running cat with the line discipline off: every character reaches the file as soon
// as the terminal has it.
function catInto(file) {
  fs.writeFileSync(file, '');
  return ['sh', '-c', `stty -icanon -echo; exec cat >> ${file}`];
}

function settingsFor(configDir, extra = {}) {
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify({
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: false,
    outputMode: 'autoPaste', restoreClipboard: false, ...extra,
  }));
}

// The record button's centre inside the pill window.
async function recordButtonOffset(page) {
  const box = await page.eval(`(() => { const r = document.querySelector('.pill-btn').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  return { x: Math.round(box.x), y: Math.round(box.y) };
}

// Dictates `RUNS` times by clicking the pill: after each click the focus must be on the target
// (at once under X11; sway hands it to the pill on every click, and the program gives it straight
// back), and each text must arrive there.
async function dictateByClicks({ page, click, focusOnTarget, targetText, describe }) {
  await page.recordEvents(['recording-status', 'app-status']);
  const figures = { clicks: 0, focusKept: 0, runs: 0, arrived: 0 };
  const focusSettles = () => waitFor('focus on the target', focusOnTarget, 5000, 50).then(() => true, () => false);
  const statuses = async (state) => (await page.events()).filter((e) => e.name === 'app-status' && e.payload.state === state).length;
  for (let run = 0; run < RUNS; run++) {
    const recordingBefore = await statuses('recording');
    await click();
    await waitFor('recording after the click', async () => (await statuses('recording')) === recordingBefore + 1, 20000);
    figures.clicks++;
    if (await focusSettles()) figures.focusKept++;
    await pulse.play(wav);
    const typedBefore = (await page.events()).filter((e) => e.payload.message === 'Transcription typed.').length;
    await click();
    figures.clicks++;
    await waitFor('dictation delivered', async () => (await page.events())
      .filter((e) => e.name === 'app-status' && e.payload.state === 'idle' && e.payload.message).length > run, 30000);
    if (await focusSettles()) figures.focusKept++;
    figures.runs++;
    const expected = RIGGED.repeat(run + 1);
    try {
      await waitFor('text in the target', () => targetText() === expected, 15000);
      figures.arrived++;
    } catch { /* counted below */ }
    const typedAfter = (await page.events()).filter((e) => e.payload.message === 'Transcription typed.').length;
    // The status may say "typed" only for text that arrived.
    if (typedAfter > typedBefore) assert.equal(targetText(), expected, `"typed" but the target got ${JSON.stringify(targetText())}`);
  }
  console.log(`${describe}: focus kept after ${figures.focusKept} of ${figures.clicks} clicks; text arrived ${figures.arrived} of ${figures.runs} runs`);
  assert.equal(figures.focusKept, figures.clicks, 'a click on the pill moved the keyboard focus');
  assert.equal(figures.arrived, figures.runs, `the text did not arrive; the target has ${JSON.stringify(targetText())}`);
}

function pillProtocols(display, window) {
  return execFileSync('xprop', ['-display', display, '-id', String(window), 'WM_PROTOCOLS', 'WM_HINTS'], { encoding: 'utf8' });
}

// The window managers run until the X server holds their check window.
const windowManagers = {
  openbox: (env) => spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }),
  xfwm4: (env) => spawn('xfwm4', ['--compositor=off', '--sm-client-disable'], { env, stdio: 'ignore' }),
  // A compositing one: GNOME's window manager in its X11 mode.
  mutter: (env) => spawn('mutter', ['--x11', '--replace', '--sm-disable'], { env, stdio: 'ignore' }),
};

for (const [name, startWm] of Object.entries(windowManagers)) {
  test(`${name}: pill clicks through XTest keep the focus on xterm, and the text arrives there`, async () => {
    const x = await startXvfb();
    const bus = await startSessionBus();
    const env = { ...process.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, HOME: tempDir() };
    const wm = startWm(env);
    const out = path.join(tempDir(), 'xterm.txt');
    let xterm, app;
    try {
      await waitFor(`${name} running`, () => /window id # 0x/.test(
        execFileSync('xprop', ['-display', x.display, '-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' })), 30000);
      xterm = spawn('xterm', ['-geometry', '80x24+40+200', '-e', ...catInto(out)], { env, stdio: 'ignore' });
      const xtermWindow = await waitFor('xterm window', () => xdotool(x.display, ['search', '--class', 'xterm']).trim().split('\n')[0]);
      // The user clicks into the terminal, as into any window they type in.
      const focusOnTarget = () => xdotool(x.display, ['getwindowfocus']).trim() === xtermWindow;
      await waitFor('xterm focused', () => {
        xdotool(x.display, ['mousemove', '--window', xtermWindow, '100', '100', 'click', '1']);
        return focusOnTarget();
      });

      const configDir = tempDir();
      settingsFor(configDir);
      app = await launchApp({ display: x.display, configDir, env: { ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
      const page = await app.page('pill');
      const pill = await waitFor('pill window', () => xdotool(x.display, ['search', '--onlyvisible', '--classname', 'hushquill'])
        .trim().split('\n').filter(Boolean)
        .find((id) => /Geometry: 200x48\b/.test(xdotool(x.display, ['getwindowgeometry', id]))));
      assert.ok(focusOnTarget(), 'the pill took the focus when it appeared');
      const protocols = pillProtocols(x.display, pill);
      assert.doesNotMatch(protocols, /WM_TAKE_FOCUS/);
      assert.match(protocols, /accepts input or input focus: False/);

      const offset = await recordButtonOffset(page);
      const click = async () => {
        const at = xdotool(x.display, ['getwindowgeometry', pill]).match(/Position: (\d+),(\d+)/);
        xdotool(x.display, ['mousemove', String(Number(at[1]) + offset.x), String(Number(at[2]) + offset.y), 'click', '1']);
      };
      await dictateByClicks({ page, click, focusOnTarget, targetText: () => fs.readFileSync(out, 'utf8'), describe: name });
      // Qt never offers the focus protocol again while the program runs.
      assert.doesNotMatch(pillProtocols(x.display, pill), /WM_TAKE_FOCUS/);
      page.close();
    } catch (e) {
      e.message += app ? `\nprogram's output:\n${app.stderr}` : '';
      throw e;
    } finally {
      await app?.stop();
      if (xterm) await stopChild(xterm);
      await stopChild(wm);
      bus.stop();
      await x.stop();
    }
  });
}

// sway's tree as a flat list of windows.
function swayWindows(sway) {
  const windows = [];
  const walk = (node, floating) => {
    if (node.type === 'con' || node.type === 'floating_con') windows.push({ ...node, floating });
    for (const child of node.nodes || []) walk(child, floating);
    for (const child of node.floating_nodes || []) walk(child, true);
  };
  walk(JSON.parse(sway.swaymsg('-t', 'get_tree')), false);
  return windows;
}

test('sway: the pill floats in place on every workspace, takes no focus on a virtual-pointer click, and the text reaches foot', async () => {
  const swayWork = tempDir();
  const bus = await startSessionBus({ anyUser: true });
  const sway = await startSway(swayWork, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const out = path.join(swayWork, 'foot.txt');
  const clientEnv = { ...process.env, XDG_RUNTIME_DIR: sway.runtime, WAYLAND_DISPLAY: sway.waylandDisplay };
  let foot, app, page, mouse;
  try {
    // The mouse is plugged in before anything starts, as on a desktop.
    mouse = spawn(path.join(buildDir, 'tests/hq_virtual_click'), [], { env: clientEnv, stdio: ['pipe', 'pipe', 'inherit'] });
    let clicked = 0;
    mouse.stdout.on('data', (d) => (clicked += String(d).split('clicked').length - 1));
    await waitFor('the mouse', () => sway.swaymsg('-r', '-t', 'get_inputs').includes('"pointer"'));
    foot = spawn('foot', ['-e', ...catInto(out)], { env: clientEnv, stdio: 'ignore' });
    await waitFor('foot window', () => swayWindows(sway).some((w) => w.app_id === 'foot'), 15000);
    const focusOnTarget = () => swayWindows(sway).find((w) => w.focused)?.app_id === 'foot';

    const configDir = tempDir();
    // A click on the pill leaves foot the application a rule chooses by.
    settingsFor(configDir, { modes: [{ name: 'Foot' }], modeRules: [{ app: 'foot', mode: 'Foot' }] });
    app = await launchApp({
      display: sway.display, configDir,
      env: {
        ...pulse.env, DBUS_SESSION_BUS_ADDRESS: bus.address, WAYLAND_DISPLAY: sway.waylandDisplay, DISPLAY: sway.display,
        XDG_SESSION_TYPE: 'wayland', SWAYSOCK: sway.env.SWAYSOCK,
      },
    });
    page = await app.page('pill');
    const isPill = (w) => w.window && w.name === 'Hushquill' && w.rect.width === 200;
    // Where the pill opens: its home place, floating, on every workspace, without a border.
    const pill = await waitFor('the pill in place', () => swayWindows(sway).find((w) => isPill(w) && w.sticky && w.rect.x === 600));
    console.log(`sway: pill at ${JSON.stringify(pill.rect)}, floating ${pill.floating}, sticky ${pill.sticky}`);
    // sway makes floating windows at least 50 high (its floating_minimum_size).
    assert.deepEqual({ ...pill.rect, height: 48 }, { x: 600, y: 24, width: 200, height: 48 });
    assert.equal(pill.floating, true);
    // sway moves a window once the move's transaction is done; the X window then has its place.
    await waitFor('the pill knows its place', () => page.eval('window.screenX === 600 && window.screenY === 24'));
    assert.ok(focusOnTarget(), 'the pill took the focus when it appeared');
    assert.doesNotMatch(pillProtocols(sway.display, pill.window), /WM_TAKE_FOCUS/);
    assert.equal((await page.invoke('get_capabilities')).value.cancelKey, 'x11Windows');

    const offset = await recordButtonOffset(page);
    const { width, height } = JSON.parse(sway.swaymsg('-t', 'get_outputs'))[0].rect;
    const click = async () => {
      const now = swayWindows(sway).find(isPill);
      const before = clicked;
      mouse.stdin.write(`${now.rect.x + offset.x} ${now.rect.y + offset.y} ${width} ${height}\n`);
      await waitFor('the click', () => clicked > before);
    };
    await dictateByClicks({ page, click, focusOnTarget, targetText: () => fs.readFileSync(out, 'utf8'), describe: 'sway' });
    const history = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.deepEqual(history.map((e) => e.mode), Array(RUNS).fill('Foot'));

    // Moved by the user (sway moves it as a drag ends), the pill stays there, and the control
    // window opens beside it rather than centred over it.
    sway.swaymsg(`[id=${pill.window}]`, 'move', 'absolute', 'position', '520', '300');
    const moved = await waitFor('pill moved', () => swayWindows(sway).find((w) => isPill(w) && w.rect.y === 300));
    await waitFor('the pill knows its place', () => page.eval('window.screenY === 300'));
    await page.invoke('open_control', { tab: 'general' });
    const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    const control = await waitFor('control window beside the pill', () => swayWindows(sway)
      .find((w) => w.window && w.rect.width === 480 && w.floating && !overlaps(w.rect, moved.rect)));
    console.log(`sway: pill moved to ${JSON.stringify(moved.rect)}, control window at ${JSON.stringify(control.rect)}`);
    assert.deepEqual(swayWindows(sway).find(isPill).rect, moved.rect);

    // On another workspace the pill is still there.
    sway.swaymsg('workspace', '2');
    await waitFor('pill on workspace 2', () => {
      const tree = JSON.parse(sway.swaymsg('-t', 'get_tree'));
      const ws = tree.nodes.flatMap((o) => o.nodes || []).find((w) => w.name === '2');
      return ws && (ws.floating_nodes || []).some((w) => w.window === pill.window);
    });
    page.close();
  } catch (e) {
    e.message += `\ntarget got: ${JSON.stringify(fs.existsSync(out) && fs.readFileSync(out, 'utf8'))}`;
    e.message += `\nstatus: ${JSON.stringify(await page?.events().catch(() => null))}`;
    e.message += `\nsway: ${JSON.stringify(swayWindows(sway).map((w) => [w.name, w.app_id, w.focused, w.rect]))}`;
    e.message += app ? `\nprogram's output:\n${app.stderr}` : '';
    throw e;
  } finally {
    await app?.stop();
    if (mouse) await stopChild(mouse);
    if (foot) await stopChild(foot);
    await sway.stop();
    bus.stop();
  }
});
