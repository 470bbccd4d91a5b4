/* Hushquill front end: one page for both windows. The URL fragment picks the
 * pill (default) or the control panel. Plain script, no build step: it has to
 * run in Qt WebEngine 6.4 (Chromium 102) as it stands. */
(function () {
  'use strict';

  // ---------------------------------------------------------------------------
  // Transport adapter. The native shell (or a test) provides
  //   window.__HUSHQUILL_TRANSPORT__ = { invoke(name, args) -> Promise, subscribe(cb(name, payload)) }
  // WebChannel connects only after the page has loaded, so the transport may
  // arrive later, announced by a "hushquill-transport-ready" event on window.

  function whenTransportReady(start) {
    if (window.__HUSHQUILL_TRANSPORT__) {
      start(window.__HUSHQUILL_TRANSPORT__);
      return;
    }
    window.addEventListener('hushquill-transport-ready', function onReady() {
      if (!window.__HUSHQUILL_TRANSPORT__) return;
      window.removeEventListener('hushquill-transport-ready', onReady);
      start(window.__HUSHQUILL_TRANSPORT__);
    });
  }

  // Views only ever see error texts: the core's messages are shown unchanged.
  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function createBridge(transport) {
    const listeners = new Map();

    transport.subscribe(function (name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      // Copy first: a callback may unsubscribe others while we iterate.
      Array.from(set).forEach(function (cb) {
        try {
          cb(payload);
        } catch (e) {
          console.error('hushquill: listener for ' + name + ' failed', e);
        }
      });
    });

    function invoke(name, args) {
      return new Promise(function (resolve) {
        resolve(transport.invoke(name, args || {}));
      }).then(
        function (result) { return result === undefined ? null : result; },
        function (err) { throw errorText(err); }
      );
    }

    function listen(event, callback) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      // Wrap so that the same callback can be subscribed twice and dropped once.
      const entry = function (payload) { callback(payload); };
      set.add(entry);
      return Promise.resolve(function unlisten() { set.delete(entry); });
    }

    const none = {};
    return {
      invoke: invoke,
      listen: listen,

      startRecording: function () { return invoke('start_recording', none); },
      stopRecording: function () { return invoke('stop_recording', none); },
      cancelRecording: function () { return invoke('cancel_recording', none); },
      getSettings: function () { return invoke('get_settings', none); },
      getInputDevices: function () { return invoke('get_input_devices', none); },
      setSettings: function (settings) { return invoke('set_settings', { settings: settings }); },
      getModels: function () { return invoke('get_models', none); },
      downloadModel: function (modelName) { return invoke('download_model', { modelName: modelName }); },
      cancelDownload: function () { return invoke('cancel_download', none); },
      deleteModel: function (modelName) { return invoke('delete_model', { modelName: modelName }); },
      getModelAdvice: function () { return invoke('get_model_advice', none); },
      getAppInfo: function () { return invoke('get_app_info', none); },
      getCapabilities: function () { return invoke('get_capabilities', none); },
      getAutostart: function () { return invoke('get_autostart', none); },
      setAutostart: function (enabled) { return invoke('set_autostart', { enabled: enabled }); },
      // `page`: {query, offset, limit}, all optional; without it the whole history.
      getHistory: function (page) { return invoke('get_history', page || none); },
      getHistoryStats: function () { return invoke('get_history_stats', none); },
      clearHistory: function () { return invoke('clear_history', none); },
      deleteHistoryEntry: function (timestamp, text) { return invoke('delete_history_entry', { timestamp: timestamp, text: text }); },
      copyHistoryText: function (text) { return invoke('copy_history_text', { text: text }); },
      openControl: function (tab) { return invoke('open_control', { tab: tab == null ? null : tab }); },
      getPermissions: function () { return invoke('get_permissions', none); },
      requestPermission: function (permission) { return invoke('request_permission', { permission: permission }); },
      openPermissionSettings: function (permission) { return invoke('open_permission_settings', { permission: permission }); },
      getVocabularyUsage: function () { return invoke('get_vocabulary_usage', none); },
      getModeChoice: function () { return invoke('get_mode_choice', none); },
      // null: the next dictation takes its mode as usual again.
      setNextMode: function (mode) { return invoke('set_next_mode', { mode: mode == null ? null : mode }); },
      // null or "" removes the stored key.
      setRewriteKey: function (key) { return invoke('set_rewrite_key', { key: key == null ? null : key }); },
      getRewriteKeyState: function () { return invoke('get_rewrite_key_state', none); },
      testRewrite: function (text, preset, prompt) { return invoke('test_rewrite', { text: text, preset: preset, prompt: prompt }); },

      onAudioLevel: function (cb) { return listen('audio-level', cb); },
      onRecordingStatus: function (cb) { return listen('recording-status', cb); },
      onAppStatus: function (cb) { return listen('app-status', cb); },
      onTranscriptionResult: function (cb) { return listen('transcription-result', cb); },
      onTranscriptionError: function (cb) { return listen('transcription-error', cb); },
      onTranscriptionProgress: function (cb) { return listen('transcription-progress', cb); },
      onModelDownloadProgress: function (cb) { return listen('model-download-progress', cb); },
      onModelsChanged: function (cb) { return listen('models-changed', cb); },
      onPillNoteSide: function (cb) { return listen('pill-note-side', cb); },
      onLiveTranscript: function (cb) { return listen('live-transcript', cb); },
      onModeChoice: function (cb) { return listen('mode-choice', cb); },
      onSettingsSaved: function (cb) { return listen('settings-saved', cb); },

      // Frameless windows: closing and dragging are done by the shell.
      closeWindow: function () { return invoke('window_close', none); },
      startWindowDrag: function () { return invoke('window_start_drag', none); },
      fitPill: function (noteHeight) { return invoke('window_fit_pill', { noteHeight: noteHeight }); },
    };
  }

  // ---------------------------------------------------------------------------
  // Pure helpers (also published for tests as window.hushquillHelpers).

  const SHORTCUT_PRESETS = [
    // Not Ctrl+Shift+V: terminals paste with it.
    'CommandOrControl+Shift+Space',
    'CommandOrControl+Alt+R',
    'F9',
    'F10',
  ];

  const SUCCESS_NOTICE_MS = 2500;

  const TABS = ['general', 'dictionary', 'modes', 'models', 'history', 'about'];

  function isControlFragment(hash) {
    return hash === '#settings' || hash.indexOf('#settings?') === 0;
  }

  function initialTab(hash) {
    const m = /[?&]tab=(\w+)/.exec(hash || '');
    if (m && TABS.indexOf(m[1]) !== -1) return m[1];
    return 'general';
  }

  const KEY_NAMES = {
    ' ': 'Space',
    ArrowUp: 'Up',
    ArrowDown: 'Down',
    ArrowLeft: 'Left',
    ArrowRight: 'Right',
    Enter: 'Return',
    Backspace: 'Backspace',
    Delete: 'Delete',
    Tab: 'Tab',
  };

  // With Option held a Mac types other characters ("®" for R, "å" for A); the shortcut names
  // the key's own character instead, which `layout` (code → character, like the keyboard's
  // layout map) gives for the key's position.
  function keyEventToAccelerator(e, layout) {
    let key = e.key;
    if (e.altKey && layout && e.code && layout.get(e.code)) key = layout.get(e.code);
    if (key === 'Control' || key === 'Alt' || key === 'Shift' || key === 'Meta') return null;
    if (typeof key !== 'string' || key === '') return null;
    const parts = [];
    if (e.ctrlKey || e.metaKey) parts.push('CommandOrControl');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    let name;
    if (Object.prototype.hasOwnProperty.call(KEY_NAMES, key)) name = KEY_NAMES[key];
    else if (Array.from(key).length === 1) name = key.toUpperCase();
    else name = key;
    if (parts.length === 0 && !/^F\d+$/.test(name)) return null;
    parts.push(name);
    return parts.join('+');
  }

  // The US layout's letters and digits by key position: what a Mac's Option characters are
  // traced back through when the browser offers no layout map.
  const US_KEY_LAYOUT = {
    get: function (code) {
      const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code || '');
      return m ? (m[1] || m[2]).toLowerCase() : undefined;
    },
  };

  function formatShortcut(accel, isMac) {
    if (isMac) {
      return accel
        .replace('CommandOrControl', '\u2318')
        .replace('Shift', '\u21e7')
        .replace('Alt', '\u2325')
        .split('+')
        .join('');
    }
    return accel.replace('CommandOrControl', 'Ctrl').split('+').join(' + ');
  }

  // Rounds to whole seconds before splitting, so 59.6 reads "1m 0s" and not
  // "60s", and 119.6 reads "2m 0s" and not "1m 60s".
  function formatDuration(secs) {
    const total = Math.round(Number(secs) || 0);
    if (total < 60) return total + 's';
    const m = Math.floor(total / 60);
    if (m < 60) return m + 'm ' + (total % 60) + 's';
    return Math.floor(m / 60) + 'h ' + (m % 60) + 'm';
  }

  function formatEntryTime(t, now) {
    const d = new Date(t * 1000);
    const today = now ? new Date(now) : new Date();
    const time = d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    if (d.toDateString() === today.toDateString()) return time;
    return d.toLocaleDateString([], { month: 'short', day: 'numeric' }) + ' ' + time;
  }

  window.hushquillHelpers = {
    SHORTCUT_PRESETS: SHORTCUT_PRESETS.slice(),
    isControlFragment: isControlFragment,
    initialTab: initialTab,
    keyEventToAccelerator: keyEventToAccelerator,
    US_KEY_LAYOUT: US_KEY_LAYOUT,
    formatShortcut: formatShortcut,
    formatDuration: formatDuration,
    formatEntryTime: formatEntryTime,
  };

  // ---------------------------------------------------------------------------
  // A very small virtual DOM: views are functions of state that return trees
  // of h() nodes; patch() brings the live DOM in line without rebuilding it,
  // so focus, hover and running animations survive re-renders. Strings always
  // become text nodes, never markup.

  const SVG_NS = 'http://www.w3.org/2000/svg';

  function h(tag, props) {
    const children = [];
    for (let i = 2; i < arguments.length; i++) pushChild(children, arguments[i]);
    return { tag: tag, props: props || {}, children: children };
  }

  function pushChild(out, c) {
    if (c == null || c === false || c === true) return;
    if (Array.isArray(c)) {
      c.forEach(function (x) { pushChild(out, x); });
    } else if (typeof c === 'object') {
      out.push(c);
    } else {
      out.push({ text: String(c) });
    }
  }

  // Properties that track live user input: compared with the element, not
  // with the previous render, so a refused change snaps back.
  const LIVE_PROPS = { value: true, checked: true };

  function createNode(v, ns) {
    if (v.text !== undefined) return document.createTextNode(v.text);
    const childNs = v.tag === 'svg' ? SVG_NS : ns;
    const el = childNs ? document.createElementNS(childNs, v.tag) : document.createElement(v.tag);
    el.__props = {};
    updateElement(el, v, childNs);
    return el;
  }

  function updateElement(el, v, ns) {
    const old = el.__props || {};
    const props = v.props;
    Object.keys(old).forEach(function (k) {
      if (!(k in props)) setProp(el, k, undefined);
    });
    Object.keys(props).forEach(function (k) {
      if (LIVE_PROPS[k]) return;
      if (old[k] !== props[k]) setProp(el, k, props[k]);
    });
    el.__props = props;
    patchChildren(el, v.children, ns);
    // After the children: a select can only take a value its options offer.
    Object.keys(LIVE_PROPS).forEach(function (k) {
      if (k in props && el[k] !== props[k]) el[k] = props[k];
    });
  }

  function setProp(el, k, value) {
    if (k === 'key' || LIVE_PROPS[k]) return;
    if (k.slice(0, 2) === 'on') {
      el[k.toLowerCase()] = value || null;
      return;
    }
    // Styles go through the CSSOM: the page's security policy refuses inline style attributes.
    if (k === 'style') {
      el.style.cssText = value == null || value === false ? '' : String(value);
      return;
    }
    if (value == null || value === false) el.removeAttribute(k);
    else el.setAttribute(k, value === true ? '' : String(value));
  }

  function sameKind(node, v) {
    if (v.text !== undefined) return node.nodeType === 3;
    if (node.nodeType !== 1) return false;
    if (node.localName !== v.tag) return false;
    const oldKey = node.__props ? node.__props.key : undefined;
    return oldKey === v.props.key;
  }

  function patchChildren(parent, vchildren, ns) {
    for (let i = 0; i < vchildren.length; i++) {
      const v = vchildren[i];
      const node = parent.childNodes[i];
      if (!node) {
        parent.appendChild(createNode(v, ns));
      } else if (sameKind(node, v)) {
        if (v.text !== undefined) {
          if (node.nodeValue !== v.text) node.nodeValue = v.text;
        } else {
          updateElement(node, v, v.tag === 'svg' ? SVG_NS : ns);
        }
      } else if (wantedLater(vchildren, i + 1, node)) {
        parent.insertBefore(createNode(v, ns), node);
      } else {
        // A keyed node shifted by a sibling that came or went (a notice) stays in the page: the
        // new sibling goes in before it, or those before it go. A node taken out and put back,
        // even for a moment, would lose the click whose press made the notice come or go.
        const kept = keyedSibling(parent, i + 1, v);
        if (kept) {
          while (parent.childNodes[i] !== kept) parent.removeChild(parent.childNodes[i]);
          updateElement(kept, v, v.tag === 'svg' ? SVG_NS : ns);
        } else {
          parent.replaceChild(createNode(v, ns), node);
        }
      }
    }
    while (parent.childNodes.length > vchildren.length) parent.removeChild(parent.lastChild);
  }

  function wantedLater(vchildren, from, node) {
    if (node.nodeType !== 1 || !node.__props || node.__props.key === undefined) return false;
    for (let j = from; j < vchildren.length; j++) {
      if (sameKind(node, vchildren[j])) return true;
    }
    return false;
  }

  function keyedSibling(parent, from, v) {
    if (v.text !== undefined || v.props.key === undefined) return null;
    for (let j = from; j < parent.childNodes.length; j++) {
      if (sameKind(parent.childNodes[j], v)) return parent.childNodes[j];
    }
    return null;
  }

  // Re-entrant safe: a handler fired by the patch itself (a blur on a node
  // being removed) only marks the tree dirty.
  function createRenderer(container, view, afterRender) {
    let rendering = false;
    let dirty = false;
    return function render() {
      if (rendering) {
        dirty = true;
        return;
      }
      rendering = true;
      try {
        do {
          dirty = false;
          patchChildren(container, [view()], null);
          if (afterRender) afterRender();
        } while (dirty);
      } finally {
        rendering = false;
      }
    };
  }

  function cx() {
    return Array.prototype.filter.call(arguments, Boolean).join(' ');
  }

  // ---------------------------------------------------------------------------
  // Icons (24 x 24 grid).

  function svgIcon(size, cls, children, extra) {
    return h('svg', Object.assign({
      class: cls,
      width: size,
      height: size,
      viewBox: '0 0 24 24',
      'aria-hidden': 'true',
      focusable: 'false',
    }, extra || {}), children);
  }

  function MicIcon() {
    return svgIcon(16, 'icon icon-mic', [
      h('rect', { x: 9, y: 1, width: 6, height: 13, rx: 3 }),
      h('path', { d: 'M5 10a7 7 0 0 0 14 0' }),
      h('path', { d: 'M12 17v5' }),
    ], { fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
  }

  function StopIcon() {
    return svgIcon(14, 'icon icon-stop', [
      h('rect', { x: 4, y: 4, width: 16, height: 16, rx: 3 }),
    ], { fill: 'currentColor' });
  }

  function SpinnerIcon() {
    return svgIcon(16, 'icon icon-spinner', [
      h('path', { d: 'M12 2a10 10 0 0 1 10 10' }),
    ], { fill: 'none', stroke: 'currentColor', 'stroke-width': 2.5, 'stroke-linecap': 'round' });
  }

  const COG_OUTLINE =
    'M18.92 10.02L21.7 10.64L21.7 13.36L18.92 13.98A7.2 7.2 0 0 1 18.3 15.49L19.83 17.9L17.9 19.83' +
    'L15.49 18.3A7.2 7.2 0 0 1 13.98 18.92L13.36 21.7L10.64 21.7L10.02 18.92A7.2 7.2 0 0 1 8.51 18.3' +
    'L6.1 19.83L4.17 17.9L5.7 15.49A7.2 7.2 0 0 1 5.08 13.98L2.3 13.36L2.3 10.64L5.08 10.02' +
    'A7.2 7.2 0 0 1 5.7 8.51L4.17 6.1L6.1 4.17L8.51 5.7A7.2 7.2 0 0 1 10.02 5.08L10.64 2.3L13.36 2.3' +
    'L13.98 5.08A7.2 7.2 0 0 1 15.49 5.7L17.9 4.17L19.83 6.1L18.3 8.51A7.2 7.2 0 0 1 18.92 10.02Z';

  function CrossIcon() {
    return svgIcon(12, 'icon icon-cross', [
      h('path', { d: 'M6 6l12 12M18 6L6 18' }),
    ], { fill: 'none', stroke: 'currentColor', 'stroke-width': 2.5, 'stroke-linecap': 'round' });
  }

  function CogIcon() {
    return svgIcon(12, 'icon icon-cog', [
      h('path', { d: COG_OUTLINE }),
      h('circle', { cx: 12, cy: 12, r: 3 }),
    ], { fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
  }

  // ---------------------------------------------------------------------------
  // Pill view.

  const METER_BARS = [0, 1, 2, 3, 4];

  function startDragUnlessButton(api, e) {
    if (e.button !== 0) return;
    if (e.target.closest && e.target.closest('button, select, input')) return;
    api.startWindowDrag().catch(function () {});
  }

  // "0:07", "1:59", "15:00": the elapsed time of a recording.
  function formatClock(secs) {
    const total = Math.max(0, Math.floor(Number(secs) || 0));
    const s = total % 60;
    return Math.floor(total / 60) + ':' + (s < 10 ? '0' : '') + s;
  }

  // The core warns this long before a recording's limit (10 s, or half of a shorter limit); the
  // pill's clock turns to the warning look for the same stretch.
  function limitWarningLead(limit) {
    return Math.min(10, Math.floor(limit / 2));
  }

  function AlertIcon() {
    return svgIcon(14, 'icon icon-alert', [
      h('circle', { cx: 12, cy: 12, r: 10 }),
      h('path', { d: 'M12 7v6M12 17h.01' }),
    ], { fill: 'none', stroke: 'currentColor', 'stroke-width': 2.5, 'stroke-linecap': 'round' });
  }

  // The note under (or, near the bottom of the screen, over) the capsule: the whole message,
  // wrapped. An error stays until it is dismissed or the next action replaces it.
  function PillNote(props) {
    const note = props.note;
    if (!note) return null;
    // While the chosen model is missing, the note leads to the Models tab.
    const link = !!props.modelMissing;
    return h('div', {
      key: 'note',
      class: cx('toast', note.error && 'toast--error', link && 'toast--link'),
      role: note.error ? 'alert' : 'status',
      title: note.text,
    },
    note.error ? AlertIcon() : null,
    h('span', { class: 'toast-text', onClick: link ? props.onOpenModels : null }, note.text,
      // Its click reaches the text's own handler.
      link ? h('button', { class: 'toast-open', type: 'button' }, 'Open Models') : null),
    note.error
      ? h('button', {
        class: 'toast-close',
        type: 'button',
        title: 'Dismiss',
        'aria-label': 'Dismiss',
        onClick: props.onDismiss,
      }, CrossIcon())
      : null);
  }

  function PillView(props) {
    const status = props.status;
    const recording = status === 'recording';
    const transcribing = status === 'transcribing';
    let tooltip = 'Transcribing...';
    let icon = SpinnerIcon();
    if (status === 'idle') {
      tooltip = 'Start recording';
      icon = MicIcon();
    } else if (recording) {
      tooltip = 'Stop recording';
      icon = StopIcon();
    }
    // An error waiting to be read marks the idle pill; the record button still starts.
    const alert = status === 'idle' && props.note && props.note.error;
    const clock = recording && props.elapsed != null;
    const warn = clock && props.limit > 0 && props.elapsed >= props.limit - limitWarningLead(props.limit);
    // The next dictation's mode is picked while idle; a dictation shows its own by the capsule.
    const modes = status === 'idle' ? props.modes : null;

    return h('div', {
      class: cx('pill', 'pill--' + status, alert && 'pill--alert', clock && 'pill--clock', modes && 'pill--modes'),
      onMousedown: function (e) { startDragUnlessButton(props.api, e); },
    },
    h('button', {
      class: 'pill-gear',
      type: 'button',
      title: props.modelMissing ? 'Hushquill Control: download a model' : 'Hushquill Control',
      'aria-label': 'Hushquill Control',
      onClick: props.onOpenControl,
    }, CogIcon()),
    modes ? ModeChip(modes, props.modeMenuOpen, props.onModeChip) : null,
    h('div', { class: 'pill-meter' }, METER_BARS.map(function (r) {
      const lit = recording && props.level >= (r + 1) / 5;
      return h('div', {
        class: lit ? 'pill-meter-bar active' : 'pill-meter-bar',
        style: 'height:' + (40 + 10 * r) + '%;animation-delay:' + 50 * r + 'ms',
      });
    })),
    clock
      ? h('span', {
        key: 'clock',
        class: cx('pill-clock', warn && 'pill-clock--warn'),
        title: props.limit > 0 ? 'Recording time (stops at ' + formatClock(props.limit) + ')' : 'Recording time',
      }, formatClock(props.elapsed))
      : null,
    // While the text is transcribed and typed, the same button stops the typing.
    recording || transcribing
      ? h('button', {
        key: 'cancel',
        class: 'pill-cancel',
        type: 'button',
        title: recording ? 'Cancel recording' : 'Cancel typing',
        'aria-label': recording ? 'Cancel recording' : 'Cancel typing',
        onClick: props.onCancel,
      }, CrossIcon())
      : null,
    h('button', {
      class: 'pill-btn pill-btn--' + status,
      type: 'button',
      title: tooltip,
      'aria-label': tooltip,
      disabled: transcribing,
      onClick: props.onToggle,
    }, icon),
    h('div', { class: 'pill-status-dot pill-status-dot--' + (alert ? 'error' : status) }));
  }

  // The next dictation's mode: the one picked, or "Auto" while the rules and the default mode
  // decide. A click opens the list.
  function ModeChip(choice, open, onClick) {
    const picked = choice.nextMode;
    const title = picked != null
      ? 'Next dictation: ' + picked + ' (then chosen by the application again)'
      : 'Next dictation: chosen by the application, else ' + (choice.defaultMode || 'Default');
    return h('button', {
      key: 'mode',
      class: cx('pill-mode', picked != null && 'pill-mode--picked', open && 'pill-mode--open'),
      type: 'button',
      title: title,
      'aria-label': 'Mode for the next dictation: ' + (picked != null ? picked : 'automatic'),
      'aria-haspopup': 'menu',
      'aria-expanded': open ? 'true' : 'false',
      onClick: onClick,
    }, picked != null ? picked : 'Auto');
  }

  // The modes to pick from for the next dictation, the picked one checked.
  function ModeMenu(props) {
    const choice = props.choice;
    const entries = [[null, 'Automatic']].concat(choice.modes.map(function (m) { return [m, m]; }));
    return h('div', { key: 'modes', class: 'pill-mode-menu', role: 'menu', 'aria-label': 'Mode for the next dictation' },
      entries.map(function (entry) {
        const mode = entry[0];
        const chosen = mode === (choice.nextMode == null ? null : choice.nextMode);
        return h('button', {
          class: cx('pill-mode-item', chosen && 'pill-mode-item--chosen', mode === null && 'pill-mode-item--auto'),
          type: 'button',
          role: 'menuitemradio',
          'aria-checked': chosen ? 'true' : 'false',
          title: mode === null ? 'Chosen by the application, else ' + (choice.defaultMode || 'Default') : mode,
          onClick: function () { props.onPick(mode); },
        }, entry[1]);
      }));
  }

  // The mode of the dictation that runs now.
  function ModeTag(props) {
    return h('div', { key: 'mode-tag', class: 'pill-mode-tag', title: 'This dictation\u2019s mode' },
      h('span', { class: 'pill-mode-tag-label' }, 'Mode'), ' ', props.mode);
  }

  // ---------------------------------------------------------------------------
  // Root: view choice, start-up model check, status events, toast.

  // The words already transcribed while the recording runs, as the core sends them: raw, before
  // the user's replacements. The bubble grows to a few lines, then scrolls to the newest words.
  function LiveWords(props) {
    if (!props.text) return null;
    return h('div', { key: 'live', class: 'live-words' },
      h('div', { class: 'live-words-text', role: 'log', 'aria-label': 'Words so far' }, props.text));
  }

  // The notes by the capsule: the list of modes or the dictation's mode next to it, the live
  // words, then the message.
  function PillNotes(props) {
    if (!props.liveText && !props.note && !props.modeMenu && !props.modeTag) return null;
    return h('div', { key: 'notes', class: 'pill-notes' },
      props.modeMenu ? ModeMenu({ choice: props.modeMenu, onPick: props.onPickMode }) : null,
      props.modeTag ? ModeTag({ mode: props.modeTag }) : null,
      LiveWords({ text: props.liveText }),
      PillNote(props));
  }

  const TOAST_MS = 2400;
  // A longer message stays longer, at about a reading pace, up to this.
  const TOAST_MAX_MS = 10000;

  function toastMs(text) {
    return Math.min(TOAST_MAX_MS, Math.max(TOAST_MS, 1000 + 50 * text.length));
  }

  // The status the pill shows and its note, kept up to date from the status events; the note is
  // shown only while notifications are on. The pill shows the recorder's own state ("recorder")
  // whatever state the status's sender gives, and leaves out a recorder state older than one it
  // has already shown ("recorderStep").
  function statusActions(root) {
    const state = root.state;
    const api = root.api;
    let toastTimer = null;
    let clockTimer = null;
    let unlisteners = [];

    function cancelToastTimer() {
      if (toastTimer !== null) {
        clearTimeout(toastTimer);
        toastTimer = null;
      }
    }

    // An error has no timer: it stays until dismissed or replaced.
    function showToast(text, error) {
      cancelToastTimer();
      if (!error) {
        toastTimer = setTimeout(function () {
          toastTimer = null;
          root.set({ toast: null, toastError: false });
        }, toastMs(text));
      }
      root.set({ toast: text, toastError: !!error });
    }

    function dismissToast() {
      cancelToastTimer();
      root.set({ toast: null, toastError: false });
    }

    // While recording the clock ticks; the elapsed time is counted from the recorder's own.
    function followClock() {
      const running = state.status === 'recording' && state.recordingSince != null;
      if (running && clockTimer === null) {
        clockTimer = setInterval(function () { root.set({}); }, 250);
      } else if (!running && clockTimer !== null) {
        clearInterval(clockTimer);
        clockTimer = null;
      }
    }

    function stopClock() {
      if (clockTimer !== null) clearInterval(clockTimer);
      clockTimer = null;
    }

    function applyStatus(payload) {
      const patch = {};
      if (typeof payload.recorder === 'string') {
        const step = Number(payload.recorderStep);
        if (!(step < state.recorderStep)) {
          patch.status = payload.recorder;
          if (payload.recorder === 'recording') {
            if (step !== state.recorderStep || state.recordingSince == null) {
              patch.recordingSince = performance.now() - 1000 * (Number(payload.recordingElapsed) || 0);
            }
            patch.recordingLimit = Number(payload.recordingLimit) || 0;
          } else {
            patch.recordingSince = null;
          }
          patch.recorderStep = step;
        }
      } else {
        patch.status = payload.state === 'error' ? 'idle' : payload.state;
      }
      const shown = patch.status || state.status;
      if (shown !== 'recording') {
        patch.level = 0;
        patch.liveText = '';
      }
      root.set(patch);
      followClock();
    }

    function dropSubscriptions() {
      unlisteners.forEach(function (p) {
        p.then(function (un) { un(); });
      });
      unlisteners = [];
    }

    function subscribe() {
      dropSubscriptions();
      cancelToastTimer();
      unlisteners = [
        api.onAudioLevel(function (level) {
          root.set({ level: level });
        }),
        api.onAppStatus(function (payload) {
          applyStatus(payload);
          if (typeof payload.message === 'string' && payload.message !== '' && state.notifications) {
            showToast(payload.message, payload.state === 'error');
          }
          // A start refused by the shortcut or the command line arrives as an error status.
          if (payload.state === 'error') root.checkModel();
        }),
        api.onModelsChanged(function () { root.checkModel(); }),
        api.onLiveTranscript(function (payload) {
          if (state.status === 'recording' && payload && typeof payload.text === 'string') {
            root.set({ liveText: payload.text });
          }
        }),
        // A recording's words end with it, whether stopped, cancelled or ended by itself.
        api.onRecordingStatus(function () {
          if (state.liveText) root.set({ liveText: '' });
        }),
        api.onTranscriptionError(function (message) {
          if (state.notifications) showToast(errorText(message), true);
          root.set({ status: 'idle', level: 0, recordingSince: null, liveText: '' });
          followClock();
        }),
      ];
    }

    function setNotifications(on) {
      on = !!on;
      if (on === state.notifications) return;
      state.notifications = on;
      // A note already on screen must not outlive the switch that silences
      // it: its timer is dropped together with the old subscriptions.
      if (!on) {
        state.toast = null;
        state.toastError = false;
      }
      subscribe();
      root.set({});
    }

    return {
      cancelToastTimer: cancelToastTimer,
      stopClock: stopClock,
      showToast: showToast,
      dismissToast: dismissToast,
      dropSubscriptions: dropSubscriptions,
      subscribe: subscribe,
      setNotifications: setNotifications,
    };
  }

  // The pill's buttons, and the look at the model when the program starts.
  function pillActions(root) {
    const state = root.state;
    const api = root.api;

    function showError(err) {
      if (root.alive && state.notifications) root.showToast(errorText(err), true);
    }

    // A button press is the next action: an error still showing has been read.
    function clearError() {
      if (state.toastError) root.dismissToast();
    }

    function toggle() {
      let call = null;
      if (state.status === 'recording') call = api.stopRecording();
      else if (state.status === 'idle') call = api.startRecording();
      if (!call) return;
      clearError();
      call.catch(function (err) {
        showError(err);
        checkModel();
      });
    }

    function cancel() {
      clearError();
      api.cancelRecording().catch(showError);
    }

    // While the chosen model is missing (a start is then refused), the gear and the note lead to
    // the Models tab.
    function openControl() {
      clearError();
      api.openControl(state.modelMissing ? 'models' : null).catch(function () {});
    }

    function clickNote() {
      if (state.modelMissing) api.openControl('models').catch(function () {});
    }

    // Resolves whether the chosen model is missing.
    function modelIsMissing() {
      return api.getSettings().then(function (settings) {
        return api.getModels().then(function (models) {
          const entry = (models || []).find(function (m) { return m.name === settings.model; });
          return { settings: settings, missing: !entry || !entry.downloaded };
        });
      });
    }

    function checkModel() {
      if (!root.isPill) return;
      modelIsMissing().then(function (r) {
        if (root.alive && r.missing !== state.modelMissing) root.set({ modelMissing: r.missing });
      }, function () {});
    }

    // Settings saved in either window: the pill's notes follow them at once, and a model chosen
    // in the control window may be one that is there (or not).
    let savedSettingsHeard = false;
    function followSavedSettings() {
      return api.onSettingsSaved(function (saved) {
        if (!root.alive || !saved || typeof saved !== 'object') return;
        savedSettingsHeard = true;
        root.setNotifications(saved.showNotification);
        checkModel();
      });
    }

    function startupModelCheck() {
      modelIsMissing().then(function (r) {
        if (!root.alive) return null;
        // A save heard meanwhile is newer than this answer.
        if (!savedSettingsHeard) root.setNotifications(r.settings.showNotification);
        root.set({ modelMissing: r.missing });
        if (r.missing) return api.openControl('models');
        return null;
      }).catch(function () {});
    }

    return {
      toggle: toggle, cancel: cancel, openControl: openControl, clickNote: clickNote,
      checkModel: checkModel, startupModelCheck: startupModelCheck, followSavedSettings: followSavedSettings,
    };
  }

  // The modes to pick from and the next dictation's choice, as the core reports them; picking one
  // at the pill.
  function modeActions(root) {
    const state = root.state;
    const api = root.api;
    let unlisten = null;
    let heard = false;

    function applyChoice(choice) {
      if (!root.alive || !choice || !Array.isArray(choice.modes)) return;
      const patch = { modeChoice: choice };
      // A dictation that starts, or modes that go, close the list.
      if (choice.activeMode != null || choice.modes.length < 2) patch.modeMenuOpen = false;
      root.set(patch);
    }

    function followModes() {
      unlisten = api.onModeChoice(function (choice) {
        heard = true;
        applyChoice(choice);
      });
      // A change heard meanwhile is newer than this answer. A core without modes refuses the
      // command: the pill then offers none.
      api.getModeChoice().then(function (choice) {
        if (!heard) applyChoice(choice);
      }, function () {});
    }

    function dropModes() {
      if (unlisten) unlisten.then(function (un) { un(); });
      unlisten = null;
    }

    function toggleModeMenu() {
      if (state.toastError) root.dismissToast();
      root.set({ modeMenuOpen: !state.modeMenuOpen });
    }

    function pickMode(mode) {
      root.set({ modeMenuOpen: false });
      api.setNextMode(mode).catch(function (err) {
        if (root.alive && state.notifications) root.showToast(errorText(err), true);
      });
    }

    return { followModes: followModes, dropModes: dropModes, toggleModeMenu: toggleModeMenu, pickMode: pickMode };
  }

  // The pill's window is the capsule's size; while a note shows it grows to hold it, under the
  // capsule or, where the screen ends below, over it (the shell decides and says which).
  function pillWindowFitter(api, root) {
    let asked = 0;
    let pending = null;

    function send(height) {
      pending = api.fitPill(height).then(function (placed) {
        pending = null;
        if (!root.alive) return;
        const above = !!(placed && placed.noteAbove) && height > 0;
        if (above !== root.state.noteAbove) root.set({ noteAbove: above });
        if (asked !== height) send(asked);
      }, function () { pending = null; });
    }

    // The shell moves the note to the other side by itself when the pill is put down elsewhere.
    api.onPillNoteSide(function (payload) {
      const above = !!(payload && payload.noteAbove) && asked > 0;
      if (root.alive && above !== root.state.noteAbove) root.set({ noteAbove: above });
    });

    let shownWords = '';

    return function afterRender(container) {
      // New words scroll into view; a user reading further up is brought back at the next piece.
      const words = container.querySelector('.live-words-text');
      const text = words ? words.textContent : '';
      if (words && text !== shownWords) words.scrollTop = words.scrollHeight;
      shownWords = text;
      const notes = container.querySelector('.pill-notes');
      const height = notes ? Math.ceil(notes.getBoundingClientRect().height) : 0;
      if (height === asked) return;
      asked = height;
      if (!pending) send(height);
    };
  }

  function AppRoot(api, container) {
    const view = isControlFragment(location.hash) ? 'control' : 'pill';
    let panel = null;
    const root = {
      api: api,
      alive: true,
      isPill: view === 'pill',
      state: {
        status: 'idle',
        level: 0,
        toast: null,
        toastError: false,
        notifications: true,
        recorderStep: -1,
        recordingSince: null,
        recordingLimit: 0,
        noteAbove: false,
        modelMissing: false,
        liveText: '',
        modeChoice: null,
        modeMenuOpen: false,
      },
      // The control window shows none of this state; re-rendering its panel
      // (maybe 500 history cards) on every level report would only burn CPU
      // while a recording runs.
      set: function (patch) {
        Object.assign(root.state, patch);
        if (view === 'pill') render();
      },
    };
    Object.assign(root, statusActions(root), pillActions(root), modeActions(root));

    function viewTree() {
      if (view === 'control') return panel.view();
      const s = root.state;
      const note = s.toast != null ? { text: s.toast, error: s.toastError } : null;
      // "Default" alone leaves nothing to pick.
      const modes = s.modeChoice && s.modeChoice.modes.length > 1 ? s.modeChoice : null;
      const modeMenu = modes && s.modeMenuOpen && s.status === 'idle' ? modes : null;
      const modeTag = modes && s.status !== 'idle' && modes.activeMode != null ? modes.activeMode : null;
      const notes = !!(note || s.liveText || modeMenu || modeTag);
      return h('div', { class: cx('pill-root', notes && s.noteAbove && 'pill-root--note-above') },
        PillView({
          api: api,
          status: s.status,
          level: s.level,
          note: note,
          elapsed: s.recordingSince != null ? (performance.now() - s.recordingSince) / 1000 : null,
          limit: s.recordingLimit,
          onToggle: root.toggle,
          onCancel: root.cancel,
          onOpenControl: root.openControl,
          modelMissing: s.modelMissing,
          modes: modes,
          modeMenuOpen: !!modeMenu,
          onModeChip: root.toggleModeMenu,
        }),
        PillNotes({
          liveText: s.liveText, note: note, onDismiss: root.dismissToast, modelMissing: s.modelMissing, onOpenModels: root.clickNote,
          modeMenu: modeMenu, onPickMode: root.pickMode, modeTag: modeTag,
        }));
    }

    const fitPill = view === 'pill' ? pillWindowFitter(api, root) : null;
    const render = createRenderer(container, viewTree, function () {
      if (panel) panel.afterRender();
      if (fitPill) fitPill(container);
    });

    document.documentElement.classList.add(view === 'control' ? 'view-control' : 'view-pill');
    if (view === 'control') panel = ControlPanel(api, render);
    root.subscribe();
    const unlistenSettings = root.followSavedSettings();
    if (view === 'pill') root.followModes();
    render();
    root.startupModelCheck();
    if (panel) panel.start();

    return {
      destroy: function () {
        root.alive = false;
        root.cancelToastTimer();
        root.stopClock();
        root.dropSubscriptions();
        root.dropModes();
        unlistenSettings.then(function (un) { un(); });
        if (panel) panel.destroy();
      },
    };
  }

  // ---------------------------------------------------------------------------
  // Control panel.

  const MODEL_OPTIONS = [
    ['tiny.en', 'tiny.en (fast)'],
    ['base.en', 'base.en (balanced)'],
    ['small.en', 'small.en (accurate)'],
    ['medium.en', 'medium.en (slow, accurate)'],
    ['tiny', 'tiny (multilingual)'],
    ['base', 'base (multilingual)'],
    ['small', 'small (multilingual)'],
    ['medium', 'medium (slow, accurate)'],
    ['large-v3-turbo-q5_0', 'large-v3-turbo-q5_0 (multilingual, very accurate)'],
    ['large-v3-turbo', 'large-v3-turbo (multilingual, very accurate)'],
    ['large-v3-q5_0', 'large-v3-q5_0 (slowest, most accurate)'],
  ];

  const LANGUAGE_OPTIONS = [
    ['en', 'English'],
    ['auto', 'Auto-detect'],
    ['es', 'Spanish'],
    ['fr', 'French'],
    ['de', 'German'],
    ['ja', 'Japanese'],
    ['zh', 'Chinese'],
  ];

  // Long dictations: the recording limit and stop on silence (seconds; 0 = off).
  const RECORDING_LIMIT_OPTIONS = [
    [60, '1 minute'], [120, '2 minutes'], [300, '5 minutes'], [600, '10 minutes'], [900, '15 minutes'],
  ];
  const SILENCE_STOP_OPTIONS = [
    [0, 'Off'], [1, 'After 1 s'], [2, 'After 2 s'], [3, 'After 3 s'], [5, 'After 5 s'], [10, 'After 10 s'],
  ];

  // Line feeds in a replacement are shown, and typed, as "\n".
  function showBreaks(text) { return String(text).replace(/\n/g, '\\n'); }
  function readBreaks(text) { return String(text).replace(/\\n/g, '\n'); }

  const PERMISSION_COLORS = {
    granted: '#22c55e',
    denied: '#ef4444',
    notDetermined: '#f59e0b',
    unsupported: '#71717a',
  };

  const ACKNOWLEDGMENTS = [
    { name: 'OpenAI Whisper', licence: 'MIT License',
      credit: 'The speech-recognition models, trained and released by OpenAI.' },
    { name: 'whisper.cpp and ggml', licence: 'MIT License',
      credit: 'Whisper inference in C/C++ on the ggml tensor library, by Georgi Gerganov and contributors.' },
    { name: 'Qt 6', licence: 'LGPL-3.0',
      credit: 'Application framework for the windows, tray and clipboard, by The Qt Company and contributors.' },
    { name: 'Qt WebEngine / Chromium', licence: 'LGPL-3.0 / BSD-3-Clause',
      credit: 'The web view that shows this page, by The Qt Company and The Chromium Authors.' },
    { name: 'nlohmann/json', licence: 'MIT License',
      credit: 'JSON for Modern C++, by Niels Lohmann.' },
    { name: 'libcurl', licence: 'curl License',
      credit: 'Model downloads over HTTPS, by Daniel Stenberg and contributors.' },
    { name: 'PulseAudio client library', licence: 'LGPL-2.1',
      credit: 'Microphone capture on Linux, by the PulseAudio developers.' },
    { name: 'Xlib / XTest', licence: 'MIT/X11',
      credit: 'Global shortcut and synthetic typing on X11, by the X.Org Foundation.' },
  ];

  const LICENCE_PARAGRAPH =
    'Permission is hereby granted, free of charge, to any person obtaining a copy of the ' +
    'MIT-licensed software listed above and associated documentation files (the "Software"), ' +
    'to deal in the Software without restriction, including without limitation the rights to ' +
    'use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the ' +
    'Software, and to permit persons to whom the Software is furnished to do so, subject to the ' +
    'following conditions: the above copyright notice and this permission notice shall be ' +
    'included in all copies or substantial portions of the Software. The libraries under the ' +
    'LGPL, BSD and curl licences are used under the terms of their own licences.';

  const COPIED_MS = 1500;
  const HISTORY_PAGE = 50;
  const SEARCH_PAUSE_MS = 250;

  function platformLooksMac() {
    const p = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
    return p.indexOf('Mac') === 0 || p.indexOf('macOS') === 0;
  }

  // The control panel's state and what it does: one object, built by topic below, that the
  // tabs read and call.
  function PanelActions(api, render) {
    const s = {
      tab: initialTab(location.hash),
      settings: null,
      models: [],
      capabilities: null,
      autostart: false,
      permissions: null,
      appInfo: null,
      downloading: null,
      progress: 0,
      transfer: null,  // {received, total, bytesPerSec} of the running download
      downloadFailure: null,  // {name, message} of the last failed download
      useAfterDownload: null,  // a model to choose once its download has ended
      confirmDeleteModel: null,  // the model whose Delete waits for its second click
      advice: null,  // get_model_advice: the models folder and the recommended model
      history: [],  // the entries loaded so far, oldest first
      stats: null,
      historyLoading: false,
      historyQuery: '',
      historyMore: false,  // older entries than those loaded may exist
      historyLoadingMore: false,
      expanded: {},  // entries shown whole, by timestamp
      overflowing: {},  // entries whose text does not fit its three lines, by timestamp
      spoken: {},  // rewritten entries whose text as spoken is shown (true) or hidden (false), by timestamp
      confirmDelete: null,  // timestamp of the entry whose Delete waits for its second click
      copied: null,
      confirmClear: false,
      loadError: null,
      error: null,
      success: null,
      errorHolds: null,  // while it returns true the error still applies; null: until an action
      recordingShortcut: false,
      vocabularyUsage: null,
      drafts: {},  // Dictionary fields being typed in, by field id
      inputDevices: null,
      inputDevicesError: null,
      selectedMode: DEFAULT_MODE,  // the mode the Modes tab edits
      confirmDeleteMode: null,  // the mode whose Delete waits for its second click
      modeChoice: null,  // get_mode_choice: the next dictation's mode, the one in use now
      keptPrompts: {},  // own prompts of modes switched to no rewrite, by mode
      rewriteKeyState: null,  // {hasKey}
      rewriteSample: '',
      rewriteTry: null,  // {mode, running, text, ms, error} of the last try of a rewrite
    };
    const panel = {
      api: api,
      s: s,
      alive: true,
      set: function (patch) {
        if (!panel.alive) return;
        const has = function (key) { return Object.prototype.hasOwnProperty.call(patch, key); };
        // A new error comes with its own condition, or none (it holds until an action clears it).
        if (has('error') && !has('errorHolds')) s.errorHolds = null;
        Object.assign(s, patch);
        // An error whose cause has gone (the model it named is downloaded now) goes with it.
        if (s.error && s.errorHolds && !s.errorHolds(s)) {
          s.error = null;
          s.errorHolds = null;
        }
        if (has('success')) restartNoticeTimer();
        render();
      },
      clearNoticeTimer: function () {
        if (noticeTimer) clearTimeout(noticeTimer);
        noticeTimer = null;
      },
      isMac: function () {
        return (s.capabilities && s.capabilities.platform === 'macos') || platformLooksMac();
      },
    };
    // A success notice is a moment's confirmation: it floats over the page and then goes.
    let noticeTimer = null;
    function restartNoticeTimer() {
      panel.clearNoticeTimer();
      if (s.success) noticeTimer = setTimeout(function () { noticeTimer = null; panel.set({ success: null }); }, SUCCESS_NOTICE_MS);
    }
    Object.assign(panel, lifecycleActions(panel), loadingActions(panel), settingsActions(panel),
      draftsActions(panel), dictionaryActions(panel), modelsActions(panel),
      historyActions(panel), modesActions(panel), rewriteActions(panel), recorderActions(panel));
    const recorderAfterRender = panel.afterRender;
    panel.afterRender = function () {
      recorderAfterRender();
      panel.measureHistory();
    };
    return panel;
  }

  // The first load, and the end.
  function lifecycleActions(panel) {
    const s = panel.s;
    const set = panel.set;
    const api = panel.api;
    // The core's events this window follows, each dropped when it closes.
    let unlisteners = [];
    const onResize = function () { set({}); };
    // Recent progress reports, for a speed over the last few seconds.
    let samples = [];

    function settled(p) {
      return p.then(
        function (value) { return { ok: true, value: value }; },
        function (err) { return { ok: false, error: errorText(err) }; }
      );
    }

    function start() {
      unlisteners.push(api.onModelDownloadProgress(function (payload) {
        if (!payload || typeof payload.progress !== 'number') return;
        const patch = { progress: payload.progress };
        if (typeof payload.receivedBytes === 'number' && typeof payload.totalBytes === 'number') {
          const now = Date.now();
          if (!s.transfer || payload.receivedBytes < s.transfer.received) samples = [];
          samples.push({ t: now, bytes: payload.receivedBytes });
          samples = samples.filter(function (x) { return now - x.t <= 3000; });
          const first = samples[0];
          const span = (now - first.t) / 1000;
          patch.transfer = {
            received: payload.receivedBytes,
            total: payload.totalBytes,
            bytesPerSec: span > 0.2 ? (payload.receivedBytes - first.bytes) / span : null,
          };
        }
        set(patch);
      }));
      window.addEventListener('resize', onResize);
      // A dictation finished while the History tab is open shows up at once.
      unlisteners.push(api.onTranscriptionResult(function (payload) {
        if (s.tab === 'history' && payload && payload.text) panel.refreshHistory();
      }));
      // A model copied into the folder by hand, or removed, shows without reopening the window.
      unlisteners.push(api.onModelsChanged(function () { panel.reloadModels(); }));
      api.getModelAdvice().then(function (advice) { set({ advice: advice }); }, function () {});
      Promise.all([
        settled(api.getSettings()),
        settled(api.getModels()),
        settled(api.getCapabilities()),
        settled(api.getAutostart()),
        settled(api.getPermissions()),
        settled(api.getAppInfo()),
      ]).then(function (r) {
        if (!panel.alive) return;
        const patch = {
          settings: r[0].ok ? r[0].value : null,
          models: r[1].ok && Array.isArray(r[1].value) ? r[1].value : [],
          capabilities: r[2].ok ? r[2].value : null,
          autostart: r[3].ok ? r[3].value === true : false,
          appInfo: r[5].ok ? r[5].value : null,
        };
        if (r[4].ok && r[4].value) patch.permissions = r[4].value;
        const failed = [r[0], r[1], r[2]].find(function (x) { return !x.ok; });
        if (failed) patch.loadError = failed.error;
        set(patch);
      });
      if (s.tab === 'history') panel.loadHistory();
      if (s.tab === 'modes') panel.loadModesTab();
      unlisteners.push(api.onModeChoice(function (choice) { set({ modeChoice: choice }); }));
      panel.loadVocabularyUsage();
      panel.loadInputDevices();
      window.addEventListener('focus', refreshOnReturn);
    }

    // Back in the window after a while: the microphones and models it shows may have changed
    // meanwhile (a headset plugged in, a model file copied), and an error about them with them.
    function refreshOnReturn() {
      panel.loadInputDevices();
      panel.reloadModels();
    }

    function destroy() {
      window.removeEventListener('focus', refreshOnReturn);
      panel.alive = false;
      panel.clearCopiedTimer();
      panel.clearNoticeTimer();
      unlisteners.forEach(function (p) { p.then(function (un) { un(); }); });
      unlisteners = [];
      window.removeEventListener('resize', onResize);
      panel.clearSearchTimer();
    }

    return {
      start: start,
      destroy: destroy,
    };
  }

  // A tab and what it shows, loaded when it opens.
  function loadingActions(panel) {
    const s = panel.s;
    const set = panel.set;
    const api = panel.api;

    function setTab(tab) {
      if (tab === s.tab) return;
      set({ tab: tab, confirmClear: false, confirmDelete: null, confirmDeleteMode: null });
      if (tab === 'history') panel.loadHistory();
      if (tab === 'modes') loadModesTab();
      if (tab === 'dictionary') loadVocabularyUsage();
    }

    function loadModesTab() {
      panel.loadModeChoice();
      panel.loadKeyState();
    }

    function loadVocabularyUsage() {
      api.getVocabularyUsage().then(function (usage) { set({ vocabularyUsage: usage }); }, function () {});
    }

    // Not part of the first load: a machine without a sound server still gets its panel.
    function loadInputDevices() {
      api.getInputDevices().then(function (devices) {
        set({ inputDevices: Array.isArray(devices) ? devices : [], inputDevicesError: null });
      }, function (err) {
        set({ inputDevices: [], inputDevicesError: errorText(err) });
      });
    }

    function refreshPermissions() {
      api.getPermissions().then(function (p) {
        if (p) set({ permissions: p });
      }, function () {});
    }

    return {
      setTab: setTab,
      loadModesTab: loadModesTab,
      loadVocabularyUsage: loadVocabularyUsage,
      loadInputDevices: loadInputDevices,
      refreshPermissions: refreshPermissions,
    };
  }

  // Saving one setting, with the special cases of the model and launch at login.
  function settingsActions(panel) {
    const s = panel.s;
    const set = panel.set;
    const api = panel.api;

    // Several keys in one save, where they change together (a mode renamed, and the rules that
    // name it). Resolves true once saved, false when refused.
    function saveSettings(patch) {
      if (!s.settings) return Promise.resolve(false);
      set({ error: null, success: null });
      const next = Object.assign({}, s.settings);
      // Where the pill is belongs to the user's drag, which may have moved it since this copy was
      // read: left out, the core keeps the pill's place as it is.
      delete next.pillPosition;
      Object.assign(next, patch);
      return api.setSettings(next).then(function (saved) {
        if (!panel.alive) return false;
        s.settings = saved;
        set({ success: 'Settings saved.' });
        // A save sets an unreadable settings file aside, which the notice then names.
        if (s.appInfo && s.appInfo.settingsNotice) {
          api.getAppInfo().then(function (info) { set({ appInfo: info }); }, function () {});
        }
        return true;
      }, function (err) {
        // Re-rendering with the unchanged settings puts every control back.
        set({ error: errorText(err) });
        return false;
      });
    }

    function saveSetting(key, value) {
      const patch = {};
      patch[key] = value;
      return saveSettings(patch);
    }

    function chooseModel(name) {
      const entry = s.models.find(function (m) { return m.name === name; });
      if (entry && !entry.downloaded) {
        set({
          error: "Model '" + name + "' is not downloaded yet.",
          errorHolds: function (now) {
            return now.models.some(function (m) { return m.name === name && !m.downloaded; });
          },
          success: null,
        });
        panel.setTab('models');
        return;
      }
      saveSetting('model', name);
    }

    function changeAutostart(enabled) {
      set({ autostart: enabled, error: null });
      api.setAutostart(enabled).catch(function (err) {
        set({ autostart: !enabled, error: errorText(err) });
      });
    }

    return {
      saveSettings: saveSettings,
      saveSetting: saveSetting,
      chooseModel: chooseModel,
      changeAutostart: changeAutostart,
    };
  }

  // Dictionary fields being typed in, by field id; every change saves the whole list.
  function draftsActions(panel) {
    const s = panel.s;
    const set = panel.set;

    function draft(id, stored) {
      return Object.prototype.hasOwnProperty.call(s.drafts, id) ? s.drafts[id] : stored;
    }

    function setDraft(id, value) {
      s.drafts[id] = value;
      set({});
    }

    function dropDrafts(prefix) {
      Object.keys(s.drafts).forEach(function (k) { if (k.indexOf(prefix) === 0) delete s.drafts[k]; });
    }

    return {
      draft: draft,
      setDraft: setDraft,
      dropDrafts: dropDrafts,
    };
  }

  // A vocabulary list being edited: the Dictionary tab's own, or a mode's. `prefix` names its
  // fields' drafts; `save` stores a whole new list.
  function vocabularyEditing(panel, prefix, words, save) {
    function commit(list) {
      panel.dropDrafts(prefix);
      return save(list);
    }

    function add() {
      const word = panel.draft(prefix + ':new', '').trim();
      if (!word) return;
      commit(words.concat([word]));
    }

    function edit(i, value) {
      const list = words.slice();
      const word = value.trim();
      if (word) list[i] = word;
      else list.splice(i, 1);
      commit(list);
    }

    function remove(i) {
      commit(withoutItem(words, i));
    }

    return { prefix: prefix, words: words, add: add, edit: edit, remove: remove };
  }

  // A list with its item `i` moved `by` places, or null where that leaves the list.
  function movedItem(list, i, by) {
    const j = i + by;
    if (j < 0 || j >= list.length) return null;
    const moved = list.slice();
    moved.splice(j, 0, moved.splice(i, 1)[0]);
    return moved;
  }

  function withoutItem(list, i) {
    const rest = list.slice();
    rest.splice(i, 1);
    return rest;
  }

  // Replacement rules being edited, like vocabularyEditing.
  function replacementsEditing(panel, prefix, rules, save) {
    function commit(list) {
      panel.dropDrafts(prefix);
      return save(list);
    }

    function add() {
      const from = panel.draft(prefix + ':new:from', '');
      if (!from.trim()) return;
      commit(rules.concat([{ from: from.trim(), to: readBreaks(panel.draft(prefix + ':new:to', '')) }]));
    }

    function edit(i, key, value) {
      const list = rules.map(function (r) { return { from: r.from, to: r.to }; });
      list[i][key] = key === 'to' ? readBreaks(value) : value.trim();
      commit(list);
    }

    function move(i, by) {
      const list = movedItem(rules, i, by);
      if (list) commit(list);
    }

    function remove(i) {
      commit(withoutItem(rules, i));
    }

    return { prefix: prefix, rules: rules, add: add, edit: edit, move: move, remove: remove };
  }

  // The Dictionary tab's lists: the global vocabulary and replacements.
  function dictionaryActions(panel) {
    const s = panel.s;

    function vocabulary() {
      const words = Array.isArray(s.settings.vocabulary) ? s.settings.vocabulary : [];
      return vocabularyEditing(panel, 'word', words, function (list) {
        return panel.saveSetting('vocabulary', list).then(panel.loadVocabularyUsage);
      });
    }

    function replacements() {
      const rules = Array.isArray(s.settings.replacements) ? s.settings.replacements : [];
      return replacementsEditing(panel, 'rule', rules, function (list) {
        return panel.saveSetting('replacements', list);
      });
    }

    return { vocabulary: vocabulary, replacements: replacements };
  }

  // Models: one download at a time, followed until it ends.
  function modelsActions(panel) {
    const s = panel.s;
    const set = panel.set;
    const api = panel.api;

    function download(name, useAfter) {
      set({
        downloading: name, progress: 0, transfer: null, error: null, success: null, downloadFailure: null,
        confirmDeleteModel: null, useAfterDownload: useAfter ? name : null,
      });
      api.downloadModel(name).then(function () {
        return api.getModels();
      }).then(function (models) {
        set({ models: Array.isArray(models) ? models : s.models, success: "Model '" + name + "' downloaded." });
        if (s.useAfterDownload === name) panel.chooseModel(name);
      }, function (err) {
        // A download the user cancelled is no error to show.
        const message = errorText(err);
        if (err === 'Download cancelled.') set({ error: null });
        else set({ error: message, downloadFailure: { name: name, message: message } });
      }).then(function () {
        set({ downloading: null, transfer: null, useAfterDownload: null });
      });
    }

    function reloadModels() {
      api.getModels().then(function (models) {
        if (Array.isArray(models)) set({ models: models });
      }, function () {});
    }

    // The first click asks, the second deletes.
    function clickDeleteModel(name) {
      if (s.confirmDeleteModel !== name) {
        set({ confirmDeleteModel: name });
        return;
      }
      set({ confirmDeleteModel: null, error: null, success: null });
      api.deleteModel(name).then(function () {
        set({ success: "Model '" + name + "' deleted." });
        reloadModels();
      }, function (err) {
        set({ error: errorText(err) });
        reloadModels();
      });
    }

    return {
      download: download,
      reloadModels: reloadModels,
      clickDeleteModel: clickDeleteModel,
    };
  }

  // History: read a page at a time (newest first), searched, refreshed; an entry expanded,
  // copied again or deleted; the whole list cleared after a confirmation.
  function historyActions(panel) {
    const s = panel.s;
    const set = panel.set;
    const api = panel.api;
    let copiedTimer = null;
    let searchTimer = null;
    let generation = 0;  // answers to an older search or load are dropped

    function pageArgs(offset, limit) {
      const args = { offset: offset, limit: limit };
      if (s.historyQuery) args.query = s.historyQuery;
      return args;
    }

    function asList(value) {
      return Array.isArray(value) ? value : [];
    }

    // The newest `limit` entries (the first page, or as many as are shown) and the statistics.
    function fetchFirst(limit, patch) {
      const mine = ++generation;
      set(patch);
      Promise.all([api.getHistory(pageArgs(0, limit)), api.getHistoryStats()]).then(function (r) {
        if (mine !== generation) return;
        const list = asList(r[0]);
        set({ history: list, stats: r[1], historyMore: list.length === limit, historyLoading: false, copied: null });
      }, function (err) {
        if (mine !== generation) return;
        set({ error: errorText(err), historyLoading: false });
      });
    }

    function loadHistory() {
      fetchFirst(HISTORY_PAGE, { historyLoading: true, error: null, confirmDelete: null });
    }

    // Keeps what is shown (no loading state); one more in case a dictation was added.
    function refreshHistory() {
      fetchFirst(Math.max(HISTORY_PAGE, s.history.length + 1), {});
    }

    function loadMore() {
      if (s.historyLoadingMore) return;
      const mine = generation;
      set({ historyLoadingMore: true });
      api.getHistory(pageArgs(s.history.length, HISTORY_PAGE)).then(function (older) {
        if (mine !== generation) return;
        const list = asList(older);
        set({ history: list.concat(s.history), historyMore: list.length === HISTORY_PAGE, historyLoadingMore: false });
      }, function (err) {
        set({ error: errorText(err), historyLoadingMore: false });
      });
    }

    function search(query) {
      s.historyQuery = query;
      if (searchTimer !== null) clearTimeout(searchTimer);
      // Every answer reads the whole file: wait until the typing pauses.
      searchTimer = setTimeout(function () {
        searchTimer = null;
        fetchFirst(HISTORY_PAGE, { error: null, confirmDelete: null });
      }, SEARCH_PAUSE_MS);
      set({});
    }

    function clearSearchTimer() {
      if (searchTimer !== null) clearTimeout(searchTimer);
    }

    // Whether a text fits its three lines is known only once it is laid out: measured after
    // each render (and the tab rendered again when the window's width changes).
    function measureHistory() {
      if (s.tab !== 'history') return;
      const found = {};
      let changed = false;
      document.querySelectorAll('.history-entry').forEach(function (card) {
        const key = card.getAttribute('data-timestamp');
        const textEl = card.querySelector('.history-text');
        if (!textEl) return;
        const over = textEl.classList.contains('history-text--open')
          ? s.overflowing[key] === true
          : textEl.scrollHeight > textEl.clientHeight + 1;
        if (over) found[key] = true;
        if ((s.overflowing[key] === true) !== over) changed = true;
      });
      if (changed) set({ overflowing: found });
    }

    function toggleExpanded(timestamp) {
      const expanded = Object.assign({}, s.expanded);
      if (expanded[timestamp]) delete expanded[timestamp];
      else expanded[timestamp] = true;
      set({ expanded: expanded });
    }

    // A rewritten entry found by its words as spoken shows them until the user hides them.
    function spokenShown(entry) {
      const chosen = s.spoken[entry.timestamp];
      if (chosen !== undefined) return chosen;
      const query = s.historyQuery.toLowerCase();
      return query !== '' && !String(entry.text).toLowerCase().includes(query)
        && String(entry.rawText).toLowerCase().includes(query);
    }

    function toggleSpoken(entry) {
      const spoken = Object.assign({}, s.spoken);
      spoken[entry.timestamp] = !spokenShown(entry);
      set({ spoken: spoken });
    }

    // `index`: the card's position, or 'raw:' and it for the text as spoken.
    function copyEntry(index, text) {
      set({ error: null });
      api.copyHistoryText(text).then(function () {
        if (copiedTimer !== null) clearTimeout(copiedTimer);
        copiedTimer = setTimeout(function () {
          copiedTimer = null;
          set({ copied: null });
        }, COPIED_MS);
        set({ copied: index });
      }, function () {});
    }

    function clickDelete(e, entry) {
      if (s.confirmDelete !== entry.timestamp) {
        e.currentTarget.focus();
        set({ confirmDelete: entry.timestamp });
        return;
      }
      set({ confirmDelete: null, error: null, success: null });
      api.deleteHistoryEntry(entry.timestamp, entry.text).then(function () {
        set({
          history: s.history.filter(function (x) { return x !== entry; }),
          copied: null,
        });
        return api.getHistoryStats().then(function (stats) { set({ stats: stats }); });
      }).catch(function (err) {
        set({ error: errorText(err) });
      });
    }

    function clickClear(e) {
      if (!s.confirmClear) {
        // Buttons do not take focus on click everywhere; the blur that
        // cancels the confirmation needs it.
        e.currentTarget.focus();
        set({ confirmClear: true });
        return;
      }
      set({ confirmClear: false, error: null, success: null });
      api.clearHistory().then(function () {
        set({
          history: [],
          historyMore: false,
          stats: { totalEntries: 0, totalWords: 0, totalSpeakingSecs: 0, avgWpm: 0 },
          success: 'History cleared.',
        });
      }, function (err) {
        set({ error: errorText(err) });
      });
    }

    function clearCopiedTimer() {
      if (copiedTimer !== null) clearTimeout(copiedTimer);
    }

    return {
      loadHistory: loadHistory,
      refreshHistory: refreshHistory,
      loadMore: loadMore,
      search: search,
      clearSearchTimer: clearSearchTimer,
      toggleExpanded: toggleExpanded,
      spokenShown: spokenShown,
      toggleSpoken: toggleSpoken,
      measureHistory: measureHistory,
      copyEntry: copyEntry,
      clickDelete: clickDelete,
      clickClear: clickClear,
      clearCopiedTimer: clearCopiedTimer,
    };
  }

  // Modes: the named sets of choices for a dictation's text, the rules that pick one by the
  // application in front, and which one is the default.
  const DEFAULT_MODE = 'Default';

  // Mode names are one name whatever their ASCII letters' case, as the core compares them.
  function sameModeName(a, b) {
    const lower = function (x) { return String(x).replace(/[A-Z]/g, function (c) { return c.toLowerCase(); }); };
    return a != null && b != null && lower(a) === lower(b);
  }

  function modesActions(panel) {
    const s = panel.s;
    const set = panel.set;
    const api = panel.api;

    function modes() { return Array.isArray(s.settings.modes) ? s.settings.modes : []; }
    function modeRules() { return Array.isArray(s.settings.modeRules) ? s.settings.modeRules : []; }
    // The mode a name resolves to, as the core resolves it: "Default", a mode's own spelling of
    // its name, or null for a name no mode has (any more).
    function modeNamed(name) {
      if (sameModeName(name, DEFAULT_MODE)) return DEFAULT_MODE;
      const found = modes().find(function (m) { return sameModeName(m.name, name); });
      return found ? found.name : null;
    }

    function defaultMode() {
      return modeNamed(s.settings.defaultMode) || DEFAULT_MODE;
    }

    // The mode shown in the editor: the one chosen, while it exists.
    function selectedMode() {
      const found = modes().find(function (m) { return m.name === s.selectedMode; });
      return found || null;
    }

    function selectMode(name) {
      set({ selectedMode: name, confirmDeleteMode: null });
    }

    function saveModes(list, patch) {
      panel.dropDrafts('mode:');
      return panel.saveSettings(Object.assign({ modes: list }, patch || {}));
    }

    function addMode() {
      const name = panel.draft('newmode', '').trim();
      if (!name) return;
      saveModes(modes().concat([{ name: name }])).then(function (ok) {
        if (!ok) return;
        panel.dropDrafts('newmode');
        selectMode(name);
      });
    }

    // The rules, the default and the next dictation's choice follow the new name.
    function renameMode(old, value) {
      const name = value.trim();
      if (!name || name === old) {
        panel.dropDrafts('mode:');
        set({});
        return;
      }
      const list = modes().map(function (m) { return m.name === old ? Object.assign({}, m, { name: name }) : m; });
      const patch = {};
      if (modeRules().some(function (r) { return sameModeName(r.mode, old); })) {
        patch.modeRules = modeRules().map(function (r) { return sameModeName(r.mode, old) ? Object.assign({}, r, { mode: name }) : r; });
      }
      if (sameModeName(s.settings.defaultMode, old)) patch.defaultMode = name;
      // Read before the save: the core drops a next mode whose name has gone, and may say so first.
      const wasNext = !!s.modeChoice && sameModeName(s.modeChoice.nextMode, old);
      saveModes(list, patch).then(function (ok) {
        if (!ok) return;
        if (s.selectedMode === old) set({ selectedMode: name });
        if (wasNext) useNext(name);
      });
    }

    // `value` null: the key is left out, and the mode follows the global settings there.
    function setModeField(name, key, value) {
      const list = modes().map(function (m) {
        if (m.name !== name) return m;
        const changed = Object.assign({}, m);
        if (value == null) delete changed[key];
        else changed[key] = value;
        return changed;
      });
      return saveModes(list);
    }

    function modeVocabulary(mode) {
      const words = Array.isArray(mode.vocabulary) ? mode.vocabulary : [];
      return vocabularyEditing(panel, 'mode:' + mode.name + ':word', words, function (list) {
        return setModeField(mode.name, 'vocabulary', list.length ? list : null);
      });
    }

    function modeReplacements(mode) {
      const rules = Array.isArray(mode.replacements) ? mode.replacements : [];
      return replacementsEditing(panel, 'mode:' + mode.name + ':rule', rules, function (list) {
        return setModeField(mode.name, 'replacements', list.length ? list : null);
      });
    }

    // An own prompt survives a switch to another preset (saved with it) and, while the window
    // is open, a switch to no rewrite.
    function setRewritePreset(mode, preset) {
      const old = mode.rewrite || null;
      if (old && old.prompt) s.keptPrompts[mode.name] = old.prompt;
      if (!preset) {
        setModeField(mode.name, 'rewrite', null);
        return;
      }
      const prompt = (old && old.prompt) || s.keptPrompts[mode.name] || '';
      setModeField(mode.name, 'rewrite', prompt ? { preset: preset, prompt: prompt } : { preset: preset });
    }

    // The typed prompt stays in its field until the save has answered: a rewrite tried at once
    // (the click that took the focus away) uses it.
    function setRewritePrompt(mode, prompt) {
      const id = 'prompt:' + mode.name;
      setModeField(mode.name, 'rewrite', { preset: 'custom', prompt: prompt }).then(function () {
        panel.dropDrafts(id);
        set({});
      });
    }

    function clickDeleteMode(e, name) {
      if (s.confirmDeleteMode !== name) {
        e.currentTarget.focus();
        set({ confirmDeleteMode: name });
        return;
      }
      set({ confirmDeleteMode: null });
      // Rules that name it are kept (skipped until a mode of that name exists again): what
      // they match was typed by hand.
      const patch = sameModeName(s.settings.defaultMode, name) ? { defaultMode: null } : {};
      saveModes(modes().filter(function (m) { return m.name !== name; }), patch).then(function (ok) {
        if (ok && s.selectedMode === name) set({ selectedMode: DEFAULT_MODE });
      });
    }

    function setDefaultMode(name) {
      panel.saveSetting('defaultMode', name === DEFAULT_MODE ? null : name);
    }

    function loadModeChoice() {
      api.getModeChoice().then(function (choice) { set({ modeChoice: choice }); }, function () {});
    }

    // The next dictation's mode, or null for the usual choice.
    function useNext(name) {
      set({ error: null });
      api.setNextMode(name).then(loadModeChoice, function (err) { set({ error: errorText(err) }); });
    }

    // Rules: first match wins, so their order is the user's to set.
    function saveRules(list) {
      panel.dropDrafts('apprule:');
      return panel.saveSetting('modeRules', list);
    }

    function newRuleMode() {
      const names = modes().map(function (m) { return m.name; });
      const chosen = panel.draft('apprule:new:mode', '');
      if (chosen && (chosen === DEFAULT_MODE || names.indexOf(chosen) !== -1)) return chosen;
      return selectedMode() ? selectedMode().name : names[0] || DEFAULT_MODE;
    }

    function addModeRule() {
      const app = panel.draft('apprule:new:app', '').trim();
      if (!app) return;
      const title = panel.draft('apprule:new:title', '').trim();
      const rule = { app: app };
      if (title) rule.title = title;
      rule.mode = newRuleMode();
      saveRules(modeRules().concat([rule]));
    }

    function editModeRule(i, key, value) {
      const list = modeRules().map(function (r, j) {
        if (j !== i) return r;
        const fields = { app: r.app, title: r.title, mode: r.mode };
        fields[key] = key === 'mode' ? value : value.trim();
        const changed = { app: fields.app };
        if (fields.title) changed.title = fields.title;
        changed.mode = fields.mode;
        return changed;
      });
      saveRules(list);
    }

    function moveModeRule(i, by) {
      const list = movedItem(modeRules(), i, by);
      if (list) saveRules(list);
    }

    function removeModeRule(i) {
      saveRules(withoutItem(modeRules(), i));
    }

    return {
      modes: modes,
      modeRules: modeRules,
      modeNamed: modeNamed,
      defaultMode: defaultMode,
      selectedMode: selectedMode,
      selectMode: selectMode,
      addMode: addMode,
      renameMode: renameMode,
      setModeField: setModeField,
      modeVocabulary: modeVocabulary,
      modeReplacements: modeReplacements,
      setRewritePreset: setRewritePreset,
      setRewritePrompt: setRewritePrompt,
      clickDeleteMode: clickDeleteMode,
      setDefaultMode: setDefaultMode,
      loadModeChoice: loadModeChoice,
      useNext: useNext,
      newRuleMode: newRuleMode,
      addModeRule: addModeRule,
      editModeRule: editModeRule,
      moveModeRule: moveModeRule,
      removeModeRule: removeModeRule,
    };
  }

  const REWRITE_DEFAULTS = {
    rewriteEndpoint: 'http://127.0.0.1:8080/v1/chat/completions',
    rewriteModel: '',
    rewriteTimeoutSecs: 10,
    rewriteStream: true,
  };

  // An endpoint address as the core reads it: its origin "scheme://host:port" (the port always
  // written) and whether it is on this computer. null for what is no http(s) address.
  function rewriteEndpoint(address) {
    let url;
    try {
      url = new URL(String(address).trim());
    } catch (e) {
      return null;
    }
    const scheme = url.protocol.replace(/:$/, '');
    if ((scheme !== 'http' && scheme !== 'https') || !url.hostname) return null;
    const host = url.hostname.toLowerCase();
    const port = url.port || (scheme === 'https' ? '443' : '80');
    return { origin: scheme + '://' + host + ':' + port, local: isLocalHost(host) };
  }

  // "localhost" and the loopback addresses: 127.0.0.0/8, ::1 and ::ffff:127.x.y.z, which the
  // address parser writes in hexadecimal (::ffff:7f00:1).
  function isLocalHost(host) {
    if (host === 'localhost' || host === '[::1]') return true;
    if (/^127\.\d+\.\d+\.\d+$/.test(host)) return true;
    return /^\[::ffff:7f[0-9a-f]{2}:[0-9a-f]{1,4}\]$/.test(host);
  }

  window.hushquillHelpers.rewriteEndpoint = rewriteEndpoint;

  // The rewrite's settings, shared by every mode; its key, which the page never reads back; and
  // a try of a mode's rewrite on a sample text.
  function rewriteActions(panel) {
    const s = panel.s;
    const set = panel.set;
    const api = panel.api;
    let tryGeneration = 0;

    function rewriteSetting(key) {
      const v = s.settings[key];
      return v === undefined || v === null ? REWRITE_DEFAULTS[key] : v;
    }

    // The endpoint as saved, and whether words may go there: local, or confirmed by the user.
    function endpointState() {
      const endpoint = rewriteEndpoint(rewriteSetting('rewriteEndpoint'));
      if (!endpoint) return null;
      const confirmed = s.settings.rewriteConfirmedOrigin ? rewriteEndpoint(s.settings.rewriteConfirmedOrigin) : null;
      endpoint.confirmed = endpoint.local || (!!confirmed && confirmed.origin === endpoint.origin);
      return endpoint;
    }

    function saveRewriteText(key, value) {
      panel.dropDrafts('rewrite:' + key);
      panel.saveSetting(key, value.trim());
    }

    function saveRewriteTimeout(value) {
      panel.dropDrafts('rewrite:rewriteTimeoutSecs');
      const secs = Number(value);
      if (value.trim() === '' || !isFinite(secs)) {
        set({});
        return;
      }
      panel.saveSetting('rewriteTimeoutSecs', secs);
    }

    function confirmOrigin(origin) {
      panel.saveSetting('rewriteConfirmedOrigin', origin);
    }

    function loadKeyState() {
      // A key file that cannot be read, or holds no usable key, is said, and can be removed.
      api.getRewriteKeyState().then(function (state) { set({ rewriteKeyState: state }); }, function (err) {
        set({ rewriteKeyState: { hasKey: true, error: errorText(err) } });
      });
    }

    function saveKey(key) {
      set({ error: null, success: null });
      api.setRewriteKey(key).then(function () {
        panel.dropDrafts('rewritekey');
        set({ success: key ? 'Key saved.' : 'Key removed.' });
        loadKeyState();
      }, function (err) {
        set({ error: errorText(err) });
      });
    }

    function setSample(text) {
      set({ rewriteSample: text });
    }

    // An answer for another mode, or to an older try, is not shown.
    function tryRewrite(mode) {
      const rewrite = mode.rewrite;
      if (!rewrite || !s.rewriteSample.trim()) return;
      const prompt = rewrite.preset === 'custom' ? panel.draft('prompt:' + mode.name, rewrite.prompt || '') : '';
      const mine = ++tryGeneration;
      set({ rewriteTry: { mode: mode.name, running: true } });
      api.testRewrite(s.rewriteSample, rewrite.preset, prompt).then(function (answer) {
        if (mine !== tryGeneration) return;
        set({ rewriteTry: { mode: mode.name, running: false, text: String(answer && answer.text), ms: answer && answer.ms } });
      }, function (err) {
        if (mine !== tryGeneration) return;
        set({ rewriteTry: { mode: mode.name, running: false, error: errorText(err) } });
      });
    }

    return {
      rewriteSetting: rewriteSetting,
      endpointState: endpointState,
      saveRewriteText: saveRewriteText,
      saveRewriteTimeout: saveRewriteTimeout,
      confirmOrigin: confirmOrigin,
      loadKeyState: loadKeyState,
      saveKey: saveKey,
      setSample: setSample,
      tryRewrite: tryRewrite,
    };
  }

  // The shortcut recorder.
  function recorderActions(panel) {
    const set = panel.set;
    let focusRecorder = false;

    function startRecordingShortcut() {
      focusRecorder = true;
      loadKeyboardLayout();
      set({ recordingShortcut: true });
    }

    // The keyboard's layout map where the web view offers one (the user's own layout, so an
    // AZERTY Option+A records as A); on a Mac without it, the US positions.
    let keyboardLayout = null;

    function loadKeyboardLayout() {
      keyboardLayout = panel.isMac() ? US_KEY_LAYOUT : null;
      const keyboard = navigator.keyboard;
      if (!keyboard || typeof keyboard.getLayoutMap !== 'function') return;
      keyboard.getLayoutMap().then(function (map) { keyboardLayout = map; }, function () {});
    }

    function recorderKeyDown(e) {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        set({ recordingShortcut: false });
        return;
      }
      const accel = keyEventToAccelerator(e, keyboardLayout);
      if (!accel) return;
      set({ recordingShortcut: false });
      panel.saveSetting('hotkey', accel);
    }

    function afterRender() {
      if (!focusRecorder) return;
      focusRecorder = false;
      const box = document.querySelector('.hotkey-recorder');
      if (box) box.focus();
    }

    return {
      startRecordingShortcut: startRecordingShortcut,
      loadKeyboardLayout: loadKeyboardLayout,
      recorderKeyDown: recorderKeyDown,
      afterRender: afterRender,
    };
  }

  // ---------------------------------------------------------------------------
  // Controls the tabs share.

  function onChange(fn) {
    return function (e) { fn(e.target.value, e); };
  }

  function Select(value, options, handler, extra) {
    return h('select', Object.assign({ class: 'select', value: value, onChange: onChange(handler) }, extra || {}),
      options.map(function (o) {
        return h('option', { value: o[0], disabled: !!o[2] }, o[1]);
      }));
  }

  function Toggle(on, handler, label) {
    return h('button', {
      class: on ? 'toggle toggle--on' : 'toggle',
      type: 'button',
      role: 'switch',
      'aria-checked': on ? 'true' : 'false',
      'aria-label': label,
      onClick: function () { handler(!on); },
    }, h('span', { class: 'toggle-knob' }));
  }

  function Row(label, control, hint, extraClass) {
    return h('div', { class: cx('setting-row', extraClass) },
      h('div', { class: 'setting-label' },
        h('div', null, label),
        hint ? h('div', { class: 'setting-hint' }, hint) : null),
      h('div', { class: 'setting-control' }, control));
  }

  // A select over numbers; a saved value outside the presets is shown as its own option.
  function NumberSelect(value, fallback, presets, handler, label, unit) {
    const current = typeof value === 'number' ? value : fallback;
    const options = presets.map(function (o) { return [String(o[0]), o[1]]; });
    if (!presets.some(function (o) { return o[0] === current; })) options.push([String(current), current + unit]);
    return Select(String(current), options, function (v) { handler(Number(v)); }, { 'aria-label': label });
  }

  // ---------------------------------------------------------------------------
  // General tab.

  function HotkeyControl(panel) {
    const s = panel.s;
    const mac = panel.isMac();
    const hotkey = s.settings.hotkey;
    if (s.recordingShortcut) {
      return h('div', {
        key: 'recorder',
        class: 'hotkey-recorder',
        tabindex: 0,
        onKeydown: panel.recorderKeyDown,
        onBlur: function () { if (s.recordingShortcut) panel.set({ recordingShortcut: false }); },
      }, 'Press keys...');
    }
    const isPreset = SHORTCUT_PRESETS.indexOf(hotkey) !== -1;
    const options = SHORTCUT_PRESETS.map(function (p) { return [p, formatShortcut(p, mac)]; });
    if (!isPreset) options.push(['_custom', formatShortcut(String(hotkey), mac)]);
    return h('div', { key: 'hotkey', class: 'hotkey-control' },
      Select(isPreset ? hotkey : '_custom', options, function (v) {
        if (v !== '_custom') panel.saveSetting('hotkey', v);
      }, { 'aria-label': 'Hotkey' }),
      h('button', {
        class: 'hotkey-record-btn',
        type: 'button',
        title: 'Record custom hotkey',
        'aria-label': 'Record custom hotkey',
        onClick: panel.startRecordingShortcut,
      }, 'Record\u2026'));
  }

  function PermissionsSection(panel) {
    const s = panel.s;
    const p = s.permissions;
    function button(label, onClick) {
      return h('button', { class: 'perm-btn', type: 'button', onClick: onClick }, label);
    }
    let micButton = null;
    if (p.microphone !== 'granted') {
      micButton = p.microphone === 'notDetermined'
        ? button('Grant', function () {
          panel.api.requestPermission('microphone').catch(function () {}).then(panel.refreshPermissions);
        })
        : button('Open Settings', function () {
          panel.api.openPermissionSettings('microphone').catch(function () {});
        });
    }
    // Asking first has macOS prompt and list Hushquill in the pane, ready to switch on.
    const axButton = p.accessibility !== 'granted'
      ? button('Open Settings', function () {
        panel.api.requestPermission('accessibility').catch(function () {}).then(function () {
          return panel.api.openPermissionSettings('accessibility');
        }).catch(function () {});
      })
      : null;
    function dot(state) {
      return h('span', { class: 'perm-dot', style: 'background:' + (PERMISSION_COLORS[state] || '#71717a') });
    }
    return h('div', { class: 'permissions' },
      h('div', { class: 'permissions-head' },
        h('span', null, 'Permissions'),
        h('button', { class: 'perm-refresh', type: 'button', title: 'Refresh', onClick: panel.refreshPermissions }, '\u21bb')),
      h('div', { class: 'perm-row' },
        h('div', { class: 'perm-label' }, dot(p.microphone), h('span', null, 'Microphone')),
        micButton),
      h('div', { class: 'perm-row' },
        h('div', { class: 'perm-label' }, dot(p.accessibility), h('span', null, 'Accessibility'),
          h('span', { class: 'perm-hint' }, '(for auto-paste)')),
        axButton));
  }

  const HOTKEY_MODE_OPTIONS = [
    ['toggle', 'Press to start and stop'],
    ['hybrid', 'Tap to toggle, hold to talk'],
    ['hold', 'Hold to talk'],
  ];

  function MicrophoneSelect(panel, st) {
    const s = panel.s;
    const chosen = st.inputDevice == null ? '' : String(st.inputDevice);
    const devices = s.inputDevices || [];
    const options = [['', 'System default']].concat(devices.map(function (d) {
      return [String(d.id), String(d.name) + (d.isDefault ? ' (default)' : '')];
    }));
    // A saved microphone that is unplugged stays the choice until the user makes another.
    if (chosen !== '' && s.inputDevices && !devices.some(function (d) { return d.id === chosen; })) {
      options.push([chosen, chosen + ' (not available)']);
    }
    return Select(chosen, options, function (v) { panel.saveSetting('inputDevice', v === '' ? null : v); },
      { 'aria-label': 'Microphone' });
  }

  // Escape cancels only where the session lets the program hold it (capability "cancelKey");
  // elsewhere the hint says what cancels instead.
  const CANCEL_INSTEAD = 'cancel with the pill\u2019s \u00d7 button, "hushquill cancel", or a key your desktop binds to that command.';

  function ShortcutModeHint(capabilities, mode) {
    const cancelKey = (capabilities && capabilities.cancelKey) || 'everywhere';
    if (cancelKey === 'everywhere') {
      return mode === 'hold' ? 'Recording runs while the shortcut is held; Escape cancels.'
        : mode === 'hybrid' ? 'A quick tap toggles; holding records until you let go. Escape cancels.'
          : 'Escape cancels a running recording.';
    }
    const gesture = mode === 'hold' ? 'Recording runs while the shortcut is held. '
      : mode === 'hybrid' ? 'A quick tap toggles; holding records until you let go. ' : '';
    return gesture + (cancelKey === 'x11Windows'
      ? 'Escape cancels only while an X11 window has focus; otherwise ' + CANCEL_INSTEAD
      : 'Escape cannot cancel here: ' + CANCEL_INSTEAD);
  }

  function DictationControlRows(panel, st) {
    const s = panel.s;
    return [
      Row('Shortcut mode', Select(st.hotkeyMode || 'toggle', HOTKEY_MODE_OPTIONS,
        function (v) { panel.saveSetting('hotkeyMode', v); }, { 'aria-label': 'Shortcut mode' }),
      ShortcutModeHint(s.capabilities, st.hotkeyMode)),
      Row('Microphone', MicrophoneSelect(panel, st),
        s.inputDevicesError ? 'Microphones could not be listed: ' + s.inputDevicesError : null, 'row-microphone'),
      Row('Sound cues', Toggle(st.soundCues !== false, function (v) { panel.saveSetting('soundCues', v); }, 'Sound cues'),
        'A short sound when recording starts and stops.'),
    ];
  }

  function GeneralTab(panel) {
    const s = panel.s;
    const st = s.settings;
    const supportsAutoPaste = !s.capabilities || s.capabilities.supportsAutoPaste !== false;
    const modelOptions = MODEL_OPTIONS.slice();
    // A saved name outside the list still has to be shown as the selection.
    if (!MODEL_OPTIONS.some(function (o) { return o[0] === st.model; })) {
      modelOptions.push([st.model, String(st.model)]);
    }
    const languageOptions = LANGUAGE_OPTIONS.slice();
    if (!LANGUAGE_OPTIONS.some(function (o) { return o[0] === st.language; })) {
      languageOptions.push([st.language, String(st.language)]);
    }
    const sessionNotice = s.capabilities && s.capabilities.sessionNotice;
    const settingsNotice = s.appInfo && s.appInfo.settingsNotice;
    return h('div', { class: 'tab-general' },
      settingsNotice ? h('div', { class: 'alert alert--notice settings-notice', role: 'note' }, String(settingsNotice)) : null,
      sessionNotice ? h('div', { class: 'alert alert--notice session-notice', role: 'note' }, String(sessionNotice)) : null,
      Row('Model', Select(st.model, modelOptions, panel.chooseModel, { 'aria-label': 'Model' })),
      Row('Hotkey', HotkeyControl(panel)),
      DictationControlRows(panel, st),
      Row('Language', Select(st.language, languageOptions, function (v) { panel.saveSetting('language', v); },
        { 'aria-label': 'Language' })),
      LanguageMismatch(panel),
      Row('Output', Select(st.outputMode, [
        ['autoPaste', 'Auto-paste', !supportsAutoPaste],
        ['clipboardOnly', 'Clipboard only'],
      ], function (v) { panel.saveSetting('outputMode', v); }, { 'aria-label': 'Output' })),
      st.outputMode === 'autoPaste'
        ? Row('Restore clipboard',
          Toggle(!!st.restoreClipboard, function (v) { panel.saveSetting('restoreClipboard', v); }, 'Restore clipboard'),
          st.restoreClipboard
            ? 'Your previous clipboard contents will be restored after pasting.'
            : 'Transcription stays in your clipboard as a backup after pasting.',
          'row-restore')
        : null,
      st.outputMode === 'autoPaste'
        ? Row('Join dictations',
          Toggle(st.joinDictations !== false, function (v) { panel.saveSetting('joinDictations', v); }, 'Join dictations'),
          st.joinDictations !== false
            ? 'A dictation into the same window within 30 s of the last one starts with a space.'
            : 'Each dictation is typed exactly as transcribed.',
          'row-join')
        : null,
      Row('Notifications',
        Toggle(!!st.showNotification, function (v) { panel.saveSetting('showNotification', v); }, 'Notifications'),
        'Short messages at the pill about what happened, such as \u201cTranscription typed.\u201d',
        'row-notifications'),
      Row('Show words while speaking',
        Toggle(st.showLiveWords !== false, function (v) { panel.saveSetting('showLiveWords', v); }, 'Show words while speaking'),
        st.transcribeWhileSpeaking === false
          ? 'Needs transcribing while speaking, which settings.json switches off.'
          : 'While you record, the words already transcribed show by the pill (before your replacements). Nothing is typed before the stop.',
        'row-live-words'),
      Row('Use the GPU',
        Toggle(st.useGpu !== false, function (v) { panel.saveSetting('useGpu', v); }, 'Use the GPU'),
        st.useGpu !== false
          ? 'Speech is recognised on the graphics card where one works, on the processor otherwise.'
          : 'Speech is always recognised on the processor.',
        'row-gpu'),
      Row('Launch at startup', Toggle(s.autostart, panel.changeAutostart, 'Launch at startup')),
      Row('Recording limit', NumberSelect(st.maxRecordingSecs, 120, RECORDING_LIMIT_OPTIONS, function (v) {
        panel.saveSetting('maxRecordingSecs', v);
      }, 'Recording limit', ' s'), 'A recording that reaches it stops by itself and is transcribed.'),
      Row('Stop after silence', NumberSelect(st.autoStopSilenceSecs, 0, SILENCE_STOP_OPTIONS, function (v) {
        panel.saveSetting('autoStopSilenceSecs', v);
      }, 'Stop after silence', ' s'), 'Once you have spoken, this much silence stops the recording.'),
      panel.isMac() && s.permissions ? PermissionsSection(panel) : null);
  }

  // ---------------------------------------------------------------------------
  // Dictionary tab.

  function TextField(panel, id, stored, label, onCommit, extra) {
    return h('input', Object.assign({
      class: 'text-input',
      type: 'text',
      value: panel.draft(id, stored),
      'aria-label': label,
      onInput: function (e) { panel.setDraft(id, e.target.value); },
      onChange: function (e) { if (onCommit) onCommit(e.target.value); },
    }, extra || {}));
  }

  function SmallButton(text, label, onClick, disabled) {
    return h('button', { class: 'dict-btn', type: 'button', title: label, 'aria-label': label, disabled: !!disabled, onClick: onClick }, text);
  }

  // A row's buttons, in a cell of the same width in every row, so that the fields line up.
  function DictActions() {
    return h('div', { class: 'dict-actions' }, Array.prototype.slice.call(arguments));
  }

  // The words of a vocabulary list with their fields, and the field of a new one.
  function VocabularyEditor(panel, editing) {
    const prefix = editing.prefix;
    return [
      h('div', { class: 'dict-list' }, editing.words.map(function (w, i) {
        return h('div', { class: 'dict-row', key: prefix + ':' + i + ':' + w },
          TextField(panel, prefix + ':' + i, w, 'Vocabulary entry ' + (i + 1), function (v) { editing.edit(i, v); }),
          DictActions(SmallButton('\u00d7', 'Remove ' + w, function () { editing.remove(i); })));
      })),
      h('form', { class: 'dict-row dict-add', onSubmit: function (e) { e.preventDefault(); editing.add(); } },
        TextField(panel, prefix + ':new', '', 'New vocabulary entry', null, { placeholder: 'Word or phrase' }),
        DictActions(h('button', { class: 'dict-add-btn', type: 'submit' }, 'Add'))),
    ];
  }

  // Replacement rules in their order, each movable, and the fields of a new one.
  function ReplacementsEditor(panel, editing) {
    const prefix = editing.prefix;
    const rules = editing.rules;
    return [
      h('div', { class: 'dict-list' }, rules.map(function (r, i) {
        return h('div', { class: 'dict-row', key: prefix + ':' + i + ':' + r.from + '\u0000' + r.to },
          TextField(panel, prefix + ':' + i + ':from', r.from, 'Replace ' + (i + 1), function (v) { editing.edit(i, 'from', v); }),
          h('span', { class: 'dict-arrow' }, '\u2192'),
          TextField(panel, prefix + ':' + i + ':to', showBreaks(r.to), 'With ' + (i + 1), function (v) { editing.edit(i, 'to', v); }),
          DictActions(
            SmallButton('\u2191', 'Move up', function () { editing.move(i, -1); }, i === 0),
            SmallButton('\u2193', 'Move down', function () { editing.move(i, 1); }, i === rules.length - 1),
            SmallButton('\u00d7', 'Remove rule ' + (i + 1), function () { editing.remove(i); })));
      })),
      h('form', { class: 'dict-row dict-add', onSubmit: function (e) { e.preventDefault(); editing.add(); } },
        TextField(panel, prefix + ':new:from', '', 'New rule: replace', null, { placeholder: 'Replace' }),
        h('span', { class: 'dict-arrow' }, '\u2192'),
        TextField(panel, prefix + ':new:to', '', 'New rule: with', null, { placeholder: 'With' }),
        DictActions(h('button', { class: 'dict-add-btn', type: 'submit' }, 'Add'))),
    ];
  }

  function DictionaryTab(panel) {
    const s = panel.s;
    const usage = s.vocabularyUsage;
    const showUsage = usage && typeof usage.inUse === 'number' && usage.total > 0;
    return h('div', { class: 'tab-dictionary' },
      h('div', { class: 'section-title' }, 'Vocabulary'),
      h('p', { class: 'hint' }, 'Names, jargon and spellings that transcriptions should prefer.'),
      showUsage
        ? h('p', { class: cx('hint', 'vocab-usage', usage.inUse < usage.total && 'vocab-usage--cut') },
          usage.inUse + ' of ' + usage.total + ' entries in use' +
          (usage.inUse < usage.total ? ': the rest do not fit into what the model reads before it listens.' : '.'))
        : null,
      VocabularyEditor(panel, panel.vocabulary()),
      h('div', { class: 'section-title dict-section' }, 'Replacements'),
      h('p', { class: 'hint' },
        'Applied in this order before the text is delivered: whole words, any letter case. Type \\n for a new line.'),
      ReplacementsEditor(panel, panel.replacements()));
  }

  // ---------------------------------------------------------------------------
  // Modes tab.

  const MODE_OUTPUT_OPTIONS = [
    ['autoPaste', 'Type, falling back to paste'],
    ['paste', 'Paste'],
    ['clipboardOnly', 'Copy only'],
  ];

  const MODE_ENDING_OPTIONS = [
    ['none', 'Nothing'],
    ['space', 'A space'],
    ['newline', 'A new line'],
  ];

  const REWRITE_OPTIONS = [
    ['', 'Off'],
    ['cleanUp', 'Clean up'],
    ['email', 'Email'],
    ['bulletList', 'Bullet list'],
    ['custom', 'Your own prompt'],
  ];

  const REWRITE_HINTS = {
    cleanUp: 'Punctuation and filler words tidied; the meaning stays as spoken.',
    email: 'Written as an email.',
    bulletList: 'Turned into a bullet list.',
    custom: 'Your instruction below goes to the model with the text.',
  };

  // How the session names the application in front, for the rules' first field.
  const FOCUSED_APP_NAMES = {
    wmClass: { label: 'WM_CLASS', placeholder: 'xterm',
      hint: 'its WM_CLASS, instance or class (xprop WM_CLASS shows both)' },
    swayAppId: { label: 'app_id', placeholder: 'foot',
      hint: 'its app_id, or WM_CLASS for an X11 window (swaymsg -t get_tree shows them)' },
    bundleId: { label: 'Bundle id', placeholder: 'com.apple.Terminal',
      hint: 'its bundle identifier' },
  };

  function ModeBadge(text, extra) {
    return h('span', { class: cx('model-badge', extra) }, text);
  }

  function ModeList(panel) {
    const s = panel.s;
    const choice = s.modeChoice;
    const chosen = panel.selectedMode() ? panel.selectedMode().name : DEFAULT_MODE;
    const def = panel.defaultMode();
    const names = [DEFAULT_MODE].concat(panel.modes().map(function (m) { return m.name; }));
    return h('div', { class: 'mode-list' }, names.map(function (name) {
      const selected = chosen === name;
      return h('button', {
        class: cx('mode-item', selected && 'mode-item--selected'),
        key: 'mode:' + name,
        type: 'button',
        'aria-pressed': selected ? 'true' : 'false',
        onClick: function () { panel.selectMode(name); },
      },
      h('span', { class: 'mode-name' }, name),
      name === def ? ModeBadge('Default mode') : null,
      choice && choice.nextMode === name ? ModeBadge('Next dictation') : null,
      choice && choice.activeMode === name ? ModeBadge('In use', 'model-badge--use') : null);
    }));
  }

  // Only where the core can pick the next dictation's mode.
  function NextModeButton(panel, name) {
    const choice = panel.s.modeChoice;
    if (!choice) return null;
    const next = choice.nextMode === name;
    return h('button', {
      class: 'model-use mode-next-btn',
      type: 'button',
      onClick: function () { panel.useNext(next ? null : name); },
    }, next ? 'Not for the next dictation' : 'Use for the next dictation');
  }

  function RewriteTry(panel, mode) {
    const s = panel.s;
    const last = s.rewriteTry && s.rewriteTry.mode === mode.name ? s.rewriteTry : null;
    const running = !!(last && last.running);
    return h('div', { class: 'rewrite-try' },
      h('textarea', {
        class: 'text-input rewrite-sample',
        rows: 3,
        'aria-label': 'Sample text',
        placeholder: 'A sample to try it on, such as: so um the meeting is moved to thursday i think',
        value: s.rewriteSample,
        onInput: function (e) { panel.setSample(e.target.value); },
      }),
      h('div', { class: 'rewrite-try-bar' },
        h('button', {
          class: 'model-btn rewrite-try-btn',
          type: 'button',
          disabled: running || !s.rewriteSample.trim(),
          'aria-busy': running ? 'true' : 'false',
          onClick: function () { panel.tryRewrite(mode); },
        }, running ? 'Rewriting\u2026' : 'Try the rewrite')),
      last && !running && last.error != null
        ? h('div', { class: 'alert alert--error rewrite-try-error', role: 'alert' }, last.error) : null,
      last && !running && last.text != null
        ? h('div', { class: 'rewrite-answer', role: 'status' },
          h('div', { class: 'rewrite-answer-head' },
            'Rewritten' + (typeof last.ms === 'number' ? ' in ' + last.ms + ' ms' : '') + ':'),
          h('div', { class: 'rewrite-answer-text' }, last.text))
        : null);
  }

  function ModeEditor(panel) {
    const s = panel.s;
    const st = s.settings;
    const mode = panel.selectedMode();
    if (!mode) {
      return h('div', { class: 'mode-editor', key: 'editor:' + DEFAULT_MODE },
        h('div', { class: 'mode-editor-head' }, h('span', { class: 'mode-editor-name' }, DEFAULT_MODE),
          NextModeButton(panel, DEFAULT_MODE)),
        h('p', { class: 'hint mode-default-hint' },
          'The settings of the General and Dictionary tabs, as they are. A mode you add starts from them and ' +
          'changes only what you choose in it.'));
    }
    const name = mode.name;
    const supportsAutoPaste = !s.capabilities || s.capabilities.supportsAutoPaste !== false;
    const globalOutput = st.outputMode === 'clipboardOnly' ? 'Clipboard only' : 'Auto-paste';
    const outputOptions = [['', 'As in General (' + globalOutput + ')']].concat(MODE_OUTPUT_OPTIONS.map(function (o) {
      return [o[0], o[1], o[0] !== 'clipboardOnly' && !supportsAutoPaste];
    }));
    const languageOptions = [['', 'As in General (' + languageLabel(st.language) + ')']].concat(LANGUAGE_OPTIONS);
    if (mode.language != null && !LANGUAGE_OPTIONS.some(function (o) { return o[0] === mode.language; })) {
      languageOptions.push([mode.language, String(mode.language)]);
    }
    const rewrite = mode.rewrite || null;
    const preset = rewrite ? String(rewrite.preset) : '';
    const endpoint = panel.endpointState();
    const confirming = s.confirmDeleteMode === name;
    return h('div', { class: 'mode-editor', key: 'editor:' + name },
      h('div', { class: 'mode-editor-head' },
        h('span', { class: 'mode-editor-name' }, name),
        NextModeButton(panel, name),
        h('button', {
          class: cx('model-delete', 'mode-delete', confirming && 'model-delete--confirm'),
          type: 'button',
          onClick: function (e) { panel.clickDeleteMode(e, name); },
          onBlur: function () { if (s.confirmDeleteMode === name) panel.set({ confirmDeleteMode: null }); },
        }, confirming ? 'Confirm delete?' : 'Delete')),
      Row('Name', TextField(panel, 'mode:' + name + ':name', name, 'Mode name',
        function (v) { panel.renameMode(name, v); }, { class: 'text-input mode-field' })),
      Row('Output', Select(mode.outputMode == null ? '' : mode.outputMode, outputOptions,
        function (v) { panel.setModeField(name, 'outputMode', v || null); }, { 'aria-label': 'Mode output' }),
      mode.outputMode === 'paste' ? 'Always through the clipboard and the paste keys: for terminals and applications that drop typed keys.' : null),
      Row('Language', Select(mode.language == null ? '' : mode.language, languageOptions,
        function (v) { panel.setModeField(name, 'language', v || null); }, { 'aria-label': 'Mode language' })),
      Row('After the text', Select(mode.ending || 'none', MODE_ENDING_OPTIONS,
        function (v) { panel.setModeField(name, 'ending', v === 'none' ? null : v); }, { 'aria-label': 'After the text' })),
      Row('Rewrite', Select(preset, REWRITE_OPTIONS, function (v) { panel.setRewritePreset(mode, v); },
        { 'aria-label': 'Rewrite' }),
      rewrite ? REWRITE_HINTS[preset] || null : 'The text is delivered as transcribed.', 'row-rewrite'),
      preset === 'custom'
        ? h('textarea', {
          class: 'text-input rewrite-prompt',
          rows: 4,
          'aria-label': 'Your prompt',
          placeholder: 'What the model should do with the text, such as: Write it as a commit message.',
          value: panel.draft('prompt:' + name, rewrite.prompt || ''),
          onInput: function (e) { panel.setDraft('prompt:' + name, e.target.value); },
          onChange: function (e) { panel.setRewritePrompt(mode, e.target.value); },
        })
        : null,
      rewrite && endpoint && !endpoint.confirmed
        ? h('div', { class: 'alert alert--notice rewrite-unconfirmed', role: 'note' },
          'Rewrite not confirmed: the endpoint is not on this computer, so this mode delivers its text without ' +
          'the rewrite until you confirm it under Rewrite below.')
        : null,
      rewrite ? RewriteTry(panel, mode) : null,
      h('div', { class: 'section-title dict-section' }, 'Vocabulary'),
      h('p', { class: 'hint' }, 'Added to the Dictionary tab\u2019s words while this mode is used.'),
      VocabularyEditor(panel, panel.modeVocabulary(mode)),
      h('div', { class: 'section-title dict-section' }, 'Replacements'),
      h('p', { class: 'hint' }, 'Applied after the Dictionary tab\u2019s replacements, in this order. Type \\n for a new line.'),
      ReplacementsEditor(panel, panel.modeReplacements(mode)));
  }

  function ModeRules(panel) {
    const s = panel.s;
    const focusedApp = s.capabilities && s.capabilities.focusedApp;
    const kind = FOCUSED_APP_NAMES[focusedApp] || { label: 'Application', placeholder: 'xterm',
      hint: 'its WM_CLASS on X11, app_id on sway, bundle identifier on macOS' };
    const names = panel.modes().map(function (m) { return m.name; });
    const rules = panel.modeRules();
    function modeSelect(value, label, handler) {
      const options = [DEFAULT_MODE].concat(names).map(function (n) { return [n, n]; });
      const named = panel.modeNamed(value);
      if (!named) options.push([value, value + ' (no such mode)']);
      return Select(named || value, options, handler, { 'aria-label': label, class: 'select rule-mode' });
    }
    return [
      h('div', { class: 'section-title dict-section' }, 'Rules'),
      focusedApp === 'none'
        ? h('div', { class: 'alert alert--notice rules-unavailable', role: 'note' },
          'This desktop does not tell Hushquill which application has the keyboard focus, so these rules do not ' +
          'apply here: dictations use the default mode (' + panel.defaultMode() + ').')
        : null,
      h('p', { class: 'hint' },
        'When a recording starts, the first rule that matches the application in front picks the mode: ' +
        'its name is ' + kind.hint + ', in any letter case; the title, if you give one, is a part of the window\u2019s ' +
        'title. No rule matches: the default mode.'),
      names.length || rules.length
        ? h('div', { class: 'dict-row rule-head', 'aria-hidden': 'true' },
          h('span', { class: 'rule-col' }, kind.label),
          h('span', { class: 'rule-col' }, 'Title contains'),
          h('span', { class: 'rule-col rule-mode' }, 'Mode'),
          h('span', { class: 'dict-actions' }))
        : null,
      h('div', { class: 'dict-list' }, rules.map(function (r, i) {
        const n = i + 1;
        return h('div', { class: 'dict-row rule-row', key: 'apprule:' + i + ':' + r.app + '\u0000' + (r.title || '') + '\u0000' + r.mode },
          TextField(panel, 'apprule:' + i + ':app', String(r.app), 'Rule ' + n + ': ' + kind.label,
            function (v) { panel.editModeRule(i, 'app', v); }),
          TextField(panel, 'apprule:' + i + ':title', r.title ? String(r.title) : '', 'Rule ' + n + ': title contains',
            function (v) { panel.editModeRule(i, 'title', v); }, { placeholder: 'Any title' }),
          modeSelect(String(r.mode), 'Rule ' + n + ': mode', function (v) { panel.editModeRule(i, 'mode', v); }),
          DictActions(
            SmallButton('\u2191', 'Move rule ' + n + ' up', function () { panel.moveModeRule(i, -1); }, i === 0),
            SmallButton('\u2193', 'Move rule ' + n + ' down', function () { panel.moveModeRule(i, 1); }, i === rules.length - 1),
            SmallButton('\u00d7', 'Remove rule ' + n + ' (' + r.app + ')', function () { panel.removeModeRule(i); })));
      })),
      names.length === 0
        ? h('p', { class: 'hint' }, 'Add a mode first: a rule picks one.')
        : h('form', { class: 'dict-row dict-add rule-row', onSubmit: function (e) { e.preventDefault(); panel.addModeRule(); } },
          TextField(panel, 'apprule:new:app', '', 'New rule: ' + kind.label, null, { placeholder: kind.placeholder }),
          TextField(panel, 'apprule:new:title', '', 'New rule: title contains', null, { placeholder: 'Optional' }),
          modeSelect(panel.newRuleMode(), 'New rule: mode', function (v) { panel.setDraft('apprule:new:mode', v); }),
          DictActions(h('button', { class: 'dict-add-btn', type: 'submit' }, 'Add'))),
    ];
  }

  function RewriteConfirmation(panel, endpoint) {
    if (!endpoint || endpoint.local) return null;
    if (endpoint.confirmed) {
      return h('div', { class: 'rewrite-confirmed' },
        h('span', null, 'Confirmed: your words will leave this computer for ' + endpoint.origin + '.'),
        h('button', {
          class: 'model-use',
          type: 'button',
          onClick: function () { panel.confirmOrigin(null); },
        }, 'Withdraw'));
    }
    return h('div', { class: 'alert alert--notice rewrite-confirm', role: 'note' },
      h('p', null, endpoint.origin + ' is not on this computer: your words will leave this computer each time a ' +
        'mode rewrites them, and whoever runs that server can read them.'),
      h('p', null, 'Not confirmed: until you confirm, dictations are delivered without the rewrite.'),
      h('button', {
        class: 'notice-btn rewrite-confirm-btn',
        type: 'button',
        onClick: function () { panel.confirmOrigin(endpoint.origin); },
      }, 'Send my words to ' + endpoint.origin));
  }

  function RewriteSettings(panel) {
    const s = panel.s;
    const keyState = s.rewriteKeyState;
    const typedKey = panel.draft('rewritekey', '');
    const timeout = panel.rewriteSetting('rewriteTimeoutSecs');
    return [
      h('div', { class: 'section-title dict-section' }, 'Rewrite'),
      h('p', { class: 'hint' },
        'The modes with a rewrite send their text to a language model you run, through its ' +
        'OpenAI-compatible chat-completions address (llama.cpp\u2019s server, Ollama or similar). On any error, ' +
        'or past the time limit, the text is delivered as transcribed and the status says why.'),
      Row('Endpoint', TextField(panel, 'rewrite:rewriteEndpoint', String(panel.rewriteSetting('rewriteEndpoint')), 'Endpoint',
        function (v) { panel.saveRewriteText('rewriteEndpoint', v); }, { spellcheck: 'false' }),
      null, 'setting-row--stacked row-endpoint'),
      RewriteConfirmation(panel, panel.endpointState()),
      Row('Model', TextField(panel, 'rewrite:rewriteModel', String(panel.rewriteSetting('rewriteModel')), 'Model name',
        function (v) { panel.saveRewriteText('rewriteModel', v); }, { class: 'text-input mode-field', placeholder: 'The server\u2019s own', spellcheck: 'false' }),
      'Sent only when given; Ollama needs it.'),
      Row('Time limit', h('span', { class: 'number-field' },
        TextField(panel, 'rewrite:rewriteTimeoutSecs', String(timeout), 'Time limit in seconds', panel.saveRewriteTimeout,
          { class: 'text-input number-input', type: 'number', min: 1, max: 120, step: 1 }),
        h('span', { class: 'number-unit' }, 's')),
      'From 1 to 120 seconds for the whole answer.'),
      Row('Streaming', Toggle(panel.rewriteSetting('rewriteStream') !== false, function (v) { panel.saveSetting('rewriteStream', v); }, 'Streaming'),
        'The answer is read as the model writes it.'),
      Row('Key', h('form', {
        class: 'rewrite-key',
        onSubmit: function (e) { e.preventDefault(); if (typedKey) panel.saveKey(typedKey); },
      },
      TextField(panel, 'rewritekey', '', 'Key', null, { type: 'password', autocomplete: 'off', placeholder: keyState && keyState.hasKey ? 'New key' : 'Key' }),
      h('button', { class: 'model-use', type: 'submit', disabled: !typedKey }, 'Save'),
      keyState && keyState.hasKey
        ? h('button', { class: 'model-delete', type: 'button', onClick: function () { panel.saveKey(null); } }, 'Remove')
        : null),
      (keyState ? (keyState.error ? keyState.error + ' ' : keyState.hasKey ? 'A key is stored. ' : 'No key is stored. ') : '') +
        'For a server that asks for one; kept in a file only you can read, and never shown.',
      'setting-row--stacked row-key'),
    ];
  }

  function ModesTab(panel) {
    const names = [DEFAULT_MODE].concat(panel.modes().map(function (m) { return m.name; }));
    return h('div', { class: 'tab-modes' },
      h('div', { class: 'section-title' }, 'Modes'),
      h('p', { class: 'hint' },
        'A mode is a set of choices for the text of a dictation: where it goes, its language, its own words and ' +
        'replacements, what follows it, and a rewrite by a language model.'),
      ModeList(panel),
      h('form', { class: 'dict-row dict-add mode-add', onSubmit: function (e) { e.preventDefault(); panel.addMode(); } },
        TextField(panel, 'newmode', '', 'New mode name', null, { placeholder: 'New mode, e.g. Terminal' }),
        DictActions(h('button', { class: 'dict-add-btn', type: 'submit' }, 'Add'))),
      Row('Default mode', Select(panel.defaultMode(), names.map(function (n) { return [n, n]; }), panel.setDefaultMode,
        { 'aria-label': 'Default mode' }), 'Used when no rule matches.', 'row-default-mode'),
      ModeEditor(panel),
      ModeRules(panel),
      RewriteSettings(panel));
  }

  // ---------------------------------------------------------------------------
  // Models tab.

  // What each model is like, in words: how quickly it answers on a processor and how many
  // mistakes it makes. English-only and multilingual models of one size are alike in both.
  const MODEL_TRAITS = {
    tiny: ['Fastest', 'Basic: fine for short, clear phrases'],
    base: ['Very fast', 'Good for everyday dictation'],
    small: ['Moderate', 'Better: fewer mistakes with names and fast speech'],
    medium: ['Slow', 'Very good'],
    'large-v3-turbo-q5_0': ['Slow', 'Excellent, close to the best; compact copy of large-v3-turbo'],
    'large-v3-turbo': ['Slow', 'Excellent, close to the best'],
    'large-v3-q5_0': ['Slowest', 'The best; compact copy of large-v3'],
  };

  function englishOnly(name) { return /\.en$/.test(String(name)); }

  // tiny.en -> tiny: the same size, for every language.
  function multilingualCounterpart(name) { return String(name).replace(/\.en$/, ''); }

  function modelTraits(name) {
    return MODEL_TRAITS[multilingualCounterpart(name)] || null;
  }

  function languageLabel(value) {
    const found = LANGUAGE_OPTIONS.find(function (o) { return o[0] === value; });
    return found ? found[1] : String(value);
  }

  // The model recommended for this machine and the language the settings name.
  function recommendedModel(s) {
    if (!s.advice || !s.settings) return null;
    return s.settings.language === 'en' ? s.advice.recommended : s.advice.recommendedMultilingual;
  }

  function megabytes(bytes) {
    const mb = bytes / (1024 * 1024);
    return mb < 10 ? mb.toFixed(1) : String(Math.round(mb));
  }

  // "42% · 60 of 142 MB · 5.2 MB/s"
  function transferText(progress, transfer) {
    const parts = [Math.max(0, Math.min(100, Number(progress) || 0)) + '%'];
    if (transfer && transfer.total > 0) parts.push(megabytes(transfer.received) + ' of ' + megabytes(transfer.total) + ' MB');
    else if (transfer) parts.push(megabytes(transfer.received) + ' MB');
    if (transfer && typeof transfer.bytesPerSec === 'number') parts.push(megabytes(transfer.bytesPerSec) + ' MB/s');
    return parts.join(' \u00b7 ');
  }

  // What to do about a failed download, beside its message.
  function downloadFailureHint(failure, advice) {
    const folder = advice && advice.modelsDir ? advice.modelsDir : 'the models folder';
    const file = 'ggml-' + failure.name + '.bin';
    if (failure.message.indexOf('Download request failed:') === 0) {
      return 'Hushquill could not reach the model server. If this computer is offline, copy ' + file +
        ' from another computer into ' + folder + ': it shows up here by itself. To download from a mirror ' +
        'or a server of your own, start Hushquill with HUSHQUILL_MODEL_BASE_URL set to its address.';
    }
    if (failure.message.indexOf('Downloaded file rejected:') === 0) {
      return 'What arrived is not the model Hushquill expects, so nothing was kept. Try again later; if ' +
        'HUSHQUILL_MODEL_BASE_URL is set, check that the server it names holds the official files.';
    }
    if (failure.message.indexOf('Download failed with status:') === 0 || failure.message.indexOf('Download error:') === 0) {
      return 'The model server did not send the file. Try again later, or copy ' + file + ' into ' + folder +
        ': it shows up here by itself.';
    }
    return null;
  }

  // An English-only model with another language chosen: say so, and offer the multilingual one.
  function LanguageMismatch(panel) {
    const s = panel.s;
    const st = s.settings;
    if (!st || !englishOnly(st.model) || st.language === 'en') return null;
    const other = multilingualCounterpart(st.model);
    const entry = s.models.find(function (m) { return m.name === other; });
    const what = st.language === 'auto'
      ? st.model + ' understands English only, so it cannot detect the language you speak.'
      : st.model + ' understands English only: ' + languageLabel(st.language) + ' speech would come out as English words or nonsense.';
    let action;
    if (entry && entry.downloaded) {
      action = h('button', { class: 'notice-btn', type: 'button', onClick: function () { panel.chooseModel(other); } },
        'Use ' + other);
    } else {
      action = h('button', {
        class: 'notice-btn',
        type: 'button',
        disabled: s.downloading !== null,
        onClick: function () { panel.setTab('models'); panel.download(other, true); },
      }, 'Download ' + other + (entry ? ' (' + entry.size + ')' : ''));
    }
    return h('div', { class: 'alert alert--notice language-mismatch', role: 'note' },
      h('span', null, what + ' The multilingual model ' + other + ' understands it. '), action);
  }

  function ModelAdvice(panel) {
    const s = panel.s;
    const name = recommendedModel(s);
    if (!name) return null;
    const entry = s.models.find(function (m) { return m.name === name; });
    const inUse = s.settings.model === name;
    let action = null;
    if (entry && !entry.downloaded) {
      action = h('button', {
        class: 'advice-btn',
        type: 'button',
        disabled: s.downloading !== null,
        onClick: function () { panel.download(name, true); },
      }, 'Download and use ' + name);
    } else if (entry && !inUse) {
      action = h('button', { class: 'advice-btn', type: 'button', onClick: function () { panel.chooseModel(name); } },
        'Use ' + name);
    }
    return h('div', { class: 'model-advice' },
      h('div', { class: 'model-advice-head' },
        h('span', null, 'Recommended for this computer: '),
        h('strong', { class: 'model-advice-name' }, name),
        inUse ? h('span', { class: 'model-badge model-badge--use' }, 'In use') : null),
      h('div', { class: 'model-advice-reason' }, String(s.advice.reason || '')),
      action);
  }

  function ModelRow(panel, m) {
    const s = panel.s;
    const inUse = s.settings && s.settings.model === m.name;
    const recommended = recommendedModel(s) === m.name;
    const traits = modelTraits(m.name);
    let action;
    if (s.downloading === m.name) {
      const pct = Math.max(0, Math.min(100, Number(s.progress) || 0));
      action = h('div', { class: 'model-downloading' },
        h('div', { class: 'model-transfer' }, transferText(s.progress, s.transfer)),
        h('div', { class: 'model-downloading-bar' }, h('div', {
          class: 'progress',
          role: 'progressbar',
          'aria-valuemin': 0,
          'aria-valuemax': 100,
          'aria-valuenow': pct,
        }, h('div', { class: 'progress-fill', style: 'width:' + pct + '%' })),
        h('button', {
          class: 'model-cancel',
          type: 'button',
          title: 'Cancel download',
          onClick: function () { panel.api.cancelDownload().catch(function () {}); },
        }, 'Cancel')));
    } else if (m.downloaded) {
      const confirming = s.confirmDeleteModel === m.name;
      action = h('div', { class: 'model-actions' },
        inUse ? null : h('button', {
          class: 'model-use',
          type: 'button',
          title: 'Transcribe with ' + m.name,
          onClick: function () { panel.chooseModel(m.name); },
        }, 'Use'),
        h('button', {
          class: cx('model-delete', confirming && 'model-delete--confirm'),
          type: 'button',
          title: 'Delete ' + m.name + ' from the models folder',
          onClick: function () { panel.clickDeleteModel(m.name); },
          onBlur: function () { if (s.confirmDeleteModel === m.name) panel.set({ confirmDeleteModel: null }); },
        }, confirming ? (inUse ? 'Delete the model in use?' : 'Confirm delete?') : 'Delete'),
        h('button', { class: 'model-btn model-btn--ready', type: 'button', disabled: true }, 'Ready'));
    } else {
      action = h('button', {
        class: 'model-btn',
        type: 'button',
        disabled: s.downloading !== null,
        onClick: function () { panel.download(m.name); },
      }, 'Download');
    }
    const details = [String(m.size), englishOnly(m.name) ? 'English only' : 'Multilingual'];
    if (traits) details.push('Speed: ' + traits[0], 'Accuracy: ' + traits[1]);
    return h('div', { class: cx('model-row', inUse && 'model-row--in-use'), key: 'model:' + m.name },
      h('div', { class: 'model-info' },
        h('div', { class: 'model-title' },
          h('span', { class: 'model-name' }, String(m.name)),
          inUse ? h('span', { class: 'model-badge model-badge--use' }, 'In use') : null,
          recommended ? h('span', { class: 'model-badge' }, 'Recommended') : null),
        h('div', { class: 'model-size' }, String(m.size))),
      action,
      h('div', { class: 'model-details' }, details.slice(1).join(' \u00b7 ')));
  }

  function ModelsTab(panel) {
    const s = panel.s;
    const anyDownloaded = s.models.some(function (m) { return m.downloaded; });
    const failureHint = s.downloadFailure ? downloadFailureHint(s.downloadFailure, s.advice) : null;
    return h('div', { class: 'tab-models' },
      anyDownloaded ? null
        : h('div', { class: 'alert alert--error alert--models' },
          'No model installed. Download a model below to start using Hushquill.'),
      failureHint ? h('div', { class: 'alert alert--notice download-hint', role: 'note' }, failureHint) : null,
      h('p', { class: 'hint' },
        'Download a model to get started. Smaller models are faster. Larger models are more accurate.'),
      ModelAdvice(panel),
      LanguageMismatch(panel),
      h('p', { class: 'models-explain' },
        'English-only models (.en) understand only English, and are a little more accurate at it than the ' +
        'multilingual model of the same size. Multilingual models understand about 100 languages and can ' +
        'detect which one you speak.'),
      s.models.map(function (m) { return ModelRow(panel, m); }),
      s.advice && s.advice.modelsDir
        ? h('p', { class: 'models-folder' }, 'Models folder: ',
          h('span', { class: 'models-folder-path' }, String(s.advice.modelsDir)),
          '. A model file (ggml-<name>.bin) copied there shows up here by itself.')
        : null);
  }

  // ---------------------------------------------------------------------------
  // History tab.

  function HistoryEntryCard(panel, e, i) {
    const s = panel.s;
    const text = String(e.text);
    const copied = s.copied === i;
    const rawCopied = s.copied === 'raw:' + i;
    const open = s.expanded[e.timestamp] === true;
    const long = s.overflowing[e.timestamp] === true;
    const confirming = s.confirmDelete === e.timestamp;
    const mode = typeof e.mode === 'string' && e.mode !== '' ? e.mode : null;
    const rewritten = typeof e.rawText === 'string';
    const spokenOpen = rewritten && panel.spokenShown(e);
    return h('div', {
      class: cx('history-entry', (copied || rawCopied) && 'history-entry--copied'),
      key: 'entry:' + e.timestamp,
      'data-timestamp': String(e.timestamp),
    },
      h('div', { class: 'history-head' },
        h('span', { class: 'history-time' }, formatEntryTime(e.timestamp)),
        mode ? h('span', { class: 'history-mode', title: 'Dictated in the mode \u201c' + mode + '\u201d' }, mode) : null,
        h('span', { class: 'history-meta' },
          e.wordCount + ' words \u00b7 ' + formatDuration(e.recordingDuration))),
      h('div', { class: cx('history-text', open && 'history-text--open') }, text),
      e.truncated ? h('div', { class: 'history-note' },
        'Only the beginning is kept in the history; the whole text was delivered.') : null,
      spokenOpen ? h('div', { class: 'history-raw' },
        h('div', { class: 'history-raw-label' }, 'As spoken, before the rewrite'),
        h('div', { class: 'history-raw-text' }, e.rawText),
        h('div', { class: 'history-raw-actions' },
          h('button', {
            class: cx('history-btn raw-copy-btn', rawCopied && 'copy-btn--copied'),
            type: 'button',
            onClick: function () { panel.copyEntry('raw:' + i, e.rawText); },
          }, rawCopied ? 'Copied' : 'Copy as spoken'))) : null,
      h('div', { class: 'history-actions' },
        long ? h('button', {
          class: 'history-btn expand-btn',
          type: 'button',
          'aria-expanded': open ? 'true' : 'false',
          onClick: function () { panel.toggleExpanded(e.timestamp); },
        }, open ? 'Show less' : 'Show all') : null,
        rewritten ? h('button', {
          class: 'history-btn spoken-btn',
          type: 'button',
          'aria-expanded': spokenOpen ? 'true' : 'false',
          onClick: function () { panel.toggleSpoken(e); },
        }, 'As spoken') : null,
        h('span', { class: 'history-actions-gap' }),
        h('button', {
          class: cx('history-btn copy-btn', copied && 'copy-btn--copied'),
          type: 'button',
          onClick: function () { panel.copyEntry(i, e.text); },
        }, copied ? 'Copied' : 'Copy'),
        h('button', {
          class: cx('history-btn delete-btn', confirming && 'delete-btn--confirm'),
          type: 'button',
          onClick: function (ev) { panel.clickDelete(ev, e); },
          onBlur: function () { if (s.confirmDelete === e.timestamp) panel.set({ confirmDelete: null }); },
        }, confirming ? 'Delete?' : 'Delete')));
  }

  function HistoryTab(panel) {
    const s = panel.s;
    if (s.historyLoading) return h('div', { class: 'tab-history' }, h('p', { class: 'empty' }, 'Loading history...'));
    if (s.history.length === 0 && !s.historyQuery) {
      return h('div', { class: 'tab-history' },
        h('p', { class: 'empty' }, 'No transcriptions yet. Start dictating to build your history.'));
    }
    const st = s.stats;
    const showStats = st && st.totalEntries > 0;
    function stat(value, label) {
      return h('div', { class: 'stat' }, h('div', { class: 'stat-value' }, value), h('div', { class: 'stat-label' }, label));
    }
    const entries = s.history.slice().reverse();
    return h('div', { class: 'tab-history' },
      showStats ? h('div', { class: 'stats' },
        stat(Number(st.totalWords).toLocaleString(), 'words'),
        stat(formatDuration(st.totalSpeakingSecs), 'speaking'),
        stat(String(Math.round(st.avgWpm)), 'avg WPM'),
        stat(String(st.totalEntries), 'entries')) : null,
      h('input', {
        class: 'history-search',
        type: 'search',
        placeholder: 'Search history',
        'aria-label': 'Search history',
        maxlength: 256,
        value: s.historyQuery,
        onInput: function (ev) { panel.search(ev.target.value); },
      }),
      entries.length === 0
        ? h('p', { class: 'empty' }, 'No transcriptions match \u201c' + s.historyQuery + '\u201d.')
        : h('div', { class: 'history-list' }, entries.map(function (e, i) { return HistoryEntryCard(panel, e, i); })),
      s.historyMore ? h('button', {
        class: 'more-btn',
        type: 'button',
        disabled: s.historyLoadingMore,
        onClick: panel.loadMore,
      }, s.historyLoadingMore ? 'Loading...' : 'Show more') : null,
      // Clearing removes every entry, not only those a search shows.
      !s.historyQuery ? h('button', {
        class: cx('clear-btn', s.confirmClear && 'clear-btn--confirm'),
        type: 'button',
        onClick: panel.clickClear,
        onBlur: function () { if (s.confirmClear) panel.set({ confirmClear: false }); },
      }, s.confirmClear ? 'Confirm Clear?' : 'Clear History') : null);
  }

  // ---------------------------------------------------------------------------
  // About tab.

  function AboutTab(panel) {
    const s = panel.s;
    return h('div', { class: 'tab-about' },
      h('div', { class: 'about-head' },
        h('div', { class: 'about-name' }, 'Hushquill'),
        h('div', { class: 'about-line' }, 'Voice-to-text, right where you type.'),
        s.appInfo && s.appInfo.version
          ? h('div', { class: 'about-version' }, 'Version ' + s.appInfo.version) : null),
      h('div', { class: 'section-title' }, 'Open Source Acknowledgments'),
      ACKNOWLEDGMENTS.map(function (a) {
        return h('div', { class: 'ack-card' },
          h('div', { class: 'ack-head' },
            h('span', { class: 'ack-name' }, a.name),
            h('span', { class: 'ack-licence' }, a.licence)),
          h('div', { class: 'ack-credit' }, a.credit));
      }),
      h('p', { class: 'licence-text' }, LICENCE_PARAGRAPH));
  }

  // ---------------------------------------------------------------------------
  // The panel's frame: title bar, tab bar, the open tab, alerts, footer.

  const TAB_LABELS = { general: 'General', dictionary: 'Dictionary', modes: 'Modes', models: 'Models', history: 'History', about: 'About' };

  function ControlPanel(api, render) {
    const panel = PanelActions(api, render);

    function view() {
      const s = panel.s;
      if (s.loadError !== null) {
        return h('div', { class: 'panel panel--message' }, 'Failed to load settings: ' + s.loadError);
      }
      if (!s.settings || !s.capabilities) {
        return h('div', { class: 'panel panel--message' }, 'Loading...');
      }
      let content;
      if (s.tab === 'models') content = ModelsTab(panel);
      else if (s.tab === 'history') content = HistoryTab(panel);
      else if (s.tab === 'about') content = AboutTab(panel);
      else if (s.tab === 'dictionary') content = DictionaryTab(panel);
      else if (s.tab === 'modes') content = ModesTab(panel);
      else content = GeneralTab(panel);
      return h('div', { class: 'panel' },
        h('div', {
          class: 'titlebar',
          onMousedown: function (e) { startDragUnlessButton(api, e); },
        },
        h('span', { class: 'titlebar-title' }, 'Hushquill'),
        h('button', {
          class: 'titlebar-close',
          type: 'button',
          title: 'Close',
          'aria-label': 'Close',
          onClick: function () { panel.api.closeWindow().catch(function () {}); },
        }, '\u00d7')),
        h('div', { class: 'tabs', role: 'tablist' }, TABS.map(function (t) {
          return h('button', {
            class: cx('tab', s.tab === t && 'tab--active'),
            type: 'button',
            role: 'tab',
            'aria-selected': s.tab === t ? 'true' : 'false',
            onClick: function () { panel.setTab(t); },
          }, TAB_LABELS[t]);
        })),
        h('div', { class: 'content' },
          s.error ? h('div', { class: 'alert alert--error', role: 'alert' }, s.error) : null,
          !s.error && s.success ? h('div', { class: 'alert alert--success', role: 'status' }, s.success) : null,
          h('div', { key: 'tab:' + s.tab, class: 'tab-body' }, content)),
        h('div', { class: 'footer' },
          h('button', {
            class: 'footer-close',
            type: 'button',
            onClick: function () { panel.api.closeWindow().catch(function () {}); },
          }, 'Close')));
    }

    return {
      view: view,
      start: panel.start,
      destroy: panel.destroy,
      afterRender: panel.afterRender,
      saveSetting: panel.saveSetting,
    };
  }

  // ---------------------------------------------------------------------------
  // Page start.

  whenTransportReady(function (transport) {
    const api = createBridge(transport);
    window.hushquill = api;
    const root = document.getElementById('root');
    const app = AppRoot(api, root);
    window.addEventListener('pagehide', function () { app.destroy(); });
  });
})();
