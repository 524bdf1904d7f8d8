// The page's script (page/app.js) run against a stand-in document built from
// page/index.html and a scripted window.corvane. Checks what the user sees:
// statuses, errors of failed calls in their card, the notice outside the shell.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";

const pageDir = process.env.CORVANE_BUNDLE_PAGE ?? join(import.meta.dirname ?? ".", "..", "page");
const html = readFileSync(join(pageDir, "index.html"), "utf8");
const script = readFileSync(join(pageDir, "app.js"), "utf8");

class FakeElement {
  constructor(tag, attributes = "") {
    this.tagName = tag.toUpperCase();
    this.hidden = /\shidden(\s|$|>)/.test(attributes);
    this.disabled = false;
    this.checked = false;
    this.className = (/\sclass="([^"]*)"/.exec(attributes) ?? [])[1] ?? "";
    this.textContent = "";
    this.children = [];
    this.listeners = {};
    this.scrollTop = 0;
    this.scrollHeight = 100;
  }
  get firstChild() { return this.children[0] ?? null; }
  get lastChild() { return this.children[this.children.length - 1] ?? null; }
  addEventListener(type, handler) { (this.listeners[type] ??= []).push(handler); }
  insertBefore(node, reference) {
    const at = reference ? this.children.indexOf(reference) : -1;
    if (at < 0) this.children.push(node); else this.children.splice(at, 0, node);
    return node;
  }
  appendChild(node) { this.children.push(node); return node; }
  removeChild(node) { this.children.splice(this.children.indexOf(node), 1); return node; }
  // What a user action does: run the handlers, wait for the work they started.
  async fire(type) {
    await Promise.all((this.listeners[type] ?? []).map((handler) => handler({ type, target: this })));
  }
}

// Every element of index.html that has an id, with its initial hidden state.
function documentFromHtml() {
  const elements = new Map();
  for (const [, tag, attributes = ""] of html.matchAll(/<([a-z0-9]+)(\s[^>]*)?>/gi)) {
    const id = /\sid="([^"]+)"/.exec(attributes);
    if (id) elements.set(id[1], new FakeElement(tag, attributes));
  }
  return {
    readyState: "complete",
    elements,
    getElementById: (id) => elements.get(id) ?? null,
    createElement: (tag) => new FakeElement(tag),
    addEventListener() {},
  };
}

// A shell whose commands answer from a table: a value, an Error/string to
// reject with, or a function of the arguments.
function fakeShell(answers) {
  const calls = [];
  const handlers = new Map();
  return {
    calls,
    handlers,
    api: {
      invoke(command, args) {
        // Arguments travel to the shell as JSON (and come from the page's realm).
        calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        if (!(command in answers)) return Promise.reject(`Unknown command: ${command}`);
        let answer = answers[command];
        if (typeof answer === "function") answer = answer(args);
        if (answer instanceof Rejection) return Promise.reject(answer.reason);
        return Promise.resolve(answer);
      },
      listen(event, handler) {
        handlers.set(event, handler);
        return Promise.resolve(() => handlers.delete(event));
      },
    },
    emit(event, payload) { handlers.get(event)({ event, payload }); },
  };
}
class Rejection { constructor(reason) { this.reason = reason; } }
const reject = (reason) => new Rejection(reason);

async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
}

const unhandled = [];
process.on("unhandledRejection", (reason) => unhandled.push(reason));

async function loadPage(api) {
  const document = documentFromHtml();
  const timers = [];
  const context = vm.createContext({
    document,
    console,
    setInterval: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearInterval() {},
  });
  context.window = context;
  if (api) context.corvane = api;
  unhandled.length = 0;
  vm.runInContext(script, context, { filename: "app.js" });
  await settle();
  const text = (id) => {
    const node = document.getElementById(id);
    assert.ok(node, `index.html has no #${id}`);
    return node.textContent;
  };
  return { document, timers, el: (id) => document.getElementById(id), text };
}

const healthyAnswers = () => ({
  get_sidecar_status: { running: true, port: 8766, health: "healthy" },
  get_api_url: "http://127.0.0.1:8766",
  cmd_get_quenza_status: { running: true, port: 8767, version: "0.1.0", health: "healthy", error: null, managed: true },
  cmd_get_quenza_api_url: "http://127.0.0.1:8767",
  cmd_get_velmora_status: { running: false, port: null, version: null, health: null, error: null, managed: true },
  cmd_get_velmora_api_url: reject("Sidecar not running"),
  cmd_get_opencode_status: { running: true, port: 4096, version: "1.2", health: "healthy", error: null, managed: false },
  get_minimize_to_tray: true,
  get_shell_logs: "line one\nline two",
});

