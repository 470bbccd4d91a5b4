// The web front end alone, in headless Chromium, against a fake native transport.
// Run: node --test tests/page/
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, models, DEFAULT_SETTINGS } from './harness.mjs';

before(launch);
after(shutdown);

async function litBars(page) {
  return page.$$eval('.pill-meter-bar', (bars) => bars.map((b) => b.className === 'pill-meter-bar active'));
}

async function text(page, selector) {
  return page.locator(selector).innerText();
}

describe('helpers', () => {
  let page;
  before(async () => {
    page = await openPage(null);
  });

  test('keyEventToAccelerator', async () => {
    const cases = [
      [{ key: ' ', metaKey: true, shiftKey: true }, 'CommandOrControl+Shift+Space'],
      [{ key: ' ', ctrlKey: true, shiftKey: true }, 'CommandOrControl+Shift+Space'],
      [{ key: 'k', ctrlKey: true, metaKey: true }, 'CommandOrControl+K'],
      [{ key: 'Shift', shiftKey: true }, null],
      [{ key: 'Meta', metaKey: true }, null],
      [{ key: 'a' }, null],
      [{ key: 'A', shiftKey: true }, 'Shift+A'],
      [{ key: 'F9' }, 'F9'],
      [{ key: 'F13' }, 'F13'],
      [{ key: 'Home' }, null],
      [{ key: 'Enter', metaKey: true }, 'CommandOrControl+Return'],
      [{ key: 'ArrowUp', altKey: true }, 'Alt+Up'],
      [{ key: 'Tab', shiftKey: true }, 'Shift+Tab'],
      [{ key: 'PageUp', ctrlKey: true, altKey: true, shiftKey: true }, 'CommandOrControl+Alt+Shift+PageUp'],
      [{ key: 'Backspace', ctrlKey: true }, 'CommandOrControl+Backspace'],
      [{ key: 'é', altKey: true }, 'Alt+É'],
    ];
    const got = await page.evaluate((cs) => cs.map(([e]) => window.hushquillHelpers.keyEventToAccelerator(e)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });

  test('formatShortcut', async () => {
    const cases = [
      ['CommandOrControl+Shift+Space', true, '⌘⇧Space'],
      ['CommandOrControl+Shift+Space', false, 'Ctrl + Shift + Space'],
      ['CommandOrControl+Alt+K', true, '⌘⌥K'],
      ['Alt+Shift+R', false, 'Alt + Shift + R'],
      ['F9', true, 'F9'],
      ['F10', false, 'F10'],
    ];
    const got = await page.evaluate((cs) => cs.map(([a, mac]) => window.hushquillHelpers.formatShortcut(a, mac)), cases);
    assert.deepEqual(got, cases.map((c) => c[2]));
  });

  test('formatDuration', async () => {
    const cases = [
      [0, '0s'], [42, '42s'], [59.4, '59s'], [59.6, '1m 0s'], [60, '1m 0s'], [125, '2m 5s'],
      [119.6, '2m 0s'], [185, '3m 5s'], [3599.4, '59m 59s'], [3600, '1h 0m'], [3725, '1h 2m'], [90061, '25h 1m'],
    ];
    const got = await page.evaluate((cs) => cs.map(([s]) => window.hushquillHelpers.formatDuration(s)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });

  test('formatEntryTime shows the time alone for today, else month and day', async () => {
    const now = Date.parse('2026-03-05T15:00:00Z');
    const cases = [
      [Date.parse('2026-03-05T09:41:00Z') / 1000, '09:41 AM'],
      [Date.parse('2026-03-04T21:07:30Z') / 1000, 'Mar 4 09:07 PM'],
      [Date.parse('2025-12-25T00:05:00Z') / 1000, 'Dec 25 12:05 AM'],
    ];
    const got = await page.evaluate(([cs, n]) => cs.map(([t]) => window.hushquillHelpers.formatEntryTime(t, n)), [cases, now]);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });
});

describe('bridge', () => {
  test('a late transport starts the page; invoke rejects with the error text; listen unsubscribes', async (t) => {
    const page = await openPage(t, { late: true, responses: { get_autostart: { err: 'Failed to check autostart: nope' } } });
    assert.equal(await page.locator('#root > *').count(), 0);
    assert.equal(await page.evaluate(() => typeof window.hushquill), 'undefined');
    await page.connectTransport();
    assert.equal(await page.locator('.pill').count(), 1);

    const err = await page.evaluate(() => window.hushquill.invoke('get_autostart').then(() => 'resolved', (e) => e));
    assert.equal(err, 'Failed to check autostart: nope');
    assert.deepEqual(await page.evaluate(() => window.hushquill.invoke('get_settings')), DEFAULT_SETTINGS);

    await page.evaluate(async () => {
      window.__seen = [];
      window.__un = await window.hushquill.listen('recording-status', (p) => window.__seen.push(p));
    });
    await page.fireEvent('recording-status', { isRecording: true, duration: 0 });
    await page.evaluate(() => window.__un());
    await page.fireEvent('recording-status', { isRecording: false, duration: 1.5 });
    assert.deepEqual(await page.evaluate(() => window.__seen), [{ isRecording: true, duration: 0 }]);
  });

  test('the wrappers send the argument keys of the command table', async (t) => {
    const page = await openPage(t);
    await page.evaluate(async () => {
      const hq = window.hushquill;
      window.__fake.calls.length = 0;
      await hq.downloadModel('base');
      await hq.setAutostart(true);
      await hq.copyHistoryText('hi');
      await hq.openControl();
      await hq.openControl('history');
      await hq.requestPermission('microphone');
      await hq.openPermissionSettings('accessibility');
      await hq.setSettings({ a: 1 });
    });
    assert.deepEqual(await page.callsOf(), [
      { name: 'download_model', args: { modelName: 'base' } },
      { name: 'set_autostart', args: { enabled: true } },
      { name: 'copy_history_text', args: { text: 'hi' } },
      { name: 'open_control', args: { tab: null } },
      { name: 'open_control', args: { tab: 'history' } },
      { name: 'request_permission', args: { permission: 'microphone' } },
      { name: 'open_permission_settings', args: { permission: 'accessibility' } },
      { name: 'set_settings', args: { settings: { a: 1 } } },
    ]);
  });
});

describe('view choice', () => {
  const cases = [
    ['', 'pill'],
    ['#', 'pill'],
    ['#pill', 'pill'],
    ['#settingsx', 'pill'],
    ['#settings/tab=models', 'pill'],
    ['#settings', 'General'],
    ['#settings?tab=models', 'Models'],
    ['#settings?tab=history', 'History'],
    ['#settings?x=1&tab=about', 'About'],
    ['#settings?tab=settings', 'General'],
    ['#settings?tab=History', 'General'],
    ['#settings?tab=', 'General'],
  ];
  for (const [hash, expected] of cases) {
    test(`${hash || '(none)'} shows ${expected}`, async (t) => {
      const page = await openPage(t, { hash, viewport: { width: 480, height: 640 } });
      if (expected === 'pill') {
        assert.equal(await page.locator('.pill').count(), 1);
        assert.equal(await page.locator('.panel').count(), 0);
      } else {
        await page.waitForSelector('.tab--active');
        assert.equal(await page.locator('.pill').count(), 0);
        assert.equal(await text(page, '.tab--active'), expected);
      }
    });
  }
});

describe('pill', () => {
  test('meter lights bars by level only while recording', async (t) => {
    const page = await openPage(t);
    const cases = [
      ['recording', 0.19, [false, false, false, false, false]],
      ['recording', 0.2, [true, false, false, false, false]],
      ['recording', 0.59, [true, true, false, false, false]],
      ['recording', 0.6, [true, true, true, false, false]],
      ['recording', 1.0, [true, true, true, true, true]],
      ['idle', 1.0, [false, false, false, false, false]],
      ['transcribing', 1.0, [false, false, false, false, false]],
    ];
    for (const [state, level, expected] of cases) {
      await page.fireEvent('app-status', { state, message: '' });
      await page.fireEvent('audio-level', level);
      assert.deepEqual(await litBars(page), expected, `${state} at ${level}`);
    }
    const heights = await page.$$eval('.pill-meter-bar', (bars) => bars.map((b) => [b.style.height, b.style.animationDelay]));
    assert.deepEqual(heights, [['40%', '0ms'], ['50%', '50ms'], ['60%', '100ms'], ['70%', '150ms'], ['80%', '200ms']]);

    // Leaving recording resets the level: coming back shows nothing lit.
    await page.fireEvent('app-status', { state: 'recording', message: '' });
    await page.fireEvent('audio-level', 0.9);
    await page.fireEvent('app-status', { state: 'error', message: '' });
    await page.fireEvent('app-status', { state: 'recording', message: '' });
    assert.deepEqual(await litBars(page), [false, false, false, false, false]);
  });

  test('status drives classes, tooltip, icon and the disabled button', async (t) => {
    const page = await openPage(t);
    const cases = [
      ['recording', 'recording', 'Stop recording', 'icon-stop', false],
      ['transcribing', 'transcribing', 'Transcribing...', 'icon-spinner', true],
      ['error', 'idle', 'Start recording', 'icon-mic', false],
      ['idle', 'idle', 'Start recording', 'icon-mic', false],
      ['paused', 'paused', 'Transcribing...', 'icon-spinner', false],
    ];
    for (const [state, shown, tooltip, icon, disabled] of cases) {
      await page.fireEvent('app-status', { state, message: '' });
      const got = await page.evaluate(() => {
        const btn = document.querySelector('.pill-btn');
        return {
          pill: document.querySelector('.pill').className,
          btn: btn.className,
          dot: document.querySelector('.pill-status-dot').className,
          tooltip: btn.title,
          icon: btn.querySelector('svg').getAttribute('class'),
          disabled: btn.disabled,
        };
      });
      assert.deepEqual(got, {
        pill: `pill pill--${shown}`,
        btn: `pill-btn pill-btn--${shown}`,
        dot: `pill-status-dot pill-status-dot--${shown}`,
        tooltip,
        icon: `icon ${icon}`,
        disabled,
      }, state);
    }
  });

  test('record button toggles recording; errors become a toast; status waits for events', async (t) => {
    const page = await openPage(t, { clock: true });
    await page.click('.pill-btn');
    assert.equal((await page.callsOf('start_recording')).length, 1);
    assert.match(await page.locator('.pill').getAttribute('class'), /pill--idle/);

    await page.fireEvent('app-status', { state: 'recording', message: '' });
    await page.click('.pill-btn');
    assert.equal((await page.callsOf('stop_recording')).length, 1);

    await page.fireEvent('app-status', { state: 'transcribing', message: '' });
    await page.locator('.pill-btn').click({ force: true });
    assert.equal((await page.callsOf('start_recording')).length + (await page.callsOf('stop_recording')).length, 2);

    await page.fireEvent('app-status', { state: 'idle', message: '' });
    await page.setResponse('start_recording', { err: 'Microphone access denied.' });
    await page.click('.pill-btn');
    await page.settle();
    assert.equal(await text(page, '.toast'), 'Microphone access denied.');
    // No timer covers an error toast.
    await page.clock.runFor(10_000);
    assert.equal(await text(page, '.toast'), 'Microphone access denied.');
    assert.match(await page.locator('.pill').getAttribute('class'), /pill--idle/);
  });

  test('status messages show as a toast for 2400 ms, the last one wins', async (t) => {
    const page = await openPage(t, { clock: true });
    await page.fireEvent('app-status', { state: 'idle', message: 'Hushquill ready.' });
    assert.equal(await text(page, '.toast'), 'Hushquill ready.');
    assert.equal(await page.locator('.toast').getAttribute('title'), 'Hushquill ready.');
    assert.equal(await page.locator('.pill-meter').count(), 0);
    await page.clock.runFor(1000);
    await page.fireEvent('app-status', { state: 'recording', message: 'Recording started.' });
    await page.clock.runFor(2399);
    assert.equal(await text(page, '.toast'), 'Recording started.');
    await page.clock.runFor(1);
    assert.equal(await page.locator('.toast').count(), 0);
    assert.equal(await page.locator('.pill-meter').count(), 1);

    // An empty message leaves no toast; a transcription error stays until replaced.
    await page.fireEvent('app-status', { state: 'idle', message: '' });
    assert.equal(await page.locator('.toast').count(), 0);
    await page.fireEvent('app-status', { state: 'recording', message: '' });
    await page.fireEvent('audio-level', 0.8);
    await page.fireEvent('transcription-error', 'Failed to load model: <b>bad</b> file');
    assert.equal(await text(page, '.toast'), 'Failed to load model: <b>bad</b> file');
    assert.equal(await page.locator('.toast b').count(), 0);
    assert.match(await page.locator('.pill').getAttribute('class'), /pill--idle/);
    await page.clock.runFor(60_000);
    assert.equal(await page.locator('.toast').count(), 1);
    await page.fireEvent('app-status', { state: 'idle', message: 'Transcription pasted.' });
    await page.clock.runFor(2400);
    await page.fireEvent('app-status', { state: 'recording', message: '' });
    assert.deepEqual(await litBars(page), [false, false, false, false, false]);
  });

  test('with notifications off nothing toasts, but status and level still change', async (t) => {
    const page = await openPage(t, {
      clock: true,
      responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, showNotification: false } }, start_recording: { err: 'No microphone' } },
    });
    await page.fireEvent('app-status', { state: 'recording', message: 'Recording started.' });
    await page.fireEvent('audio-level', 1.0);
    assert.deepEqual(await litBars(page), [true, true, true, true, true]);
    await page.fireEvent('transcription-error', 'boom');
    assert.match(await page.locator('.pill').getAttribute('class'), /pill--idle/);
    await page.click('.pill-btn');
    await page.settle();
    assert.equal(await page.locator('.toast').count(), 0);
  });

  test('a toast shown before the settings arrive goes away when they turn notifications off', async (t) => {
    const page = await openPage(t, { clock: true, responses: { get_settings: { hold: true } } });
    await page.fireEvent('app-status', { state: 'idle', message: 'Hushquill ready.' });
    assert.equal(await page.locator('.toast').count(), 1);
    await page.releaseHeld('get_settings', { ok: { ...DEFAULT_SETTINGS, showNotification: false } });
    await page.settle();
    assert.equal(await page.locator('.toast').count(), 0);
    await page.fireEvent('app-status', { state: 'idle', message: 'Settings saved.' });
    assert.equal(await page.locator('.toast').count(), 0);
  });

  test('gear opens the control window; the capsule but not its buttons drags the window', async (t) => {
    const page = await openPage(t);
    await page.click('.pill-gear');
    assert.deepEqual((await page.callsOf('open_control')).map((c) => c.args), [{ tab: null }]);
    await page.click('.pill-btn');
    assert.equal((await page.callsOf('window_start_drag')).length, 0);
    for (const sel of ['.pill-meter', '.pill-meter-bar:nth-child(3)', '.pill-status-dot']) {
      await page.dispatchEvent(sel, 'mousedown', { button: 0 });
    }
    await page.mouse.move(2, 24);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await page.callsOf('window_start_drag')).length, 4);
  });

  describe('start-up model check', () => {
    const cases = [
      ['downloaded model', { get_models: { ok: models(['tiny.en']) } }, []],
      ['model not downloaded', { get_models: { ok: models(['base']) } }, [{ tab: 'models' }]],
      ['model missing from catalogue', { get_settings: { ok: { ...DEFAULT_SETTINGS, model: 'large' } } }, [{ tab: 'models' }]],
      ['settings fail', { get_settings: { err: 'x' } }, []],
      ['models fail', { get_models: { err: 'x' } }, []],
    ];
    for (const [name, responses, expected] of cases) {
      test(name, async (t) => {
        const page = await openPage(t, { responses });
        await page.settle();
        assert.deepEqual((await page.callsOf('open_control')).map((c) => c.args), expected);
      });
    }
  });
});
