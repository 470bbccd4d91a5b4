// A mode's rewrite by the user's language model, through the real program and a stand-in
// chat-completions server of ours (tests/support/chat_server.py): the text delivered rewritten
// with both texts in the history, the time limit's fallback to the text as transcribed, and an
// endpoint on another computer refused, without a connection, until the user confirms it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  startXvfb, startPulse, launchApp, tempDir, speechWav, startTextField, installModel, waitFor,
  stopProcess, sourceDir,
} from './harness.mjs';

const RIGGED = 'Hello from the test model.';
const REWRITTEN = `Rewritten: ${RIGGED}`;
let x, pulse, wav, work, local;

// The stand-in server on `host`, with every request it gets in its log.
async function startChatServer(dir, host = '127.0.0.1') {
  const log = path.join(dir, `chat-${host}.log`);
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const child = spawn(python, [path.join(sourceDir, 'tests/support/chat_server.py'), '--log', log,
    '--host', host], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor('chat server port', () => out.includes('\n'), 15000, 20);
  const port = Number(out.trim());
  return {
    base: `http://${host}:${port}`,
    requests: () => (fs.existsSync(log)
      ? fs.readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    stop: () => stopProcess(child),
  };
}

// An IPv4 address of this machine that is not a loopback one: an endpoint there counts as on
// another computer, yet the test's server can listen on it.
function nonLoopbackAddress() {
  for (const list of Object.values(os.networkInterfaces()))
    for (const a of list ?? []) if (a.family === 'IPv4' && !a.internal) return a.address;
  return null;
}

function settingsWith(extra) {
  return {
    model: 'tiny.en', language: 'en', hotkey: 'CommandOrControl+Shift+Space', showNotification: true,
    outputMode: 'autoPaste', restoreClipboard: false,
    modes: [{ name: 'Tidy', rewrite: { preset: 'cleanUp' } }], defaultMode: 'Tidy',
    ...extra,
  };
}

before(async () => {
  work = tempDir();
  x = await startXvfb();
  pulse = await startPulse(path.join(work, 'pulse'));
  wav = speechWav(work, 'The quick brown fox jumps over the lazy dog near the river bank.', 2.4);
  local = await startChatServer(work);
});
after(async () => {
  await local?.stop();
  pulse?.stop();
  await x?.stop();
});

async function dictate(page) {
  await page.eval('window.__hqEvents = []');
  await page.recordEvents(['app-status', 'transcription-result', 'transcription-error']);
  assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
  await pulse.play(wav);
  assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
  await waitFor('dictation outcome', async () => (await page.events()).some((e) =>
    e.name === 'app-status' && ['idle', 'error'].includes(e.payload.state) &&
    e.payload.message !== 'Hushquill ready.'), 60000, 100);
  return (await page.events()).filter((e) => e.name === 'app-status')
    .map((e) => [e.payload.state, e.payload.message]);
}

// One program with its own configuration, text field and settings.
async function withProgram(settings, body) {
  const configDir = tempDir();
  installModel(configDir, 'tiny.en', ['--rigged', RIGGED, '--english']);
  fs.writeFileSync(path.join(configDir, 'settings.json'), JSON.stringify(settings));
  const field = await startTextField(x.display, tempDir());
  const app = await launchApp({ display: x.display, configDir, env: pulse.env });
  try {
    const page = await app.page('pill');
    await body({ page, field, configDir });
    page.close();
  } finally {
    await app.stop();
    await field.stop();
  }
}

const history = (configDir) => JSON.parse(fs.readFileSync(path.join(configDir, 'history.json'), 'utf8'));

test('a dictation in a mode with a rewrite is delivered rewritten, and the history keeps both texts', async () => {
  const endpoint = `${local.base}/plain/v1/chat/completions`;
  await withProgram(settingsWith({ rewriteEndpoint: endpoint }), async ({ page, field, configDir }) => {
    assert.deepEqual(await page.invoke('set_rewrite_key', { key: 'sk-e2e-1' }), { ok: true, value: null });
    const before = local.requests().length;
    assert.deepEqual(await dictate(page), [
      ['recording', 'Recording started.'],
      ['transcribing', 'Transcribing audio...'],
      ['transcribing', 'Rewriting…'],
      ['idle', 'Transcription typed.'],
    ]);
    await waitFor('rewritten text typed', () => field.text() === REWRITTEN, 10000);
    const sent = local.requests().slice(before);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].authorization, 'Bearer sk-e2e-1');
    assert.equal(sent[0].body.stream, true);
    assert.deepEqual(sent[0].body.messages.map((m) => m.role), ['system', 'user']);
    assert.match(sent[0].body.messages[0].content, /filler words/);
    assert.equal(sent[0].body.messages[1].content, RIGGED);
    const [entry] = history(configDir);
    assert.equal(entry.text, REWRITTEN);
    assert.equal(entry.rawText, RIGGED);
    // The key is in its own owner-only file, and nowhere in the settings or the logs.
    assert.equal(fs.statSync(path.join(configDir, 'rewrite-key')).mode & 0o777, 0o600);
    for (const name of ['settings.json', 'app.log', 'perf.log'])
      if (fs.existsSync(path.join(configDir, name)))
        assert.ok(!fs.readFileSync(path.join(configDir, name), 'utf8').includes('sk-e2e-1'), name);

    // The Modes tab's sample goes through the same endpoint.
    const tried = await page.invoke('test_rewrite', { text: 'um so hi', preset: 'email' });
    assert.equal(tried.ok, true, JSON.stringify(tried));
    assert.equal(tried.value.text, 'Rewritten: um so hi');
    assert.equal(typeof tried.value.ms, 'number');
  });
});

