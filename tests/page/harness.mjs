// Shared set-up for the page tests: one headless Chromium for the whole run,
// the page loaded from ui/ over file://, and a fake native transport that
// records every command and lets a test emit events or hold answers back.
import { chromium } from 'playwright-core';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_URL = pathToFileURL(path.join(here, '..', '..', 'ui', 'index.html')).href;
const NO_MOTION_URL = pathToFileURL(path.join(here, 'no-motion.css')).href;

const CHROMIUM = process.env.HQ_CHROMIUM || '/usr/bin/chromium';

export const DEFAULT_SETTINGS = {
  model: 'tiny.en',
  language: 'en',
  hotkey: 'CommandOrControl+Shift+Space',
  showNotification: true,
  outputMode: 'autoPaste',
  restoreClipboard: false,
  maxRecordingSecs: 120,
  autoStopSilenceSecs: 0,
  vocabulary: [],
  replacements: [],
};

export const CATALOGUE = [
  ['tiny.en', '~75 MB'], ['base.en', '~142 MB'], ['small.en', '~466 MB'], ['medium.en', '~1.5 GB'],
  ['tiny', '~75 MB'], ['base', '~142 MB'], ['small', '~466 MB'], ['medium', '~1.5 GB'],
  ['large-v3-turbo-q5_0', '~547 MB'], ['large-v3-turbo', '~1.5 GB'], ['large-v3-q5_0', '~1.1 GB'],
];

export const ADVICE = {
  modelsDir: '/home/user/.config/Hushquill/models',
  recommended: 'base.en',
  recommendedMultilingual: 'base',
  reason: 'This computer has 2 processor cores and 7.8 GB of memory, and Hushquill transcribes on the processor (it uses no graphics card here): base is the most accurate model that still answers within moments here.',
  cores: 2,
  memoryBytes: 8371453952,
};

export function models(downloaded = ['tiny.en']) {
  return CATALOGUE.map(([name, size]) => ({ name, size, downloaded: downloaded.includes(name) }));
}

// Each answer is {ok: value}, {err: 'message'} or {hold: true}; held calls
// wait until the test settles them with `release`. {history: entries} answers get_history's
// pages from those entries.
export function defaultResponses() {
  return {
    start_recording: { ok: null },
    stop_recording: { ok: null },
    cancel_recording: { ok: null },
    get_input_devices: { ok: [] },
    get_settings: { ok: DEFAULT_SETTINGS },
    set_settings: { echo: 'settings' },
    get_models: { ok: models() },
    download_model: { ok: null },
    cancel_download: { ok: null },
    delete_model: { ok: null },
    get_model_advice: { ok: ADVICE },
    get_app_info: { ok: { platform: 'linux', version: '0.2.0', settingsNotice: '' } },
    get_capabilities: {
      ok: { compiledWithVulkan: false, hasVulkanDevice: false, platform: 'linux', supportsAutoPaste: true, supportsForegroundRestore: false },
    },
    get_autostart: { ok: false },
    set_autostart: { ok: null },
    get_history: { ok: [] },
    get_history_stats: { ok: { totalEntries: 0, totalWords: 0, totalSpeakingSecs: 0, avgWpm: 0 } },
    clear_history: { ok: null },
    delete_history_entry: { ok: null },
    copy_history_text: { ok: null },
    open_control: { ok: null },
    get_permissions: { ok: { microphone: 'unsupported', accessibility: 'granted' } },
    request_permission: { ok: null },
    open_permission_settings: { ok: null },
    get_vocabulary_usage: { ok: { inUse: 0, total: 0 } },
    get_mode_choice: { ok: { modes: ['Default'], defaultMode: 'Default', nextMode: null, activeMode: null } },
    set_next_mode: { ok: null },
    get_rewrite_key_state: { ok: { hasKey: false } },
    set_rewrite_key: { ok: null },
    test_rewrite: { ok: { text: '', ms: 0 } },
    window_close: { ok: null },
    window_start_drag: { ok: null },
    window_fit_pill: { ok: { noteAbove: false } },
  };
}

