// The Modes tab against a fake native transport: the list of modes and their choices, the rules
// that pick one by the application in front, the rewrite's settings, key and confirmation of a
// remote endpoint, and a try of a rewrite.
// Run: node --test tests/page/modes.test.mjs
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, DEFAULT_SETTINGS } from './harness.mjs';

before(launch);
after(shutdown);

const TERMINAL = { name: 'Terminal', outputMode: 'paste', ending: 'newline', vocabulary: ['kubectl'], replacements: [{ from: 'dash dash', to: '--' }] };
// As the core answers a mode and a rule: every key written.
const MAIL = { name: 'Mail', outputMode: null, language: null, vocabulary: [], replacements: [], ending: 'none', rewrite: { preset: 'email', prompt: '' } };
const WITH_MODES = {
  ...DEFAULT_SETTINGS,
  modes: [TERMINAL, MAIL],
  defaultMode: 'Mail',
  modeRules: [{ app: 'xterm', title: '', mode: 'Terminal' }, { app: 'firefox', title: 'Gmail', mode: 'mail' }],
};
const CAPS = (focusedApp) => ({ ok: { platform: 'linux', supportsAutoPaste: true, focusedApp } });

async function openModes(t, settings = WITH_MODES, responses = {}) {
  const page = await openPage(t, {
    hash: '#settings?tab=modes',
    responses: { get_settings: { ok: settings }, get_capabilities: CAPS('wmClass'), ...responses },
  });
  await page.waitForSelector('.tab-modes');
  await page.settle();
  return page;
}

const lastSaved = async (page) => (await page.callsOf('set_settings')).at(-1).args.settings;
const saves = async (page) => (await page.callsOf('set_settings')).length;
const modeNames = (page) => page.locator('.mode-item .mode-name').allInnerTexts();
const errorAlert = (page) => page.locator('.content > .alert--error').innerText();

async function commit(page, label, value) {
  await page.fill(`[aria-label="${label}"]`, value);
  await page.press(`[aria-label="${label}"]`, 'Enter');
  await page.settle();
}

