// The real program starting, answering through its own page, and ending.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, startTray, launchApp, tempDir, xdotool, waitFor, binary, installModel } from './harness.mjs';
import { spawnSync } from 'node:child_process';

let x;
before(async () => { x = await startXvfb(); });
after(async () => { await x?.stop(); });

test('starts with defaults and answers through the pill page', async () => {
  const configDir = path.join(tempDir(), 'nested', 'missing', 'root');
  const app = await launchApp({ display: x.display, configDir });
  try {
    const page = await app.page('pill');
    const settings = await page.invoke('get_settings');
    assert.equal(settings.ok, true);
    assert.deepEqual(Object.keys(settings.value), ['model', 'language', 'hotkey', 'showNotification', 'outputMode',
      'restoreClipboard', 'maxRecordingSecs', 'autoStopSilenceSecs', 'vocabulary', 'replacements',
      'hotkeyMode', 'inputDevice', 'soundCues']);
    assert.deepEqual(settings.value, {
      model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space',
      showNotification: true, outputMode: 'autoPaste', restoreClipboard: false,
      maxRecordingSecs: 120, autoStopSilenceSecs: 0, vocabulary: [], replacements: [],
      hotkeyMode: 'toggle', inputDevice: null, soundCues: true,
    });
    assert.deepEqual(await page.invoke('get_app_info'), { ok: true, value: { platform: 'linux', version: '0.2.0', settingsNotice: '' } });
    const unknown = await page.invoke('get_setting');
    assert.equal(unknown.ok, false);
    assert.match(unknown.value, /get_setting/);
    assert.ok(fs.statSync(configDir).isDirectory());
    assert.equal(fs.existsSync(path.join(configDir, 'settings.json')), false);
    page.close();
  } finally {
    await app.stop();
  }
});

test('the pages render inside the program, drawn without a GL driver', async () => {
  const app = await launchApp({ display: x.display, configDir: tempDir() });
  try {
    const page = await app.page('pill');
    const children = fs.readdirSync('/proc').filter((entry) => {
      if (!/^\d+$/.test(entry)) return false;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === app.child.pid;
      } catch { return false; }
    });
    assert.deepEqual(children, [], 'the page engine started processes of its own');
    const maps = fs.readFileSync(`/proc/${app.child.pid}/maps`, 'utf8');
    assert.doesNotMatch(maps, /libLLVM|_dri\.so|libGLX_mesa/, 'a GL driver was loaded');
    assert.doesNotMatch(app.stderr, /OpenGL context|graphics backend|ERROR:/);
    page.close();
  } finally {
    await app.stop();
  }
});

test('a settings file with a bad entry keeps the rest, never types instead of copying, and the General tab says so', async () => {
  const configDir = tempDir();
  const file = path.join(configDir, 'settings.json');
  // A hand edit gone wrong: "yes" for a boolean, and the output mode misspelt.
  const handEdited = JSON.stringify({
    model: 'base', language: 'de', hotkey: 'F9', showNotification: false, outputMode: 'clipboardonly',
    vocabulary: ['Hushquill'], soundCues: 'yes',
  }, null, 2);
  fs.writeFileSync(file, handEdited);
  const app = await launchApp({ display: x.display, configDir });
  try {
    const page = await app.page('pill');
    const settings = (await page.invoke('get_settings')).value;
    assert.deepEqual([settings.model, settings.language, settings.hotkey, settings.showNotification, settings.vocabulary],
      ['base', 'de', 'F9', false, ['Hushquill']]);
    assert.equal(settings.outputMode, 'clipboardOnly', 'a damaged output mode must not become typing');
    assert.equal(settings.soundCues, true);
    const notice = (await page.invoke('get_app_info')).value.settingsNotice;
    assert.match(notice, /^settings\.json could not be read wholly \(outputMode: unknown variant `clipboardonly`.*; soundCues: invalid type: string "yes", expected a boolean\)\. Back at their defaults: soundCues\. Output: text is only copied to the clipboard/);
    assert.equal(fs.readFileSync(file, 'utf8'), handEdited, 'start-up never writes the file');

    // The General tab shows it.
    await page.invoke('open_control', { tab: 'general' });
    const control = await app.page('settings');
    // Without a model it opens on Models.
    await control.eval(`[...document.querySelectorAll('.tab')].find((b) => b.textContent === 'General').click(), true`);
    await waitFor('the notice on the General tab', () => control.eval(`document.querySelector('.tab-general .settings-notice')?.textContent`));
    assert.equal(await control.eval(`document.querySelector('.tab-general .settings-notice').textContent`), notice);

    // A change through the tab saves the settings and sets the hand-edited file aside, which
    // the notice then names.
    await control.eval(`(() => { const t = document.querySelector('[aria-label="Sound cues"]'); t.click(); return true; })()`);
    const aside = await waitFor('the file set aside', () => fs.readdirSync(configDir).find((f) => f.startsWith('settings.json.unreadable-')));
    assert.equal(fs.readFileSync(path.join(configDir, aside), 'utf8'), handEdited);
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).outputMode, 'clipboardOnly');
    await waitFor('the notice names the kept file', () => control.eval(
      `document.querySelector('.settings-notice')?.textContent === ${JSON.stringify(`The settings.json that could not be read wholly is kept as ${aside}; the settings shown here are saved.`)}`));
    control.close();
    page.close();
  } finally {
    await app.stop();
  }
});

