// A real GNOME Wayland session for end-to-end tests: gnome-shell --headless with XWayland on a
// private session bus and a private system bus (without one it looks for logind), the desktop
// portal with GNOME's backend (and KDE's beside it when asked, as on a machine that has both),
// targets to type into (a GTK field on Wayland, an xterm on XWayland), and keys through mutter's
// remote-desktop interface. Every process is stopped by its PID.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, sourceDir, startLineHelper, startSessionBus, stopProcess, waitFor } from './harness.mjs';

const portal = '/usr/libexec/xdg-desktop-portal';
const gnomePortal = '/usr/libexec/xdg-desktop-portal-gnome';
const kdePortal = '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde';
const installedBackends = '/usr/share/xdg-desktop-portal/portals';
const screen = { width: 1280, height: 800 };

// A desktop's processes get longer to end than the harness's default.
const stopChild = (child) => stopProcess(child, 'SIGTERM', 5000);

function gdbus(env, args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function busHasName(env, name) {
  return gdbus(env, ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.NameHasOwner', name]).includes('true');
}

function shellProperty(env, name, value) {
  const args = ['--dest', 'org.gnome.Shell', '--object-path', '/org/gnome/Shell', '--method'];
  if (value === undefined) return gdbus(env, [...args, 'org.freedesktop.DBus.Properties.Get', 'org.gnome.Shell', name]);
  return gdbus(env, [...args, 'org.freedesktop.DBus.Properties.Set', 'org.gnome.Shell', name, value]);
}

// XWayland makes its sockets in /tmp/.X11-unix, and mutter refuses a folder that not everyone may
// write to. An X server started as root (Xvfb of another test) creates it 0755 when it is missing;
// the mode every system gives it at boot is 1777.
function prepareX11SocketFolder() {
  const folder = '/tmp/.X11-unix';
  if (!fs.existsSync(folder)) fs.mkdirSync(folder, { recursive: true });
  const stat = fs.statSync(folder);
  if ((stat.mode & 0o1777) !== 0o1777 && stat.uid === 0 && process.getuid() === 0) fs.chmodSync(folder, 0o1777);
}

// A system bus of its own that lets everyone in (gnome-shell only looks for services there).
function startSystemBus(dir) {
  const socket = path.join(dir, 'system_bus');
  const config = path.join(dir, 'system-bus.conf');
  fs.writeFileSync(config, ['<busconfig>', '<type>system</type>', `<listen>unix:path=${socket}</listen>`,
    '<auth>EXTERNAL</auth>', '<policy context="default">', '<allow user="*"/>', '<allow own="*"/>',
    '<allow send_type="method_call"/>', '<allow send_type="signal"/>', '<allow send_type="method_return"/>',
    '<allow send_type="error"/>', '<allow receive_type="method_call"/>', '<allow receive_type="signal"/>',
    '<allow receive_type="method_return"/>', '<allow receive_type="error"/>', '</policy>', '</busconfig>', ''].join('\n'));
  const pid = Number(execFileSync('dbus-daemon', [`--config-file=${config}`, '--fork', '--print-pid=1', '--nopidfile'],
    { encoding: 'utf8' }).trim());
  return { address: `unix:path=${socket}`, stop: () => { try { process.kill(pid); } catch { /* gone */ } } };
}

// At its start gnome-shell launches ibus-daemon with a JavaScript function run in the forked child
// before the program is started, and now and then that child locks up for good (on a lock another
// thread held at the fork), the shell waiting for it. A child of the shell that is still the shell
// at two looks half a second apart is such a one: ended, it lets the shell go on (ibus-daemon is
// not installed for the tests anyway).
function releaseStuckFork(shellPid, seen, logs) {
  const shellExe = fs.readlinkSync(`/proc/${shellPid}/exe`);
  const children = fs.readdirSync(`/proc/${shellPid}/task`).flatMap((task) => {
    try {
      return fs.readFileSync(`/proc/${shellPid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    } catch {
      return [];
    }
  });
  for (const pid of children) {
    let exe;
    try { exe = fs.readlinkSync(`/proc/${pid}/exe`); } catch { continue; }
    if (exe !== shellExe) continue;
    if (seen.has(pid)) {
      process.kill(Number(pid), 'SIGKILL');
      logs.shell += `[test] ended the shell's stuck child ${pid}\n`;
      console.log(`gnome-shell: ended its child ${pid}, stuck since the fork`);
    } else {
      seen.add(pid);
    }
  }
}

// The session's services that its pieces have started on demand: the portal keeps its
// permissions in the store, the shell starts its helpers.
const sessionServices = ['org.freedesktop.impl.portal.PermissionStore', 'ca.desrt.dconf', 'org.gnome.Shell.Notifications',
  'org.gnome.Shell.CalendarServer', 'org.gnome.Shell.Screencast', 'org.a11y.Bus'];

// Everything in `dir`; programs of the session join its private session bus (`env` below).
export async function startGnome(dir) {
  prepareX11SocketFolder();
  const runtime = path.join(dir, 'gnome-runtime');
  const home = path.join(dir, 'gnome-home');
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.mkdirSync(home);
  const systemBus = startSystemBus(dir);
  const session = {
    DBUS_SYSTEM_BUS_ADDRESS: systemBus.address,
    XDG_RUNTIME_DIR: runtime,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CURRENT_DESKTOP: 'GNOME',
    XDG_SESSION_TYPE: 'wayland',
    GSETTINGS_BACKEND: 'keyfile',
  };
  // No key repeat: on a machine this busy a key's release can reach the application more than
  // the repeat delay after its press, which repeats the character.
  const settings = path.join(session.XDG_CONFIG_HOME, 'glib-2.0/settings');
  fs.mkdirSync(settings, { recursive: true });
  fs.writeFileSync(path.join(settings, 'keyfile'), '[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n');
  const sessionBus = await startSessionBus({ services: sessionServices, env: { ...process.env, ...session } });
  session.DBUS_SESSION_BUS_ADDRESS = sessionBus.address;
  const base = { ...process.env, ...session };
  delete base.DISPLAY;
  delete base.WAYLAND_DISPLAY;
  const logs = { shell: '', gnome: '', kde: '', portal: '' };
  const children = [];
  const start = (name, file, args, env) => {
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => (logs[name] += d));
    child.stderr.on('data', (d) => (logs[name] += d));
    children.push(child);
    return child;
  };
  const stopAll = async () => {
    for (const child of [...children].reverse()) await stopChild(child);
    sessionBus.stop();
    systemBus.stop();
  };
  const socket = 'hq-gnome';
  const shell = start('shell', 'gnome-shell', ['--headless', '--wayland', '--virtual-monitor', `${screen.width}x${screen.height}`, '--wayland-display', socket],
    base);
  try {
    const display = await waitFor('XWayland display', () => logs.shell.match(/Using public X11 display (:\d+)/)?.[1],
      60000, 50);
    await waitFor('GNOME Shell on the bus', () => busHasName(base, 'org.gnome.Shell'), 60000, 50);
    const xauthority = await waitFor('XWayland authority', () => fs.readdirSync(runtime)
      .find((f) => f.startsWith('.mutter-Xwaylandauth.')), 30000, 50);
    const env = { ...session, WAYLAND_DISPLAY: path.join(runtime, socket), DISPLAY: display,
      XAUTHORITY: path.join(runtime, xauthority) };
    const clientEnv = { ...base, ...env };
    // The shell opens the Overview at the end of its start (which it logs), and the Overview
    // would take the keys.
    const forks = new Set();
    await waitFor('GNOME Shell started', () => {
      if (logs.shell.includes('GNOME Shell started at')) return true;
      releaseStuckFork(shell.pid, forks, logs);
      return false;
    }, 120000, 500);
    await waitFor('the Overview closed', () => {
      shellProperty(clientEnv, 'OverviewActive', '<false>');
      return shellProperty(clientEnv, 'OverviewActive').includes('false');
    }, 30000, 200);
    start('gnome', gnomePortal, [], clientEnv);
    await waitFor('GNOME portal backend', () => busHasName(base, 'org.freedesktop.impl.portal.desktop.gnome'), 30000, 50);
    // GNOME's backends alone, whatever else the machine has installed: the portal and the
    // program both read the backends from the folder this variable names.
    const gnomeBackends = path.join(dir, 'gnome-portals');
    fs.mkdirSync(gnomeBackends);
    for (const name of ['gnome.portal', 'gtk.portal', 'gnome-shell.portal']) {
      const file = path.join(installedBackends, name);
      if (fs.existsSync(file)) fs.symlinkSync(file, path.join(gnomeBackends, name));
    }
    env.XDG_DESKTOP_PORTAL_DIR = gnomeBackends;
    let frontend;
    const startPortal = async () => {
      frontend = start('portal', portal, ['-v'], { ...clientEnv, ...env });
      await waitFor('desktop portal', () => busHasName(base, 'org.freedesktop.portal.Desktop'), 30000, 50);
    };
    await startPortal();
    return {
      display,
      // What a program of this session sees.
      env,
      logs,
      // KDE's backend beside GNOME's, as on a machine that has both installed; the portal is
      // started again with every installed backend, and programs started afterwards see them too.
      addKdeBackend: async () => {
        start('kde', kdePortal, [], { ...clientEnv, QT_QPA_PLATFORM: 'wayland' });
        await waitFor('KDE portal backend', () => busHasName(base, 'org.freedesktop.impl.portal.desktop.kde'), 30000, 50);
        env.XDG_DESKTOP_PORTAL_DIR = installedBackends;
        await stopChild(frontend);
        await waitFor('the portal gone', () => !busHasName(base, 'org.freedesktop.portal.Desktop'), 10000, 50);
        await startPortal();
      },
      // Whether the portal offers an interface ("GlobalShortcuts", "RemoteDesktop").
      portalOffers: (name) => {
        try {
          gdbus(clientEnv, ['--dest', 'org.freedesktop.portal.Desktop', '--object-path', '/org/freedesktop/portal/desktop',
            '--method', 'org.freedesktop.DBus.Properties.Get', `org.freedesktop.portal.${name}`, 'version']);
          return true;
        } catch {
          return false;
        }
      },
      stop: stopAll,
    };
  } catch (e) {
    await stopAll();
    e.message += `\ngnome-shell:\n${logs.shell}\nGNOME portal:\n${logs.gnome}\nKDE portal:\n${logs.kde}\nportal:\n${logs.portal}`;
    throw e;
  }
}

// Clicks at a point of the screen through mutter's remote-desktop pointer
// (tests/support/mutter_click.py).
export function clickAt(gnome, x, y) {
  execFileSync('/usr/bin/python3', [path.join(sourceDir, 'tests/support/mutter_click.py'), String(x), String(y),
    String(screen.width), String(screen.height)], { env: { ...process.env, ...gnome.env }, stdio: ['ignore', 'pipe', 'inherit'] });
}

// A GTK text field on Wayland (tests/support/gtk_field.py), filling the work area. Resolves once
// it has the keyboard, or, where the seat has no keyboard yet (`seatHasKeyboard` false: a
// headless session's seat gets one from the first remote-desktop input that presses a key), once
// it is the active window, which the keyboard then goes to. A window that opens after others may
// not be made active: it is clicked, as a user would, until it is.
export async function startGtkField(gnome, dir, { seatHasKeyboard = true } = {}) {
  const out = path.join(dir, `gtk-${Date.now()}.txt`);
  const child = spawn('/usr/bin/python3', [path.join(sourceDir, 'tests/support/gtk_field.py'), out],
    { env: { ...process.env, ...gnome.env, GDK_BACKEND: 'wayland' }, stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  child.stdout.on('data', (d) => (said += d));
  await waitFor('GTK field shown', () => said.includes('ready'), 30000, 50);
  await waitFor('GTK field active', () => {
    if (said.includes('active')) return true;
    clickAt(gnome, screen.width / 2, screen.height / 2);
    return false;
  }, 30000, 1000);
  if (seatHasKeyboard) await waitFor('GTK field focused', () => said.includes('focused'), 30000, 50);
  return {
    text: () => (fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : ''),
    stop: () => stopChild(child),
  };
}

// An xterm on XWayland running cat with the terminal in non-canonical mode: every character
// reaches the file as soon as xterm has it. Resolves once it has the keyboard.
export async function startXterm(gnome, dir) {
  const out = path.join(dir, `xterm-${Date.now()}.txt`);
  fs.writeFileSync(out, '');
  const env = { ...process.env, ...gnome.env, LC_ALL: 'C.UTF-8' };
  const child = spawn('xterm', ['-u8', '-title', 'hq-xterm', '-e', 'sh', '-c', `stty -icanon -echo; exec cat >> ${out}`],
    { env, stdio: 'ignore' });
  const focused = () => {
    const ids = execFileSync('xdotool', ['search', '--name', '^hq-xterm$'], { env, encoding: 'utf8' }).trim().split('\n');
    const focus = execFileSync('xdotool', ['getwindowfocus'], { env, encoding: 'utf8' }).trim();
    return ids.includes(focus);
  };
  await waitFor('xterm focused', () => { try { return focused(); } catch { return false; } }, 30000, 100);
  return {
    text: () => fs.readFileSync(out, 'utf8'),
    stop: () => stopChild(child),
  };
}

// Keys through mutter's remote-desktop interface with the program's own sender
// (tests/support/mutter_keys.cpp): one session for the whole run.
export async function startMutterKeys(gnome) {
  const { child, ask } = startLineHelper(path.join(buildDir, 'tests/hq_mutter_keys'), gnome.env, 'mutter keys');
  const started = await ask('start', 'started ');
  return {
    startedMs: Number(started.split(' ')[1]),
    type: (text) => ask(`type ${text}`, `ok type ${text}`),
    chord: (...codes) => ask(`chord ${codes.join(' ')}`, `ok chord ${codes.join(' ')}`),
    stop: () => { child.stdin.end(); return stopChild(child); },
  };
}
