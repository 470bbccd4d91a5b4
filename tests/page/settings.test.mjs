// The General tab's own behaviour beyond the controls' keys: joining dictations, the GPU, the saved
// notice, errors that clear, the shortcut button and presets, the look of fields and rows.
// Run: node --test tests/page/settings.test.mjs
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, DEFAULT_SETTINGS, models } from './harness.mjs';

before(launch);
after(shutdown);

const lastSaved = async (page) => (await page.callsOf('set_settings')).at(-1).args.settings;

describe('joining dictations', () => {
  test('on by default, switched off and on under "joinDictations", only while auto-pasting', async (t) => {
    const page = await openPage(t, { hash: '#settings' });
    await page.waitForSelector('.row-join');
    const toggle = page.locator('[aria-label="Join dictations"]');
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    assert.match(await page.locator('.row-join .setting-hint').innerText(), /same window within 30 s .* starts with a space/);
    await toggle.click();
    await page.settle();
    assert.deepEqual(await lastSaved(page), { ...DEFAULT_SETTINGS, joinDictations: false });
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('.row-join .setting-hint').innerText(), 'Each dictation is typed exactly as transcribed.');
    await toggle.click();
    await page.settle();
    assert.equal((await lastSaved(page)).joinDictations, true);

    await page.selectOption('select[aria-label="Output"]', 'clipboardOnly');
    await page.settle();
    assert.equal(await page.locator('.row-join').count(), 0);
  });
});

describe('the GPU', () => {
  test('on by default, switched off and on under "useGpu"', async (t) => {
    const page = await openPage(t, { hash: '#settings' });
    await page.waitForSelector('.row-gpu');
    const toggle = page.locator('[aria-label="Use the GPU"]');
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await toggle.click();
    await page.settle();
    assert.deepEqual(await lastSaved(page), { ...DEFAULT_SETTINGS, useGpu: false });
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('.row-gpu .setting-hint').innerText(), 'Speech is always recognised on the processor.');
    await toggle.click();
    await page.settle();
    assert.equal((await lastSaved(page)).useGpu, true);
  });
});

describe('words while speaking', () => {
  test('on by default, switched off and on under "showLiveWords"', async (t) => {
    const page = await openPage(t, { hash: '#settings' });
    await page.waitForSelector('.row-live-words');
    const toggle = page.locator('[aria-label="Show words while speaking"]');
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    assert.match(await page.locator('.row-live-words .setting-hint').innerText(), /before your replacements/);
    await toggle.click();
    await page.settle();
    assert.deepEqual(await lastSaved(page), { ...DEFAULT_SETTINGS, showLiveWords: false });
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    await toggle.click();
    await page.settle();
    assert.equal((await lastSaved(page)).showLiveWords, true);
  });
});

