// The page's dictation controls against a fake native transport: the pill's cancel button, the
// shortcut mode, the microphone choice and the sound cues of the General tab.
// Run: node --test tests/page/controls.test.mjs
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage } from './harness.mjs';

before(launch);
after(shutdown);

describe('pill cancel control', () => {
  test('shown while recording and while the text is typed; cancels; a failure becomes a toast', async (t) => {
    const page = await openPage(t);
    for (const state of ['idle', 'error']) {
      await page.fireEvent('app-status', { state, message: '' });
      assert.equal(await page.locator('.pill-cancel').count(), 0, state);
    }
    await page.fireEvent('app-status', { state: 'transcribing', message: '' });
    assert.equal(await page.locator('.pill-cancel').getAttribute('title'), 'Cancel typing');
    await page.click('.pill-cancel');
    await page.settle();
    assert.deepEqual((await page.callsOf()).filter((c) => c.name.endsWith('_recording')).map((c) => c.name),
      ['cancel_recording']);
    await page.fireEvent('app-status', { state: 'recording', message: '' });
    assert.equal(await page.locator('.pill-cancel').getAttribute('title'), 'Cancel recording');
    await page.click('.pill-cancel');
    await page.settle();
    assert.deepEqual((await page.callsOf()).filter((c) => c.name.endsWith('_recording')).map((c) => c.name),
      ['cancel_recording', 'cancel_recording']);
    // The button waits for the status like the record button does.
    assert.equal(await page.locator('.pill-cancel').count(), 1);
    await page.fireEvent('app-status', { state: 'idle', message: 'Recording cancelled.' });
    assert.equal(await page.locator('.pill-cancel').count(), 0);

    await page.fireEvent('app-status', { state: 'recording', message: '' });
    await page.setResponse('cancel_recording', { err: 'Recording handle was missing.' });
    await page.click('.pill-cancel');
    await page.settle();
    assert.equal(await page.locator('.toast').innerText(), 'Recording handle was missing.');
  });
});

describe('General tab dictation controls', () => {
  const DEVICES = [
    { id: 'alsa_input.pci.analog-stereo', name: 'Built-in Audio Analog Stereo', isDefault: true },
    { id: 'alsa_input.usb-headset.mono', name: 'USB Headset', isDefault: false },
  ];

  async function options(page, label) {
    return page.$$eval(`select[aria-label="${label}"] option`, (els) => els.map((o) => `${o.value}=${o.text}`));
  }
  const lastSaved = async (page) => (await page.callsOf('set_settings')).at(-1).args.settings;

  test('shortcut mode, microphone and sound cues save their keys; refusals snap back', async (t) => {
    const page = await openPage(t, { hash: '#settings', responses: { get_input_devices: { ok: DEVICES } } });
    await page.waitForSelector('select[aria-label="Microphone"] option:nth-child(3)', { state: 'attached' });
    assert.deepEqual(await options(page, 'Microphone'), [
      '=System default',
      'alsa_input.pci.analog-stereo=Built-in Audio Analog Stereo (default)',
      'alsa_input.usb-headset.mono=USB Headset',
    ]);
    // A settings record without the new keys shows their defaults.
    assert.equal(await page.locator('select[aria-label="Shortcut mode"]').inputValue(), 'toggle');
    assert.equal(await page.locator('select[aria-label="Microphone"]').inputValue(), '');
    assert.equal(await page.locator('[aria-label="Sound cues"]').getAttribute('aria-checked'), 'true');

    await page.selectOption('select[aria-label="Shortcut mode"]', 'hold');
    await page.settle();
    assert.equal((await lastSaved(page)).hotkeyMode, 'hold');
    await page.selectOption('select[aria-label="Microphone"]', 'alsa_input.usb-headset.mono');
    await page.settle();
    assert.equal((await lastSaved(page)).inputDevice, 'alsa_input.usb-headset.mono');
    await page.selectOption('select[aria-label="Microphone"]', '');
    await page.settle();
    assert.equal((await lastSaved(page)).inputDevice, null);
    await page.click('[aria-label="Sound cues"]');
    await page.settle();
    assert.deepEqual(await lastSaved(page), {
      model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
      outputMode: 'autoPaste', restoreClipboard: false, maxRecordingSecs: 120, autoStopSilenceSecs: 0,
      vocabulary: [], replacements: [], hotkeyMode: 'hold', inputDevice: null, soundCues: false,
    });
    assert.equal(await page.locator('[aria-label="Sound cues"]').getAttribute('aria-checked'), 'false');

    await page.setResponse('set_settings', { err: 'Failed to write settings: disk full' });
    await page.selectOption('select[aria-label="Shortcut mode"]', 'hybrid');
    await page.settle();
    assert.equal(await page.locator('.alert--error').innerText(), 'Failed to write settings: disk full');
    assert.equal(await page.locator('select[aria-label="Shortcut mode"]').inputValue(), 'hold');
  });

  test('a saved microphone that is gone stays selected; a failed listing is shown as a hint', async (t) => {
    const saved = {
      model: 'tiny.en', language: 'en', hotkey: 'F9', showNotification: true, outputMode: 'autoPaste',
      restoreClipboard: false, hotkeyMode: 'hybrid', inputDevice: 'alsa_input.gone', soundCues: true,
    };
    let page = await openPage(t, { hash: '#settings', responses: { get_settings: { ok: saved }, get_input_devices: { ok: DEVICES } } });
    await page.waitForSelector('select[aria-label="Microphone"] option:nth-child(4)', { state: 'attached' });
    assert.equal(await page.locator('select[aria-label="Microphone"]').inputValue(), 'alsa_input.gone');
    assert.equal((await options(page, 'Microphone')).at(-1), 'alsa_input.gone=alsa_input.gone (not available)');
    assert.equal(await page.locator('select[aria-label="Shortcut mode"]').inputValue(), 'hybrid');

    page = await openPage(t, { hash: '#settings', responses: { get_input_devices: { err: 'Failed to list microphones: Connection refused' } } });
    await page.waitForSelector('.row-microphone .setting-hint');
    assert.equal(await page.locator('.row-microphone .setting-hint').innerText(),
      'Microphones could not be listed: Failed to list microphones: Connection refused');
    assert.deepEqual(await options(page, 'Microphone'), ['=System default']);
    assert.equal(await page.locator('.alert--error').count(), 0);
  });
});
