// Drives the real hushquill binary for end-to-end tests: a private Xvfb (and tray, audio server
// when asked), a temporary configuration root, and the program's own pages over the DevTools
// protocol on loopback. Every server is stopped by its PID.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.HQ_BUILD_DIR || path.join(sourceDir, 'build');
export const binary = process.env.HQ_BINARY || path.join(buildDir, 'src/hushquill');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 15000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (e) {
      lastError = e;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

// Temporary folders go when the test file's process ends, unless asked to stay (screenshots to
// look at) or HQ_KEEP_TEMP is set (to look into a failure).
const temporaryFolders = [];
process.on('exit', () => {
  if (process.env.HQ_KEEP_TEMP) return;
  for (const folder of temporaryFolders) fs.rmSync(folder, { recursive: true, force: true });
});

export function tempDir(prefix = 'hq-e2e-', { keep = false } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  if (!keep) temporaryFolders.push(folder);
  return folder;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export function stopProcess(child, signal = 'SIGTERM', graceMs = 3000) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill(signal);
  });
}

// A private X server on a free display number, its one screen `size` pixels large.
export async function startXvfb(size = '1280x800') {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdio[3].on('data', (d) => (out += d));
  const display = await waitFor('Xvfb display', () => (out.includes('\n') ? `:${out.trim()}` : null), 10000, 20);
  return { display, pid: child.pid, stop: () => stopProcess(child) };
}

