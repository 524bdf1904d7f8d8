"""The window brings the app's page back, but not without end.

Whatever the main frame ends up on, the app's start page is loaded again; a
start page that leaves the window at every load, or a page process that dies
at every start, would be loaded again and again. After three returns within
30 s the window gives up: it says that the app's page could not be shown and
that Ctrl+R tries again, and Ctrl+R loads the start page anew."""
import os
import signal
import time

import pytest

from conftest import SHELL
from served_site import Site, app_and_foreign_sites, page_html, write_site

# A start page that sends the window to a frame's kind of document as soon as
# it runs, for as long as the test has not said "stay". A page that stays
# reports the keys it gets and the shell's events.
LEAVING_PAGE = """
const doc = Math.random().toString(36).slice(2);
const post = (r) => fetch('/result', { method: 'POST', body: JSON.stringify({ ...r, doc }) });
(async () => {
  if (!(await fetch('/go/stay')).ok) {
    await post({ phase: 'leaving' });
    location.href = 'about:srcdoc';
    return;
  }
  document.body.textContent = 'The app page is back.';
  document.addEventListener('keydown', (e) => post({ phase: 'key', key: e.key }));
  await window.corvane.listen('open-command-palette', () => post({ phase: 'palette' }));
  await post({ phase: 'stayed' });
})();
"""

# A start page that only says it is there.
PLAIN_PAGE = """
fetch('/result', { method: 'POST', body: JSON.stringify({ phase: 'loaded' }) });
"""

GAVE_UP = "the window says so, and Ctrl+R tries again"
RETURNED = "back to the app's start page"
RELOADED = "Reload: the window says that the app's page could not be shown: loading the app's start page"


def lines_with(log, text):
    return [line for line in log.splitlines() if text in line]


