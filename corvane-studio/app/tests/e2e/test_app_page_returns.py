"""The window brings the app's page back, but not without end.

Whatever the main frame ends up on, the app's start page is loaded again; a
start page that leaves the window at every load, or a page process that dies
at every start, would be loaded again and again. After three returns within
30 s the window gives up: it says that the app's page could not be shown and
that Ctrl+R tries again, and Ctrl+R loads the start page anew."""
import os
import signal
import time

from conftest import SHELL
from served_site import Site, page_html, write_site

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
