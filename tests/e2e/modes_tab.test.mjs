// The Modes tab in the real program: a mode and a rule made there reach settings.json; an
// endpoint that is not on this computer is refused by the core until the tab's confirmation,
// after which a try of the rewrite reaches a stand-in chat server with the key stored from the
// tab, which settings.json and the page never hold; the next dictation's mode picked there is the
// core's, and a rename carries it and the rule along.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sourceDir, startXvfb, launchApp, tempDir, waitFor, readJson, stopProcess } from './harness.mjs';

const shots = process.env.HQ_SHOTS_DIR || tempDir('hq-shots-', { keep: true });
fs.mkdirSync(shots, { recursive: true });

async function startChatServer(dir) {
  const log = path.join(dir, 'chat.log');
  const child = spawn('python3', [path.join(sourceDir, 'tests/support/chat_server.py'), '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const port = await waitFor('chat server port', () => (out.includes('\n') ? Number(out.split('\n')[0]) : null), 15000, 20);
  return {
    port,
    requests: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    stop: () => stopProcess(child),
  };
}

// Typing into a field of the page and leaving it, as the user does; a form's field is submitted.
const fill = (page, selector, value, { submit = false } = {}) => page.eval(`(() => {
  const el = document.querySelector(${JSON.stringify(selector)});
  el.focus();
  el.value = ${JSON.stringify(value)};
  el.dispatchEvent(new Event('input', { bubbles: true }));
  if (${submit}) el.form.requestSubmit();
  else el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
})()`);
const choose = (page, label, value) => page.eval(`(() => {
  const el = document.querySelector('select[aria-label=${JSON.stringify(label)}]');
  el.value = ${JSON.stringify(value)};
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
})()`);
const click = (page, selector) => page.eval(`(document.querySelector(${JSON.stringify(selector)}).click(), true)`);
const textOf = (page, selector) => page.eval(`document.querySelector(${JSON.stringify(selector)})?.innerText ?? null`);

test('modes, rules and the rewrite set in the tab work against the core', async () => {
  const work = tempDir();
  const chat = await startChatServer(work);
  const x = await startXvfb('1280x1000');
  const configDir = tempDir();
  const settingsFile = path.join(configDir, 'settings.json');
  const app = await launchApp({ display: x.display, configDir });
  try {
    // Without a model the control window opens by itself (on Models).
    const control = await app.page('settings');
    await waitFor('tabs', () => control.eval(`!!document.querySelector('.tab')`));
    await control.eval(`([...document.querySelectorAll('.tab')].find((t) => t.textContent === 'Modes').click(), true)`);
    await waitFor('Modes tab', () => control.eval(`!!document.querySelector('.tab-modes')`));
    // X11 names the application in front by its WM_CLASS, so the rules apply here.
    assert.equal(await textOf(control, '.rules-unavailable'), null);

    await fill(control, '[aria-label="New mode name"]', 'Terminal', { submit: true });
    await waitFor('mode editor', () => control.eval(`document.querySelector('[aria-label="Mode name"]')?.value === 'Terminal'`));
    await choose(control, 'Mode output', 'paste');
    await waitFor('output saved', () => fs.existsSync(settingsFile) && readJson(settingsFile).modes?.[0]?.outputMode === 'paste');
    await choose(control, 'Rewrite', 'cleanUp');
    await waitFor('rewrite saved', () => readJson(settingsFile).modes[0].rewrite?.preset === 'cleanUp');
    await waitFor('rule form', () => control.eval(`!!document.querySelector('[aria-label="New rule: WM_CLASS"]')`));
    await fill(control, '[aria-label="New rule: WM_CLASS"]', 'xterm', { submit: true });
    await waitFor('rule saved', () => readJson(settingsFile).modeRules?.length === 1);
    assert.deepEqual(readJson(settingsFile).modeRules, [{ app: 'xterm', title: '', mode: 'Terminal' }]);

    // 0.0.0.0 reaches this machine's stand-in, but is no loopback address: words would leave.
    const origin = `http://0.0.0.0:${chat.port}`;
    await fill(control, '[aria-label="Endpoint"]', `${origin}/plain/v1/chat/completions`);
    await waitFor('confirmation asked', async () => (await textOf(control, '.rewrite-confirm'))?.startsWith(`${origin} is not on this computer: your words will leave this computer`));
    await fill(control, '[aria-label="Sample text"]', 'so um hello there');
    await click(control, '.rewrite-try-btn');
    const refusal = await waitFor('refused try', () => textOf(control, '.rewrite-try-error'));
    assert.match(refusal, /not on this computer, and sending your words there has not been confirmed/);
    assert.deepEqual(chat.requests(), []);

    await click(control, '.rewrite-confirm-btn');
    await waitFor('origin confirmed', () => readJson(settingsFile).rewriteConfirmedOrigin === origin);
    await fill(control, '[aria-label="Key"]', 'sk-test-0123', { submit: true });
    await waitFor('key stored', async () => (await textOf(control, '.row-key .setting-hint'))?.startsWith('A key is stored.'));
    const keyFile = path.join(configDir, 'rewrite-key');
    assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
    assert.doesNotMatch(fs.readFileSync(settingsFile, 'utf8'), /sk-test/);
    assert.equal(await control.eval(`document.documentElement.outerHTML.includes('sk-test') || document.querySelector('[aria-label="Key"]').value !== ''`), false);

    await click(control, '.rewrite-try-btn');
    const answer = await waitFor('rewritten sample', () => textOf(control, '.rewrite-answer-text'));
    assert.match(answer, /^Rewritten: .*so um hello there/s);
    const [request] = chat.requests();
    assert.equal(request.authorization, 'Bearer sk-test-0123');
    await control.eval(`(document.querySelector('.rewrite-answer').scrollIntoView({ block: 'center' }), true)`);
    await control.screenshot(path.join(shots, 'control-modes-try.png'));

    // Picked for the next dictation in the tab; the core's answer comes back as its badge.
    const badges = () => control.eval(`[...document.querySelectorAll('.mode-item')].map((b) => b.innerText)`);
    await click(control, '.mode-next-btn');
    await waitFor('next dictation badge', async () => (await badges()).includes('Terminal\nNext dictation'));

    // A rename carries the rule and the next dictation's choice along.
    await fill(control, '[aria-label="Mode name"]', 'Shell');
    await waitFor('renamed', () => readJson(settingsFile).modes[0].name === 'Shell');
    assert.deepEqual(readJson(settingsFile).modeRules, [{ app: 'xterm', title: '', mode: 'Shell' }]);
    await waitFor('next mode renamed', async () => (await badges()).includes('Shell\nNext dictation'));
    assert.equal((await control.invoke('get_mode_choice')).value.nextMode, 'Shell');
    await control.eval(`(document.querySelector('.content').scrollTop = 0, true)`);
    await control.screenshot(path.join(shots, 'control-modes.png'));
    control.close();
  } finally {
    await app.stop();
    await x.stop();
    await chat.stop();
  }
});