test("outside the shell, the notice says so and no control is usable", async () => {
  const page = await loadPage(null);
  assert.equal(page.el("notice").hidden, false);
  assert.match(page.text("notice"), /outside the Corvane Studio window/);
  for (const id of ["quenza-start", "quenza-stop", "velmora-start", "opencode-stop", "minimize-to-tray",
                    "shell-log-refresh"]) {
    assert.equal(page.el(id).disabled, true, id);
  }
  assert.deepEqual(unhandled, []);
});

test("statuses, addresses, the tray setting and the log are shown", async () => {
  const shell = fakeShell(healthyAnswers());
  const page = await loadPage(shell.api);
  assert.equal(page.el("notice").hidden, true);

  assert.equal(page.text("status-primary-state"), "Running");
  assert.equal(page.text("status-primary-port"), "8766");
  assert.equal(page.text("status-primary-url"), "http://127.0.0.1:8766");
  assert.equal(page.text("status-quenza-state"), "Running");
  assert.equal(page.text("status-quenza-version"), "0.1.0");
  assert.equal(page.text("quenza-url"), "http://127.0.0.1:8767");
  assert.equal(page.text("status-velmora-state"), "Stopped");
  assert.equal(page.text("status-velmora-url"), "Sidecar not running");
  assert.equal(page.text("status-opencode-managed"), "Already running (external)");
  assert.equal(page.text("status-quenza-managed"), "Started by the shell");
  // A stopped sidecar has no mode, whatever its record says.
  assert.equal(page.text("status-velmora-managed"), "\u2014");

  // Start is offered only when stopped, Stop only when running.
  assert.equal(page.el("quenza-start").disabled, true);
  assert.equal(page.el("quenza-stop").disabled, false);
  assert.equal(page.el("velmora-start").disabled, false);
  assert.equal(page.el("velmora-stop").disabled, true);

  assert.equal(page.el("minimize-to-tray").checked, true);
  assert.equal(page.text("shell-log"), "line one\nline two");
  assert.deepEqual(shell.calls.find((c) => c.command === "get_shell_logs").args, { lines: 200 });
  assert.equal(page.timers.length, 1, "statuses are polled");
  assert.deepEqual(unhandled, []);
});

test("a command the shell lacks shows its error in its own card only", async () => {
  const answers = healthyAnswers();
  delete answers.cmd_get_velmora_status;
  delete answers.cmd_get_velmora_api_url;
  delete answers.get_shell_logs;
  answers.cmd_get_opencode_status = () => { throw new Error("invoke exploded"); };
  const page = await loadPage(fakeShell(answers).api);

  assert.equal(page.text("status-velmora-state"), "Unavailable");
  assert.equal(page.el("status-velmora-error").hidden, false);
  assert.equal(page.text("status-velmora-error"), "Unknown command: cmd_get_velmora_status");
  assert.equal(page.text("status-velmora-url"), "Unknown command: cmd_get_velmora_api_url");
  assert.equal(page.text("status-opencode-error"), "invoke exploded");
  assert.equal(page.text("shell-log-error"), "Unknown command: get_shell_logs");

  // The rest of the page is unaffected.
  assert.equal(page.text("status-quenza-state"), "Running");
  assert.equal(page.el("status-quenza-error").hidden, true);
  assert.equal(page.el("minimize-to-tray").checked, true);
  assert.deepEqual(unhandled, []);
});

test("start and stop call the service's command and show a refusal", async () => {
  const answers = healthyAnswers();
  answers.cmd_start_velmora = reject("Port 8770 is in use");
  answers.cmd_stop_quenza = null;
  const shell = fakeShell(answers);
  const page = await loadPage(shell.api);

  await page.el("velmora-start").fire("click");
  await settle();
  assert.ok(shell.calls.some((c) => c.command === "cmd_start_velmora"));
  assert.equal(page.text("status-velmora-error"), "Port 8770 is in use");
  assert.equal(page.el("velmora-start").disabled, false, "can be tried again");

  answers.cmd_get_quenza_status = { running: false, port: null, health: null, error: null, managed: true };
  await page.el("quenza-stop").fire("click");
  await settle();
  assert.ok(shell.calls.some((c) => c.command === "cmd_stop_quenza"));
  assert.equal(page.text("status-quenza-state"), "Stopped");
  assert.equal(page.el("status-quenza-error").hidden, true);
  assert.deepEqual(unhandled, []);
});