// Runs in the page before its script. The test's answers travel in the
// query string, which the page itself never reads.
export function installFakeTransport() {
  const raw = new URLSearchParams(location.search).get('fake');
  if (!raw) return;
  const responses = JSON.parse(raw);
  const fake = { calls: [], held: {}, emit: null, responses };
  window.__fake = fake;
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const transport = {
    invoke(name, args) {
      fake.calls.push({ name, args: clone(args) });
      const r = fake.responses[name];
      if (!r) return Promise.reject('unknown command ' + name);
      if (r.hold) {
        return new Promise((resolve, reject) => {
          (fake.held[name] = fake.held[name] || []).push({ resolve, reject });
        });
      }
      if ('err' in r) return Promise.reject(r.err);
      // {history: [...]}: answered as the core answers get_history, by query, offset and limit.
      if (r.history) {
        const query = (args.query || '').toLowerCase();
        const holds = (text) => typeof text === 'string' && text.toLowerCase().includes(query);
        const matching = r.history.filter((e) => holds(e.text) || holds(e.rawText));
        const end = matching.length - Math.min(args.offset || 0, matching.length);
        const begin = args.limit == null ? 0 : Math.max(0, end - args.limit);
        return Promise.resolve(clone(matching.slice(begin, end)));
      }
      if (r.echo) return Promise.resolve(clone(args[r.echo]));
      return Promise.resolve(clone(r.ok));
    },
    subscribe(cb) {
      fake.emit = cb;
    },
  };
  if (fake.responses.__late) {
    window.__lateTransport = transport;
  } else {
    window.__HUSHQUILL_TRANSPORT__ = transport;
  }
}

export function fakeUrl(responses, hash = '') {
  return PAGE_URL + '?fake=' + encodeURIComponent(JSON.stringify(responses)) + hash;
}

let browser = null;
const pageErrors = [];

export async function launch() {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  return browser;
}

export async function shutdown() {
  if (browser) await browser.close();
  browser = null;
  shared = null;
}

// A fresh context per test costs a renderer start (about a second here, far
// more under load), so all tests share one page with the page clock
// installed: it runs freely unless a test asks for a frozen clock. Every test
// navigates afresh, which resets the page's state.
let shared = null;
let navigations = 0;

async function sharedPage() {
  if (shared) return shared;
  const context = await browser.newContext({ locale: 'en-US', timezoneId: 'UTC' });
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e));
  await page.clock.install({ time: new Date('2026-03-05T12:00:00Z') });
  await page.addInitScript(installFakeTransport);
  shared = decorate(page);
  return shared;
}

// Opens the page with the given fragment. Options:
//   responses: overrides of defaultResponses()
//   clock: true to run on the page clock (timers then fire only on runFor())
//   late: the transport appears only when the test calls `page.connectTransport()`
export async function openPage(t, { hash = '', responses = {}, clock = false, late = false, viewport } = {}) {
  const page = await sharedPage();
  await page.setViewportSize(viewport || (hash.startsWith('#settings') ? { width: 480, height: 640 } : { width: 200, height: 48 }));
  const all = { ...defaultResponses(), ...responses };
  if (late) all.__late = { ok: null };
  pageErrors.length = 0;
  if (t) {
    t.after(() => {
      if (pageErrors.length) throw pageErrors[0];
    });
  }
  // The counter makes every address new, so the page always loads afresh.
  await page.goto(fakeUrl(all, hash).replace('?', `?n=${++navigations}&`));
  if (clock) {
    // Freeze time: from here on timers fire only on runFor().
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(new Date(now + 60_000));
  } else {
    await page.clock.resume();
  }
  // Transitions (the record button grows on hover) keep elements "unstable"
  // for Playwright's clicks, which then retry for seconds. The look is
  // checked by eye with shots.mjs, not here. A style sheet file, as the page's security policy
  // refuses inline styles.
  await page.addStyleTag({ url: NO_MOTION_URL });
  if (!late) await page.waitForSelector('#root > *', { state: 'attached' });
  return page;
}

function decorate(page) {
  return Object.assign(page, {
    async connectTransport() {
      await page.evaluate(() => {
        window.__HUSHQUILL_TRANSPORT__ = window.__lateTransport;
        window.dispatchEvent(new Event('hushquill-transport-ready'));
      });
      await page.waitForSelector('#root > *');
    },
    fireEvent(event, payload) {
      return page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
    },
    callsOf(name) {
      return page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);
    },
    setResponse(name, response) {
      return page.evaluate(([n, r]) => { window.__fake.responses[n] = r; }, [name, response]);
    },
    // Settles every held call of `name` with {ok} or {err}.
    releaseHeld(name, outcome) {
      return page.evaluate(([n, o]) => {
        for (const h of window.__fake.held[n].splice(0)) {
          if ('err' in o) h.reject(o.err); else h.resolve(o.ok);
        }
      }, [name, outcome]);
    },
    heldCount(name) {
      return page.evaluate((n) => (window.__fake.held[n] || []).length, name);
    },
    async settle() {
      // Promise chains started by one task have run before the next task:
      // two round trips cover a chain that schedules another.
      await page.evaluate(() => 0);
      await page.evaluate(() => 0);
    },
  });
}