describe('modes', () => {
  test('listed after Default with what is the default and what is next; added, trimmed, and opened', async (t) => {
    const page = await openModes(t, WITH_MODES, {
      get_mode_choice: { ok: { modes: ['Default', 'Terminal', 'Mail'], defaultMode: 'Mail', nextMode: 'Terminal', activeMode: null } },
    });
    assert.deepEqual(await modeNames(page), ['Default', 'Terminal', 'Mail']);
    assert.deepEqual(await page.locator('.mode-item').allInnerTexts(), ['Default', 'Terminal\nNext dictation', 'Mail\nDefault mode']);
    assert.equal(await page.locator('select[aria-label="Default mode"]').inputValue(), 'Mail');
    // The built-in mode is the General and Dictionary settings: nothing to edit here.
    assert.equal(await page.locator('.mode-editor [aria-label="Mode name"]').count(), 0);
    assert.match(await page.locator('.mode-default-hint').innerText(), /General and Dictionary tabs/);

    await commit(page, 'New mode name', '  Chat  ');
    assert.deepEqual(await lastSaved(page), { ...WITH_MODES, modes: [TERMINAL, MAIL, { name: 'Chat' }] });
    assert.equal(await page.locator('[aria-label="New mode name"]').inputValue(), '');
    assert.equal(await page.locator('.mode-item--selected').innerText(), 'Chat');
    assert.equal(await page.locator('[aria-label="Mode name"]').inputValue(), 'Chat');

    // The core's refusal (a name taken, "Default") is shown; what was typed stays to be mended.
    await page.setResponse('set_settings', { err: 'invalid value: "chat", expected a mode name not used by another mode' });
    await commit(page, 'New mode name', 'chat');
    assert.match(await errorAlert(page), /not used by another mode/);
    assert.equal(await page.locator('[aria-label="New mode name"]').inputValue(), 'chat');
    assert.deepEqual(await modeNames(page), ['Default', 'Terminal', 'Mail', 'Chat']);

    // The default mode, and back to the built-in one (saved as null).
    await page.setResponse('set_settings', { echo: 'settings' });
    await page.selectOption('select[aria-label="Default mode"]', 'Terminal');
    await page.settle();
    assert.equal((await lastSaved(page)).defaultMode, 'Terminal');
    await page.selectOption('select[aria-label="Default mode"]', 'Default');
    await page.settle();
    assert.equal((await lastSaved(page)).defaultMode, null);
    assert.deepEqual(await page.locator('.mode-item').allInnerTexts(), ['Default\nDefault mode', 'Terminal\nNext dictation', 'Mail', 'Chat']);
  });

  test('a rename carries the rules, the default and the next dictation\'s choice along; a refused one snaps back', async (t) => {
    const page = await openModes(t, WITH_MODES, {
      get_mode_choice: { ok: { modes: ['Default', 'Terminal', 'Mail'], defaultMode: 'Mail', nextMode: 'Mail', activeMode: null } },
    });
    await page.click('.mode-item >> text=Mail');
    // The core drops the next mode whose name went, and may say so before the save answers.
    await page.setResponse('set_settings', { hold: true });
    await commit(page, 'Mode name', ' Email ');
    const saved = await lastSaved(page);
    await page.fireEvent('mode-choice', { modes: ['Default', 'Terminal', 'Email'], defaultMode: 'Email', nextMode: null, activeMode: null });
    await page.releaseHeld('set_settings', { ok: saved });
    await page.setResponse('set_settings', { echo: 'settings' });
    await page.settle();
    assert.deepEqual(saved.modes, [TERMINAL, { ...MAIL, name: 'Email' }]);
    // A rule's mode is the same name in any letter case.
    assert.deepEqual(saved.modeRules, [{ app: 'xterm', title: '', mode: 'Terminal' }, { app: 'firefox', title: 'Gmail', mode: 'Email' }]);
    assert.equal(saved.defaultMode, 'Email');
    assert.deepEqual((await page.callsOf('set_next_mode')).map((c) => c.args), [{ mode: 'Email' }]);
    assert.equal(await page.locator('.mode-item--selected .mode-name').innerText(), 'Email');

    // An emptied name saves nothing.
    const before = await saves(page);
    await commit(page, 'Mode name', '  ');
    assert.equal(await saves(page), before);
    assert.equal(await page.locator('[aria-label="Mode name"]').inputValue(), 'Email');

    await page.setResponse('set_settings', { err: 'invalid value: "Default", expected a mode name other than "Default"' });
    await commit(page, 'Mode name', 'Default');
    assert.match(await errorAlert(page), /other than "Default"/);
    assert.equal(await page.locator('[aria-label="Mode name"]').inputValue(), 'Email');
    assert.deepEqual(await modeNames(page), ['Default', 'Terminal', 'Email']);
  });

  test('delete takes a second click, losing focus cancels; the default goes back to Default, rules stay', async (t) => {
    const page = await openModes(t);
    await page.click('.mode-item >> text=Mail');
    const del = page.locator('.mode-delete');
    await del.click();
    assert.equal(await del.innerText(), 'Confirm delete?');
    await page.click('[aria-label="Mode name"]');
    assert.equal(await del.innerText(), 'Delete');
    assert.equal(await saves(page), 0);

    await del.click();
    await del.click();
    await page.settle();
    const saved = await lastSaved(page);
    assert.deepEqual(saved.modes, [TERMINAL]);
    assert.equal(saved.defaultMode, null);
    // What a rule matches was typed by hand: it stays, shown as naming no mode.
    assert.deepEqual(saved.modeRules, WITH_MODES.modeRules);
    assert.deepEqual(await modeNames(page), ['Default', 'Terminal']);
    assert.equal(await page.locator('.mode-item--selected').innerText(), 'Default\nDefault mode');
    assert.equal(await page.locator('select[aria-label="Rule 2: mode"] option:checked').innerText(), 'mail (no such mode)');
  });

  test('the next dictation\'s mode: set and unset from the editor, followed from "mode-choice"', async (t) => {
    const page = await openModes(t);
    await page.click('.mode-item >> text=Terminal');
    await page.click('.mode-next-btn');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_next_mode')).at(-1).args, { mode: 'Terminal' });
    await page.fireEvent('mode-choice', { modes: ['Default', 'Terminal', 'Mail'], defaultMode: 'Mail', nextMode: 'Terminal', activeMode: 'Mail' });
    assert.deepEqual(await page.locator('.mode-item').allInnerTexts(), ['Default', 'Terminal\nNext dictation', 'Mail\nDefault mode\nIn use']);
    assert.equal(await page.locator('.mode-next-btn').innerText(), 'Not for the next dictation');
    await page.click('.mode-next-btn');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_next_mode')).at(-1).args, { mode: null });

    await page.setResponse('set_next_mode', { err: 'Unknown mode: Terminal' });
    await page.fireEvent('mode-choice', { modes: ['Default'], defaultMode: 'Default', nextMode: null, activeMode: null });
    await page.click('.mode-next-btn');
    await page.settle();
    assert.equal(await errorAlert(page), 'Unknown mode: Terminal');
  });
});