test("the tray switch saves its state and goes back when saving fails", async () => {
  const answers = healthyAnswers();
  answers.get_minimize_to_tray = { enabled: false };
  answers.set_minimize_to_tray = (args) => (args.enabled ? null : reject("cannot save settings"));
  const shell = fakeShell(answers);
  const page = await loadPage(shell.api);
  const box = page.el("minimize-to-tray");
  assert.equal(box.checked, false);

  box.checked = true;
  await box.fire("change");
  assert.deepEqual(shell.calls.at(-1), { command: "set_minimize_to_tray", args: { enabled: true } });
  assert.equal(box.checked, true);
  assert.equal(page.el("minimize-to-tray-error").hidden, true);

  box.checked = false;
  await box.fire("change");
  assert.equal(box.checked, true, "back to the saved state");
  assert.equal(page.text("minimize-to-tray-error"), "cannot save settings");
  assert.equal(box.disabled, false);
});

test("shell events are listened to and shown", async () => {
  const answers = healthyAnswers();
  const shell = fakeShell(answers);
  const page = await loadPage(shell.api);
  assert.deepEqual([...shell.handlers.keys()].sort(),
                   ["preflight-check", "sidecar-failed", "sidecar-progress", "sidecar-ready"]);

  shell.emit("sidecar-progress", { message: "Waiting for the backend" });
  assert.equal(page.text("status-primary-progress"), "Waiting for the backend");
  assert.equal(page.el("status-primary-progress").hidden, false);

  shell.emit("preflight-check", { name: "port", ok: true });
  const activity = page.el("activity");
  assert.equal(activity.children.length, 1);
  assert.match(activity.firstChild.textContent, /preflight-check: \{"name":"port","ok":true\}/);

  answers.get_sidecar_status = { running: false, port: null, health: null };
  shell.emit("sidecar-failed", { error: "exited with code 3" });
  await settle();
  assert.equal(page.text("status-primary-state"), "Failed");
  assert.equal(page.text("status-primary-error"), "exited with code 3");
  assert.equal(page.el("status-primary-progress").hidden, true);

  const before = shell.calls.filter((c) => c.command === "get_sidecar_status").length;
  answers.get_sidecar_status = { running: true, port: 8766, health: "healthy" };
  shell.emit("sidecar-ready", { port: 8766 });
  await settle();
  assert.ok(shell.calls.filter((c) => c.command === "get_sidecar_status").length > before);
  assert.equal(page.text("status-primary-state"), "Running");
  assert.equal(page.el("status-primary-error").hidden, true);
  assert.deepEqual(unhandled, []);
});

test("a page that loads after the backend's start shows how it went, from the status", async () => {
  const answers = healthyAnswers();
  answers.get_api_url = reject("Sidecar not running");
  answers.get_sidecar_status = {
    running: false, port: null, health: null, start: "failed",
    failure: { error: "Sidecar binary not found at /app/tarvik", stderrTail: "trouble 1\ntrouble 2",
               logPath: "/home/u/.corvane/logs/sidecar-stderr.log", recoverySteps: ["a", "b", "c", "d"] },
  };
  const shell = fakeShell(answers);
  const page = await loadPage(shell.api);
  assert.equal(page.text("status-primary-state"), "Failed");
  assert.equal(page.text("status-primary-error"), "Sidecar binary not found at /app/tarvik");
  assert.equal(page.text("status-primary-tail"), "trouble 1\ntrouble 2");
  assert.equal(page.el("status-primary-tail").hidden, false);
  // The regular refresh keeps it.
  await page.timers[0].fn();
  await settle();
  assert.equal(page.text("status-primary-state"), "Failed");

  for (const [start, badge] of [["starting", "Starting…"], ["timeout", "Slow to start"], [null, "Stopped"]]) {
    answers.get_sidecar_status = { running: false, port: null, health: null, start, failure: null };
    await page.timers[0].fn();
    await settle();
    assert.equal(page.text("status-primary-state"), badge, String(start));
    assert.equal(page.el("status-primary-tail").hidden, true);
  }
  assert.deepEqual(unhandled, []);
});

test("a shell without events, or refusing them, leaves the page working", async () => {
  for (const listen of [undefined, () => Promise.reject("events disabled"), () => { throw new Error("no"); }]) {
    const shell = fakeShell(healthyAnswers());
    shell.api.listen = listen;
    const page = await loadPage(shell.api);
    assert.equal(page.text("status-primary-state"), "Running");
    assert.equal(page.el("activity").children.length > 0, true, "the problem is reported");
    assert.deepEqual(unhandled, []);
  }
});
