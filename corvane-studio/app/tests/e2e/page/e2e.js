// Runs the bridge checks from inside the shell's window and reports them to
// the test's collector, whose port the test left in the shell log.
'use strict';

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, error: e };
  }
}

async function collectorPort() {
  const log = await window.corvane.invoke('get_shell_logs', { lines: 500 });
  const m = /E2E_COLLECTOR=(\d+)/.exec(log);
  return m ? m[1] : null;
}

async function checks() {
  const r = {};
  r.api = typeof window.corvane === 'object' && typeof window.corvane.invoke === 'function';
  // The page's own inline script is in the policy (by its hash); a script
  // added later is not and must not run.
  r.inlineScriptRan = window.__inlineRan === true;
  const injected = document.createElement('script');
  injected.textContent = 'window.__injectedRan = true;';
  document.head.appendChild(injected);
  r.injectedScriptRan = window.__injectedRan === true;
  r.minimizeBefore = await settle(window.corvane.invoke('get_minimize_to_tray'));
  r.setMinimize = await settle(window.corvane.invoke('set_minimize_to_tray', { enabled: true }));
  r.minimizeAfter = await settle(window.corvane.invoke('get_minimize_to_tray'));
  r.apiUrl = await settle(window.corvane.invoke('get_api_url'));
  r.sidecarStatus = await settle(window.corvane.invoke('get_sidecar_status'));
  r.unknown = await settle(window.corvane.invoke('not_a_command'));
  r.caseDiffers = await settle(window.corvane.invoke('Get_Minimize_To_Tray'));
  r.denied = await settle(window.corvane.invoke('plugin:fs|remove', { path: '/tmp/x' }));
  r.missingKey = await settle(window.corvane.invoke('set_minimize_to_tray', {}));
  r.wrongType = await settle(window.corvane.invoke('get_shell_logs', { lines: -1 }));
  r.logs = await settle(window.corvane.invoke('get_shell_logs', { lines: 50 }));

  const received = new Promise((resolve) => {
    window.corvane.listen('e2e-event', (e) => resolve(e));
  });
  r.emit = await settle(window.corvane.invoke('plugin:event|emit', { event: 'e2e-event', payload: { n: 1 } }));
  r.event = await Promise.race([received, new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
  return r;
}

async function report(port, message) {
  await fetch(`http://127.0.0.1:${port}/result`, { method: 'POST', mode: 'no-cors', body: JSON.stringify(message) });
}

// Every load reports itself (so a reload is seen), the first one runs the
// checks, and every command-palette event is reported as it comes.
(async () => {
  const out = document.getElementById('out');
  const port = await collectorPort();
  if (!port) return;
  const loads = Number(sessionStorage.getItem('loads') || '0') + 1;
  sessionStorage.setItem('loads', String(loads));
  window.corvane.listen('open-command-palette', (e) => report(port, { phase: 'palette', event: e }));
  await report(port, { phase: 'loaded', loads });
  if (loads > 1) return;
  let results;
  try {
    results = await checks();
  } catch (e) {
    results = { crashed: String(e) };
  }
  out.textContent = JSON.stringify(results, null, 2);
  await report(port, { phase: 'checks', results });
})();
