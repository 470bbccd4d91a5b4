// The manual page the build writes says what `hushquill --help` says: every command, option and
// exit status with the same words, every command as a D-Bus method, and groff finds nothing wrong.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { binary, buildDir } from './harness.mjs';

const manualPage = path.join(buildDir, 'src/hushquill.1');
const oneLine = (text) => text.replace(/\s+/g, ' ').trim();

function rendered() {
  const man = spawnSync('man', ['-l', manualPage], {
    env: { ...process.env, MANWIDTH: '400', MANPAGER: 'cat', PAGER: 'cat', MAN_KEEP_FORMATTING: '' },
    encoding: 'utf8',
  });
  assert.equal(man.status, 0, man.stderr);
  // Bold and underline come as overstrikes when not on a terminal.
  return oneLine(man.stdout.replace(/.\x08/g, '').replace(/\u2010/g, '-'));
}

test('the manual page holds every command, option and exit status of --help', () => {
  const help = spawnSync(binary, ['--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  const page = rendered();

  const entries = help.stdout.split('\n').filter((line) => line.startsWith('  '))
    .map((line) => line.trim().split(/\s{2,}/));
  assert.ok(entries.length >= 8, help.stdout);
  for (const [name, text] of entries) {
    assert.ok(page.includes(`${name} ${text}`), `${name} ${text}`);
  }
  const commands = entries.filter(([name]) => !name.startsWith('-')).map(([name]) => name);
  for (const command of commands) {
    const method = command[0].toUpperCase() + command.slice(1);
    assert.match(page, new RegExp(`D-BUS INTERFACE .* ${method} `), method);
  }

  const statuses = oneLine(help.stdout.slice(help.stdout.indexOf('Exit status: ')))
    .replace(/^Exit status: /, '').replace(/\.$/, '').split('; ');
  assert.equal(statuses.length, 3);
  for (const status of statuses) {
    const [, code, text] = status.match(/^(\d+) (.+)$/);
    assert.match(page, new RegExp(`EXIT STATUS .*${code} ${text.replace(/[()]/g, '\\$&')}`));
  }
  assert.ok(page.includes(`Hushquill ${spawnSync(binary, ['--version'], { encoding: 'utf8' }).stdout.trim().split(' ')[1]}`));
  for (const section of ['FILES', 'ENVIRONMENT', 'HUSHQUILL_CONFIG_DIR', 'settings.json']) {
    assert.ok(page.includes(section), section);
  }

  const lint = spawnSync('groff', ['-man', '-ww', '-z', manualPage], { encoding: 'utf8' });
  assert.equal(lint.status, 0);
  assert.equal(lint.stderr, '');
});

test('help and version that cannot be written end with a failure', () => {
  for (const option of ['--help', '--version']) {
    const full = fs.openSync('/dev/full', 'w');
    try {
      const run = spawnSync(binary, [option], { stdio: ['ignore', full, 'pipe'] });
      assert.equal(run.status, 1, option);
    } finally {
      fs.closeSync(full);
    }
  }
});
