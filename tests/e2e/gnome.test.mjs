// GNOME on Wayland, for real: gnome-shell 43 headless with XWayland and the desktop portal with
// GNOME's backend. Keys through mutter's remote-desktop interface reach a Wayland GTK field and
// an X11 xterm, the first one included; the program does not take another desktop's shortcuts
// for GNOME's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, tempDir, waitFor } from './harness.mjs';
import { startGnome, startGtkField, startXterm, startMutterKeys } from './gnome.mjs';

let gnome, work;

before(async () => {
  work = tempDir();
  gnome = await startGnome(work);
});
after(async () => {
  await gnome?.stop();
});

test('keys through mutter reach a Wayland and an X11 window, the first key of the session too', async () => {
  const keys = await startMutterKeys(gnome);
  const targets = [];
  try {
    console.log(`mutter session: request to the first key allowed ${keys.startedMs} ms`);
    const line = 'Hello, GNOME 43: [typed] ~exactly~ 100%!';
    for (const start of [startGtkField, startXterm]) {
      const target = await start(gnome, work);
      targets.push(target);
      const sent = Date.now();
      await keys.type(line);
      await waitFor(`${start.name}: the line`, () => target.text() === line, 20000, 10);
      console.log(`${start.name}: ${(line.length / ((Date.now() - sent) / 1000)).toFixed(0)} chars/s`);
    }
  } catch (e) {
    e.message += `\ntargets got: ${JSON.stringify(targets.map((t) => t.text()))}\ngnome-shell:\n${gnome.logs.shell.slice(-4000)}`;
    throw e;
  } finally {
    for (const target of targets) await target.stop();
    await keys.stop();
  }
});

// Last: the session's portal changes.
test('with KDE\'s portal backend installed beside GNOME\'s, its shortcuts are not taken for GNOME\'s', async () => {
  assert.equal(gnome.portalOffers('GlobalShortcuts'), false);
  await gnome.addKdeBackend();
  // The portal now answers for GlobalShortcuts through KDE's backend, which refuses on GNOME.
  assert.equal(gnome.portalOffers('GlobalShortcuts'), true);
  const app = await launchApp({ display: gnome.display, configDir: tempDir(), env: gnome.env });
  try {
    const page = await app.page('pill');
    const caps = (await page.invoke('get_capabilities')).value;
    assert.equal(caps.sessionType, 'wayland');
    assert.equal(caps.shortcutPath, 'x11Grab');
    assert.match(caps.sessionNotice, /the shortcut works only while an X11 window has focus; bind "hushquill toggle" to a key/);
    page.close();
  } catch (e) {
    e.message += `\nprogram's output:\n${app.stderr}`;
    throw e;
  } finally {
    await app.stop();
  }
});