test('past the time limit the text is delivered as transcribed and the status says why', async () => {
  const endpoint = `${local.base}/delay/60000/v1/chat/completions`;
  await withProgram(settingsWith({ rewriteEndpoint: endpoint, rewriteTimeoutSecs: 1 }), async ({ page, field, configDir }) => {
    assert.deepEqual((await dictate(page)).at(-1),
      ['idle', 'Transcription typed. Not rewritten: The rewrite server did not answer within 1 s.']);
    await waitFor('raw text typed', () => field.text() === RIGGED, 10000);
    const [entry] = history(configDir);
    assert.equal(entry.text, RIGGED);
    assert.equal(entry.rawText, undefined);
    assert.match(fs.readFileSync(path.join(configDir, 'app.log'), 'utf8'),
      /Rewrite failed: The rewrite server did not answer within 1 s\./);
  });
});

test('a cancel while the rewrite runs drops the request and types nothing', async () => {
  const endpoint = `${local.base}/delay/60000/v1/chat/completions`;
  await withProgram(settingsWith({ rewriteEndpoint: endpoint, rewriteTimeoutSecs: 120 }), async ({ page, field }) => {
    await page.eval('window.__hqEvents = []');
    await page.recordEvents(['app-status']);
    assert.deepEqual(await page.invoke('start_recording'), { ok: true, value: null });
    await pulse.play(wav);
    assert.deepEqual(await page.invoke('stop_recording'), { ok: true, value: null });
    await waitFor('rewriting', async () => (await page.events()).some((e) =>
      e.name === 'app-status' && e.payload.message === 'Rewriting…'), 60000, 50);
    assert.deepEqual(await page.invoke('cancel_recording'), { ok: true, value: null });
    await waitFor('cancelled', async () => (await page.events()).some((e) =>
      e.name === 'app-status' && e.payload.state === 'idle'), 30000, 50);
    const last = (await page.events()).filter((e) => e.name === 'app-status').at(-1).payload;
    assert.equal(last.message, 'Cancelled: the transcription was not typed.');
    assert.equal(field.text(), '');
  });
});

test('an endpoint on another computer is refused before any connection until the user confirms it', async (t) => {
  const address = nonLoopbackAddress();
  if (!address) {
    t.skip('this machine has no address besides loopback');
    return;
  }
  const remote = await startChatServer(work, address);
  try {
    const endpoint = `${remote.base}/plain/v1/chat/completions`;
    await withProgram(settingsWith({ rewriteEndpoint: endpoint }), async ({ page, field }) => {
      assert.deepEqual((await dictate(page)).at(-1), ['idle',
        `Transcription typed. Not rewritten: The rewrite endpoint ${remote.base} is not on this computer, ` +
        'and sending your words there has not been confirmed in the Modes tab.']);
      await waitFor('raw text typed', () => field.text() === RIGGED, 10000);
      assert.equal(remote.requests().length, 0);
      const tried = await page.invoke('test_rewrite', { text: 'hi', preset: 'cleanUp' });
      assert.equal(tried.ok, false);
      assert.match(tried.value, /is not on this computer/);
      assert.equal(remote.requests().length, 0);

      // Confirmed (the Modes tab writes the origin): the words go there.
      const current = (await page.invoke('get_settings')).value;
      const saved = await page.invoke('set_settings', { settings: { ...current, rewriteConfirmedOrigin: remote.base } });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      assert.deepEqual((await dictate(page)).at(-1), ['idle', 'Transcription typed.']);
      await waitFor('rewritten text typed', () => field.text().endsWith(REWRITTEN), 10000);
      assert.equal(remote.requests().length, 1);
    });
  } finally {
    await remote.stop();
  }
});
