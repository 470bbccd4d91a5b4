// The windows show the program's own page and nothing else: no navigation, window, request or
// inline script reaches outside, and DevTools opens only when HUSHQUILL_DEVTOOLS asks for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { startXvfb, launchApp, tempDir, freePort, waitFor, sleep, binary, xdotool } from './harness.mjs';

let x;
before(async () => { x = await startXvfb(); });
after(async () => { await x?.stop(); });

// A loopback server that only counts what reaches it.
async function startWitness() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.end('<script>window.gotIt = true</script>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { seen, base: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((r) => server.close(r)) };
}

test('the page cannot leave, open windows, fetch, load images or run inline script', async () => {
  const witness = await startWitness();
  const app = await launchApp({ display: x.display, configDir: tempDir() });
  try {
    const page = await app.page('pill');
    const before = await page.eval('location.href');
    assert.equal(before, 'qrc:/ui/index.html');
    const outcome = await page.eval(`(async () => {
      const base = ${JSON.stringify(witness.base)};
      const results = {};
      results.fetch = await fetch(base + '/fetch').then(() => 'sent', () => 'refused');
      results.xhr = await new Promise((resolve) => {
        const r = new XMLHttpRequest();
        r.onload = () => resolve('sent');
        r.onerror = () => resolve('refused');
        try { r.open('GET', base + '/xhr'); r.send(); } catch (e) { resolve('refused'); }
      });
      window.open(base + '/open');
      const img = new Image();
      img.src = base + '/img';
      const frame = document.createElement('iframe');
      frame.src = base + '/frame';
      document.body.appendChild(frame);
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true';
      document.body.appendChild(inline);
      results.inline = window.inlineRan === true ? 'ran' : 'refused';
      const link = document.createElement('a');
      link.href = base + '/link';
      document.body.appendChild(link);
      link.click();
      setTimeout(() => { location.href = base + '/navigate'; }, 0);
      return results;
    })()`);
    assert.deepEqual(outcome, { fetch: 'refused', xhr: 'refused', inline: 'refused' });
    await sleep(1500);
    assert.deepEqual(witness.seen, []);
    assert.equal(await page.eval('location.href'), before);
    assert.deepEqual(await page.invoke('get_app_info'), { ok: true, value: { platform: 'linux', version: '0.2.0', settingsNotice: '' } });
    const targets = await app.targets();
    assert.ok(targets.every((t) => t.type !== 'page' || t.url.startsWith('qrc:/ui/index.html')), JSON.stringify(targets));
    page.close();
  } finally {
    await app.stop();
    await witness.stop();
  }
});

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

test('remote debugging is not inherited from the environment', async () => {
  const [p1, p2] = [await freePort(), await freePort()];
  const runtimeDir = tempDir('hq-runtime-');
  const env = { ...process.env, DISPLAY: x.display, HUSHQUILL_CONFIG_DIR: tempDir(), XDG_RUNTIME_DIR: runtimeDir,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${p1}`,
    QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu --remote-debugging-port=${p2}` };
  delete env.HUSHQUILL_DEVTOOLS;
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  try {
    await waitFor('the pill window', () => xdotool(x.display, ['search', '--name', '^Hushquill$']).trim(), 20000, 200);
    await sleep(1500);  // time enough for a DevTools server to have started
    assert.equal(child.exitCode, null, stderr);
    for (const port of [p1, p2]) assert.equal(await listening(port), false, `port ${port} is open`);
    assert.match(stderr, /QTWEBENGINE_REMOTE_DEBUGGING is ignored/);
  } finally {
    child.kill('SIGKILL');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    fs.rmSync(runtimeDir, { recursive: true, force: true });
  }
});
