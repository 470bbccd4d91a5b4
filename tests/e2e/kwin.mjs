// A real KDE Plasma Wayland session for end-to-end tests: a headless KWin with XWayland and the
// desktop portal (xdg-desktop-portal with its KDE backend) on a private session bus, in folders of
// their own; keys pressed through the portal's RemoteDesktop as the user's keyboard would. Every
// process is stopped by its PID.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, startLineHelper, stopProcess, waitFor } from './harness.mjs';

export const kwinBinary = '/usr/bin/kwin_wayland';
const kdePortal = '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde';
const portal = '/usr/libexec/xdg-desktop-portal';

// A desktop's processes get longer to end than the harness's default.
const stopChild = (child) => stopProcess(child, 'SIGTERM', 5000);

function busHasName(env, name) {
  const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env, encoding: 'utf8' });
  return out.includes('true');
}

// `busAddress` is the private session bus every piece joins.
export async function startKwin(dir, busAddress) {
  const runtime = path.join(dir, 'kwin-runtime');
  const home = path.join(dir, 'kwin-home');
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.mkdirSync(home);
  // The installed binary carries a file capability that a container refuses; a plain copy runs.
  const kwin = path.join(dir, 'kwin_wayland');
  fs.copyFileSync(kwinBinary, kwin);
  fs.chmodSync(kwin, 0o755);
  const session = {
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    XDG_RUNTIME_DIR: runtime,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CURRENT_DESKTOP: 'KDE',
    KDE_FULL_SESSION: 'true',
    KDE_SESSION_VERSION: '5',
    XDG_SESSION_TYPE: 'wayland',
  };
  const base = { ...process.env, ...session };
  delete base.DISPLAY;
  delete base.WAYLAND_DISPLAY;
  const logs = { kwin: '', kde: '', portal: '' };
  const children = [];
  const start = (name, file, args, env) => {
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => (logs[name] += d));
    child.stderr.on('data', (d) => (logs[name] += d));
    children.push(child);
    return child;
  };
  const socket = 'hq-kwin';
  // KWin hands XWayland's display to the programs it starts.
  const displayFile = path.join(runtime, 'display');
  const tellDisplay = path.join(dir, 'tell-display.sh');
  fs.writeFileSync(tellDisplay, `#!/bin/sh\necho "$DISPLAY" > ${displayFile}.tmp && mv ${displayFile}.tmp ${displayFile}\n`, { mode: 0o755 });
  start('kwin', kwin, ['--virtual', '--xwayland', '--width', '1280', '--height', '800', '--socket', socket,
    '--no-lockscreen', tellDisplay], { ...base, KWIN_COMPOSE: 'Q' });
  const stopAll = async () => {
    for (const child of [...children].reverse()) await stopChild(child);
  };
  try {
    const display = await waitFor('XWayland display', () => fs.existsSync(displayFile) && fs.readFileSync(displayFile, 'utf8').trim(),
      60000, 50);
    const waylandDisplay = path.join(runtime, socket);
    const clientEnv = { ...base, WAYLAND_DISPLAY: waylandDisplay, DISPLAY: display };
    await waitFor('kglobalaccel', () => busHasName(base, 'org.kde.kglobalaccel'), 30000, 50);
    start('kde', kdePortal, [], { ...clientEnv, QT_QPA_PLATFORM: 'wayland' });
    await waitFor('KDE portal backend', () => busHasName(base, 'org.freedesktop.impl.portal.desktop.kde'), 30000, 50);
    start('portal', portal, ['-v'], clientEnv);
    await waitFor('desktop portal', () => busHasName(base, 'org.freedesktop.portal.Desktop'), 30000, 50);
    return {
      display,
      waylandDisplay,
      // What a program of this session sees.
      env: { ...session, WAYLAND_DISPLAY: waylandDisplay, DISPLAY: display },
      logs,
      stop: stopAll,
    };
  } catch (e) {
    await stopAll();
    e.message += `\nkwin:\n${logs.kwin}\nkde portal:\n${logs.kde}\nportal:\n${logs.portal}`;
    throw e;
  }
}

// Keys through the portal's RemoteDesktop (tests/support/remote_keys.cpp): `chord(...codes)`
// presses evdev key codes in order and releases them in reverse.
export async function startRemoteKeys(env) {
  const { child, ask } = startLineHelper(path.join(buildDir, 'tests/hq_remote_keys'), env, 'remote keys');
  const started = await ask('start', 'started ');
  return {
    startedMs: Number(started.split(' ')[1]),
    firstKey: async (code) => Number((await ask(`first-key ${code}`, 'first-key ')).split(' ')[1]),
    chord: (...codes) => ask(`chord ${codes.join(' ')}`, `ok chord ${codes.join(' ')}`),
    stop: () => { child.stdin.end(); return stopChild(child); },
  };
}
