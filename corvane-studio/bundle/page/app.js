// Corvane Studio's own page: the state of the local services, the tray setting
// and the shell log. Everything goes through window.corvane (injected by the
// shell); a failed call shows its error where it belongs and never stops the
// rest of the page.
"use strict";

(function () {
  const STATUS_POLL_MS = 5000;
  const LOG_LINES = 200;
  const ACTIVITY_MAX = 30;
  const NOT_AVAILABLE = "—";

  // The services the shell starts and stops itself, and their commands.
  const MANAGED = {
    quenza: {
      label: "Data generator",
      start: "cmd_start_quenza",
      stop: "cmd_stop_quenza",
      status: "cmd_get_quenza_status",
      url: "cmd_get_quenza_api_url",
      urlElement: "quenza-url",
    },
    velmora: {
      label: "Velmora",
      start: "cmd_start_velmora",
      stop: "cmd_stop_velmora",
      status: "cmd_get_velmora_status",
      url: "cmd_get_velmora_api_url",
      urlElement: "status-velmora-url",
    },
    opencode: {
      label: "OpenCode",
      start: "cmd_start_opencode",
      stop: "cmd_stop_opencode",
      status: "cmd_get_opencode_status",
    },
  };
  const EVENTS = ["sidecar-ready", "sidecar-failed", "sidecar-progress", "preflight-check"];

  const busy = new Set();  // services with a start or stop under way
  let refreshing = null;

  function el(id) {
    return document.getElementById(id);
  }

  function setText(id, text) {
    const node = el(id);
    if (node) {
      node.textContent = text;
    }
  }

  function showMessage(id, text) {
    const node = el(id);
    if (node) {
      node.textContent = text || "";
      node.hidden = !text;
    }
  }

  function setBadge(name, text, tone) {
    const node = el("status-" + name + "-state");
    if (node) {
      node.textContent = text;
      node.className = tone ? "badge " + tone : "badge";
    }
  }

  function errorText(error) {
    if (typeof error === "string") {
      return error;
    }
    if (error && typeof error.message === "string") {
      return error.message;
    }
    try {
      return JSON.stringify(error);
    } catch (_) {
      return String(error);
    }
  }

  // Event payloads and health values come in several shapes; show the readable bit.
  function describe(value) {
    if (value === null || value === undefined) {
      return "";
    }
    if (typeof value === "string") {
      return value;
    }
    if (typeof value === "object") {
      for (const key of ["message", "error", "status", "detail"]) {
        if (typeof value[key] === "string" && value[key]) {
          return value[key];
        }
      }
    }
    try {
      return JSON.stringify(value);
    } catch (_) {
      return String(value);
    }
  }

  function shellApi() {
    const api = window.corvane;
    return api && typeof api.invoke === "function" ? api : null;
  }

  // Always a promise, even if invoke throws or returns a plain value.
  function call(command, args) {
    return new Promise((resolve) => resolve(shellApi().invoke(command, args)));
  }

  function healthText(health, running) {
    if (health === null || health === undefined || health === "") {
      return running ? "Unknown" : NOT_AVAILABLE;
    }
    if (typeof health === "boolean") {
      return health ? "Healthy" : "Unhealthy";
    }
    return describe(health);
  }

  function renderStatus(name, status) {
    const s = status && typeof status === "object" ? status : {};
    const running = s.running === true;
    const prefix = "status-" + name;
    setBadge(name, running ? "Running" : "Stopped", running ? "ok" : "");
    setText(prefix + "-port", s.port ? String(s.port) : NOT_AVAILABLE);
    setText(prefix + "-health", healthText(s.health, running));
    setText(prefix + "-version", s.version ? String(s.version) : NOT_AVAILABLE);
    if (typeof s.managed === "boolean") {
      const mode = !running ? NOT_AVAILABLE : s.managed ? "Started by the shell" : "Already running (external)";
      setText(prefix + "-managed", mode);
    }
    showMessage(prefix + "-error", s.error ? describe(s.error) : "");
    setButtons(name, running);
  }

  function renderFailure(name, error) {
    const prefix = "status-" + name;
    setBadge(name, "Unavailable", "error");
    setText(prefix + "-port", NOT_AVAILABLE);
    setText(prefix + "-health", NOT_AVAILABLE);
    showMessage(prefix + "-error", errorText(error));
    setButtons(name, null);
  }

  // running: true, false, or null when unknown (both buttons usable).
  function setButtons(name, running) {
    const start = el(name + "-start");
    const stop = el(name + "-stop");
    const locked = busy.has(name) || !shellApi();
    if (start) {
      start.disabled = locked || running === true;
    }
    if (stop) {
      stop.disabled = locked || running === false;
    }
  }

  // The backend's status also tells how the shell's start of it went, for a
  // page that was not listening when the start's events were sent.
  function renderPrimary(status) {
    renderStatus("primary", status);
    const s = status && typeof status === "object" ? status : {};
    const failure = s.failure && typeof s.failure === "object" ? s.failure : null;
    showMessage("status-primary-tail", "");
    if (s.running === true) {
      return;
    }
    if (s.start === "failed" && failure) {
      setBadge("primary", "Failed", "error");
      showMessage("status-primary-error", describe(failure) || "The primary backend failed to start.");
      showMessage("status-primary-tail", typeof failure.stderrTail === "string" ? failure.stderrTail : "");
    } else if (s.start === "starting") {
      setBadge("primary", "Starting…", "busy");
    } else if (s.start === "timeout") {
      setBadge("primary", "Slow to start", "busy");
    }
  }

  async function refreshPrimary() {
    try {
      renderPrimary(await call("get_sidecar_status"));
    } catch (error) {
      renderFailure("primary", error);
      showMessage("status-primary-tail", "");
    }
    try {
      setText("status-primary-url", describe(await call("get_api_url")) || NOT_AVAILABLE);
    } catch (error) {
      setText("status-primary-url", errorText(error));
    }
  }

  async function refreshManaged(name) {
    const service = MANAGED[name];
    try {
      renderStatus(name, await call(service.status));
    } catch (error) {
      renderFailure(name, error);
    }
    if (service.url) {
      try {
        setText(service.urlElement, describe(await call(service.url)) || NOT_AVAILABLE);
      } catch (error) {
        setText(service.urlElement, errorText(error));
      }
    }
  }

  function refreshStatuses() {
    if (!refreshing) {
      const parts = [refreshPrimary()].concat(
        Object.keys(MANAGED).filter((name) => !busy.has(name)).map(refreshManaged));
      refreshing = Promise.all(parts).finally(() => {
        refreshing = null;
      });
    }
    return refreshing;
  }

  async function startOrStop(name, action) {
    if (busy.has(name)) {
      return;
    }
    const service = MANAGED[name];
    busy.add(name);
    setButtons(name, null);
    setBadge(name, action === "start" ? "Starting…" : "Stopping…", "busy");
    showMessage("status-" + name + "-error", "");
    let failure = "";
    try {
      await call(service[action]);
      addActivity(service.label + (action === "start" ? " started" : " stopped"), false);
    } catch (error) {
      failure = errorText(error);
      addActivity(service.label + ": " + failure, true);
    }
    busy.delete(name);
    await refreshManaged(name);
    if (failure) {
      showMessage("status-" + name + "-error", failure);
    }
  }

  async function loadTraySetting() {
    const box = el("minimize-to-tray");
    try {
      const answer = await call("get_minimize_to_tray");
      box.checked = answer && typeof answer === "object" ? answer.enabled === true : answer === true;
      showMessage("minimize-to-tray-error", "");
    } catch (error) {
      showMessage("minimize-to-tray-error", errorText(error));
    }
  }

  async function changeTraySetting() {
    const box = el("minimize-to-tray");
    const wanted = box.checked;
    box.disabled = true;
    try {
      await call("set_minimize_to_tray", { enabled: wanted });
      showMessage("minimize-to-tray-error", "");
    } catch (error) {
      box.checked = !wanted;
      showMessage("minimize-to-tray-error", errorText(error));
    }
    box.disabled = false;
  }

  async function refreshLog() {
    const button = el("shell-log-refresh");
    const log = el("shell-log");
    button.disabled = true;
    try {
      const text = await call("get_shell_logs", { lines: LOG_LINES });
      log.textContent = typeof text === "string" && text ? text : "The shell log is empty.";
      log.scrollTop = log.scrollHeight;
      showMessage("shell-log-error", "");
    } catch (error) {
      showMessage("shell-log-error", errorText(error));
    }
    button.disabled = false;
  }

  function addActivity(text, failed) {
    const list = el("activity");
    if (!list) {
      return;
    }
    const item = document.createElement("li");
    item.className = failed ? "failed" : "";
    item.textContent = new Date().toLocaleTimeString() + "  " + text;
    list.insertBefore(item, list.firstChild);
    while (list.children.length > ACTIVITY_MAX) {
      list.removeChild(list.lastChild);
    }
  }

  function onShellEvent(message) {
    const event = message && message.event;
    const text = describe(message ? message.payload : undefined);
    if (event === "sidecar-progress") {
      showMessage("status-primary-progress", text);
      return;
    }
    addActivity(event + (text ? ": " + text : ""), event === "sidecar-failed");
    if (event === "sidecar-ready") {
      showMessage("status-primary-progress", "");
      refreshStatuses();
    } else if (event === "sidecar-failed") {
      showMessage("status-primary-progress", "");
      refreshStatuses().then(() => {
        setBadge("primary", "Failed", "error");
        showMessage("status-primary-error", text || "The primary backend failed to start.");
      });
    }
  }

  function listenToShell(api) {
    if (typeof api.listen !== "function") {
      addActivity("Shell events are not available.", true);
      return;
    }
    for (const name of EVENTS) {
      new Promise((resolve) => resolve(api.listen(name, onShellEvent))).catch((error) => {
        addActivity("Cannot listen to " + name + ": " + errorText(error), true);
      });
    }
  }

  function showOutsideShell() {
    showMessage("notice",
      "Corvane Studio is not connected: this page was opened outside the Corvane Studio window " +
      "(for example in a web browser), so services, settings and the shell log cannot be shown.");
    for (const name of ["primary"].concat(Object.keys(MANAGED))) {
      setBadge(name, "Unavailable", "");
      setButtons(name, null);
    }
    el("minimize-to-tray").disabled = true;
    el("shell-log-refresh").disabled = true;
    el("refresh-all").disabled = true;
    setText("shell-log", "Not available outside Corvane Studio.");
  }

  function start() {
    const api = shellApi();
    if (!api) {
      showOutsideShell();
      return;
    }
    for (const name of Object.keys(MANAGED)) {
      el(name + "-start").addEventListener("click", () => startOrStop(name, "start"));
      el(name + "-stop").addEventListener("click", () => startOrStop(name, "stop"));
    }
    el("minimize-to-tray").addEventListener("change", changeTraySetting);
    el("shell-log-refresh").addEventListener("click", refreshLog);
    el("refresh-all").addEventListener("click", () => {
      refreshStatuses();
      refreshLog();
    });
    listenToShell(api);
    refreshStatuses();
    loadTraySetting();
    refreshLog();
    setInterval(refreshStatuses, STATUS_POLL_MS);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