describe('General tab', () => {
  const rowTops = (page) => page.$$eval('.setting-row', (rows) => rows.map((r) => r.getBoundingClientRect().top));

  test('"Settings saved." floats over the page without moving it, and goes by itself', async (t) => {
    // A multilingual model: another language then adds no notice of its own to the page.
    const page = await openPage(t, {
      hash: '#settings', clock: true,
      responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, model: 'tiny' } }, get_models: { ok: models(['tiny']) } },
    });
    await page.waitForSelector('.tab-general');
    const before = await rowTops(page);
    await page.selectOption('select[aria-label="Language"]', 'fr');
    await page.settle();
    const notice = page.locator('.alert--success');
    assert.equal(await notice.innerText(), 'Settings saved.');
    assert.equal(await notice.getAttribute('role'), 'status');
    assert.deepEqual(await rowTops(page), before);
    // Clicks go through it to what lies below.
    assert.equal(await notice.evaluate((el) => getComputedStyle(el).pointerEvents), 'none');
    await page.clock.runFor(2000);
    assert.equal(await notice.count(), 1);
    // A second save starts its time afresh.
    await page.selectOption('select[aria-label="Language"]', 'de');
    await page.settle();
    await page.clock.runFor(2000);
    assert.equal(await notice.count(), 1);
    await page.clock.runFor(600);
    assert.equal(await notice.count(), 0);

    // An error is no passing notice: it stays.
    await page.setResponse('set_settings', { err: 'Failed to write settings: disk full' });
    await page.selectOption('select[aria-label="Language"]', 'es');
    await page.settle();
    await page.clock.runFor(10000);
    assert.equal(await page.locator('.alert--error').innerText(), 'Failed to write settings: disk full');
  });

  test('an error goes once it no longer holds: the model it named is downloaded, the microphones are listed', async (t) => {
    const page = await openPage(t, { hash: '#settings', responses: { get_input_devices: { err: 'Failed to list microphones: Connection refused' } } });
    await page.waitForSelector('.row-microphone .setting-hint');
    await page.selectOption('select[aria-label="Model"]', 'base.en');
    await page.settle();
    assert.equal(await page.locator('.alert--error').innerText(), "Model 'base.en' is not downloaded yet.");
    assert.equal(await page.locator('.tab--active').innerText(), 'Models');

    // Coming back to the window looks again. While the model is still missing, the error stays.
    const comeBack = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await comeBack();
    await page.settle();
    assert.equal(await page.locator('.alert--error').count(), 1);
    await page.setResponse('get_models', { ok: models(['tiny.en', 'base.en']) });
    await page.setResponse('get_input_devices', { ok: [{ id: 'mic', name: 'Headset', isDefault: true }] });
    await comeBack();
    await page.settle();
    assert.equal(await page.locator('.alert--error').count(), 0);
    await page.click('.tab >> text=General');
    assert.equal(await page.locator('.row-microphone .setting-hint').count(), 0);

    // A refused save says something that stays true until the next action.
    await page.setResponse('set_settings', { err: 'Failed to register hotkey \'F9\': HotKey already registered: F9' });
    await page.selectOption('select[aria-label="Hotkey"]', 'F9');
    await page.settle();
    await comeBack();
    await page.settle();
    assert.match(await page.locator('.alert--error').innerText(), /^Failed to register hotkey/);
  });

  test('the shortcut button says what it does; the presets leave out the terminals\' paste', async (t) => {
    const page = await openPage(t, { hash: '#settings', responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, hotkey: 'CommandOrControl+Shift+V' } } } });
    await page.waitForSelector('.tab-general');
    const button = page.locator('.hotkey-record-btn');
    assert.equal(await button.innerText(), 'Record\u2026');
    assert.equal(await button.getAttribute('title'), 'Record custom hotkey');
    const presets = await page.$$eval('select[aria-label="Hotkey"] option', (os) => os.map((o) => o.value));
    assert.deepEqual(presets, ['CommandOrControl+Shift+Space', 'CommandOrControl+Alt+R', 'F9', 'F10', '_custom']);
    // A shortcut saved earlier on Ctrl+Shift+V is still shown, as the custom one.
    assert.equal(await page.locator('select[aria-label="Hotkey"]').inputValue(), '_custom');
    assert.equal(await page.locator('select[aria-label="Hotkey"] option[value="_custom"]').innerText(), 'Ctrl + Shift + V');
    assert.equal(await page.locator('.row-notifications .setting-hint').innerText(),
      'Short messages at the pill about what happened, such as \u201cTranscription typed.\u201d');
  });

  test('fields, selects and buttons use the page\'s font; the Dictionary rows line up', async (t) => {
    const page = await openPage(t, {
      hash: '#settings?tab=dictionary',
      responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, vocabulary: ['Hushquill', 'Dana'], replacements: [{ from: 'new line', to: '\n' }, { from: 'hush quill', to: 'Hushquill' }] } } },
    });
    await page.waitForSelector('.tab-dictionary .text-input');
    const fonts = await page.$$eval('input, select, button', (els) => [...new Set(els.map((e) => getComputedStyle(e).fontFamily))]);
    assert.deepEqual(fonts, [await page.evaluate(() => getComputedStyle(document.body).fontFamily)]);

    // Each list's fields begin and end at the same places, the new entry's row included.
    const columns = await page.$$eval('.dict-list, .dict-add', (blocks) => blocks.map((b) => {
      const rows = b.classList.contains('dict-add') ? [b] : [...b.querySelectorAll('.dict-row')];
      return rows.map((r) => [...r.querySelectorAll('.text-input')].map((f) => {
        const box = f.getBoundingClientRect();
        return `${Math.round(box.left)}-${Math.round(box.right)}`;
      }).join(' '));
    }));
    const [words, newWord, rules, newRule] = columns;
    assert.equal(words.length, 2);
    assert.equal(rules.length, 2);
    assert.deepEqual(new Set([...words, ...newWord]).size, 1, JSON.stringify([words, newWord]));
    assert.deepEqual(new Set([...rules, ...newRule]).size, 1, JSON.stringify([rules, newRule]));
  });
});

describe('clicks while a notice goes', () => {
  test('a field committed by the press of a button in another row: both the edit and the click count', async (t) => {
    const page = await openPage(t, {
      hash: '#settings?tab=dictionary', clock: true,
      responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, vocabulary: ['alpha', 'beta', 'gamma'] } } },
    });
    await page.waitForSelector('.tab-dictionary .text-input');
    await page.click('[aria-label="Remove gamma"]');
    await page.settle();
    // "Settings saved." shows; the next save takes it away while the mouse button is down.
    assert.equal(await page.locator('.alert--success').count(), 1);
    await page.fill('[aria-label="Vocabulary entry 1"]', 'Alpha');
    await page.click('[aria-label="Remove beta"]');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.vocabulary),
      [['alpha', 'beta'], ['Alpha', 'beta'], ['Alpha']]);
  });
});
