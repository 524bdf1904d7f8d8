"""The window stays on the app's own documents.

A navigation of the window to another origin, however a page starts it
(location, a link, a frame that navigates the top window, a redirect, a new
window), is not carried out: web and mail addresses go to the user's default
program when the user's click led there, anything else is dropped, and the
app page keeps the window and every event of the shell. Whatever the main
frame is sent to, the window comes back to the app."""
import json
import time

import pytest

from conftest import SHELL
from fake_opener import FakeOpener
from served_site import app_and_foreign_sites, page_html

# Kept out of the log: only origins are logged, never a path or query.
SECRET = "private-7c1e"

APP_PAGE = """
const FOREIGN = FOREIGN_ORIGIN;
const QUERY = 'q=' + SECRET_TEXT;
const seen = { palette: 0, navigate: [], shortcut: [], own: 0 };
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
async function post(r) { await fetch('/result', { method: 'POST', body: JSON.stringify(r) }); }
// A navigation of the main frame that starts and is then refused stops the
// page's requests in flight: the wait asks again.
async function until(name) {
  for (;;) {
    try { if ((await fetch('/go/' + name)).ok) return; } catch (e) { /* stopped: ask again */ }
    await sleep(100);
  }
}
function painted() { return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); }

// One big element at the top of the page, where the test clicks.
async function target(element) {
  document.body.textContent = '';
  element.textContent = 'click here';
  element.style.cssText = 'display:block;position:fixed;left:0;top:0;width:100%;height:400px;background:#8ab';
  document.body.appendChild(element);
  await painted();
}
function link(href, blank) {
  const a = document.createElement('a');
  a.href = href;
  if (blank) a.target = '_blank';
  return a;
}
const away = (via) => FOREIGN + '/away.html?via=' + via + '&' + QUERY;

// Each step sets up what the test clicks, or returns what the page does itself.
// The page's own window.open comes before the frame: for 2 s after the page
// removes a frame of another origin, which may hold the user's press then, a
// script's navigation opens nothing.
const steps = {
  location: async () => () => {
    // Events the page sent itself are still on their way when it asks to leave.
    for (let i = 0; i < 300; i++) window.corvane.invoke('plugin:event|emit', { event: 'own', payload: i });
    location.href = away('location');
  },
  click: () => target(link(away('click'))),
  blank: () => target(link(away('blank'), true)),
  open: async () => {
    const block = document.createElement('div');
    block.addEventListener('click', () => window.open(away('open')));
    await target(block);
  },
  frame: async () => () => {
    const frame = document.createElement('iframe');
    frame.src = FOREIGN + '/top.html?' + QUERY;
    document.body.appendChild(frame);
  },
  mailto: () => target(link('mailto:someone@example.com?subject=' + SECRET_TEXT)),
  redirect: async () => () => { location.href = '/redirect?to=' + encodeURIComponent(away('redirect')); },
  other: () => target(link('corvane-test:' + SECRET_TEXT)),
};

(async () => {
  const c = window.corvane;
  await c.listen('open-command-palette', () => seen.palette++);
  await c.listen('navigate', (e) => seen.navigate.push(e.payload));
  await c.listen('global-shortcut', (e) => seen.shortcut.push(e.payload.state));
  await c.listen('own', () => seen.own++);
  const registered = await c.invoke('plugin:global-shortcut|register', { shortcuts: ['Ctrl+Alt+K'] }).then(
    () => true, (e) => String(e));
  for (const [name, act] of Object.entries(steps)) {
    const start = await act();
    await post({ phase: 'step', step: name, registered });
    if (start) start();
    await until(name);
  }
  await post({ phase: 'events' });
  for (let i = 0; i < 200; i++) {
    if (seen.palette > 0 && seen.navigate.length > 0 && seen.shortcut.includes('Pressed') && seen.own === 300) break;
    await sleep(100);
  }
  await post({ phase: 'done', seen, where: location.origin });
})();
"""

# What a foreign page would do with the window: take the shell's events and
# make a call of 40 MB.
AWAY_PAGE = """
(async () => {
  const got = [];
  const report = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r) });
  if (window.corvane) {
    for (const name of ['open-command-palette', 'navigate', 'global-shortcut', 'own'])
      await window.corvane.listen(name, (e) => got.push(e.event));
    const start = performance.now();
    const answer = await window.corvane.invoke('get_minimize_to_tray', { pad: 'x'.repeat(40 * 1024 * 1024) })
      .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }));
    await report({ phase: 'foreign', api: true, answer, ms: performance.now() - start });
  } else {
    await report({ phase: 'foreign', api: false });
  }
  setInterval(() => report({ phase: 'foreign-events', got }), 1000);
})();
"""

