// The setup page: asks `info`, shows the install or the uninstall view, runs
// the chosen operation beside a checklist and a bar, and turns errors into
// notices (the "RUNNING" token into the offer to close the running copy).
(() => {
  'use strict';

  const STEPS = {
    install: [
      ['copy', 'Copying Quillmoor'],
      ['shortcuts', 'Adding the shortcuts'],
      ['register', 'Adding it to the list of installed apps'],
    ],
    uninstall: [
      ['shortcuts', 'Removing the shortcuts'],
      ['app', 'Removing the app'],
      ['register', 'Taking it off the list of installed apps'],
      ['data', 'Deleting your channels, playlists and settings'],
    ],
  };
  const TICK_MS = 50;
  const STEP_MIN_MS = 420;
  const DONE_PAUSE_MS = 380;
  const SOMETHING_WRONG = 'Something went wrong';

  const state = { info: null, dir: '', busy: false, reached: {} };
  const $ = (id) => document.getElementById(id);
  const bridge = () => window.__QM__;

  const call = (cmd, args) => {
    const b = bridge();
    if (!b) return Promise.reject(SOMETHING_WRONG);
    return b.invoke(cmd, args === undefined ? {} : args);
  };
  const errorText = (e) => {
    if (typeof e === 'string' && e) return e;
    if (e && typeof e.message === 'string' && e.message) return e.message;
    return SOMETHING_WRONG;
  };

  // Every progress event, from the moment the script runs.
  if (bridge()) {
    bridge().listen('progress', (ev) => {
      const p = ev && ev.payload;
      if (!p || typeof p.step !== 'string') return;
      const done = typeof p.done === 'number' && Number.isFinite(p.done) ? p.done : 0;
      state.reached[p.step] = Math.max(state.reached[p.step] ?? 0, done);
    });
  }

  function show(id) {
    for (const v of document.querySelectorAll('.view')) v.hidden = v.id !== id;
  }

  let mainAction = null;
  let cancelAction = null;
  function footer({ cancel = 'Cancel', main = null, style = 'primary', action = null, onCancel = quit } = {}) {
    const go = $('btn-go'), cc = $('btn-cancel');
    cc.textContent = cancel || '';
    cc.hidden = !cancel;
    go.textContent = main || '';
    go.hidden = !main;
    go.className = style === 'danger' ? 'danger' : 'primary';
    mainAction = action;
    cancelAction = onCancel;
    $('footer').hidden = !cancel && !main;
  }

  function notice(id, text, button) {
    const box = $(id);
    box.textContent = '';
    if (!text) {
      box.hidden = true;
      box.closest('.view')?.classList.remove('has-notice');
      return;
    }
    box.append(document.createTextNode(text));
    if (button) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'notice-btn';
      b.textContent = button.label;
      b.addEventListener('click', button.action);
      box.append(' ', b);
    }
    box.classList.toggle('error', !button);
    box.hidden = false;
    box.closest('.view')?.classList.add('has-notice');
  }

  function quit() {
    if (state.busy) return;
    call('quit').catch(() => {});
  }

  function installed() {
    const c = state.info && state.info.installed;
    return c && typeof c === 'object' ? c : null;
  }
  const sameVersion = () => installed() && installed().version === state.info.version;

  function paintDir() {
    // Right to left outside, so a long path loses its start, not its end.
    const text = $('dir-text');
    text.textContent = '';
    const inner = document.createElement('bdi');
    inner.dir = 'ltr';
    inner.textContent = state.dir;
    text.append(inner);
    $('dir-path').title = state.dir;
  }

  function installView() {
    show('view-install');
    footer({
      cancel: 'Cancel',
      main: installed() ? (sameVersion() ? 'Reinstall' : 'Update') : 'Install',
      style: 'primary',
      action: install,
    });
    $('btn-go').focus();
  }

  function uninstallView() {
    show('view-uninstall');
    footer({ cancel: 'Cancel', main: 'Uninstall', style: 'danger', action: uninstall });
  }

  // Runs a checklist beside a pending call: every step stays current for at
  // least 420 ms, at most one step is ticked off per 50 ms tick, the bar never
  // runs past a step not yet ticked off, and the finished list stays 380 ms.
  function runSteps(list, pending) {
    state.reached = {};
    const ol = $('steps');
    ol.textContent = '';
    const items = list.map(([, label]) => {
      const li = document.createElement('li');
      li.className = 'step';
      const mark = document.createElement('span');
      mark.className = 'mark';
      li.append(mark, document.createTextNode(label));
      ol.append(li);
      return li;
    });
    const bar = $('bar-fill');
    bar.style.width = '0%';
    let finished = false;
    let error = null;
    pending.then(() => { finished = true; }, (e) => { error = errorText(e); });
    return new Promise((resolve, reject) => {
      let shown = 0;
      let since = performance.now();
      const timer = setInterval(() => {
        if (error !== null) {
          clearInterval(timer);
          reject(error);
          return;
        }
        const now = performance.now();
        if (shown < list.length) {
          const name = list[shown][0];
          const later = list.slice(shown + 1).some(([n]) => n in state.reached);
          const past = finished || (state.reached[name] ?? 0) >= 1 || later;
          if (past && now - since >= STEP_MIN_MS) {
            shown += 1;
            since = now;
          }
        }
        items.forEach((li, i) => {
          li.className = i < shown ? 'step done' : i === shown ? 'step now' : 'step';
        });
        const current = shown < list.length ? list[shown][0] : null;
        const part = current && typeof state.reached[current] === 'number' ? Math.min(state.reached[current], 0.9) : 0;
        bar.style.width = `${((shown + part) / list.length) * 100}%`;
        if (shown >= list.length) {
          clearInterval(timer);
          setTimeout(resolve, DONE_PAUSE_MS);
        }
      }, TICK_MS);
    });
  }

  function runningOffer(noticeId, dir, again) {
    notice(noticeId, 'Quillmoor is open. Close it to carry on.', {
      label: 'Close it for me',
      action: () => {
        notice(noticeId, 'Closing Quillmoor…');
        call('close_app', { dir }).catch(() => {}).then(again);
      },
    });
  }

  async function install() {
    notice('install-notice', '');
    const updating = !!installed();
    $('progress-kicker').textContent = updating ? 'Updating' : 'Installing';
    $('progress-title').textContent = updating ? 'Updating…' : 'Installing…';
    show('view-progress');
    footer({ cancel: null, main: null });
    state.busy = true;
    const desktop = $('opt-desktop').checked;
    const startMenu = $('opt-start').checked;
    const dir = state.dir;
    try {
      await runSteps(STEPS.install, call('install', { dir, desktop, startMenu }));
    } catch (e) {
      state.busy = false;
      installView();
      if (e === 'RUNNING') runningOffer('install-notice', dir, install);
      else notice('install-notice', errorText(e));
      return;
    }
    state.busy = false;
    $('done-title').textContent = updating ? 'Quillmoor is up to date' : 'Quillmoor is installed';
    const places = [];
    if (startMenu) places.push('in your app menu');
    if (desktop) places.push('on your desktop');
    $('done-lead').textContent = places.length ? `You'll find it ${places.join(' and ')}.` : `It's in ${dir}.`;
    notice('done-notice', '');
    show('view-done');
    footer({
      cancel: 'Close',
      main: 'Open Quillmoor',
      style: 'primary',
      action: () => {
        notice('done-notice', '');
        call('launch', { dir }).catch((e) => notice('done-notice', errorText(e)));
      },
    });
    $('btn-go').focus();
  }

  async function uninstall() {
    notice('uninstall-notice', '');
    const removeData = $('opt-data').checked;
    $('progress-kicker').textContent = 'Uninstalling';
    $('progress-title').textContent = 'Uninstalling…';
    show('view-progress');
    footer({ cancel: null, main: null });
    state.busy = true;
    const list = removeData ? STEPS.uninstall : STEPS.uninstall.filter(([n]) => n !== 'data');
    try {
      await runSteps(list, call('uninstall', { removeData }));
    } catch (e) {
      state.busy = false;
      uninstallView();
      const dir = installed() ? installed().dir : '';
      if (e === 'RUNNING') runningOffer('uninstall-notice', dir, uninstall);
      else notice('uninstall-notice', errorText(e));
      return;
    }
    state.busy = false;
    $('done-title').textContent = 'Quillmoor is uninstalled';
    $('done-lead').textContent = removeData
      ? 'It\'s gone, along with everything it kept. Thanks for using it.'
      : 'Your channels, playlists and settings are kept, in case you install it again. Thanks for using it.';
    show('view-done');
    footer({ cancel: null, main: 'Close', style: 'primary', action: quit });
    $('btn-go').focus();
  }

  async function changeFolder() {
    let answer = null;
    try {
      answer = await call('pick_folder', { current: state.dir });
    } catch (_) {
      return;
    }
    if (typeof answer === 'string' && answer) {
      state.dir = answer;
      paintDir();
    }
  }

  function wire() {
    $('btn-go').addEventListener('click', () => { if (mainAction) mainAction(); });
    $('btn-cancel').addEventListener('click', () => { if (cancelAction) cancelAction(); });
    $('dir-change').addEventListener('click', changeFolder);
    document.addEventListener('contextmenu', (e) => e.preventDefault());
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        quit();
        return;
      }
      if (e.key === 'Enter') {
        if (state.busy) return;
        const f = document.activeElement;
        if (f && f.tagName === 'BUTTON') return;
        e.preventDefault();
        const go = $('btn-go');
        if (!go.hidden && !$('footer').hidden) go.click();
      }
    });
  }

  async function start() {
    wire();
    let info;
    try {
      info = await call('info');
    } catch (_) {
      info = null;
    }
    state.info = info || { mode: 'install', version: '', installed: null, defaultDir: '', sizeMb: 0 };
    $('app-version').textContent = `Version ${state.info.version}`;
    if (state.info.mode === 'uninstall') {
      uninstallView();
    } else {
      const c = installed();
      state.dir = c && c.dir ? c.dir : state.info.defaultDir;
      paintDir();
      if (c) {
        const v = c.version;
        if (sameVersion()) {
          $('install-title').textContent = 'Reinstall Quillmoor';
          $('install-lead').textContent = `Version ${v} is already installed. Reinstalling puts a fresh copy in its place; your channels, playlists and settings stay as they are.`;
        } else {
          $('install-title').textContent = 'Update Quillmoor';
          const which = v ? `Version ${v} is installed.` : 'An older version is installed.';
          $('install-lead').textContent = `${which} This brings it up to ${state.info.version}; your channels, playlists and settings stay as they are.`;
        }
        $('dir-change').hidden = true;
        $('dir-path').classList.add('locked');
      } else {
        const mb = Math.max(1, Math.round(Number(state.info.sizeMb) || 0));
        $('install-lead').textContent = `Installs for you only, so it won't ask for an administrator's password. It takes about ${mb} MB.`;
      }
      installView();
    }
    const fonts = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
    await fonts.catch(() => {});
    requestAnimationFrame(() => { call('ready').catch(() => {}); });
  }

  window.__setupPage = { state, STEPS, runSteps };
  start();
})();