describe('a mode\'s choices', () => {
  test('output, language and ending save into the mode; "As in General" leaves the key out', async (t) => {
    const page = await openModes(t);
    await page.click('.mode-item >> text=Terminal');
    assert.deepEqual(await page.$$eval('select[aria-label="Mode output"] option', (os) => os.map((o) => `${o.value}=${o.text}`)),
      ['=As in General (Auto-paste)', 'autoPaste=Type, falling back to paste', 'paste=Paste', 'clipboardOnly=Copy only']);
    assert.equal(await page.locator('select[aria-label="Mode output"]').inputValue(), 'paste');
    assert.equal(await page.locator('select[aria-label="Mode language"]').inputValue(), '');
    assert.equal(await page.locator('select[aria-label="After the text"]').inputValue(), 'newline');

    const steps = [
      ['Mode output', 'clipboardOnly', (m) => m.outputMode === 'clipboardOnly'],
      ['Mode output', '', (m) => !('outputMode' in m)],
      ['Mode language', 'fr', (m) => m.language === 'fr'],
      ['Mode language', '', (m) => !('language' in m)],
      ['After the text', 'space', (m) => m.ending === 'space'],
      ['After the text', 'none', (m) => !('ending' in m)],
    ];
    for (const [label, value, holds] of steps) {
      await page.selectOption(`select[aria-label="${label}"]`, value);
      await page.settle();
      const saved = await lastSaved(page);
      const mode = saved.modes[0];
      assert.ok(holds(mode), `${label}=${value}: ${JSON.stringify(mode)}`);
      assert.deepEqual(saved.modes[1], MAIL);
      assert.equal(saved.outputMode, 'autoPaste');
    }
    assert.deepEqual((await lastSaved(page)).modes[0], { name: 'Terminal', vocabulary: ['kubectl'], replacements: [{ from: 'dash dash', to: '--' }] });
  });

  test('without synthetic keys only "Copy only" and the General choice can be picked', async (t) => {
    const page = await openModes(t, WITH_MODES, { get_capabilities: { ok: { platform: 'linux', supportsAutoPaste: false, focusedApp: 'wmClass' } } });
    await page.click('.mode-item >> text=Mail');
    assert.deepEqual(await page.$$eval('select[aria-label="Mode output"] option', (os) => os.map((o) => o.disabled)),
      [false, true, true, false]);
  });

  test('its vocabulary and replacements are its own: the global lists and the Dictionary tab stay as they are', async (t) => {
    const settings = { ...WITH_MODES, vocabulary: ['Hushquill'], replacements: [{ from: 'new line', to: '\n' }] };
    const page = await openModes(t, settings);
    await page.click('.mode-item >> text=Terminal');
    await commit(page, 'New vocabulary entry', ' helm ');
    let saved = await lastSaved(page);
    assert.deepEqual(saved.modes[0].vocabulary, ['kubectl', 'helm']);
    assert.deepEqual(saved.vocabulary, ['Hushquill']);

    await page.fill('[aria-label="New rule: replace"]', 'pipe');
    await page.fill('[aria-label="New rule: with"]', ' | ');
    await page.press('[aria-label="New rule: with"]', 'Enter');
    await page.settle();
    await page.click('.mode-editor [aria-label="Move up"] >> nth=1');
    await page.settle();
    saved = await lastSaved(page);
    assert.deepEqual(saved.modes[0].replacements, [{ from: 'pipe', to: ' | ' }, { from: 'dash dash', to: '--' }]);
    assert.deepEqual(saved.replacements, [{ from: 'new line', to: '\n' }]);

    // An emptied list leaves the key out.
    await page.click('[aria-label="Remove kubectl"]');
    await page.click('[aria-label="Remove helm"]');
    await page.settle();
    assert.equal('vocabulary' in (await lastSaved(page)).modes[0], false);

    // A half-typed word of a mode is no draft of the Dictionary tab's.
    await page.fill('[aria-label="New vocabulary entry"]', 'half');
    await page.click('.tab >> text=Dictionary');
    assert.equal(await page.locator('[aria-label="New vocabulary entry"]').inputValue(), '');
    assert.deepEqual(await page.$$eval('.tab-dictionary .dict-list input', (els) => els.map((e) => e.value)), ['Hushquill', 'new line', '\\n']);
  });

  test('rewrite: a preset, your own prompt (kept across presets), off', async (t) => {
    const page = await openModes(t);
    await page.click('.mode-item >> text=Terminal');
    assert.equal(await page.locator('select[aria-label="Rewrite"]').inputValue(), '');
    assert.equal(await page.locator('[aria-label="Sample text"]').count(), 0);
    await page.selectOption('select[aria-label="Rewrite"]', 'custom');
    await page.settle();
    assert.deepEqual((await lastSaved(page)).modes[0].rewrite, { preset: 'custom' });
    await page.fill('[aria-label="Your prompt"]', 'Write it as a shell command.');
    await page.locator('[aria-label="Your prompt"]').blur();
    await page.settle();
    assert.deepEqual((await lastSaved(page)).modes[0].rewrite, { preset: 'custom', prompt: 'Write it as a shell command.' });

    await page.selectOption('select[aria-label="Rewrite"]', 'cleanUp');
    await page.settle();
    assert.equal((await lastSaved(page)).modes[0].rewrite.preset, 'cleanUp');
    await page.selectOption('select[aria-label="Rewrite"]', '');
    await page.settle();
    assert.equal('rewrite' in (await lastSaved(page)).modes[0], false);
    await page.selectOption('select[aria-label="Rewrite"]', 'custom');
    await page.settle();
    assert.deepEqual((await lastSaved(page)).modes[0].rewrite, { preset: 'custom', prompt: 'Write it as a shell command.' });
    assert.equal(await page.locator('[aria-label="Your prompt"]').inputValue(), 'Write it as a shell command.');
  });
});