def test_a_start_page_that_always_leaves_is_given_up_until_ctrl_r(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    root = tmp_path / "app"
    write_site(root, {"index.html": page_html("app.js"), "app.js": LEAVING_PAGE})
    app = Site(root)
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        shell.wait_for_log(GAVE_UP)
        shell.screenshot("app-page-not-shown.png")
        # The window shows the notice, not a page: Ctrl+R reaches the menu.
        app.go("stay")
        shell.press("ctrl+r")
        stayed = app.wait_for(lambda p: p.get("phase") == "stayed", what="the start page loaded anew")
        # The page has the window again: its keys and the shell's events.
        shell.press("x")
        app.wait_for(lambda p: p.get("phase") == "key" and p.get("key") == "x" and p["doc"] == stayed["doc"],
                     what="a key")
        shell.xdotool("key", "super+shift+p")
        app.wait_for(lambda p: p.get("phase") == "palette" and p["doc"] == stayed["doc"], what="the palette event")
        shell.screenshot("app-page-back.png")
    finally:
        app.close()

    log = shell.log_text()
    print(log)
    # The first load and three returns left the window; the fourth time the
    # window gave up and loaded nothing more until Ctrl+R.
    assert sum(p.get("phase") == "leaving" for p in app.posts) == 4, app.posts
    assert sum(p.get("phase") == "stayed" for p in app.posts) == 1, app.posts
    assert len(lines_with(log, RETURNED)) == 3, log
    assert [line.split(" - ")[1] for line in lines_with(log, GAVE_UP)] == ["ERROR"], log
    assert len(lines_with(log, RELOADED)) == 1, log


def wait_for_posts(site, count, timeout=60):
    deadline = time.time() + timeout
    while len(site.posts) < count:
        assert time.time() < deadline, f"the start page never loaded {count} times: {site.posts}"
        time.sleep(0.1)


def web_processes(shell_pid):
    """WebKit's page processes among the shell's descendants."""
    found, todo = [], [shell_pid]
    while todo:
        pid = todo.pop()
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            todo.extend(children)
            for child in children:
                try:
                    if os.path.basename(os.readlink(f"/proc/{child}/exe")) == "WebKitWebProcess":
                        found.append(child)
                except OSError:
                    pass
    return found


def test_a_page_process_that_always_dies_is_given_up_until_ctrl_r(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    root = tmp_path / "app"
    write_site(root, {"index.html": page_html("app.js"), "app.js": PLAIN_PAGE})
    app = Site(root)
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        # Each time the start page is there, its page process dies.
        for loaded in range(1, 5):
            wait_for_posts(app, loaded)
            for pid in web_processes(shell.pid()):
                os.kill(pid, signal.SIGKILL)
            shell.wait_for_log("The window's page process crashed", loaded)
        shell.wait_for_log(GAVE_UP)
        shell.press("ctrl+r")
        wait_for_posts(app, 5)
    finally:
        app.close()

    log = shell.log_text()
    print(log)
    assert len(app.posts) == 5, app.posts
    assert len(lines_with(log, RETURNED)) == 3, log
    assert [line.split(" - ")[1] for line in lines_with(log, GAVE_UP)] == ["ERROR"], log
    assert len(lines_with(log, RELOADED)) == 1, log


# A start page that leaves the window once (its first document only): sent
# to a frame's kind of document by the click of a foreign frame, or sent by
# the app's own server to a data: address. Every document of it says when it
# is shown (a walk back in the history may show one from the page cache) and
# takes the shell's events; each holds the frame.
WALKED_PAGE = """
const FOREIGN = FOREIGN_ORIGIN;
const doc = Math.random().toString(36).slice(2);
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
async function post(r) {
  for (;;) {
    try { await fetch('/result', { method: 'POST', body: JSON.stringify({ ...r, doc }) }); return; }
    catch (e) { await sleep(100); }
  }
}
// Shown: when it runs, and again when a walk in the history brings it back from the page cache.
addEventListener('pageshow', (e) => { if (e.persisted) post({ phase: 'shown', persisted: true }); });
(async () => {
  post({ phase: 'shown', persisted: false });
  document.body.textContent = 'the app page';
  await window.corvane.listen('open-command-palette', () => post({ phase: 'palette' }));
  const frame = document.createElement('iframe');
  frame.src = FOREIGN + '/walker.html';
  frame.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:400px;border:0';
  document.body.appendChild(frame);
  // Once loaded: an earlier navigation would take the page's own place in the history.
  if (document.readyState !== 'complete') await new Promise((done) => addEventListener('load', done));
  if (LEAVE === 'redirect-data' && (await fetch('/once/leave')).ok)
    location.href = '/redirect?to=' + encodeURIComponent('data:text/html,<p>not the app</p>');
})();
"""

# A frame of another origin: its click sends the top window to about:srcdoc;
# once the test says "back", each of its documents walks the history back,
# which needs no click.
WALKER_FRAME = """
document.body.style.cssText = 'margin:0;height:400px;background:#c88';
document.addEventListener('click', () => { top.location = 'about:srcdoc'; });
(async () => {
  while (!(await fetch('/go/back')).ok) await new Promise((done) => setTimeout(done, 100));
  await fetch('/result', { method: 'POST', body: JSON.stringify({ phase: 'back' }) });
  history.back();
})();
"""


@pytest.mark.parametrize("leave", ["frame-srcdoc", "redirect-data"])
def test_a_walk_back_in_the_history_never_leaves_the_app_page(start_shell, tmp_path, leave):
    home = tmp_path / "home"
    home.mkdir()
    app, foreign = app_and_foreign_sites(tmp_path, {"walker.html": page_html("walker.js"), "walker.js": WALKER_FRAME},
                                         WALKED_PAGE, {"LEAVE": leave})
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        first = shown_after(app, 0)
        if leave == "frame-srcdoc":
            shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
        shell.wait_for_log(RETURNED)
        back = shown_after(app, 0, exclude=(first["doc"],))

        # The frame of the page that came back walks the history back: to the
        # app's page before, not to what the window left.
        walked_from = len(app.posts)
        foreign.go("back")
        walked = shown_after(app, walked_from)
        assert_the_page_takes_events(shell, app, walked["doc"])
        # Ctrl+R reloads that page; its frame walks back again and finds no
        # page to go to.
        reloaded_from = len(app.posts)
        shell.press("ctrl+r")
        reloaded = shown_after(app, reloaded_from)
        walks = len([p for p in foreign.posts if p.get("phase") == "back"])
        wait_for_count(foreign, lambda p: p.get("phase") == "back", walks + 1)
        time.sleep(1.5)  # what a walk elsewhere would have started by now
        assert_the_page_takes_events(shell, app, reloaded["doc"])
        shell.screenshot(f"history-walk-{leave}.png")
    finally:
        app.close()
        foreign.close()

    log = shell.log_text()
    print(log)
    print(app.posts)
    assert len(lines_with(log, RETURNED)) == 1, log
    assert lines_with(log, GAVE_UP) == [], log
    # The walk showed the first page again (from the page cache, or loaded
    # anew), and nothing was shown after the reload.
    assert walked["doc"] == first["doc"] or not walked["persisted"], app.posts
    assert [p["doc"] for p in app.posts if p.get("phase") == "shown"][-1] == reloaded["doc"], app.posts


def shown_after(site, start, exclude=(), timeout=60):
    """The first page shown among the site's reports from `start` on, but those of `exclude`."""
    deadline = time.time() + timeout
    while True:
        for p in list(site.posts)[start:]:
            if p.get("phase") == "shown" and p["doc"] not in exclude:
                return p
        assert time.time() < deadline, f"no page was shown: {site.posts}"
        time.sleep(0.05)


def wait_for_count(site, predicate, count, timeout=60):
    deadline = time.time() + timeout
    while sum(1 for p in list(site.posts) if predicate(p)) < count:
        assert time.time() < deadline, f"the site never had {count} such reports: {site.posts}"
        time.sleep(0.05)


def assert_the_page_takes_events(shell, app, doc):
    """The palette's shortcut reaches the page `doc`."""
    def palettes():
        return sum(1 for p in list(app.posts) if p.get("phase") == "palette" and p["doc"] == doc)
    before = palettes()
    shell.xdotool("key", "super+shift+p")
    deadline = time.time() + 30
    while palettes() == before:
        assert time.time() < deadline, f"the page {doc} did not get the palette event: {app.posts}"
        time.sleep(0.05)
