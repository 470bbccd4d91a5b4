// The web front end alone, in headless Chromium, against a fake native transport.
// Run: node --test tests/page/
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, models, DEFAULT_SETTINGS, ADVICE } from './harness.mjs';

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

  test('keyEventToAccelerator names the key, not its Option character, through the layout', async () => {
    const got = await page.evaluate(() => {
      const { keyEventToAccelerator: accel, US_KEY_LAYOUT: us } = window.hushquillHelpers;
      const azerty = new Map([['KeyQ', 'a'], ['KeyA', 'q'], ['Digit2', 'é']]);
      return [
        accel({ key: '®', code: 'KeyR', altKey: true, metaKey: true }, us),
        accel({ key: '¡', code: 'Digit1', altKey: true, shiftKey: true }, us),
        accel({ key: 'æ', code: 'KeyQ', altKey: true }, azerty),
        accel({ key: 'é', code: 'Digit2', altKey: true }, azerty),
        accel({ key: 'Dead', code: 'KeyE', altKey: true }, us),
        accel({ key: 'ArrowUp', code: 'ArrowUp', altKey: true }, us),
        accel({ key: 'q', code: 'KeyQ', metaKey: true }, azerty),
        accel({ key: '®', code: 'KeyR', altKey: true }, null),
      ];
    });
    assert.deepEqual(got, ['CommandOrControl+Alt+R', 'Alt+Shift+1', 'Alt+A', 'Alt+É', 'Alt+E', 'Alt+Up', 'CommandOrControl+Q', 'Alt+®']);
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
      await hq.getHistory();
      await hq.getHistory({ query: 'x', offset: 50, limit: 50 });
      await hq.deleteHistoryEntry(1.5, 'hi');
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
      { name: 'get_history', args: {} },
      { name: 'get_history', args: { query: 'x', offset: 50, limit: 50 } },
      { name: 'delete_history_entry', args: { timestamp: 1.5, text: 'hi' } },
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
    ['#settings?tab=modes', 'Modes'],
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

  test('status messages show under the capsule for 2400 ms or longer for long ones, the last one wins', async (t) => {
    const page = await openPage(t, { clock: true });
    await page.fireEvent('app-status', { state: 'idle', message: 'Hushquill ready.' });
    assert.equal(await text(page, '.pill-notes > .toast'), 'Hushquill ready.');
    assert.equal(await page.locator('.toast').getAttribute('title'), 'Hushquill ready.');
    assert.equal(await page.locator('.pill-meter').count(), 1, 'the note leaves the capsule as it is');
    await page.clock.runFor(1000);
    await page.fireEvent('app-status', { state: 'recording', message: 'Recording started.' });
    await page.clock.runFor(2399);
    assert.equal(await text(page, '.toast'), 'Recording started.');
    await page.clock.runFor(1);
    assert.equal(await page.locator('.toast').count(), 0);

    // About a reading pace: 1 s and 50 ms a character, at most 10 s.
    const long = 'Transcription copied to the clipboard; the focused window takes no typed text.';
    await page.fireEvent('app-status', { state: 'idle', message: long });
    await page.clock.runFor(1000 + 50 * long.length - 1);
    assert.equal(await text(page, '.toast'), long);
    await page.clock.runFor(1);
    assert.equal(await page.locator('.toast').count(), 0);

    // An empty message leaves no note; a transcription error stays until the next message.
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
    assert.equal(await page.locator('.toast').count(), 0);
    await page.fireEvent('app-status', { state: 'recording', message: '' });
    assert.deepEqual(await litBars(page), [false, false, false, false, false]);
  });

  // However a recording was started (the pill, the shortcut or `hushquill toggle`), its error reads
  // the same: it stays until the next action and marks the pill as an error, not as idle.
  test('errors stay until the next action and look like errors, whichever path reported them', async (t) => {
    const page = await openPage(t, { clock: true, responses: { start_recording: { err: 'No input device available' } } });
    const look = () => page.evaluate(() => ({
      pill: document.querySelector('.pill').className,
      dot: document.querySelector('.pill-status-dot').className,
      note: document.querySelector('.toast')?.className ?? null,
      role: document.querySelector('.toast')?.getAttribute('role') ?? null,
      text: document.querySelector('.toast-text')?.textContent ?? null,
    }));
    const error = (message) => ({
      pill: 'pill pill--idle pill--alert',
      dot: 'pill-status-dot pill-status-dot--error',
      note: 'toast toast--error',
      role: 'alert',
      text: message,
    });
    const cleared = { pill: 'pill pill--idle', dot: 'pill-status-dot pill-status-dot--idle', note: null, role: null, text: null };

    // From the pill: the command's refusal.
    await page.click('.pill-btn');
    await page.settle();
    await page.clock.runFor(60_000);
    assert.deepEqual(await look(), error('No input device available'));
    // The next press is the next action; its own refusal replaces the note.
    await page.setResponse('start_recording', { ok: null });
    await page.click('.pill-btn');
    await page.settle();
    assert.deepEqual(await look(), cleared);

    // From the shortcut or the remote control: the core's error status.
    await page.fireEvent('app-status', { state: 'error', message: 'No input device available', recorder: 'idle', recorderStep: 1 });
    await page.clock.runFor(60_000);
    assert.deepEqual(await look(), error('No input device available'));
    await page.click('.toast-close');
    assert.deepEqual(await look(), cleared);

    // A failed transcription, then the status that follows it.
    await page.fireEvent('transcription-error', "Model 'tiny.en' not found. Download it from Settings > Models.");
    await page.fireEvent('app-status', { state: 'error', message: "Model 'tiny.en' not found. Download it from Settings > Models.", recorder: 'idle', recorderStep: 3 });
    await page.clock.runFor(60_000);
    assert.deepEqual(await look(), error("Model 'tiny.en' not found. Download it from Settings > Models."));
    await page.fireEvent('app-status', { state: 'recording', message: 'Recording started.', recorder: 'recording', recorderStep: 4 });
    assert.equal((await look()).note, 'toast');
  });

  test('the pill follows the recorder, whatever state other statuses carry', async (t) => {
    const page = await openPage(t, { clock: true });
    const recording = { state: 'recording', message: 'Recording started.', recorder: 'recording', recorderStep: 5, recordingElapsed: 0, recordingLimit: 120 };
    await page.fireEvent('app-status', recording);
    await page.fireEvent('audio-level', 0.5);
    // A failed download and a saved setting during the recording.
    await page.fireEvent('app-status', { state: 'error', message: 'Download request failed: Could not connect to server', recorder: 'recording', recorderStep: 5 });
    await page.fireEvent('app-status', { state: 'idle', message: 'Settings saved.', recorder: 'recording', recorderStep: 5 });
    assert.equal(await page.locator('.pill').getAttribute('class'), 'pill pill--recording pill--clock');
    assert.equal(await page.locator('.pill-cancel').count(), 1);
    assert.deepEqual(await litBars(page), [true, true, false, false, false]);
    await page.click('.pill-btn');
    assert.equal((await page.callsOf('stop_recording')).length, 1);
    assert.equal((await page.callsOf('start_recording')).length, 0);

    // The stop is announced; a status built before it but delivered after it changes nothing.
    await page.fireEvent('app-status', { state: 'transcribing', message: 'Transcribing audio...', recorder: 'transcribing', recorderStep: 6 });
    await page.fireEvent('app-status', { state: 'idle', message: 'Settings saved.', recorder: 'recording', recorderStep: 5 });
    assert.match(await page.locator('.pill').getAttribute('class'), /pill--transcribing/);
    assert.equal(await text(page, '.toast'), 'Settings saved.');

    // A status without the recorder's part is taken at its word.
    await page.fireEvent('app-status', { state: 'error', message: '' });
    assert.match(await page.locator('.pill').getAttribute('class'), /pill--idle/);
  });

  test('a recording shows its elapsed time, and a warning look shortly before its limit', async (t) => {
    const page = await openPage(t, { clock: true });
    await page.fireEvent('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: 1, recordingElapsed: 7.4, recordingLimit: 120 });
    assert.equal(await text(page, '.pill-clock'), '0:07');
    assert.equal(await page.locator('.pill-clock').getAttribute('title'), 'Recording time (stops at 2:00)');
    await page.clock.runFor(62_000);
    assert.equal(await text(page, '.pill-clock'), '1:09');
    // A later status of the same recording does not restart the clock.
    await page.fireEvent('app-status', { state: 'idle', message: 'Settings saved.', recorder: 'recording', recorderStep: 1, recordingElapsed: 69.5, recordingLimit: 120 });
    assert.equal(await page.locator('.pill-clock--warn').count(), 0);
    await page.clock.runFor(41_000);
    assert.equal(await text(page, '.pill-clock'), '1:50');
    assert.equal(await page.locator('.pill-clock--warn').count(), 1);
    // The capsule keeps its size with the clock in it.
    const box = await page.locator('.pill').boundingBox();
    assert.deepEqual([box.width, box.height], [200, 48]);
    const overflow = await page.evaluate(() => [...document.querySelectorAll('.pill > *')].some((el) => {
      const r = el.getBoundingClientRect();
      return r.left < 0 || r.right > 200;
    }));
    assert.equal(overflow, false);

    await page.fireEvent('app-status', { state: 'transcribing', message: '', recorder: 'transcribing', recorderStep: 2 });
    assert.equal(await page.locator('.pill-clock').count(), 0);
  });

  test('every message is readable whole: the window grows for the note, under or over the capsule', async (t) => {
    const page = await openPage(t, { clock: true, viewport: { width: 200, height: 300 } });
    const messages = [
      "Microphone 'Blue Yeti USB Microphone Analogue Stereo' is not available; using the default microphone.",
      'Transcription copied to the clipboard.',
      'Download request failed: Could not resolve host: huggingface.co. Check the connection, or copy the model file into the models folder.',
    ];
    for (const message of messages) {
      await page.fireEvent('app-status', { state: 'error', message });
      await page.settle();
      const note = await page.evaluate(() => {
        const el = document.querySelector('.toast');
        const r = el.getBoundingClientRect();
        return { top: r.top, height: Math.ceil(r.height), whole: el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth };
      });
      assert.ok(note.whole, message);
      assert.equal(note.top, 56);
      const fits = await page.callsOf('window_fit_pill');
      assert.deepEqual(fits.at(-1).args, { noteHeight: note.height });
    }
    // Words are wrapped, never cut: each line of the note ends at a space or the message's end.
    const lines = await page.evaluate(() => {
      const node = document.querySelector('.toast-text').firstChild;
      const range = document.createRange();
      const ends = [];
      let lastTop = null;
      for (let i = 0; i < node.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const top = range.getBoundingClientRect().top;
        if (lastTop !== null && top > lastTop + 1) ends.push(node.data[i - 1]);
        lastTop = top;
      }
      return ends;
    });
    assert.ok(lines.length >= 2);
    for (const end of lines) assert.equal(end, ' ');

    await page.click('.toast-close');
    await page.settle();
    assert.deepEqual((await page.callsOf('window_fit_pill')).at(-1).args, { noteHeight: 0 });

    // Near the bottom of the screen the shell puts the note over the capsule.
    await page.setResponse('window_fit_pill', { ok: { noteAbove: true } });
    await page.fireEvent('app-status', { state: 'idle', message: 'Settings saved.' });
    await page.settle();
    await page.settle();
    assert.equal(await page.locator('.pill-root').getAttribute('class'), 'pill-root pill-root--note-above');
    const tops = await page.evaluate(() => [document.querySelector('.toast').getBoundingClientRect().top,
      document.querySelector('.pill').getBoundingClientRect().bottom]);
    assert.deepEqual(tops, [0, 300]);
  });

  test('words while speaking: a bubble by the capsule that grows, then scrolls to the newest words, and goes with the recording', async (t) => {
    const page = await openPage(t, { viewport: { width: 200, height: 300 } });
    const recording = (step) => page.fireEvent('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: step, recordingElapsed: 0, recordingLimit: 120 });
    const bubble = () => page.evaluate(() => {
      const el = document.querySelector('.live-words');
      if (!el) return null;
      const r = el.getBoundingClientRect();
      const words = el.querySelector('.live-words-text');
      return { text: el.textContent, top: r.top, bottom: r.bottom, height: Math.ceil(r.height), scrolls: words.scrollHeight > words.clientHeight, atEnd: Math.abs(words.scrollTop + words.clientHeight - words.scrollHeight) <= 1 };
    });
    const lastFit = async () => (await page.callsOf('window_fit_pill')).at(-1).args.noteHeight;
    const notesHeight = () => page.evaluate(() => Math.ceil(document.querySelector('.pill-notes').getBoundingClientRect().height));

    // Words while idle belong to no recording.
    await page.fireEvent('live-transcript', { text: 'stray' });
    await page.settle();
    assert.equal(await bubble(), null);

    await recording(1);
    await page.fireEvent('live-transcript', { text: 'Hello <b>there</b>.' });
    await page.settle();
    const one = await bubble();
    assert.equal(one.text, 'Hello <b>there</b>.');
    assert.equal(one.top, 56);
    assert.equal(await lastFit(), one.height);

    await page.fireEvent('live-transcript', { text: 'Hello there. This is the second phrase, now a bit longer.' });
    await page.settle();
    const grown = await bubble();
    assert.ok(grown.height > one.height, `${grown.height} > ${one.height}`);
    assert.equal(grown.scrolls, false);
    assert.equal(await lastFit(), grown.height);

    const long = Array.from({ length: 30 }, (_, i) => `Phrase number ${i + 1}.`).join(' ');
    await page.fireEvent('live-transcript', { text: long });
    await page.settle();
    const capped = await bubble();
    assert.equal(capped.text, long);
    assert.ok(capped.height < 100 && capped.height > grown.height, String(capped.height));
    assert.equal(capped.scrolls, true);
    assert.equal(capped.atEnd, true);

    // A message meanwhile goes under the words, and the window holds both.
    await page.fireEvent('app-status', { state: 'recording', message: 'Recording started.', recorder: 'recording', recorderStep: 1, recordingElapsed: 1, recordingLimit: 120 });
    await page.settle();
    const toastTop = await page.evaluate(() => document.querySelector('.toast').getBoundingClientRect().top);
    assert.ok(toastTop > capped.bottom);
    assert.equal(await lastFit(), await notesHeight());

    // The stop clears the words; the message stays on its own.
    await page.fireEvent('recording-status', { isRecording: false, duration: 4.2 });
    await page.settle();
    assert.equal(await bubble(), null);
    assert.equal(await lastFit(), await page.evaluate(() => Math.ceil(document.querySelector('.toast').getBoundingClientRect().height)));
    await page.fireEvent('app-status', { state: 'transcribing', message: 'Transcribing audio...', recorder: 'transcribing', recorderStep: 2 });
    await page.fireEvent('live-transcript', { text: 'too late' });
    await page.settle();
    assert.equal(await bubble(), null);

    // A cancel clears them too; over the capsule the words sit next to it.
    await page.setResponse('window_fit_pill', { ok: { noteAbove: true } });
    await recording(3);
    await page.fireEvent('live-transcript', { text: 'Words to cancel.' });
    await page.settle();
    await page.settle();
    assert.equal(await page.locator('.pill-root').getAttribute('class'), 'pill-root pill-root--note-above');
    // The window ends 8 px over the capsule at the notes' height: the words are its lowest part.
    const above = await bubble();
    assert.equal(Math.ceil(above.bottom), await notesHeight());
    assert.equal(await lastFit(), await notesHeight());
    await page.fireEvent('app-status', { state: 'idle', message: 'Recording cancelled.', recorder: 'idle', recorderStep: 4 });
    await page.settle();
    assert.equal(await bubble(), null);
  });

  test('modes: a chip picks the next dictation\'s mode from a short list; a dictation shows its own', async (t) => {
    const choice = (over) => ({ modes: ['Default', 'Terminal', 'Email to colleagues'], defaultMode: 'Default', nextMode: null, activeMode: null, ...over });
    const page = await openPage(t, {
      viewport: { width: 200, height: 300 },
      responses: { get_mode_choice: { ok: { ...choice(), modes: ['Default'] } }, set_next_mode: { ok: null } },
    });
    await page.settle();
    // "Default" alone: nothing to pick, the capsule as ever.
    assert.equal(await page.locator('.pill-mode').count(), 0);
    assert.equal(await page.locator('.pill-notes').count(), 0);

    await page.fireEvent('mode-choice', choice());
    await page.settle();
    assert.equal(await text(page, '.pill-mode'), 'Auto');
    const menuItems = () => page.$$eval('.pill-mode-item', (items) => items.map((i) => [i.textContent, i.getAttribute('aria-checked')]));
    await page.click('.pill-mode');
    await page.settle();
    assert.deepEqual(await menuItems(), [['Automatic', 'true'], ['Default', 'false'], ['Terminal', 'false'], ['Email to colleagues', 'false']]);
    // The list opens under the capsule, and the window grows to hold it.
    const menu = await page.evaluate(() => {
      const r = document.querySelector('.pill-mode-menu').getBoundingClientRect();
      return { top: r.top, height: Math.ceil(r.height) };
    });
    assert.equal(menu.top, 56);
    assert.deepEqual((await page.callsOf('window_fit_pill')).at(-1).args, { noteHeight: menu.height });

    await page.click('.pill-mode-item >> text=Email to colleagues');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_next_mode')).map((c) => c.args), [{ mode: 'Email to colleagues' }]);
    assert.equal(await page.locator('.pill-mode-menu').count(), 0);
    assert.deepEqual((await page.callsOf('window_fit_pill')).at(-1).args, { noteHeight: 0 });

    // The choice shows on the chip, a long name cut to fit: nothing leaves the capsule.
    await page.fireEvent('mode-choice', choice({ nextMode: 'Email to colleagues' }));
    await page.settle();
    assert.match(await page.locator('.pill-mode').getAttribute('class'), /pill-mode--picked/);
    const layout = await page.evaluate(() => {
      const pill = document.querySelector('.pill').getBoundingClientRect();
      const chip = document.querySelector('.pill-mode');
      return {
        inside: Array.from(document.querySelector('.pill').children).every((c) => c.getBoundingClientRect().right <= pill.right - 14),
        cut: chip.scrollWidth > chip.clientWidth,
        text: chip.textContent,
      };
    });
    assert.deepEqual(layout, { inside: true, cut: true, text: 'Email to colleagues' });
    await page.click('.pill-mode');
    assert.deepEqual(await menuItems(), [['Automatic', 'false'], ['Default', 'false'], ['Terminal', 'false'], ['Email to colleagues', 'true']]);
    await page.click('.pill-mode-item >> text=Automatic');
    assert.deepEqual((await page.callsOf('set_next_mode')).at(-1).args, { mode: null });

    // A dictation that starts closes the list and shows its mode by the capsule until it ends.
    await page.click('.pill-mode');
    await page.fireEvent('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: 1, recordingElapsed: 0, recordingLimit: 120 });
    await page.fireEvent('mode-choice', choice({ activeMode: 'Terminal' }));
    await page.settle();
    assert.equal(await page.locator('.pill-mode').count(), 0);
    assert.equal(await page.locator('.pill-mode-menu').count(), 0);
    assert.equal(await text(page, '.pill-mode-tag'), 'Mode Terminal');
    await page.fireEvent('app-status', { state: 'transcribing', message: '', recorder: 'transcribing', recorderStep: 2 });
    await page.settle();
    assert.equal(await text(page, '.pill-mode-tag'), 'Mode Terminal');
    await page.fireEvent('app-status', { state: 'idle', message: '', recorder: 'idle', recorderStep: 3 });
    await page.fireEvent('mode-choice', choice());
    await page.settle();
    assert.equal(await page.locator('.pill-mode-tag').count(), 0);
    assert.equal(await page.locator('.pill-mode-menu').count(), 0);

    // A refused pick (the mode was deleted meanwhile) says why.
    await page.setResponse('set_next_mode', { err: 'Unknown mode: Terminal' });
    await page.click('.pill-mode');
    await page.click('.pill-mode-item >> text=Terminal');
    await page.settle();
    assert.equal(await text(page, '.toast-text'), 'Unknown mode: Terminal');
    assert.match(await page.locator('.toast').getAttribute('class'), /toast--error/);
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

  test('without its model a refused start leads to Models: the note and the gear open it there', async (t) => {
    const refusal = 'No speech model is installed. Download one in Settings > Models to start dictating.';
    const page = await openPage(t, { responses: { get_models: { ok: models([]) }, start_recording: { err: refusal } } });
    await page.settle();
    // The start-up check already opened the control window on Models once.
    assert.deepEqual((await page.callsOf('open_control')).map((c) => c.args), [{ tab: 'models' }]);
    await page.click('.pill-btn');
    await page.settle();
    assert.equal(await page.locator('.toast-text').textContent(), refusal + 'Open Models');
    assert.match(await page.locator('.toast').getAttribute('class'), /toast--link/);
    await page.click('.toast-open');
    await page.click('.pill-gear');
    assert.deepEqual((await page.callsOf('open_control')).map((c) => c.args), [{ tab: 'models' }, { tab: 'models' }, { tab: 'models' }]);

    // A model arrives in the folder: the gear opens the control window as usual again, and a
    // note is only a note.
    await page.setResponse('get_models', { ok: models(['tiny.en']) });
    await page.fireEvent('models-changed', {});
    await page.settle();
    await page.click('.pill-gear');
    assert.deepEqual((await page.callsOf('open_control')).at(-1).args, { tab: null });
    await page.fireEvent('app-status', { state: 'idle', message: 'Hushquill ready.' });
    assert.doesNotMatch(await page.locator('.toast').getAttribute('class'), /toast--link/);
    assert.equal(await page.locator('.toast-open').count(), 0);
    await page.click('.toast-text');
    assert.equal((await page.callsOf('open_control')).length, 4);

    // A refusal of the shortcut's start comes as an error status.
    await page.setResponse('get_models', { ok: models([]) });
    await page.fireEvent('app-status', { state: 'error', message: refusal });
    await page.settle();
    await page.click('.pill-gear');
    assert.deepEqual((await page.callsOf('open_control')).at(-1).args, { tab: 'models' });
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

describe('control panel', () => {
  const HISTORY = [
    { text: 'first words here', timestamp: Date.parse('2026-03-04T21:07:00Z') / 1000, transcribeDuration: 0.4, recordingDuration: 59.4, wordCount: 3 },
    { text: 'second <img src=x onerror="window.__pwned=1"> entry', timestamp: Date.parse('2026-03-05T09:41:00Z') / 1000, transcribeDuration: 0.5, recordingDuration: 125, wordCount: 1234 },
  ];
  const STATS = { totalEntries: 2, totalWords: 1237, totalSpeakingSecs: 3725, avgWpm: 19.93 };
  const MAC = {
    ok: { compiledWithVulkan: false, hasVulkanDevice: false, platform: 'macos', supportsAutoPaste: true, supportsForegroundRestore: false },
  };

  async function selectValue(page, label) {
    return page.locator(`select[aria-label="${label}"]`).inputValue();
  }

  async function alerts(page) {
    return page.$$eval('.content > .alert', (els) => els.map((e) => `${e.classList.contains('alert--error') ? 'error' : 'success'}: ${e.textContent}`));
  }

  test('shows "Loading..." until loaded, then the General tab with its rows and options', async (t) => {
    const page = await openPage(t, { hash: '#settings', responses: { get_settings: { hold: true }, get_autostart: { err: 'x' }, get_permissions: { err: 'y' } } });
    assert.equal(await text(page, '#root'), 'Loading...');
    await page.releaseHeld('get_settings', { ok: DEFAULT_SETTINGS });
    await page.waitForSelector('.tab-general');
    assert.equal(await text(page, '.titlebar-title'), 'Hushquill');
    assert.equal(await page.locator('.titlebar-close').getAttribute('title'), 'Close');
    assert.deepEqual(await page.locator('.tab').allInnerTexts(), ['General', 'Dictionary', 'Modes', 'Models', 'History', 'About']);
    assert.deepEqual(await page.locator('.setting-label > div:first-child').allInnerTexts(),
      ['Model', 'Hotkey', 'Shortcut mode', 'Microphone', 'Sound cues', 'Language', 'Output', 'Restore clipboard',
        'Join dictations', 'Notifications', 'Show words while speaking', 'Use the GPU', 'Launch at startup', 'Recording limit', 'Stop after silence']);
    const options = await page.$$eval('select', (sels) => sels.map((s) => Array.from(s.options).map((o) => `${o.value}=${o.text}`)));
    assert.deepEqual(options, [
      ['tiny.en=tiny.en (fast)', 'base.en=base.en (balanced)', 'small.en=small.en (accurate)',
        'medium.en=medium.en (slow, accurate)', 'tiny=tiny (multilingual)',
        'base=base (multilingual)', 'small=small (multilingual)', 'medium=medium (slow, accurate)',
        'large-v3-turbo-q5_0=large-v3-turbo-q5_0 (multilingual, very accurate)',
        'large-v3-turbo=large-v3-turbo (multilingual, very accurate)', 'large-v3-q5_0=large-v3-q5_0 (slowest, most accurate)'],
      ['CommandOrControl+Shift+Space=Ctrl + Shift + Space', 'CommandOrControl+Alt+R=Ctrl + Alt + R', 'F9=F9', 'F10=F10'],
      ['toggle=Press to start and stop', 'hybrid=Tap to toggle, hold to talk', 'hold=Hold to talk'],
      ['=System default'],
      ['en=English', 'auto=Auto-detect', 'es=Spanish', 'fr=French', 'de=German', 'ja=Japanese', 'zh=Chinese'],
      ['autoPaste=Auto-paste', 'clipboardOnly=Clipboard only'],
      ['60=1 minute', '120=2 minutes', '300=5 minutes', '600=10 minutes', '900=15 minutes'],
      ['0=Off', '1=After 1 s', '2=After 2 s', '3=After 3 s', '5=After 5 s', '10=After 10 s'],
    ]);
    assert.equal(await text(page, '.row-restore .setting-hint'), 'Transcription stays in your clipboard as a backup after pasting.');
    // A failed autostart check reads as off; failed permissions only hide their section.
    assert.equal(await page.locator('[aria-label="Launch at startup"]').getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('.permissions').count(), 0);
    assert.deepEqual(await alerts(page), []);
  });

  test('a failed first load replaces the panel with its message', async (t) => {
    for (const failing of ['get_settings', 'get_models', 'get_capabilities']) {
      const page = await openPage(t, { hash: '#settings', responses: { [failing]: { err: `${failing} <b>broke</b>` } } });
      await page.waitForSelector('.panel--message:not(:empty)');
      await page.waitForFunction(() => document.body.innerText !== 'Loading...');
      assert.equal(await text(page, '#root'), `Failed to load settings: ${failing} <b>broke</b>`);
      assert.equal(await page.locator('.tabs').count(), 0);
    }
  });

  test('saveSetting sends the whole record; success and failure alerts; a refused value snaps back', async (t) => {
    const page = await openPage(t, { hash: '#settings' });
    await page.waitForSelector('.tab-general');
    await page.selectOption('select[aria-label="Language"]', 'de');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args),
      [{ settings: { ...DEFAULT_SETTINGS, language: 'de' } }]);
    assert.deepEqual(await alerts(page), ['success: Settings saved.']);
    assert.equal(await selectValue(page, 'Language'), 'de');

    await page.setResponse('set_settings', { err: 'Failed to save settings: disk full' });
    await page.selectOption('select[aria-label="Language"]', 'fr');
    await page.settle();
    assert.deepEqual(await alerts(page), ['error: Failed to save settings: disk full']);
    assert.equal(await selectValue(page, 'Language'), 'de');
    // The next request is built from the last saved record.
    await page.click('[aria-label="Notifications"]');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_settings')).at(-1).args.settings, { ...DEFAULT_SETTINGS, language: 'de', showNotification: false });
    assert.equal(await page.locator('[aria-label="Notifications"]').getAttribute('aria-checked'), 'true');
    // Tab switches keep the alert.
    await page.click('.tab >> text=About');
    assert.deepEqual(await alerts(page), ['error: Failed to save settings: disk full']);
  });

  test('recording limit and stop after silence save numbers; other saved values show as they are', async (t) => {
    const page = await openPage(t, {
      hash: '#settings',
      responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, maxRecordingSecs: 45, autoStopSilenceSecs: 1.5 } } },
    });
    await page.waitForSelector('.tab-general');
    assert.equal(await selectValue(page, 'Recording limit'), '45');
    assert.equal(await page.locator('select[aria-label="Recording limit"] option:checked').innerText(), '45 s');
    assert.equal(await selectValue(page, 'Stop after silence'), '1.5');
    await page.selectOption('select[aria-label="Recording limit"]', '600');
    await page.settle();
    await page.selectOption('select[aria-label="Stop after silence"]', '3');
    await page.settle();
    const saved = (await page.callsOf('set_settings')).map((c) => c.args.settings);
    assert.equal(saved[0].maxRecordingSecs, 600);
    assert.deepEqual(saved[1], { ...DEFAULT_SETTINGS, maxRecordingSecs: 600, autoStopSilenceSecs: 3 });
  });

  test('dictionary: vocabulary and replacements are added, edited, reordered and removed', async (t) => {
    const page = await openPage(t, {
      hash: '#settings?tab=dictionary',
      responses: {
        get_settings: { ok: { ...DEFAULT_SETTINGS, vocabulary: ['Hushquill', 'Kubernetes'], replacements: [{ from: 'new paragraph', to: '\n\n' }] } },
        get_vocabulary_usage: { ok: { inUse: 1, total: 2 } },
      },
    });
    await page.waitForSelector('.tab-dictionary');
    assert.equal(await text(page, '.vocab-usage'), '1 of 2 entries in use: the rest do not fit into what the model reads before it listens.');
    assert.equal(await page.locator('[aria-label="With 1"]').inputValue(), '\\n\\n');
    const lastSaved = async () => (await page.callsOf('set_settings')).at(-1).args.settings;

    await page.fill('[aria-label="New vocabulary entry"]', '  Siobhán  ');
    await page.press('[aria-label="New vocabulary entry"]', 'Enter');
    await page.settle();
    assert.deepEqual((await lastSaved()).vocabulary, ['Hushquill', 'Kubernetes', 'Siobhán']);
    assert.equal(await page.locator('[aria-label="New vocabulary entry"]').inputValue(), '');
    assert.ok((await page.callsOf('get_vocabulary_usage')).length >= 2, 'usage asked again after a save');

    await page.fill('[aria-label="Vocabulary entry 2"]', 'K8s');
    await page.press('[aria-label="Vocabulary entry 2"]', 'Enter');
    await page.settle();
    await page.click('[aria-label="Remove Hushquill"]');
    await page.settle();
    assert.deepEqual((await lastSaved()).vocabulary, ['K8s', 'Siobhán']);

    await page.fill('[aria-label="New rule: replace"]', 'smiley face');
    await page.fill('[aria-label="New rule: with"]', ':-)\\n');
    await page.click('.dict-add >> nth=1 >> button');
    await page.settle();
    assert.deepEqual((await lastSaved()).replacements, [{ from: 'new paragraph', to: '\n\n' }, { from: 'smiley face', to: ':-)\n' }]);

    await page.click('[aria-label="Move up"] >> nth=1');
    await page.settle();
    assert.deepEqual((await lastSaved()).replacements.map((r) => r.from), ['smiley face', 'new paragraph']);
    assert.equal(await page.locator('[aria-label="Move up"] >> nth=0').isDisabled(), true);

    await page.fill('[aria-label="With 2"]', '\\n');
    await page.press('[aria-label="With 2"]', 'Enter');
    await page.settle();
    assert.deepEqual((await lastSaved()).replacements[1], { from: 'new paragraph', to: '\n' });

    // The core refuses a rule with nothing to replace; the list stays as it was saved.
    await page.setResponse('set_settings', { err: 'Invalid replacement: rule 1 has an empty "from".' });
    await page.fill('[aria-label="Replace 1"]', '');
    await page.press('[aria-label="Replace 1"]', 'Enter');
    await page.settle();
    assert.deepEqual(await alerts(page), ['error: Invalid replacement: rule 1 has an empty "from".']);
    assert.equal(await page.locator('[aria-label="Replace 1"]').inputValue(), 'smiley face');

    await page.setResponse('set_settings', { echo: 'settings' });
    await page.click('[aria-label="Remove rule 1"]');
    await page.settle();
    assert.deepEqual((await lastSaved()).replacements, [{ from: 'new paragraph', to: '\n' }]);
  });

  test('model guard: a listed but missing model is not saved and opens the Models tab', async (t) => {
    const page = await openPage(t, { hash: '#settings', responses: { get_models: { ok: models(['tiny.en', 'base']).filter((m) => m.name !== 'small') } } });
    await page.waitForSelector('.tab-general');
    await page.selectOption('select[aria-label="Model"]', 'base.en');
    await page.settle();
    assert.equal(await text(page, '.tab--active'), 'Models');
    assert.deepEqual(await alerts(page), ["error: Model 'base.en' is not downloaded yet."]);
    assert.equal((await page.callsOf('set_settings')).length, 0);
    await page.click('.tab >> text=General');
    assert.equal(await selectValue(page, 'Model'), 'tiny.en');

    // Downloaded, or absent from the list: saved (the core has the last word).
    for (const name of ['base', 'small']) {
      await page.selectOption('select[aria-label="Model"]', name);
      await page.settle();
    }
    assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.model), ['base', 'small']);
    assert.deepEqual(await alerts(page), ['success: Settings saved.']);
  });

  test('output mode and "Restore clipboard"', async (t) => {
    let page = await openPage(t, { hash: '#settings', responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, outputMode: 'clipboardOnly' } } } });
    await page.waitForSelector('.tab-general');
    assert.equal(await page.locator('text=Restore clipboard').count(), 0);
    assert.equal(await page.locator('.setting-hint', { hasText: 'clipboard' }).count(), 0);
    assert.equal(await page.locator('.row-restore').count(), 0);
    await page.selectOption('select[aria-label="Output"]', 'autoPaste');
    await page.settle();
    assert.equal(await page.locator('.row-restore').count(), 1);
    await page.click('[aria-label="Restore clipboard"]');
    await page.settle();
    assert.deepEqual((await page.callsOf('set_settings')).at(-1).args.settings,
      { ...DEFAULT_SETTINGS, outputMode: 'autoPaste', restoreClipboard: true });
    assert.equal(await text(page, '.row-restore .setting-hint'), 'Your previous clipboard contents will be restored after pasting.');

    page = await openPage(t, {
      hash: '#settings',
      responses: { get_capabilities: { ok: { platform: 'linux', supportsAutoPaste: false } } },
    });
    await page.waitForSelector('.tab-general');
    assert.equal(await page.locator('select[aria-label="Output"] option[value="autoPaste"]').isDisabled(), true);
    assert.equal(await page.locator('.session-notice').count(), 0);
  });

  test('the General tab says in one line what the desktop session limits', async (t) => {
    const notice = 'Wayland: typing unavailable here; text is copied to the clipboard.';
    const page = await openPage(t, {
      hash: '#settings',
      responses: { get_capabilities: { ok: { platform: 'linux', supportsAutoPaste: true, sessionType: 'wayland', sessionNotice: notice } } },
    });
    await page.waitForSelector('.tab-general');
    assert.equal(await text(page, '.tab-general > .session-notice'), notice);
  });

  test('the Shortcut mode hint says Escape cancels only where it can, and what cancels elsewhere', async (t) => {
    const instead = 'cancel with the pill\u2019s \u00d7 button, "hushquill cancel", or a key your desktop binds to that command.';
    const cases = [
      [undefined, 'toggle', 'Escape cancels a running recording.'],
      ['everywhere', 'hold', 'Recording runs while the shortcut is held; Escape cancels.'],
      ['x11Windows', 'toggle', `Escape cancels only while an X11 window has focus; otherwise ${instead}`],
      ['x11Windows', 'hybrid', `A quick tap toggles; holding records until you let go. Escape cancels only while an X11 window has focus; otherwise ${instead}`],
      ['none', 'hold', `Recording runs while the shortcut is held. Escape cannot cancel here: ${instead}`],
    ];
    for (const [cancelKey, hotkeyMode, expected] of cases) {
      const page = await openPage(t, {
        hash: '#settings',
        responses: {
          get_capabilities: { ok: { platform: 'linux', supportsAutoPaste: true, ...(cancelKey ? { cancelKey } : {}) } },
          get_settings: { ok: { ...DEFAULT_SETTINGS, hotkeyMode } },
        },
      });
      await page.waitForSelector('.tab-general');
      assert.equal(await text(page, '.setting-row:has(select[aria-label="Shortcut mode"]) .setting-hint'), expected,
        `${cancelKey} ${hotkeyMode}`);
    }
  });

  test('launch at startup flips at once and flips back on failure', async (t) => {
    const page = await openPage(t, { hash: '#settings', responses: { set_autostart: { hold: true } } });
    await page.waitForSelector('.tab-general');
    const toggle = page.locator('[aria-label="Launch at startup"]');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await page.releaseHeld('set_autostart', { err: 'Failed to enable autostart: read-only' });
    await page.settle();
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    assert.deepEqual(await alerts(page), ['error: Failed to enable autostart: read-only']);
    assert.deepEqual((await page.callsOf('set_autostart')).map((c) => c.args), [{ enabled: true }]);
  });

  test('downloads: one at a time, the bar and its words follow progress events, success and failure', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=models', clock: true, responses: { get_models: { ok: models([]) }, download_model: { hold: true } } });
    await page.waitForSelector('.tab-models');
    assert.equal(await text(page, '.alert--models'), 'No model installed. Download a model below to start using Hushquill.');
    assert.equal(await text(page, '.tab-models .hint'), 'Download a model to get started. Smaller models are faster. Larger models are more accurate.');
    assert.deepEqual(await page.locator('.model-size').allInnerTexts(),
      ['~75 MB', '~142 MB', '~466 MB', '~1.5 GB', '~75 MB', '~142 MB', '~466 MB', '~1.5 GB', '~547 MB', '~1.5 GB', '~1.1 GB']);

    const rows = page.locator('.model-row');
    const buttons = page.locator('.model-row .model-btn');
    await rows.nth(1).locator('.model-btn').click();
    assert.deepEqual((await page.callsOf('download_model')).map((c) => c.args), [{ modelName: 'base.en' }]);
    assert.equal(await rows.nth(1).locator('.progress').count(), 1);
    assert.equal(await page.locator('.model-row .model-btn:not([disabled])').count(), 0);
    assert.equal(await buttons.count(), 10);
    const MB = 1024 * 1024;
    for (const [progress, width] of [[0, '0%'], [42, '42%'], [101, '100%']]) {
      await page.fireEvent('model-download-progress', { model: 'whatever', progress });
      assert.equal(await page.locator('.progress-fill').evaluate((e) => e.style.width), width);
    }
    // With the bytes: percent, megabytes and, once a second has passed, the speed.
    await page.fireEvent('model-download-progress', { model: 'base.en', progress: 10, receivedBytes: 14.2 * MB, totalBytes: 142 * MB });
    assert.equal(await text(page, '.model-transfer'), '10% \u00b7 14 of 142 MB');
    await page.clock.runFor(1000);
    await page.fireEvent('model-download-progress', { model: 'base.en', progress: 15, receivedBytes: 21.3 * MB, totalBytes: 142 * MB });
    assert.equal(await text(page, '.model-transfer'), '15% \u00b7 21 of 142 MB \u00b7 7.1 MB/s');

    await page.setResponse('get_models', { ok: models(['base.en']) });
    await page.releaseHeld('download_model', { ok: null });
    await page.settle();
    assert.deepEqual(await alerts(page), ["success: Model 'base.en' downloaded."]);
    assert.equal(await page.locator('.progress').count(), 0);
    assert.equal(await rows.nth(1).locator('.model-btn').innerText(), 'Ready');
    assert.equal(await page.locator('.alert--models').count(), 0);
    assert.equal(await page.locator('.model-row .model-btn:not([disabled])').count(), 10);

    await rows.nth(7).locator('.model-btn').click();
    await page.releaseHeld('download_model', { err: 'Failed to download model: HTTP 404' });
    await page.settle();
    assert.deepEqual(await alerts(page), ['error: Failed to download model: HTTP 404']);
    assert.deepEqual((await page.callsOf('download_model')).at(-1).args, { modelName: 'medium' });
    assert.equal(await rows.nth(7).locator('.model-btn').innerText(), 'Download');
  });

  test('a failed download says what to do: offline, the models folder and the mirror variable; a rejected file in words', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=models', responses: { get_models: { ok: models([]) }, download_model: { hold: true } } });
    await page.waitForSelector('.tab-models');
    const cases = [
      ['Download request failed: Could not resolve host: huggingface.co',
        'Hushquill could not reach the model server. If this computer is offline, copy ggml-tiny.en.bin from another ' +
        'computer into /home/user/.config/Hushquill/models: it shows up here by itself. To download from a mirror or ' +
        'a server of your own, start Hushquill with HUSHQUILL_MODEL_BASE_URL set to its address.'],
      ["Downloaded file rejected: it is not the published file of model 'tiny.en' (its checksum differs), so it was not kept.",
        'What arrived is not the model Hushquill expects, so nothing was kept. Try again later; if HUSHQUILL_MODEL_BASE_URL ' +
        'is set, check that the server it names holds the official files.'],
      ['Download failed with status: 503 Service Unavailable', /^The model server did not send the file\. .*ggml-tiny\.en\.bin/],
      ['Another model download is already in progress.', null],
    ];
    for (const [message, hint] of cases) {
      await page.locator('.model-row').first().locator('.model-btn').click();
      await page.releaseHeld('download_model', { err: message });
      await page.settle();
      assert.deepEqual(await alerts(page), [`error: ${message}`]);
      if (hint === null) assert.equal(await page.locator('.download-hint').count(), 0);
      else if (typeof hint === 'string') assert.equal(await text(page, '.download-hint'), hint);
      else assert.match(await text(page, '.download-hint'), hint);
    }
    // The next attempt starts without the old advice.
    await page.locator('.model-row').first().locator('.model-btn').click();
    assert.equal(await page.locator('.download-hint').count(), 0);
  });

  test('the Models tab explains the models, names the one in use and the one recommended here, and the folder', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=models', responses: { get_models: { ok: models(['tiny.en', 'base']) } } });
    await page.waitForSelector('.model-advice');
    assert.equal(await page.locator('.model-advice-head').textContent(), 'Recommended for this computer: base.en');
    assert.equal(await text(page, '.model-advice-reason'), ADVICE.reason);
    assert.match(await text(page, '.models-explain'), /^English-only models \(\.en\) understand only English.*Multilingual models understand about 100 languages/);
    assert.equal(await text(page, '.models-folder'),
      'Models folder: /home/user/.config/Hushquill/models. A model file (ggml-<name>.bin) copied there shows up here by itself.');
    const row = (name) => page.locator('.model-row', { has: page.locator(`.model-name:text-is("${name}")`) });
    assert.deepEqual(await row('tiny.en').locator('.model-badge').allInnerTexts(), ['In use']);
    assert.deepEqual(await row('base.en').locator('.model-badge').allInnerTexts(), ['Recommended']);
    assert.equal(await text(row('tiny.en'), '.model-details'), 'English only \u00b7 Speed: Fastest \u00b7 Accuracy: Basic: fine for short, clear phrases');
    assert.equal(await text(row('large-v3-turbo-q5_0'), '.model-details'),
      'Multilingual \u00b7 Speed: Slow \u00b7 Accuracy: Excellent, close to the best; compact copy of large-v3-turbo');
    // The model in use has no "Use"; another downloaded one has.
    assert.equal(await row('tiny.en').locator('.model-use').count(), 0);
    await row('base').locator('.model-use').click();
    await page.settle();
    assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.model), ['base']);
    assert.deepEqual(await row('base').locator('.model-badge').allInnerTexts(), ['In use']);
    assert.equal(await text(page, '.advice-btn'), 'Download and use base.en');

    // Another language: the multilingual pick; here it is downloaded and in use, so no button.
    const other = await openPage(t, {
      hash: '#settings?tab=models',
      responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, language: 'de', model: 'base' } }, get_models: { ok: models(['tiny.en', 'base']) } },
    });
    await other.waitForSelector('.model-advice');
    assert.equal(await other.locator('.model-advice-head').textContent(), 'Recommended for this computer: baseIn use');
    assert.equal(await other.locator('.advice-btn').count(), 0);
    assert.deepEqual(await other.locator('.model-row', { has: other.locator('.model-name:text-is("base")') }).locator('.model-badge').allInnerTexts(),
      ['In use', 'Recommended']);
  });

  test('the recommended model: download and use it in one click', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=models', responses: { get_models: { ok: models([]) }, download_model: { hold: true } } });
    await page.waitForSelector('.advice-btn');
    assert.equal(await text(page, '.advice-btn'), 'Download and use base.en');
    await page.click('.advice-btn');
    assert.deepEqual((await page.callsOf('download_model')).map((c) => c.args), [{ modelName: 'base.en' }]);
    assert.equal(await page.locator('.advice-btn').isDisabled(), true);
    await page.setResponse('get_models', { ok: models(['base.en']) });
    await page.releaseHeld('download_model', { ok: null });
    await page.settle();
    assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.model), ['base.en']);
    assert.deepEqual(await alerts(page), ['success: Settings saved.']);
  });

  test('delete needs a second click, says so louder for the model in use, and the list follows the folder', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=models', responses: { get_models: { ok: models(['tiny.en', 'base']) } } });
    await page.waitForSelector('.model-delete');
    const row = (name) => page.locator('.model-row', { has: page.locator(`.model-name:text-is("${name}")`) });
    await row('tiny.en').locator('.model-delete').click();
    assert.equal(await text(row('tiny.en'), '.model-delete'), 'Delete the model in use?');
    assert.equal((await page.callsOf('delete_model')).length, 0);
    // Clicking elsewhere cancels.
    await page.click('.models-explain');
    assert.equal(await text(row('tiny.en'), '.model-delete'), 'Delete');
    await row('base').locator('.model-delete').click();
    assert.equal(await text(row('base'), '.model-delete'), 'Confirm delete?');
    await page.setResponse('get_models', { ok: models(['tiny.en']) });
    await row('base').locator('.model-delete').click();
    await page.settle();
    assert.deepEqual((await page.callsOf('delete_model')).map((c) => c.args), [{ modelName: 'base' }]);
    assert.deepEqual(await alerts(page), ["success: Model 'base' deleted."]);
    assert.equal(await text(row('base'), '.model-btn'), 'Download');

    await page.setResponse('delete_model', { err: "Model 'tiny.en' came with Hushquill and cannot be deleted." });
    await row('tiny.en').locator('.model-delete').click();
    await row('tiny.en').locator('.model-delete').click();
    await page.settle();
    assert.deepEqual(await alerts(page), ["error: Model 'tiny.en' came with Hushquill and cannot be deleted."]);

    // A file copied into the folder by hand: the watch's event reloads the list.
    await page.setResponse('get_models', { ok: models(['tiny.en', 'small']) });
    const before = (await page.callsOf('get_models')).length;
    await page.fireEvent('models-changed', {});
    await page.settle();
    assert.equal((await page.callsOf('get_models')).length, before + 1);
    assert.equal(await text(row('small'), '.model-btn'), 'Ready');
  });

  test('an English-only model with another language: said on General and Models, with the multilingual model offered', async (t) => {
    const cases = [
      ['de', ['tiny.en', 'tiny'], 'tiny.en understands English only: German speech would come out as English words or nonsense. The multilingual model tiny understands it. Use tiny', 'Use tiny'],
      ['auto', ['tiny.en'], 'tiny.en understands English only, so it cannot detect the language you speak. The multilingual model tiny understands it. Download tiny (~75 MB)', 'Download tiny (~75 MB)'],
    ];
    for (const [language, downloaded, said, button] of cases) {
      const page = await openPage(t, {
        hash: '#settings',
        responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, language } }, get_models: { ok: models(downloaded) }, download_model: { hold: true } },
      });
      await page.waitForSelector('.tab-general');
      assert.equal(await text(page, '.tab-general .language-mismatch'), said);
      await page.click('.tab >> text=Models');
      assert.equal(await text(page, '.tab-models .language-mismatch'), said);
      await page.click('.tab >> text=General');
      await page.click(`.language-mismatch .notice-btn >> text=${button}`);
      await page.settle();
      if (button.startsWith('Use')) {
        assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.model), ['tiny']);
        assert.equal(await page.locator('.language-mismatch').count(), 0);
      } else {
        // Downloaded, then chosen.
        assert.equal(await text(page, '.tab--active'), 'Models');
        assert.deepEqual((await page.callsOf('download_model')).map((c) => c.args), [{ modelName: 'tiny' }]);
        await page.setResponse('get_models', { ok: models(['tiny.en', 'tiny']) });
        await page.releaseHeld('download_model', { ok: null });
        await page.settle();
        assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.model), ['tiny']);
      }
    }
    // English with an English-only model, or another language with a multilingual one: nothing to say.
    for (const settings of [{ language: 'en', model: 'tiny.en' }, { language: 'de', model: 'tiny' }]) {
      const page = await openPage(t, { hash: '#settings', responses: { get_settings: { ok: { ...DEFAULT_SETTINGS, ...settings } } } });
      await page.waitForSelector('.tab-general');
      assert.equal(await page.locator('.language-mismatch').count(), 0);
    }
  });

  test('a download can be cancelled from its row, and the cancellation is no error', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=models', responses: { get_models: { ok: models([]) }, download_model: { hold: true } } });
    await page.waitForSelector('.tab-models');
    const row = page.locator('.model-row').nth(4);
    await row.locator('.model-btn').click();
    assert.equal(await row.locator('.model-cancel').innerText(), 'Cancel');
    await row.locator('.model-cancel').click();
    assert.equal((await page.callsOf('cancel_download')).length, 1);
    await page.releaseHeld('download_model', { err: 'Download cancelled.' });
    await page.settle();
    assert.deepEqual(await alerts(page), []);
    assert.equal(await page.locator('.model-cancel').count(), 0);
    assert.equal(await row.locator('.model-btn').innerText(), 'Download');
  });

  test('history: newest first, statistics, entry lines, text kept as text', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=history', clock: true, responses: { get_history: { ok: HISTORY }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.history-entry');
    assert.deepEqual(await page.locator('.stat').allInnerTexts(), ['1,237\nwords', '1h 2m\nspeaking', '20\navg WPM', '2\nentries']);
    assert.deepEqual(await page.locator('.history-head').allInnerTexts(), ['09:41 AM\n1234 words · 2m 5s', 'Mar 4 09:07 PM\n3 words · 59s']);
    assert.equal(await page.locator('.history-text').first().innerText(), HISTORY[1].text);
    assert.equal(await page.locator('.history-text img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await text(page, '.clear-btn'), 'Clear History');
  });

  test('history: loading state, empty state, reload on every entry to the tab', async (t) => {
    const page = await openPage(t, { hash: '#settings', responses: { get_history: { hold: true } } });
    await page.waitForSelector('.tab-general');
    await page.click('.tab >> text=History');
    assert.equal(await text(page, '.tab-history'), 'Loading history...');
    await page.releaseHeld('get_history', { ok: [] });
    await page.settle();
    assert.equal(await text(page, '.tab-history'), 'No transcriptions yet. Start dictating to build your history.');
    assert.equal(await page.locator('.stats').count(), 0);
    assert.equal(await page.locator('.clear-btn').count(), 0);

    await page.setResponse('get_history', { ok: HISTORY.slice(0, 1) });
    await page.setResponse('get_history_stats', { err: 'stats broke' });
    await page.click('.tab >> text=About');
    await page.click('.tab >> text=History');
    await page.settle();
    assert.equal((await page.callsOf('get_history')).length, 2);
    assert.deepEqual(await alerts(page), ['error: stats broke']);
  });

  test('history: Copy is always shown, below the text; it shows "Copied" for 1500 ms; a failed copy shows nothing', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=history', clock: true, responses: { get_history: { ok: HISTORY }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.history-entry');
    await page.mouse.move(0, 0);
    const second = page.locator('.history-entry').nth(1);
    for (const button of await page.locator('.copy-btn').all()) assert.equal(await button.isVisible(), true);
    // Nothing of the text lies under the buttons.
    for (const card of await page.locator('.history-entry').all()) {
      const textBox = await card.locator('.history-text').boundingBox();
      for (const button of await card.locator('button').all()) {
        const box = await button.boundingBox();
        assert.ok(box.y >= textBox.y + textBox.height, 'a button over the text');
      }
    }
    await second.locator('.copy-btn').click();
    await page.settle();
    assert.deepEqual((await page.callsOf('copy_history_text')).map((c) => c.args), [{ text: HISTORY[0].text }]);
    await page.clock.runFor(1499);
    assert.equal(await second.locator('.copy-btn').innerText(), 'Copied');
    assert.equal(await page.locator('.copy-btn').first().innerText(), 'Copy');
    await page.clock.runFor(1);
    assert.equal(await second.locator('.copy-btn').innerText(), 'Copy');

    await page.setResponse('copy_history_text', { err: 'Failed to copy: no clipboard' });
    await second.locator('.copy-btn').click();
    await page.settle();
    assert.equal(await second.locator('.copy-btn').textContent(), 'Copy');
    assert.deepEqual(await alerts(page), []);
  });

  // 120 entries, oldest first, one a minute; every third says "alpha".
  const MANY = Array.from({ length: 120 }, (_, i) => ({
    text: (i % 3 === 0 ? 'Alpha ' : 'entry ') + i,
    timestamp: Date.parse('2026-03-05T08:00:00Z') / 1000 + 60 * i,
    transcribeDuration: 0.2, recordingDuration: 3, wordCount: 2,
  }));
  const MANY_STATS = { totalEntries: 120, totalWords: 240, totalSpeakingSecs: 360, avgWpm: 40 };
  const shownTexts = (page) => page.locator('.history-text').allInnerTexts();

  test('history: a page of 50 at a time, newest first, "Show more" until the oldest', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=history', responses: { get_history: { history: MANY }, get_history_stats: { ok: MANY_STATS } } });
    await page.waitForSelector('.history-entry');
    const newestFirst = MANY.map((e) => e.text).reverse();
    assert.deepEqual(await shownTexts(page), newestFirst.slice(0, 50));
    assert.deepEqual((await page.callsOf('get_history')).map((c) => c.args), [{ offset: 0, limit: 50 }]);

    await page.click('.more-btn');
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 100);
    assert.deepEqual(await shownTexts(page), newestFirst.slice(0, 100));
    await page.click('.more-btn');
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 120);
    assert.deepEqual(await shownTexts(page), newestFirst);
    assert.deepEqual((await page.callsOf('get_history')).map((c) => c.args).slice(1),
      [{ offset: 50, limit: 50 }, { offset: 100, limit: 50 }]);
    assert.equal(await page.locator('.more-btn').count(), 0);
    assert.equal(await text(page, '.clear-btn'), 'Clear History');
  });

  test('history: search asks the core once the typing pauses, pages the matches, says when none match', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=history', clock: true, responses: { get_history: { history: MANY }, get_history_stats: { ok: MANY_STATS } } });
    await page.waitForSelector('.history-entry');
    await page.fill('.history-search', 'alp');
    await page.fill('.history-search', 'ALPHA');
    await page.clock.runFor(249);
    assert.equal((await page.callsOf('get_history')).length, 1);
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 40);
    assert.deepEqual((await page.callsOf('get_history')).map((c) => c.args).slice(1), [{ offset: 0, limit: 50, query: 'ALPHA' }]);
    assert.ok((await shownTexts(page)).every((x) => x.startsWith('Alpha ')));
    assert.equal(await page.locator('.more-btn').count(), 0);
    // A clear button under a search would clear more than the search shows.
    assert.equal(await page.locator('.clear-btn').count(), 0);
    // The statistics stay those of the whole history.
    assert.equal(await page.locator('.stat-value').last().innerText(), '120');

    await page.fill('.history-search', 'zzz');
    await page.clock.runFor(250);
    await page.waitForSelector('.tab-history .empty');
    assert.equal(await text(page, '.tab-history .empty'), 'No transcriptions match \u201czzz\u201d.');
    assert.equal(await page.inputValue('.history-search'), 'zzz');

    await page.fill('.history-search', '');
    await page.clock.runFor(250);
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 50);
    assert.equal(await page.locator('.more-btn').count(), 1);
  });

  test('history: a long entry opens whole and closes again; a short one has nothing to open', async (t) => {
    const long = { ...HISTORY[0], text: 'many words '.repeat(60).trim(), timestamp: HISTORY[0].timestamp - 60 };
    const lines = { ...HISTORY[0], text: 'one\ntwo\nthree\nfour\nfive', timestamp: HISTORY[0].timestamp - 120 };
    const page = await openPage(t, { hash: '#settings?tab=history', responses: { get_history: { ok: [lines, long, HISTORY[0]] }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.history-entry');
    const [short, longCard, linesCard] = await page.locator('.history-entry').all();
    assert.equal(await short.locator('.expand-btn').count(), 0);
    const clipped = (card) => card.locator('.history-text').evaluate((el) => el.scrollHeight > el.clientHeight + 1);
    for (const card of [longCard, linesCard]) {
      assert.equal(await clipped(card), true);
      await card.locator('.expand-btn').click();
      assert.equal(await card.locator('.expand-btn').innerText(), 'Show less');
      assert.equal(await clipped(card), false);
      await card.locator('.expand-btn').click();
      assert.equal(await card.locator('.expand-btn').innerText(), 'Show all');
      assert.equal(await clipped(card), true);
    }
    assert.equal(await linesCard.locator('.history-text').innerText(), lines.text);
  });

  test('history: an entry cut by the history says so', async (t) => {
    const cut = { ...HISTORY[1], truncated: true };
    const page = await openPage(t, { hash: '#settings?tab=history', responses: { get_history: { ok: [HISTORY[0], cut] }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.history-entry');
    assert.deepEqual(await page.locator('.history-note').allInnerTexts(),
      ['Only the beginning is kept in the history; the whole text was delivered.']);
    assert.equal(await page.locator('.history-entry').first().locator('.history-note').count(), 1);
  });

  test('history: a mode\'s badge; a rewritten entry shows and copies its words as spoken, and search finds them', async (t) => {
    const rewritten = {
      ...HISTORY[1], text: 'Dear Sam, the report is ready.', mode: 'Email <b>x</b>',
      rawText: 'um so tell sam <img src=x onerror="window.__pwned=1"> report ready',
    };
    const plain = { ...HISTORY[0], mode: 'Terminal' };
    const page = await openPage(t, { hash: '#settings?tab=history', clock: true, responses: { get_history: { history: [plain, rewritten] }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.history-entry');
    const [newer, older] = await page.locator('.history-entry').all();
    assert.deepEqual(await page.locator('.history-mode').allInnerTexts(), ['Email <b>x</b>', 'Terminal']);
    // The words and duration keep their place at the right end.
    assert.equal(await newer.locator('.history-meta').innerText(), '1234 words \u00b7 2m 5s');
    assert.equal(await older.locator('.spoken-btn').count(), 0);
    assert.equal(await page.locator('.history-raw').count(), 0);

    // Found by words only the raw text holds: those are shown, since the text above lacks them.
    await page.fill('.history-search', 'TELL SAM');
    await page.clock.runFor(250);
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 1);
    assert.deepEqual((await page.callsOf('get_history')).map((c) => c.args.query).slice(1), ['TELL SAM']);
    assert.equal(await page.locator('.history-raw-text').innerText(), rewritten.rawText);
    await page.locator('.spoken-btn').click();
    assert.equal(await page.locator('.history-raw').count(), 0);
    await page.fill('.history-search', '');
    await page.clock.runFor(250);
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 2);

    await newer.locator('.spoken-btn').click();
    assert.equal(await newer.locator('.spoken-btn').getAttribute('aria-expanded'), 'true');
    assert.equal(await newer.locator('.history-raw-text').innerText(), rewritten.rawText);
    assert.equal(await newer.locator('.history-text').innerText(), rewritten.text);
    assert.equal(await page.locator('.history-raw img').count(), 0);
    await newer.locator('.raw-copy-btn').click();
    await page.settle();
    assert.deepEqual((await page.callsOf('copy_history_text')).map((c) => c.args), [{ text: rewritten.rawText }]);
    assert.equal(await newer.locator('.raw-copy-btn').innerText(), 'Copied');
    assert.equal(await newer.locator('.copy-btn').innerText(), 'Copy');
    await page.clock.runFor(1500);
    assert.equal(await newer.locator('.raw-copy-btn').innerText(), 'Copy as spoken');
    await newer.locator('.copy-btn').click();
    await page.settle();
    assert.deepEqual((await page.callsOf('copy_history_text')).map((c) => c.args.text).slice(1), [rewritten.text]);
    await newer.locator('.spoken-btn').click();
    assert.equal(await page.locator('.history-raw').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

  });

  test('history: deleting an entry takes two clicks, losing focus cancels, a failure is shown', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=history', responses: { get_history: { ok: HISTORY }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.history-entry');
    const older = page.locator('.history-entry').nth(1);
    await older.locator('.delete-btn').click();
    assert.equal(await older.locator('.delete-btn').innerText(), 'Delete?');
    await page.click('.stats');
    assert.equal(await older.locator('.delete-btn').innerText(), 'Delete');
    assert.equal((await page.callsOf('delete_history_entry')).length, 0);

    await page.setResponse('delete_history_entry', { err: 'Failed to delete history entry: Failed to write history: Read-only file system' });
    await older.locator('.delete-btn').click();
    await older.locator('.delete-btn').click();
    await page.settle();
    assert.deepEqual(await alerts(page), ['error: Failed to delete history entry: Failed to write history: Read-only file system']);
    assert.equal(await page.locator('.history-entry').count(), 2);

    await page.setResponse('delete_history_entry', { ok: null });
    await page.setResponse('get_history_stats', { ok: { totalEntries: 1, totalWords: 1234, totalSpeakingSecs: 125, avgWpm: 592 } });
    await older.locator('.delete-btn').click();
    await older.locator('.delete-btn').click();
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 1);
    assert.deepEqual((await page.callsOf('delete_history_entry')).map((c) => c.args),
      [HISTORY[0], HISTORY[0]].map((e) => ({ timestamp: e.timestamp, text: e.text })));
    assert.deepEqual(await shownTexts(page), [HISTORY[1].text]);
    await page.waitForFunction(() => document.querySelector('.stat-value').textContent === '1,234');
    assert.deepEqual(await alerts(page), []);
  });

  test('history: a dictation finished while the tab is open shows up at once', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=history', responses: { get_history: { history: HISTORY }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.history-entry');
    const added = { text: 'just now', timestamp: HISTORY[1].timestamp + 30, transcribeDuration: 0.3, recordingDuration: 2, wordCount: 2 };
    await page.setResponse('get_history', { history: [...HISTORY, added] });
    await page.fireEvent('transcription-result', { text: 'just now', timestamp: added.timestamp, duration: 0.3 });
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 3);
    assert.deepEqual(await shownTexts(page), ['just now', HISTORY[1].text, HISTORY[0].text]);
    assert.equal(await page.locator('.tab-history .empty').count(), 0, 'no loading state in between');

    // No speech: nothing was stored. Another tab: it loads when entered.
    await page.fireEvent('transcription-result', { text: '', timestamp: added.timestamp + 5, duration: 0.1 });
    await page.click('.tab >> text=About');
    await page.fireEvent('transcription-result', { text: 'later', timestamp: added.timestamp + 9, duration: 0.1 });
    await page.settle();
    assert.equal((await page.callsOf('get_history')).length, 2);
  });

  test('history: clearing takes two clicks and losing focus cancels', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=history', responses: { get_history: { ok: HISTORY }, get_history_stats: { ok: STATS } } });
    await page.waitForSelector('.clear-btn');
    await page.click('.clear-btn');
    assert.equal(await text(page, '.clear-btn'), 'Confirm Clear?');
    await page.click('.stats');
    assert.equal(await text(page, '.clear-btn'), 'Clear History');
    assert.equal((await page.callsOf('clear_history')).length, 0);

    await page.setResponse('clear_history', { err: 'Failed to clear history: busy' });
    await page.click('.clear-btn');
    await page.click('.clear-btn');
    await page.settle();
    assert.deepEqual(await alerts(page), ['error: Failed to clear history: busy']);
    assert.equal(await page.locator('.history-entry').count(), 2);
    assert.equal(await text(page, '.clear-btn'), 'Clear History');

    await page.setResponse('clear_history', { ok: null });
    await page.click('.clear-btn');
    await page.click('.clear-btn');
    await page.settle();
    assert.equal((await page.callsOf('clear_history')).length, 2);
    assert.deepEqual(await alerts(page), ['success: History cleared.']);
    assert.equal(await text(page, '.tab-history'), 'No transcriptions yet. Start dictating to build your history.');
  });

  test('permissions section: macOS only; buttons by state', async (t) => {
    let page = await openPage(t, { hash: '#settings' });
    await page.waitForSelector('.tab-general');
    assert.equal(await page.locator('.permissions').count(), 0);

    page = await openPage(t, {
      hash: '#settings',
      responses: { get_capabilities: MAC, get_permissions: { ok: { microphone: 'notDetermined', accessibility: 'denied' } } },
    });
    await page.waitForSelector('.permissions');
    assert.deepEqual(await page.locator('.perm-row').allInnerTexts(), ['Microphone\nGrant', 'Accessibility\n(for auto-paste)\nOpen Settings']);
    assert.deepEqual(await page.$$eval('.perm-dot', (d) => d.map((e) => e.style.background)), ['rgb(245, 158, 11)', 'rgb(239, 68, 68)']);
    assert.equal(await page.locator('.perm-refresh').getAttribute('title'), 'Refresh');

    await page.locator('.perm-row').nth(1).locator('button').click();
    await page.settle();
    assert.deepEqual((await page.callsOf('request_permission')).map((c) => c.args), [{ permission: 'accessibility' }]);
    assert.deepEqual((await page.callsOf('open_permission_settings')).map((c) => c.args), [{ permission: 'accessibility' }]);

    await page.setResponse('get_permissions', { ok: { microphone: 'denied', accessibility: 'granted' } });
    await page.click('.perm-row >> text=Grant');
    await page.settle();
    assert.deepEqual((await page.callsOf('request_permission')).map((c) => c.args), [{ permission: 'accessibility' }, { permission: 'microphone' }]);
    assert.deepEqual(await page.locator('.perm-row').allInnerTexts(), ['Microphone\nOpen Settings', 'Accessibility\n(for auto-paste)']);
    await page.click('.perm-row >> text=Open Settings');
    assert.deepEqual((await page.callsOf('open_permission_settings')).map((c) => c.args), [{ permission: 'accessibility' }, { permission: 'microphone' }]);
    assert.equal((await page.callsOf('get_permissions')).length, 2);
  });

  test('about tab credits what ships and shows the version', async (t) => {
    const page = await openPage(t, { hash: '#settings?tab=about' });
    await page.waitForSelector('.tab-about');
    assert.equal(await text(page, '.about-name'), 'Hushquill');
    assert.equal(await text(page, '.about-line'), 'Voice-to-text, right where you type.');
    assert.equal(await text(page, '.about-version'), 'Version 0.2.0');
    assert.equal(await page.locator('.section-title').textContent(), 'Open Source Acknowledgments');
    const cards = await page.$$eval('.ack-head', (hs) => hs.map((h) => h.children[0].textContent + ' | ' + h.children[1].textContent));
    assert.deepEqual(cards.slice(0, 2), ['OpenAI Whisper | MIT License', 'whisper.cpp and ggml | MIT License']);
    assert.ok(cards.includes('Qt 6 | LGPL-3.0'));
  });

  test('close buttons close the window; the title bar but not its button drags it', async (t) => {
    const page = await openPage(t, { hash: '#settings' });
    await page.waitForSelector('.tab-general');
    await page.click('.titlebar-close');
    await page.click('.footer-close');
    assert.equal((await page.callsOf('window_close')).length, 2);
    assert.equal((await page.callsOf('window_start_drag')).length, 0);
    await page.mouse.move(100, 19);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await page.callsOf('window_start_drag')).length, 1);
  });

  describe('hotkey row', () => {
    test('presets save; a custom shortcut gets an option of its own shown with macOS symbols', async (t) => {
      const page = await openPage(t, {
        hash: '#settings',
        responses: { get_capabilities: MAC, get_settings: { ok: { ...DEFAULT_SETTINGS, hotkey: 'CommandOrControl+Alt+K' } } },
      });
      await page.waitForSelector('.tab-general');
      const options = await page.$$eval('select[aria-label="Hotkey"] option', (os) => os.map((o) => `${o.value}=${o.text}`));
      assert.deepEqual(options, ['CommandOrControl+Shift+Space=⌘⇧Space', 'CommandOrControl+Alt+R=⌘⌥R',
        'F9=F9', 'F10=F10', '_custom=⌘⌥K']);
      assert.equal(await selectValue(page, 'Hotkey'), '_custom');
      await page.selectOption('select[aria-label="Hotkey"]', 'F9');
      await page.settle();
      assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.hotkey), ['F9']);
      assert.equal(await selectValue(page, 'Hotkey'), 'F9');
      assert.equal(await page.locator('select[aria-label="Hotkey"] option').count(), 4);
    });

    test('recording: bare keys wait, a chord saves, Escape and blur cancel', async (t) => {
      const page = await openPage(t, { hash: '#settings' });
      await page.waitForSelector('.tab-general');
      assert.equal(await page.locator('.hotkey-record-btn').getAttribute('title'), 'Record custom hotkey');
      await page.click('.hotkey-record-btn');
      assert.equal(await text(page, '.hotkey-recorder'), 'Press keys...');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'hotkey-recorder');
      await page.evaluate(() => {
        window.__leaked = 0;
        document.addEventListener('keydown', () => { window.__leaked++; });
      });
      for (const key of ['Shift', 'a', 'Control', 'Home']) await page.keyboard.press(key);
      assert.equal(await page.locator('.hotkey-recorder').count(), 1);
      await page.keyboard.press('Control+Shift+K');
      await page.settle();
      assert.equal(await page.locator('.hotkey-recorder').count(), 0);
      assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.hotkey), ['CommandOrControl+Shift+K']);
      assert.equal(await page.evaluate(() => window.__leaked), 0);
      assert.equal(await selectValue(page, 'Hotkey'), '_custom');

      await page.click('.hotkey-record-btn');
      await page.keyboard.press('Control+Escape');
      assert.equal(await page.locator('.hotkey-recorder').count(), 0);
      await page.click('.hotkey-record-btn');
      await page.click('.titlebar-title');
      assert.equal(await page.locator('.hotkey-recorder').count(), 0);
      assert.equal((await page.callsOf('set_settings')).length, 1);
    });

    test('a refused shortcut shows the error and keeps the previous one', async (t) => {
      const page = await openPage(t, {
        hash: '#settings',
        responses: { set_settings: { err: 'Invalid hotkey: CommandOrControl+Return' } },
      });
      await page.waitForSelector('.tab-general');
      await page.click('.hotkey-record-btn');
      await page.keyboard.press('Control+Enter');
      await page.settle();
      assert.deepEqual((await page.callsOf('set_settings')).map((c) => c.args.settings.hotkey), ['CommandOrControl+Return']);
      assert.deepEqual(await alerts(page), ['error: Invalid hotkey: CommandOrControl+Return']);
      assert.equal(await selectValue(page, 'Hotkey'), 'CommandOrControl+Shift+Space');
    });
  });
});