describe('rules', () => {
  test('added, edited, reordered and removed in the order that decides', async (t) => {
    const page = await openModes(t);
    assert.deepEqual(await page.locator('.rule-head').innerText(), 'WM_CLASS\nTitle contains\nMode');
    // "mail" is the mode Mail, as the core reads it.
    assert.equal(await page.locator('select[aria-label="Rule 2: mode"]').inputValue(), 'Mail');
    await page.fill('[aria-label="New rule: WM_CLASS"]', ' code ');
    await page.selectOption('select[aria-label="New rule: mode"]', 'Terminal');
    await page.press('[aria-label="New rule: WM_CLASS"]', 'Enter');
    await page.settle();
    assert.deepEqual((await lastSaved(page)).modeRules.at(-1), { app: 'code', mode: 'Terminal' });

    await page.fill('[aria-label="New rule: WM_CLASS"]', 'firefox');
    await page.fill('[aria-label="New rule: title contains"]', ' Slack ');
    await page.selectOption('select[aria-label="New rule: mode"]', 'Default');
    await page.press('[aria-label="New rule: title contains"]', 'Enter');
    await page.settle();
    assert.deepEqual((await lastSaved(page)).modeRules.at(-1), { app: 'firefox', title: 'Slack', mode: 'Default' });

    await commit(page, 'Rule 2: title contains', '');
    await page.selectOption('select[aria-label="Rule 1: mode"]', 'Mail');
    await page.settle();
    await page.click('[aria-label="Move rule 4 up"]');
    await page.settle();
    await page.click('[aria-label="Remove rule 4 (code)"]');
    await page.settle();
    assert.deepEqual((await lastSaved(page)).modeRules, [
      { app: 'xterm', mode: 'Mail' },
      { app: 'firefox', mode: 'mail' },
      { app: 'firefox', title: 'Slack', mode: 'Default' },
    ]);
    assert.equal(await page.locator('[aria-label="Move rule 1 up"]').isDisabled(), true);
    assert.equal(await page.locator('[aria-label="Move rule 3 down"]').isDisabled(), true);
  });

  test('each desktop\'s name for the application; where none is known the tab says the default mode is used', async (t) => {
    const cases = [
      ['wmClass', 'WM_CLASS', false],
      ['swayAppId', 'app_id', false],
      ['bundleId', 'Bundle id', false],
      ['none', 'Application', true],
    ];
    for (const [focusedApp, label, unavailable] of cases) {
      const page = await openModes(t, WITH_MODES, { get_capabilities: CAPS(focusedApp) });
      assert.equal(await page.locator(`[aria-label="Rule 1: ${label}"]`).inputValue(), 'xterm', focusedApp);
      const notice = page.locator('.rules-unavailable');
      assert.equal(await notice.count(), unavailable ? 1 : 0, focusedApp);
      if (unavailable) {
        assert.equal(await notice.innerText(), 'This desktop does not tell Hushquill which application has the keyboard ' +
          'focus, so these rules do not apply here: dictations use the default mode (Mail).');
      }
    }
  });

  test('without modes there is nothing for a rule to pick', async (t) => {
    const page = await openModes(t, DEFAULT_SETTINGS);
    assert.deepEqual(await modeNames(page), ['Default']);
    assert.equal(await page.locator('[aria-label="New rule: WM_CLASS"]').count(), 0);
    assert.match(await page.locator('.tab-modes').innerText(), /Add a mode first: a rule picks one\./);
  });
});

