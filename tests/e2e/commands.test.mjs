// Every command of the bridge answers through the real program's page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, launchApp, tempDir, waitFor } from './harness.mjs';

let x;
before(async () => { x = await startXvfb(); });
after(async () => { await x?.stop(); });

test('the whole command table answers, with argument errors before a command runs', async () => {
  const configDir = tempDir();
  const home = tempDir();
  const app = await launchApp({ display: x.display, configDir, env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
  try {
    const page = await app.page('pill');
    const call = (name, args) => page.invoke(name, args);

    assert.deepEqual(await call('stop_recording'), { ok: true, value: null });
    const models = await call('get_models');
    assert.equal(models.ok, true);
    assert.equal(models.value.length, 11);
    const caps = await call('get_capabilities');
    assert.equal(caps.ok, true);
    assert.equal(caps.value.platform, 'linux');
    // On X11 the modes' rules know the focused application by its WM_CLASS.
    assert.equal(caps.value.focusedApp, 'wmClass');
    assert.deepEqual(await call('get_history'), { ok: true, value: [] });
    assert.equal((await call('get_history_stats')).ok, true);
    assert.deepEqual(await call('clear_history'), { ok: true, value: null });
    assert.equal(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'), '[]');
    assert.deepEqual(await call('copy_history_text', { text: 'from history' }), { ok: true, value: null });
    const permissions = await call('get_permissions');
    assert.deepEqual(permissions, { ok: true, value: { microphone: 'unsupported', accessibility: 'granted' } });
    assert.deepEqual(await call('request_permission', { permission: 'microphone' }), { ok: true, value: null });
    assert.deepEqual(await call('open_permission_settings', { permission: 'accessibility' }), { ok: true, value: null });

    // Launch at login: an XDG autostart entry under the user's config folder.
    const entry = path.join(home, '.config/autostart/Hushquill.desktop');
    assert.deepEqual(await call('get_autostart'), { ok: true, value: false });
    assert.deepEqual(await call('set_autostart', { enabled: true }), { ok: true, value: null });
    assert.deepEqual(await call('get_autostart'), { ok: true, value: true });
    assert.match(fs.readFileSync(entry, 'utf8'), /^Exec=.*hushquill/m);
    assert.deepEqual(await call('set_autostart', { enabled: false }), { ok: true, value: null });
    assert.deepEqual(await call('set_autostart', { enabled: false }), { ok: true, value: null });
    assert.equal(fs.existsSync(entry), false);
    assert.deepEqual(await call('set_autostart', {}), {
      ok: false, value: 'invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled' });
    const typed = await call('set_autostart', { enabled: 'yes' });
    assert.equal(typed.ok, false);
    assert.match(typed.value, /^invalid args `enabled` for command `set_autostart`: invalid type/);

    // Settings: refused records, then a saved one.
    const settings = (await call('get_settings')).value;
    const missing = await call('set_settings', { settings: { ...settings, model: undefined } });
    assert.deepEqual(missing, { ok: false, value: 'invalid args `settings` for command `set_settings`: missing field `model`' });
    const unknownModel = await call('set_settings', { settings: { ...settings, model: 'small' } });
    assert.deepEqual(unknownModel, { ok: false, value: "Model 'small' is not available yet. Download it from Settings > Models." });
    const saved = await call('set_settings', { settings: { ...settings, language: 'auto' } });
    assert.equal(saved.ok, true);
    assert.equal(JSON.parse(fs.readFileSync(path.join(configDir, 'settings.json'), 'utf8')).language, 'auto');

    const download = await call('download_model', { modelName: 'not-a-model' });
    assert.equal(download.ok, false);

    // open_control: null, absent and a tab all answer null; there is never more than one control
    // window (the page's own start-up check has already opened one on Models: no model here).
    assert.deepEqual(await call('open_control', { tab: null }), { ok: true, value: null });
    assert.deepEqual(await call('open_control'), { ok: true, value: null });
    assert.deepEqual(await call('open_control', { tab: 'models' }), { ok: true, value: null });
    const control = await waitFor('control window', async () => (await app.targets()).filter((t) => t.url.includes('#settings')));
    assert.equal(control.length, 1);
    assert.match(control[0].url, /index\.html#settings/);
    page.close();
  } finally {
    await app.stop();
  }
});

// A large history (a 46 MB file made by hand: 500 entries of 100 KB) is read off the main thread:
// a command sent after get_history is answered before it. Pages, search and deleting one entry
// through the real program; the file keeps what the history keeps.
test('a large history: read while the windows answer, in pages, searched, one entry deleted', async () => {
  const configDir = tempDir();
  const big = 'word '.repeat(20 * 1024);
  const list = Array.from({ length: 500 }, (_, i) => ({
    text: (i % 100 === 0 ? `marker ${i} ` : '') + big, timestamp: 1767000000 + i, transcribeDuration: 1,
    recordingDuration: 60, wordCount: 20 * 1024,
  }));
  fs.writeFileSync(path.join(configDir, 'history.json'), JSON.stringify(list, null, 2));
  const app = await launchApp({ display: x.display, configDir });
  try {
    const page = await app.page('pill');
    const order = await page.eval(`(async () => {
      const hq = window.hushquill, order = [];
      const history = hq.invoke('get_history').then((l) => order.push('get_history ' + l.length));
      const stats = hq.invoke('get_history_stats').then(() => order.push('get_history_stats'));
      await hq.invoke('get_app_info').then(() => order.push('get_app_info'));
      await Promise.all([history, stats]);
      return order;
    })()`);
    assert.equal(order[0], 'get_app_info', order.join(', '));
    assert.ok(order.includes('get_history 500'), order.join(', '));

    const first = await page.invoke('get_history', { offset: 0, limit: 50 });
    assert.equal(first.ok, true);
    assert.deepEqual(first.value.map((e) => e.timestamp), list.slice(450).map((e) => e.timestamp));
    // What the history keeps of a transcript: 32 KiB, marked.
    assert.ok(first.value.every((e) => e.truncated === true && Buffer.byteLength(e.text) <= 32 * 1024));
    const found = await page.invoke('get_history', { query: 'MARKER', limit: 2 });
    assert.deepEqual(found.value.map((e) => e.text.slice(0, 11)), ['marker 300 ', 'marker 400 ']);
    assert.deepEqual(await page.invoke('get_history', { offset: -1 }), {
      ok: false, value: 'invalid args `offset` for command `get_history`: invalid type: integer `-1`, expected a whole number from 0' });

    const gone = found.value[1];
    assert.deepEqual(await page.invoke('delete_history_entry', { timestamp: gone.timestamp, text: gone.text }), { ok: true, value: null });
    const stored = JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));
    assert.equal(stored.length, 499);
    assert.ok(!stored.some((e) => e.timestamp === gone.timestamp));
    assert.ok(stored.every((e) => Buffer.byteLength(e.text) <= 32 * 1024 && e.truncated === true));
    // The hand-made file as it was, kept aside: the history never drops what it did not keep.
    const aside = fs.readdirSync(configDir).filter((f) => f.startsWith('history.json.unreadable-'));
    assert.equal(aside.length, 1);
    assert.equal(JSON.parse(fs.readFileSync(path.join(configDir, aside[0]), 'utf8')).length, 500);
    const stats = (await page.invoke('get_history_stats')).value;
    assert.equal(stats.totalEntries, 499);
  } finally {
    await app.stop();
  }
});
