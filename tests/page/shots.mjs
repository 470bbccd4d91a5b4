// Screenshots of the pill and of each control tab, for a look by eye.
// Run: node tests/page/shots.mjs [outdir]   (default /tmp/hq-page-shots)
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launch, shutdown, installFakeTransport, fakeUrl, defaultResponses, models, DEFAULT_SETTINGS } from './harness.mjs';

const out = process.argv[2] || '/tmp/hq-page-shots';
mkdirSync(out, { recursive: true });

const now = Date.now() / 1000;
const history = [
  { text: 'Remind me to send the quarterly report to Dana before Friday.', timestamp: now - 86400 * 2, transcribeDuration: 0.8, recordingDuration: 4.2, wordCount: 11 },
  { text: 'The meeting is moved to Thursday at ten, same room as last week, and please bring the printed agenda along with the budget sheet that we discussed on Monday afternoon.', timestamp: now - 3600, transcribeDuration: 1.1, recordingDuration: 12.6, wordCount: 31, mode: 'Email',
    rawText: 'uh the meeting is moved to thursday at ten same room as last week and um please bring the printed agenda and the budget sheet from monday afternoon' },
  { text: 'Hello world.', timestamp: now - 60, transcribeDuration: 0.3, recordingDuration: 1.4, wordCount: 2 },
];
const responses = {
  ...defaultResponses(),
  get_models: { ok: models(['tiny.en', 'base.en']) },
  get_history: { ok: history },
  get_history_stats: { ok: { totalEntries: 3, totalWords: 44, totalSpeakingSecs: 18.2, avgWpm: 145.05 } },
  get_capabilities: { ok: { platform: 'macos', supportsAutoPaste: true } },
  get_permissions: { ok: { microphone: 'granted', accessibility: 'notDetermined' } },
  download_model: { hold: true },
  get_settings: { ok: { ...DEFAULT_SETTINGS, hotkey: 'CommandOrControl+Alt+K' } },
};

const browser = await launch();
// The backdrop below is an inline style, which the page's own security policy refuses.
const context = await browser.newContext({ deviceScaleFactor: 2, locale: 'en-US', bypassCSP: true });
const page = await context.newPage();
await page.addInitScript(installFakeTransport);
const backdrop = 'html { background: linear-gradient(135deg, #3b4a5c, #8795a6) !important; }';
const emit = (e, p) => page.evaluate(([a, b]) => window.__fake.emit(a, b), [e, p]);
const shot = async (name) => {
  await page.waitForTimeout(450);
  await page.screenshot({ path: path.join(out, name + '.png'), animations: 'disabled' });
};