describe('rewrite settings', () => {
  test('endpoint origins: the port always written, loopback and localhost on this computer', async (t) => {
    const page = await openPage(t);
    const cases = [
      ['http://127.0.0.1:8080/v1/chat/completions', 'http://127.0.0.1:8080', true],
      ['http://localhost/v1', 'http://localhost:80', true],
      ['http://LocalHost:11434/v1', 'http://localhost:11434', true],
      ['http://127.8.9.10:1/', 'http://127.8.9.10:1', true],
      ['http://[::1]:8080/', 'http://[::1]:8080', true],
      ['http://[::ffff:127.0.0.1]:8080/', 'http://[::ffff:7f00:1]:8080', true],
      ['https://api.example.org/v1/chat/completions', 'https://api.example.org:443', false],
      ['https://API.example.org:8443', 'https://api.example.org:8443', false],
      ['http://128.0.0.1/', 'http://128.0.0.1:80', false],
      ['http://localhost.example.org/', 'http://localhost.example.org:80', false],
      ['http://[::2]/', 'http://[::2]:80', false],
      ['http://[::ffff:10.0.0.1]/', 'http://[::ffff:a00:1]:80', false],
      ['http://192.168.1.20:8080/v1', 'http://192.168.1.20:8080', false],
      ['ftp://127.0.0.1/', null, null],
      ['not an address', null, null],
    ];
    const got = await page.evaluate((cs) => cs.map(([a]) => window.hushquillHelpers.rewriteEndpoint(a)), cases);
    assert.deepEqual(got, cases.map(([, origin, local]) => (origin === null ? null : { origin, local })));
  });

  test('shown at their defaults; endpoint, model, time limit and streaming save their keys', async (t) => {
    const page = await openModes(t);
    assert.equal(await page.locator('[aria-label="Endpoint"]').inputValue(), 'http://127.0.0.1:8080/v1/chat/completions');
    assert.equal(await page.locator('[aria-label="Model name"]').inputValue(), '');
    assert.equal(await page.locator('[aria-label="Time limit in seconds"]').inputValue(), '10');
    assert.equal(await page.locator('[aria-label="Streaming"]').getAttribute('aria-checked'), 'true');
    // A local endpoint needs no confirmation.
    assert.equal(await page.locator('.rewrite-confirm, .rewrite-confirmed').count(), 0);

    await commit(page, 'Endpoint', ' http://localhost:11434/v1/chat/completions ');
    await commit(page, 'Model name', 'qwen2.5:3b');
    await commit(page, 'Time limit in seconds', '30');
    await page.click('[aria-label="Streaming"]');
    await page.settle();
    assert.deepEqual(await lastSaved(page), {
      ...WITH_MODES,
      rewriteEndpoint: 'http://localhost:11434/v1/chat/completions',
      rewriteModel: 'qwen2.5:3b',
      rewriteTimeoutSecs: 30,
      rewriteStream: false,
    });

    await page.setResponse('set_settings', { err: 'invalid value: 500, expected `rewriteTimeoutSecs` from 1 to 120' });
    await commit(page, 'Time limit in seconds', '500');
    assert.match(await errorAlert(page), /from 1 to 120/);
    assert.equal(await page.locator('[aria-label="Time limit in seconds"]').inputValue(), '30');
  });

  test('a remote endpoint waits for the user\'s confirmation of its origin, which can be withdrawn', async (t) => {
    const remote = { ...WITH_MODES, rewriteEndpoint: 'https://llm.example.org/v1/chat/completions' };
    const page = await openModes(t, remote);
    const confirm = page.locator('.rewrite-confirm');
    assert.match(await confirm.innerText(), /^https:\/\/llm\.example\.org:443 is not on this computer: your words will leave this computer/);
    assert.match(await confirm.innerText(), /Not confirmed: until you confirm, dictations are delivered without the rewrite\./);
    // A mode that rewrites says so where it is edited.
    await page.click('.mode-item >> text=Mail');
    assert.match(await page.locator('.rewrite-unconfirmed').innerText(), /^Rewrite not confirmed/);

    await page.click('.rewrite-confirm-btn');
    await page.settle();
    assert.deepEqual(await lastSaved(page), { ...remote, rewriteConfirmedOrigin: 'https://llm.example.org:443' });
    assert.equal(await confirm.count(), 0);
    assert.equal(await page.locator('.rewrite-unconfirmed').count(), 0);
    assert.match(await page.locator('.rewrite-confirmed').innerText(), /^Confirmed: your words will leave this computer for https:\/\/llm\.example\.org:443\./);

    // Another server needs its own confirmation.
    await commit(page, 'Endpoint', 'https://other.example.org/v1/chat/completions');
    assert.match(await confirm.innerText(), /^https:\/\/other\.example\.org:443 is not on this computer/);
    await commit(page, 'Endpoint', 'https://llm.example.org:443/v1');
    assert.equal(await confirm.count(), 0);

    await page.click('.rewrite-confirmed button');
    await page.settle();
    assert.equal((await lastSaved(page)).rewriteConfirmedOrigin, null);
    assert.equal(await confirm.count(), 1);
  });

  test('the key is sent, never shown: only whether one is stored; removed; a failure is shown', async (t) => {
    const page = await openModes(t);
    assert.match(await page.locator('.row-key .setting-hint').innerText(), /^No key is stored\./);
    assert.equal(await page.locator('.row-key button >> text=Remove').count(), 0);
    assert.equal(await page.locator('.row-key button[type=submit]').isDisabled(), true);
    const field = page.locator('[aria-label="Key"]');
    assert.equal(await field.getAttribute('type'), 'password');

    await page.setResponse('get_rewrite_key_state', { ok: { hasKey: true } });
    await field.fill('sk-secret-1');
    await page.press('[aria-label="Key"]', 'Enter');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_rewrite_key')).map((c) => c.args), [{ key: 'sk-secret-1' }]);
    assert.equal(await field.inputValue(), '');
    assert.match(await page.locator('.row-key .setting-hint').innerText(), /^A key is stored\./);
    assert.equal(await page.locator('.alert--success').innerText(), 'Key saved.');
    assert.doesNotMatch(await page.locator('#root').innerHTML(), /sk-secret/);

    await page.setResponse('get_rewrite_key_state', { ok: { hasKey: false } });
    await page.click('.row-key button >> text=Remove');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_rewrite_key')).at(-1).args, { key: null });
    assert.match(await page.locator('.row-key .setting-hint').innerText(), /^No key is stored\./);

    // A stored key that cannot be used is said, and can go.
    await page.setResponse('get_rewrite_key_state', { err: 'The stored rewrite key is not usable: it holds a line break.' });
    await page.click('.tab >> text=General');
    await page.click('.tab >> text=Modes');
    await page.settle();
    assert.match(await page.locator('.row-key .setting-hint').innerText(), /^The stored rewrite key is not usable: it holds a line break\. For a server/);
    assert.equal(await page.locator('.row-key button >> text=Remove').count(), 1);

    await page.setResponse('set_rewrite_key', { err: 'Failed to write the key: Permission denied' });
    await field.fill('sk-secret-2');
    await page.press('[aria-label="Key"]', 'Enter');
    await page.settle();
    assert.equal(await errorAlert(page), 'Failed to write the key: Permission denied');
    assert.equal(await field.inputValue(), 'sk-secret-2');
  });
});