// A test helper that answers each line it is given (the key senders in tests/support): `ask(line,
// answer)` writes the line and waits for the next line that starts with `answer`; one that starts
// with "failed" throws. `label` names the helper when it does not answer.
export function startLineHelper(file, env, label) {
  const child = spawn(file, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const ask = async (line, answer) => {
    const before = out.length;
    child.stdin.write(`${line}\n`);
    return waitFor(`${label}: ${line}`, () => {
      const got = out.slice(before).split('\n').find((l) => l.startsWith(answer) || l.startsWith('failed'));
      if (got?.startsWith('failed')) throw new Error(got);
      return got;
    }, 30000, 10);
  };
  return { child, ask };
}

// A private D-Bus session bus; `address` goes into DBUS_SESSION_BUS_ADDRESS. It starts on demand
// only the machine's services named in `services` (what a whole desktop session relies on, e.g.
// "org.freedesktop.impl.portal.PermissionStore"): the machine's other service files would start
// its real desktop portal on the test's bus, or its document portal, which mounts a FUSE file
// system in the user's folders and outlives the test. `env` is what those services see. `anyUser`
// lets other users of this machine connect (the compositor's commands run as another user when
// the tests run as root). Stopping ends the bus with every service it started: the bus leads a
// process group of its own and its services stay in it.
export async function startSessionBus({ anyUser = false, services = [], env = process.env } = {}) {
  const args = ['--fork', '--print-address=1', '--print-pid=1', '--nopidfile'];
  const configDir = tempDir('hq-bus-');
  const config = path.join(configDir, 'bus.conf');
  const serviceDir = path.join(configDir, 'services');
  fs.mkdirSync(serviceDir);
  for (const name of services) {
    fs.symlinkSync(path.join('/usr/share/dbus-1/services', `${name}.service`), path.join(serviceDir, `${name}.service`));
  }
  fs.writeFileSync(config, ['<busconfig>', `<include>${path.join(sourceDir, 'tests/support/session-bus.conf')}</include>`,
    ...(services.length ? [`<servicedir>${serviceDir}</servicedir>`] : []),
    ...(anyUser ? ['<policy context="default"><allow user="*"/></policy>'] : []), '</busconfig>', ''].join('\n'));
  args.unshift(`--config-file=${config}`);
  const out = execFileSync('dbus-daemon', args, { encoding: 'utf8', env });
  const [address, pid] = out.trim().split('\n');
  return {
    address,
    pid: Number(pid),
    stop: () => {
      try { process.kill(-Number(pid)); } catch { /* already gone */ }
      try { process.kill(Number(pid)); } catch { /* already gone */ }
      fs.rmSync(configDir, { recursive: true, force: true });
    },
  };
}

// A headless sway (software rendering) with XWayland, in a runtime folder of its own. sway
// refuses to run as root, so under root it runs as nobody. `env` gives its session environment
// (inherited by its `exec` commands); `configLines` are added to its configuration.
export async function startSway(dir, { env = {}, configLines = [] } = {}) {
  const asRoot = process.getuid() === 0;
  const runtime = path.join(dir, 'sway-runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  if (asRoot) {
    fs.chmodSync(dir, 0o755);
    fs.chownSync(runtime, 65534, 65534);
  }
  const config = path.join(dir, 'sway.conf');
  fs.writeFileSync(config, ['output HEADLESS-1 resolution 1280x800', 'xwayland enable', ...configLines, ''].join('\n'));
  const swayEnv = {
    ...process.env, ...env, XDG_RUNTIME_DIR: runtime, HOME: runtime,
    WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman',
  };
  delete swayEnv.DISPLAY;
  delete swayEnv.WAYLAND_DISPLAY;
  const command = asRoot ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'sway', '-c', config]]
    : ['sway', ['-c', config]];
  const child = spawn(command[0], command[1], { env: swayEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const socketName = await waitFor('sway socket', () => fs.readdirSync(runtime).find((f) => /^wayland-\d+$/.test(f)),
    15000, 50).catch((e) => { throw new Error(`${e.message}\n${log}`); });
  const ipc = await waitFor('sway IPC', () => fs.readdirSync(runtime).find((f) => f.startsWith('sway-ipc.')), 15000, 50);
  const clientEnv = { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: path.join(runtime, socketName) };
  const ipcSocket = path.join(runtime, ipc);
  const swaymsg = (...args) => execFileSync('swaymsg', ['-s', ipcSocket, ...args],
    { env: { ...process.env, ...clientEnv }, encoding: 'utf8' });
  // XWayland's display, as sway hands it to the programs it starts.
  const displayFile = path.join(runtime, 'display');
  swaymsg('exec', `echo $DISPLAY > ${displayFile}`);
  const display = await waitFor('XWayland display', () => fs.existsSync(displayFile) && fs.readFileSync(displayFile, 'utf8').trim(),
    10000, 50);
  if (asRoot) {
    // XWayland admits only its own user (nobody): let root's programs in too.
    const xhostFile = path.join(runtime, 'xhost');
    swaymsg('exec', `xhost +si:localuser:root > ${xhostFile} 2>&1`);
    await waitFor('XWayland access for root', () => fs.existsSync(xhostFile) && fs.readFileSync(xhostFile, 'utf8').includes('root'),
      15000, 50);
  }
  return {
    runtime,
    display,
    waylandDisplay: clientEnv.WAYLAND_DISPLAY,
    // What a program of this session sees.
    env: { ...clientEnv, DISPLAY: display, XDG_SESSION_TYPE: 'wayland', SWAYSOCK: ipcSocket },
    swaymsg,
    // Keys through the compositor's own input: wtype is a virtual-keyboard client.
    wtype: (...args) => execFileSync('wtype', args, { env: { ...process.env, ...clientEnv } }),
    get log() { return log; },
    stop: () => stopProcess(child),
  };
}

// tint2 as the desktop's tray, so the program's tray icon embeds and its menu can be opened.
export async function startTray(display, dir) {
  const config = path.join(dir, 'tint2rc');
  fs.writeFileSync(
    config,
    ['panel_items = S', 'panel_size = 100% 32', 'panel_position = bottom center horizontal',
      'systray_padding = 2 2 4', 'systray_icon_size = 24', 'panel_background_id = 0', ''].join('\n'),
  );
  const child = spawn('tint2', ['-c', config], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await waitFor('tint2 window', () => xdotool(display, ['search', '--class', 'tint2']).trim(), 60000, 200);
  return { pid: child.pid, stop: () => stopProcess(child) };
}

// trayer, a second tray host, docked at the top of the screen.
export async function startTrayer(display) {
  const child = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await waitFor('trayer window', () => xdotool(display, ['search', '--class', 'trayer']).trim(), 60000, 200);
  return { pid: child.pid, stop: () => stopProcess(child) };
}

export function xdotool(display, args) {
  const result = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return result.stdout || '';
}

// The tray icon's window: the program's small square one.
export function trayIcon(display) {
  return waitFor('tray icon', () => {
    const ids = xdotool(display, ['search', '--classname', 'hushquill']).trim().split('\n').filter(Boolean);
    return ids.find((id) => /Geometry: [12][0-9]x[12][0-9]\b/.test(xdotool(display, ['getwindowgeometry', id])));
  });
}

// A private PulseAudio server whose default source plays what `play` is given.
export async function startPulse(dir, format = 's16le', rate = 48000, channels = 2) {
  const script = path.join(sourceDir, 'tests/support/pulse-server.sh');
  const out = execFileSync('bash', [script, 'start', dir, format, String(rate), String(channels)], { encoding: 'utf8' });
  const env = {};
  for (const line of out.split('\n')) {
    const m = line.match(/^export (\w+)=(.*)$/);
    if (m) env[m[1]] = m[2].replace(/^['"]|['"]$/g, '');
  }
  return {
    env,
    play: (wav) => new Promise((resolve, reject) => {
      const child = spawn('bash', [script, 'play', dir, wav], { stdio: 'ignore' });
      child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`play exited ${code}`))));
    }),
    stop: () => execFileSync('bash', [script, 'stop', dir]),
  };
}

export function speechWav(dir, text, seconds) {
  const raw = path.join(dir, 'speech-raw.wav');
  const wav = path.join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-w', raw, text]);
  const args = [raw, '-r', '48000', '-c', '2', '-b', '16', wav];
  if (seconds) args.push('pad', '0', '0', 'trim', '0', String(seconds));
  execFileSync('sox', args);
  return wav;
}