// The pill's window grows with its note; the shots take the grown size.
await page.setViewportSize({ width: 200, height: 48 });
await page.goto(fakeUrl(responses));
await page.addStyleTag({ content: backdrop });
await page.waitForSelector('.pill');
await shot('pill-idle');
await emit('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: 1, recordingElapsed: 12.3, recordingLimit: 120 });
await emit('audio-level', 0.65);
await shot('pill-recording');
await emit('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: 1, recordingElapsed: 112, recordingLimit: 900 });
await emit('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: 2, recordingElapsed: 892, recordingLimit: 900 });
await shot('pill-recording-near-limit');
await emit('app-status', { state: 'transcribing', message: '', recorder: 'transcribing', recorderStep: 3 });
await shot('pill-transcribing');
await page.setViewportSize({ width: 200, height: 140 });
await emit('app-status', { state: 'idle', message: 'Transcription pasted.', recorder: 'idle', recorderStep: 4 });
await shot('pill-toast');
await emit('app-status', { state: 'recording', message: "Microphone 'Blue Yeti USB Microphone' is not available; using the default microphone.", recorder: 'recording', recorderStep: 5, recordingElapsed: 0, recordingLimit: 120 });
await shot('pill-toast-long');
await emit('app-status', { state: 'error', message: "Model 'tiny.en' not found. Download it from Settings > Models.", recorder: 'idle', recorderStep: 6 });
await shot('pill-error');
await emit('app-status', { state: 'error', message: 'No speech model is installed. Download one in Settings > Models to start dictating.', recorder: 'idle', recorderStep: 7 });
await shot('pill-no-model');
await page.setViewportSize({ width: 200, height: 240 });
await emit('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: 8, recordingElapsed: 9, recordingLimit: 120 });
await emit('live-transcript', { text: 'The meeting is moved to Thursday at ten, same room as last week, and please bring the printed agenda along with the budget sheet.' });
await shot('pill-live-words');
await emit('app-status', { state: 'recording', message: 'Recording will stop in 10 seconds.', recorder: 'recording', recorderStep: 8, recordingElapsed: 110, recordingLimit: 120 });
await shot('pill-live-words-and-note');
const modeChoice = { modes: ['Default', 'Terminal', 'Email', 'Code review notes'], defaultMode: 'Default', nextMode: null, activeMode: null };
await page.setViewportSize({ width: 200, height: 48 });
await emit('app-status', { state: 'idle', message: '', recorder: 'idle', recorderStep: 9 });
await page.evaluate(() => document.querySelector('.toast-close')?.click());
await emit('mode-choice', modeChoice);
await shot('pill-modes-idle');
await page.setViewportSize({ width: 200, height: 200 });
await page.click('.pill-mode');
await shot('pill-modes-menu');
await page.click('.pill-mode-item >> text=Terminal');
await emit('mode-choice', { ...modeChoice, nextMode: 'Code review notes' });
await page.setViewportSize({ width: 200, height: 48 });
await shot('pill-modes-picked');
await page.setViewportSize({ width: 200, height: 90 });
await emit('app-status', { state: 'recording', message: '', recorder: 'recording', recorderStep: 10, recordingElapsed: 3, recordingLimit: 120 });
await emit('mode-choice', { ...modeChoice, activeMode: 'Code review notes' });
await shot('pill-modes-recording');

await page.setViewportSize({ width: 480, height: 1500 });
await page.goto('about:blank');
await page.goto(fakeUrl({ ...responses, download_model: { err: 'Download request failed: Could not resolve host: huggingface.co' } }, '#settings?tab=models'));
await page.addStyleTag({ content: backdrop });
await page.waitForSelector('.tab--active');
await page.locator('.model-row .model-btn', { hasText: 'Download' }).first().click();
await shot('control-models-offline');
await page.goto('about:blank');
await page.goto(fakeUrl({ ...responses, get_settings: { ok: { ...DEFAULT_SETTINGS, language: 'fr' } } }, '#settings?tab=models'));
await page.addStyleTag({ content: backdrop });
await page.waitForSelector('.tab--active');
await page.locator('.model-row .model-btn', { hasText: 'Download' }).first().click();
await emit('model-download-progress', { model: 'small.en', progress: 37, receivedBytes: 55 * 2 ** 20, totalBytes: 148 * 2 ** 20 });
await page.waitForTimeout(1100);
await emit('model-download-progress', { model: 'small.en', progress: 40, receivedBytes: 59.5 * 2 ** 20, totalBytes: 148 * 2 ** 20 });
await shot('control-models-whole');
await page.setViewportSize({ width: 480, height: 640 });
await page.goto('about:blank');
await page.goto(fakeUrl({ ...responses, get_settings: { ok: { ...DEFAULT_SETTINGS, language: 'de' } } }, '#settings'));
await page.addStyleTag({ content: backdrop });
await page.waitForSelector('.tab-general');
await page.locator('.language-mismatch').scrollIntoViewIfNeeded();
await shot('control-general-language');

await page.setViewportSize({ width: 480, height: 640 });
for (const tab of ['general', 'models', 'history', 'about']) {
  await page.goto('about:blank');
  await page.goto(fakeUrl(responses, '#settings?tab=' + tab));
  await page.addStyleTag({ content: backdrop });
  await page.waitForSelector('.tab--active');
  if (tab === 'models') {
    await page.locator('.model-btn', { hasText: 'Download' }).first().click();
    await emit('model-download-progress', { model: 'small.en', progress: 37, receivedBytes: 55 * 2 ** 20, totalBytes: 148 * 2 ** 20 });
    await page.waitForTimeout(1100);
    await emit('model-download-progress', { model: 'small.en', progress: 40, receivedBytes: 59.5 * 2 ** 20, totalBytes: 148 * 2 ** 20 });
  }
  if (tab === 'history') await page.locator('.history-entry').nth(1).hover();
  await shot('control-' + tab);
}
// Modes: one open with its rewrite tried, the rules, a remote endpoint waiting for its confirmation.
const modesResponses = {
  ...responses,
  get_capabilities: { ok: { platform: 'linux', supportsAutoPaste: true, focusedApp: 'wmClass' } },
  get_settings: { ok: { ...DEFAULT_SETTINGS, modes: [
    { name: 'Terminal', outputMode: 'paste', ending: 'newline', vocabulary: ['kubectl'], replacements: [{ from: 'dash dash', to: '--' }] },
    { name: 'Mail', rewrite: { preset: 'email', prompt: '' } },
  ], defaultMode: 'Mail', modeRules: [{ app: 'xterm', title: '', mode: 'Terminal' }, { app: 'firefox', title: 'Gmail', mode: 'Mail' }],
  rewriteEndpoint: 'https://llm.example.org/v1/chat/completions' } },
  get_mode_choice: { ok: { modes: ['Default', 'Terminal', 'Mail'], defaultMode: 'Mail', nextMode: 'Terminal', activeMode: null } },
  get_rewrite_key_state: { ok: { hasKey: true } },
  test_rewrite: { ok: { text: 'Hello Dana,\n\nThe meeting moves to Thursday at ten.\n\nBest regards', ms: 412 } },
};
await page.setViewportSize({ width: 480, height: 640 });
await page.goto('about:blank');
await page.goto(fakeUrl(modesResponses, '#settings?tab=modes'));
await page.addStyleTag({ content: backdrop });
await page.waitForSelector('.tab-modes');
await page.locator('.mode-item', { hasText: 'Mail' }).click();
await shot('control-modes');
await page.fill('[aria-label="Sample text"]', 'so um the meeting is moved to thursday at ten');
await page.click('.rewrite-try-btn');
await page.locator('.rewrite-answer').scrollIntoViewIfNeeded();
await shot('control-modes-try');
await page.locator('.rules-unavailable, .rule-head').first().scrollIntoViewIfNeeded();
await shot('control-modes-rules');
await page.locator('.rewrite-confirm').scrollIntoViewIfNeeded();
await shot('control-modes-rewrite');
await page.goto('about:blank');
await page.goto(fakeUrl({ ...responses, set_settings: { err: 'Invalid hotkey: CommandOrControl+Return' } }, '#settings'));
await page.addStyleTag({ content: backdrop });
await page.waitForSelector('.tab-general');
await page.selectOption('select[aria-label="Language"]', 'fr');
await page.click('.hotkey-record-btn');
await shot('control-general-recording');
// History with more than a page, a rewritten entry's words as spoken shown, a long entry opened,
// one cut by the history, a delete waiting for its second click; then a search that matches nothing.
const longText = 'Notes from the planning call. '.repeat(30).trim();
const many = Array.from({ length: 60 }, (_, i) => ({
  text: i === 58 ? longText : 'Dictation number ' + i + ' about the release checklist.',
  timestamp: now - 60 * (60 - i), transcribeDuration: 0.4, recordingDuration: 5, wordCount: i === 58 ? 150 : 7,
  truncated: i === 57 || undefined,
  mode: i === 59 ? 'Email' : undefined,
  rawText: i === 59 ? 'um dictation number fifty nine uh about the release checklist' : undefined,
}));
const historyResponses = {
  ...responses,
  get_history: { history: many },
  get_history_stats: { ok: { totalEntries: 60, totalWords: 563, totalSpeakingSecs: 240, avgWpm: 140.75 } },
};
for (const size of [{ width: 480, height: 640 }, { width: 420, height: 560 }]) {
  await page.setViewportSize(size);
  await page.goto('about:blank');
  await page.goto(fakeUrl(historyResponses, '#settings?tab=history'));
  await page.addStyleTag({ content: backdrop });
  await page.waitForSelector('.history-entry');
  await page.locator('.history-entry').nth(1).locator('.expand-btn').click();
  await page.locator('.history-entry').nth(0).locator('.spoken-btn').click();
  await page.locator('.history-entry').nth(2).locator('.delete-btn').click();
  await shot(`control-history-open-${size.width}`);
  await page.locator('.more-btn').scrollIntoViewIfNeeded();
  await shot(`control-history-end-${size.width}`);
  await page.fill('.history-search', 'quarterly');
  await page.waitForSelector('.tab-history .empty');
  await shot(`control-history-search-${size.width}`);
}
await shutdown();
console.log('screenshots in ' + out);