describe('trying a rewrite', () => {
  test('busy while it runs, then the answer; an error in its place; the prompt as typed', async (t) => {
    const page = await openModes(t, WITH_MODES, { test_rewrite: { hold: true } });
    await page.click('.mode-item >> text=Mail');
    const button = page.locator('.rewrite-try-btn');
    assert.equal(await button.isDisabled(), true, 'nothing to try yet');
    await page.fill('[aria-label="Sample text"]', 'so um the meeting is moved to thursday');
    await button.click();
    await page.settle();
    assert.equal(await button.innerText(), 'Rewriting\u2026');
    assert.equal(await button.isDisabled(), true);
    assert.deepEqual((await page.callsOf('test_rewrite')).map((c) => c.args),
      [{ text: 'so um the meeting is moved to thursday', preset: 'email', prompt: '' }]);
    await page.releaseHeld('test_rewrite', { ok: { text: 'Hello,\n\nThe meeting moves to Thursday.', ms: 412 } });
    await page.settle();
    assert.equal(await button.innerText(), 'Try the rewrite');
    assert.equal(await page.locator('.rewrite-answer').innerText(), 'Rewritten in 412 ms:\nHello,\n\nThe meeting moves to Thursday.');

    await button.click();
    await page.releaseHeld('test_rewrite', { err: 'The rewrite took longer than 10 s.' });
    await page.settle();
    assert.equal(await page.locator('.rewrite-try-error').innerText(), 'The rewrite took longer than 10 s.');
    assert.equal(await page.locator('.rewrite-answer').count(), 0);
    // Not an alert of the whole tab.
    assert.equal(await page.locator('.content > .alert--error').count(), 0);

    // An own prompt typed and tried at once is the one tried, while its save is still out.
    await page.selectOption('select[aria-label="Rewrite"]', 'custom');
    await page.settle();
    await page.setResponse('set_settings', { hold: true });
    await page.fill('[aria-label="Your prompt"]', 'Answer in French.');
    await button.click();
    await page.settle();
    assert.deepEqual((await page.callsOf('test_rewrite')).at(-1).args,
      { text: 'so um the meeting is moved to thursday', preset: 'custom', prompt: 'Answer in French.' });

  });
});