// Minimal DevTools protocol client for one page target.
class DevToolsPage {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    ws.addEventListener('message', (msg) => {
      const data = JSON.parse(msg.data);
      const call = data.id && this.pending.get(data.id);
      if (!call) return;
      this.pending.delete(data.id);
      if (data.error) call.reject(new Error(data.error.message));
      else call.resolve(data.result);
    });
  }

  static async connect(url) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      ws.addEventListener('open', resolve, { once: true });
      ws.addEventListener('error', () => reject(new Error(`cannot connect to ${url}`)), { once: true });
    });
    return new DevToolsPage(ws);
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  // Evaluates an expression in the page (awaiting promises) and returns its JSON value.
  async eval(expression) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) {
      const ex = result.exceptionDetails.exception;
      const error = new Error(ex?.value !== undefined ? String(ex.value) : ex?.description || result.exceptionDetails.text);
      error.value = ex?.value;
      throw error;
    }
    return result.result.value;
  }

  // Calls a command through the page's own wrapper; resolves {ok, value} (errors do not throw).
  invoke(name, args) {
    const call = `window.hushquill.invoke(${JSON.stringify(name)}${args === undefined ? '' : `, ${JSON.stringify(args)}`})`;
    return this.eval(`${call}.then(v => ({ok: true, value: v === undefined ? null : v}), e => ({ok: false, value: e}))`);
  }

  // Starts recording every event the page receives into window.__hqEvents.
  async recordEvents(names) {
    await this.eval(`(async () => {
      window.__hqEvents = window.__hqEvents || [];
      for (const name of ${JSON.stringify(names)})
        await window.hushquill.listen(name, (p) => window.__hqEvents.push({ name, payload: p, t: performance.now() }));
      return true;
    })()`);
  }

  events() {
    return this.eval('window.__hqEvents || []');
  }

  async screenshot(file) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }

  close() {
    this.ws.close();
  }
}

// Starts the program with a temporary configuration root and waits until its pill page talks.
export async function launchApp({ display, configDir, env = {}, extraEnv = {}, args = [], program = binary } = {}) {
  const port = await freePort();
  const runtimeDir = tempDir('hq-runtime-');
  fs.chmodSync(runtimeDir, 0o700);
  const childEnv = {
    ...process.env,
    DISPLAY: display,
    HUSHQUILL_CONFIG_DIR: configDir,
    XDG_RUNTIME_DIR: runtimeDir,
    HUSHQUILL_DEVTOOLS: `127.0.0.1:${port}`,
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    // No session bus unless a test brings its own: a developer's desktop bus would otherwise
    // route this launch to the Hushquill already running there.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/hq-no-bus',
    ...env,
    ...extraEnv,
  };
  if (display === undefined) delete childEnv.DISPLAY;
  const started = Date.now();
  const child = spawn(program, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  const app = {
    child,
    port,
    started,
    exited,
    get stderr() { return stderr; },
    async targets() {
      const res = await fetch(`http://127.0.0.1:${port}/json`);
      return res.json();
    },
    async page(kind = 'pill') {
      const target = await waitFor(`${kind} page`, async () => {
        const list = await app.targets();
        return list.find((t) => t.type === 'page' && (kind === 'pill' ? !t.url.includes('#settings') : t.url.includes('#settings')));
      });
      const page = await DevToolsPage.connect(target.webSocketDebuggerUrl);
      page.url = target.url;
      await waitFor(`${kind} bridge`, async () => {
        const info = await page.invoke('get_app_info');
        return info.ok;
      });
      return page;
    },
    async stop() {
      await stopProcess(child);
      fs.rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
  return app;
}

export function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// A real X11 text field (tests/support/text_field.cpp) that takes the keyboard focus; `text()`
// reads what has arrived in it. `name` becomes its WM_CLASS instance (and its file's name);
// `multiline` makes it a text area that keeps line breaks.
export async function startTextField(display, dir, { name, multiline = false } = {}) {
  const out = path.join(dir, `${name || 'field'}.txt`);
  const exe = path.join(buildDir, 'tests/hq_text_field');
  const args = [...(name ? ['-name', name] : []), ...(multiline ? ['--multiline'] : []), out];
  const child = spawn(exe, args, { env: { ...process.env, DISPLAY: display, QT_QPA_PLATFORM: 'xcb' }, stdio: ['ignore', 'pipe', 'inherit'] });
  let stdout = '';
  child.stdout.on('data', (d) => (stdout += d));
  await waitFor('text field ready', () => stdout.includes('ready'), 30000, 50);
  return {
    text: () => (fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : ''),
    stop: () => stopProcess(child),
  };
}

// A generated whisper model installed under the configuration root as ggml-<name>.bin.
export function installModel(configDir, name, args) {
  const models = path.join(configDir, 'models');
  fs.mkdirSync(models, { recursive: true });
  const file = path.join(models, `ggml-${name}.bin`);
  execFileSync(path.join(buildDir, 'tools/hq_make_test_model'), [...args, file]);
  return file;
}