TOP_FRAME = """
top.location = location.origin + '/away.html?via=frame&' + location.search.slice(1);
"""

CLICKED = {"click", "blank", "open", "mailto", "other"}


def test_the_window_stays_on_the_app_page(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    opener = FakeOpener(home)
    app, foreign = app_and_foreign_sites(tmp_path, {"away.html": page_html("away.js"), "away.js": AWAY_PAGE,
                                                    "top.html": page_html("top.js"), "top.js": TOP_FRAME},
                                         APP_PAGE, {"SECRET_TEXT": SECRET})
    try:
        shell = start_shell(SHELL, home=home, env={**opener.env, "VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        query = f"q={SECRET}"
        # What the default program gets: the clicked web and mail addresses.
        # Where no click led (the page's own location, a frame's top
        # navigation, a redirect) nothing, and neither for an address that is
        # neither web nor mail; the log says so.
        unclicked = "did not come from a click or key of the user's"
        expected = [
            ("location", None, unclicked),
            ("click", f"{foreign.origin}/away.html?via=click&{query}", None),
            ("blank", f"{foreign.origin}/away.html?via=blank&{query}", None),
            ("open", f"{foreign.origin}/away.html?via=open&{query}", None),
            ("frame", None, unclicked),
            ("mailto", f"mailto:someone@example.com?subject={SECRET}", None),
            ("redirect", None, unclicked),
            ("other", None, "corvane-test:"),
        ]
        handed = []
        lines = {}  # how many lines with each logged text are due
        for step, address, logged in expected:
            report = app.wait_for(lambda p, s=step: p.get("step") == s, what=f"step {step}")
            assert report["registered"] is True
            if step in CLICKED:
                shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
            if address is not None:
                handed.append(address)
                assert opener.wait_opened(len(handed)) == handed, f"after step {step}; log:\n{shell.log_text()}"
            else:
                lines[logged] = lines.get(logged, 0) + 1
                app_log_has(shell, logged, lines[logged])
                assert opener.opened() == handed
            app.go(step)

        app.wait_for(lambda p: p.get("phase") == "events", what="its turn for events")
        shell.xdotool("key", "super+shift+p")
        shell.press("ctrl+comma")
        shell.xdotool("key", "ctrl+alt+k")
        done = app.wait_for(lambda p: p.get("phase") == "done", what="the events")
        print(json.dumps(done, indent=2))
        # The app page kept the window and got every event, its own ones too.
        assert done["where"] == app.origin
        assert done["seen"]["palette"] >= 1
        assert "/settings" in done["seen"]["navigate"]
        assert "Pressed" in done["seen"]["shortcut"]
        assert done["seen"]["own"] == 300
        # No foreign document ever ran in the window.
        assert foreign.posts == []
        shell.screenshot("foreign-documents.png")

        log = shell.log_text()
        assert SECRET not in log and "away.html" not in log, log
        for line in log.splitlines():
            if foreign.origin in line:
                assert " - INFO - " in line, line
        assert opener.opened() == handed
    finally:
        app.close()
        foreign.close()


def app_log_has(shell, text, times=1, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if shell.log_text().count(text) >= times:
            return
        time.sleep(0.1)
    raise AssertionError(f"the log never said {text!r} {times} times:\n{shell.log_text()}")


# The ways the main frame was left on a document that is not one of the
# app's, although no navigation elsewhere is carried out: a frame's document
# (about:srcdoc) that the top window is sent to, by a frame after a click or
# by the page itself; WebKit's error page for a redirect of the app's own
# server to a data: address; a page process that a redirect to a file:
# address makes crash.
RETURN_PAGE = """
const FOREIGN = FOREIGN_ORIGIN;
const doc = Math.random().toString(36).slice(2);
let step = 'start';
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
// A navigation of the main frame that starts stops the page's requests in
// flight: each asks again.
async function ask(path) {
  for (;;) {
    try { return await fetch(path); } catch (e) { await sleep(100); }
  }
}
async function post(r) {
  for (;;) {
    try { await fetch('/result', { method: 'POST', body: JSON.stringify({ ...r, doc }) }); return; }
    catch (e) { await sleep(100); }
  }
}
async function until(name) { while (!(await ask('/go/' + name)).ok) await sleep(100); }

const steps = {
  'frame-srcdoc': async () => {
    const frame = document.createElement('iframe');
    frame.src = FOREIGN + '/srcdoc.html';
    frame.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:400px;border:0';
    document.body.appendChild(frame);
  },
  'own-srcdoc': () => { location.href = 'about:srcdoc'; },
  'redirect-data': () => {
    location.href = '/redirect?to=' + encodeURIComponent('data:text/html,<p>not the app</p>');
  },
  'redirect-file': () => { location.href = '/redirect?to=' + encodeURIComponent('file:///etc/passwd'); },
};

(async () => {
  document.body.textContent = 'the app page';
  await window.corvane.listen('open-command-palette', () => post({ phase: 'palette', step }));
  // Each document of the app's start page goes through the steps: the first
  // that comes to one acts, a later one says it is back.
  for (const name of STEPS) {
    const act = steps[name];
    if ((await ask('/go/' + name)).ok) continue;
    step = name;
    if ((await ask('/once/' + name)).ok) {
      await post({ phase: 'acting', step: name });
      await act();
    } else {
      await post({ phase: 'back', step: name });
    }
    await until(name);
  }
  step = 'end';
  await post({ phase: 'end' });
})();
"""

# A frame of another origin that sends the top window to its own kind of
# document when it is clicked.
SRCDOC_FRAME = """
document.body.style.cssText = 'margin:0;height:400px;background:#c88';
document.addEventListener('click', () => { top.location = 'about:srcdoc'; });
fetch('/result', { method: 'POST', body: JSON.stringify({ phase: 'frame-ready' }) });
"""

KEPT = "the window keeps the app's page"


# Two steps to a shell: after three returns within 30 s the window gives up
# on the app's page (test_app_page_returns.py).
@pytest.mark.parametrize("steps", [("frame-srcdoc", "own-srcdoc"), ("redirect-data", "redirect-file")],
                         ids=["frame documents", "redirects"])
def test_the_window_comes_back_to_the_app_page(start_shell, tmp_path, steps):
    home = tmp_path / "home"
    home.mkdir()
    app, foreign = app_and_foreign_sites(tmp_path, {"srcdoc.html": page_html("srcdoc.js"), "srcdoc.js": SRCDOC_FRAME},
                                         RETURN_PAGE, {"STEPS": steps})
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        for step in steps:
            kept_before = shell.log_text().count(KEPT)
            acting = app.wait_for(lambda p, s=step: p.get("phase") == "acting" and p.get("step") == s,
                                  what=f"step {step}")
            if step == "frame-srcdoc":
                foreign.wait_for(lambda p: p.get("phase") == "frame-ready", what="its frame")
                shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
            # The window shows the app again: the start page loaded anew, or
            # the page that was there when the load elsewhere failed.
            deadline = time.time() + 60
            while True:
                back = [p for p in list(app.posts) if p.get("phase") == "back" and p.get("step") == step]
                if back or shell.log_text().count(KEPT) > kept_before:
                    break
                assert time.time() < deadline, f"the window never came back after {step}; log:\n{shell.log_text()}"
                time.sleep(0.1)
            if step.endswith("srcdoc"):
                assert back, f"{step}: the start page was not loaded again"
            doc = back[0]["doc"] if back else acting["doc"]
            # That page gets the shell's events.
            shell.xdotool("key", "super+shift+p")
            app.wait_for(lambda p, s=step, d=doc: p.get("phase") == "palette" and p.get("step") == s
                         and p.get("doc") == d, what=f"the palette event after {step}")
            app.go(step)

        # Ctrl+R reloads the app's page.
        end = app.wait_for(lambda p: p.get("phase") == "end", what="the end of the steps")
        shell.press("ctrl+r")
        app.wait_for(lambda p: p.get("phase") == "end" and p.get("doc") != end["doc"], what="a reloaded page")
        shell.screenshot("back-to-the-app.png")
    finally:
        app.close()
        foreign.close()

    log = shell.log_text()
    print(log)
    # No foreign document ran in the window, and the log names no path.
    assert [p for p in foreign.posts if p.get("phase") != "frame-ready"] == []
    for secret in ("passwd", "not the app", "redirect", "srcdoc.html"):
        assert secret not in log, secret
    # Each return is a warning. How WebKit ends the redirects (an error page
    # after the commit, a crashed page process) is WebKit's; the frame's
    # document is the shell's to replace.
    returns = [tuple(line.split(" - ", 3)[1::2]) for line in log.splitlines() if "start page" in line]
    assert returns.count(
        ("WARN", "The window was sent to a document of about:, not one of the app's: back to the app's start page")) == \
        sum(step.endswith("srcdoc") for step in steps)
    assert all(level == "WARN" for level, _ in returns), returns