test('what set_settings accepts reads back at the next start; what would not is refused', async () => {
  const configDir = tempDir();
  let app = await launchApp({ display: x.display, configDir });
  const largest = {
    model: 'tiny.en', language: 'en', hotkey: 'F9', showNotification: true, outputMode: 'clipboardOnly',
    restoreClipboard: false, maxRecordingSecs: 120, autoStopSilenceSecs: 0,
    vocabulary: Array.from({ length: 1000 }, (_, i) => `${i}`.padEnd(200, 'v')),
    replacements: [], hotkeyMode: 'toggle', inputDevice: 'd'.repeat(512), soundCues: true,
  };
  try {
    let page = await app.page('pill');
    // Beyond the limits: refused with the reason, nothing saved.
    for (const [change, reason] of [
      [{ vocabulary: Array(100000).fill('w') }, 'vocabulary has too many entries: 100000, at most 1000'],
      [{ inputDevice: 'd'.repeat(1 << 20) }, 'inputDevice is too long: 1048576 bytes, at most 512'],
      [{ replacements: Array(500).fill({ from: 'f'.repeat(200), to: 't'.repeat(2000) }) }, /^Settings are too large to save: \d+ bytes as a file, at most 1048576\.$/],
    ]) {
      const refused = await page.invoke('set_settings', { settings: { ...largest, ...change } });
      assert.equal(refused.ok, false);
      if (typeof reason === 'string') assert.equal(refused.value, `invalid args \`settings\` for command \`set_settings\`: ${reason}`);
      else assert.match(refused.value, reason);
    }
    assert.equal(fs.existsSync(path.join(configDir, 'settings.json')), false);

    // At the limits: saved, and read back whole.
    assert.equal((await page.invoke('set_settings', { settings: largest })).ok, true);
    page.close();
    await app.stop();
    app = await launchApp({ display: x.display, configDir });
    page = await app.page('pill');
    assert.deepEqual((await page.invoke('get_settings')).value, largest);
    assert.equal((await page.invoke('get_app_info')).value.settingsNotice, '');
    page.close();
  } finally {
    await app.stop();
  }
});

test('a damaged model is logged at start-up, not pre-loaded again, and takes nothing down', async () => {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', 'Damaged.', '--english']);
  // A layer count no model has: left to the engine, it would abort the program at every start.
  const file = path.join(configDir, 'models', 'ggml-tiny.en.bin');
  const fd = fs.openSync(file, 'r+');
  const layers = Buffer.alloc(4);
  layers.writeInt32LE(1000);
  fs.writeSync(fd, layers, 0, 4, 20);
  fs.closeSync(fd);
  for (let start = 0; start < 2; start++) {
    const app = await launchApp({ display: x.display, configDir });
    try {
      const page = await app.page('pill');
      assert.deepEqual(await page.invoke('get_app_info'), { ok: true, value: { platform: 'linux', version: '0.2.0', settingsNotice: '' } });
      page.close();
    } finally {
      await app.stop();
    }
  }
  const log = fs.readFileSync(path.join(configDir, 'app.log'), 'utf8');
  const lines = log.split('\n').map((l) => l.replace(/^\[\d+\] /, ''));
  assert.equal(lines.filter((l) => /^Failed to pre-load model: Failed to load model with cpu backend: \S*ggml-tiny\.en\.bin is not a valid whisper model: layer count out of range$/.test(l)).length, 1, log);
  assert.equal(lines.filter((l) => /^Not pre-loading \S*ggml-tiny\.en\.bin: it failed to load before$/.test(l)).length, 1, log);
});

test('without a display the program exits 101 with its reason', () => {
  const env = { ...process.env, HUSHQUILL_CONFIG_DIR: tempDir() };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.QT_QPA_PLATFORM;
  const result = spawnSync(binary, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(result.status, 101);
  assert.match(result.stderr, /no graphical display/);
});

test('Quit in the tray menu ends the program with status 0', async () => {
  const dir = tempDir();
  const tray = await startTray(x.display, dir);
  const app = await launchApp({ display: x.display, configDir: dir });
  try {
    const page = await app.page('pill');
    page.close();
    const icon = await waitFor('tray icon', () => {
      const ids = xdotool(x.display, ['search', '--classname', 'hushquill']).trim().split('\n').filter(Boolean);
      for (const id of ids) {
        const geometry = xdotool(x.display, ['getwindowgeometry', id]);
        if (/Geometry: 2[0-9]x2[0-9]\b/.test(geometry)) return id;
      }
      return null;
    });
    xdotool(x.display, ['mousemove', '--window', icon, '10', '10', 'click', '3']);
    await new Promise((r) => setTimeout(r, 500));
    xdotool(x.display, ['key', 'Up', 'Return']);
    const result = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);
    assert.deepEqual(result, { code: 0, signal: null });
  } finally {
    await app.stop();
    await tray.stop();
  }
});
