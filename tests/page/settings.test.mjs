// The General tab's own behaviour beyond the controls' keys: joining dictations, the saved
// notice, errors that clear, the shortcut button and presets, the look of fields and rows.
// Run: node --test tests/page/settings.test.mjs
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, DEFAULT_SETTINGS } from './harness.mjs';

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
