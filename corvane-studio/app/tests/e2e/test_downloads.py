"""Downloads: only the app page's own, into the download folder, never over a file.

Frames of any origin download nothing, whatever they ask for; the app page's
download lands under a name of its own beside the user's files, and one that
fails leaves nothing behind."""
import json
import os
import stat
import time
import urllib.parse

import pytest

from conftest import SHELL
from served_site import ATTACHED, Site, app_and_foreign_sites, page_html, write_site

EXPORT = "id,name\n1,Ada\n2,Grace\n"

FRAMES_PAGE = """
const FOREIGN = FOREIGN_ORIGIN;
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
async function post(r) { await fetch('/result', { method: 'POST', body: JSON.stringify(r) }); }
async function until(name) { while (!(await fetch('/go/' + name)).ok) await sleep(100); }
function frame(src) {
  const f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
}
(async () => {
  // Frames that ask for downloads without a click: attachments of another
  // origin (one named like the user's file, one climbing out, one hidden), a
  // download link of that origin, and an attachment of the page's own origin.
  for (const name of ['frame-cross.bin', '../../escape.txt', '.bash_aliases'])
    frame(FOREIGN + '/attach?name=' + encodeURIComponent(name));
  frame(FOREIGN + '/link.html');
  frame('/attach?name=frame-same.bin');
  await post({ phase: 'frames' });
  await until('frames');
  // The page's own export, named like a file the user has; then a download
  // of the page's origin, of the same name, that breaks off.
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([EXPORT_TEXT], { type: 'text/csv' }));
  a.download = 'report.csv';
  document.body.appendChild(a);
  a.click();
  await post({ phase: 'export' });
  await until('export');
  location.href = '/cut?name=report.csv';
})();
"""

FRAME_LINK = """
const a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['from the frame']));
a.download = 'frame-link.txt';
document.body.appendChild(a);
a.click();
"""

def refused_lines(log):
    return [line for line in log.splitlines() if "Download" in line and "not carried out" in line]


def failed_lines(log):
    return [line for line in log.splitlines() if "Download from" in line and "failed" in line]


def wait_until(condition, what, shell, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError(f"never {what}; log:\n{shell.log_text()}")


def expect_only_saved(downloads, saved, lost, log):
    """Every download came (`lost` names none), the download folder holds
    exactly `saved` ({name: bytes}), and nothing was refused (no navigation,
    no download) and nothing failed."""
    print(sorted(os.listdir(downloads)))
    assert lost == []
    assert sorted(os.listdir(downloads)) == sorted(saved)
    for name, body in saved.items():
        assert (downloads / name).read_bytes() == body, name
    assert "not carried out" not in log and failed_lines(log) == [], log


def saved_within(path, seconds):
    deadline = time.time() + seconds
    while not path.exists():
        if time.time() > deadline:
            return False
        time.sleep(0.1)
    return True


def test_frames_download_nothing_and_the_page_downloads_beside_the_users_file(start_shell, tmp_path):
    home = tmp_path / "home"
    downloads = home / "Downloads"
    downloads.mkdir(parents=True)
    planted = {"frame-cross.bin": b"the user's own bytes\n", "report.csv": b"the user's own report\n"}
    for name, body in planted.items():
        (downloads / name).write_bytes(body)
    app, foreign = app_and_foreign_sites(tmp_path, {"link.html": page_html("link.js"), "link.js": FRAME_LINK},
                                         FRAMES_PAGE, {"EXPORT_TEXT": EXPORT})
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        app.wait_for(lambda p: p.get("phase") == "frames", what="its frames")
        # Five downloads asked for by frames, each refused with a line.
        wait_until(lambda: len(refused_lines(shell.log_text())) >= 5, "five refused downloads", shell)
        app.go("frames")
        app.wait_for(lambda p: p.get("phase") == "export", what="its export")
        wait_until(lambda: (downloads / "report (1).csv").exists(), "the page's download", shell)
        app.go("export")
        wait_until(lambda: failed_lines(shell.log_text()), "the broken download", shell)
        shell.screenshot("downloads.png")
    finally:
        app.close()
        foreign.close()

    log = shell.log_text()
    print(log)
    assert (downloads / "report (1).csv").read_text() == EXPORT
    for name, body in planted.items():
        assert (downloads / name).read_bytes() == body, f"{name} was changed"
    # Nothing else: no frame's file, no second report from the broken download, no partial file.
    assert sorted(os.listdir(downloads)) == ["frame-cross.bin", "report (1).csv", "report.csv"]
    for name in ("frame-cross.bin", "escape.txt", "bash_aliases", ".bash_aliases", "frame-same.bin",
                 "frame-link.txt", "report.csv"):
        assert not (home / name).exists(), name
    assert not list(tmp_path.rglob("escape.txt"))
    assert not [p for p in tmp_path.rglob("*") if p.is_file() and p.read_bytes() == ATTACHED]

    refused = refused_lines(log)
    assert len(refused) == 5, refused
    for line in refused:
        assert " - WARN - " in line, line
        assert "attach" not in line and "frame-" not in line and "link" not in line, line
    assert sum(foreign.origin in line for line in refused) == 4
    assert sum(app.origin in line for line in refused) == 1
    failed = failed_lines(log)
    assert len(failed) == 1 and app.origin in failed[0] and "cut" not in failed[0], failed


PAGE_DOWNLOAD = """
const a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['notes of the page\\n']));
a.download = 'notes.txt';
document.body.appendChild(a);
a.click();
"""


@pytest.mark.parametrize("xdg_download, folder", [('"$HOME/"', "Downloads"), ('"$HOME/Incoming"', "Incoming")],
                         ids=["set to the home folder", "a folder of its own"])
def test_the_download_folder_is_made_private_when_missing(start_shell, tmp_path, xdg_download, folder):
    home = tmp_path / "home"
    (home / ".config").mkdir(parents=True)
    (home / ".config" / "user-dirs.dirs").write_text(f"XDG_DOWNLOAD_DIR={xdg_download}\n")
    root = tmp_path / "app"
    write_site(root, {"index.html": page_html("page.js"), "page.js": PAGE_DOWNLOAD})
    app = Site(root)
    try:
        shell = start_shell(SHELL, home=home, umask=0,
                            env={"VITE_API_BASE_URL": "", "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        target = home / folder / "notes.txt"
        wait_until(target.exists, f"a download in {folder}", shell)
    finally:
        app.close()
    assert target.read_text() == "notes of the page\n"
    assert stat.S_IMODE((home / folder).stat().st_mode) == 0o700
    assert not (home / "notes.txt").exists()
    assert os.listdir(home / folder) == ["notes.txt"]


# What the pages of the name tests share: their reports and waits, and blob: links.
PAGE_HELPERS = """
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
// A download the window navigates to, and a navigation that starts, stop the
// page's requests in flight: each asks again.
async function post(r) {
  for (;;) {
    try { await fetch('/result', { method: 'POST', body: JSON.stringify(r) }); return; } catch (e) { await sleep(100); }
  }
}
async function until(name) {
  for (;;) {
    try { if ((await fetch('/go/' + name)).ok) return; } catch (e) { /* stopped: ask again */ }
    await sleep(100);
  }
}
const C = String.fromCharCode;
const blob = (text) => URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
"""


# Names that WebKit could not save under: attachments named 245 to 255 bytes
# (WebKit writes NAME.wkdownload while the download runs, and that name would
# be too long), and a link's name with a line break (WebKit drops such a name,
# and the click becomes a navigation to the page's blob: that the window
# refuses): a link in the document that the user clicks, one that a script
# clicks, and links that a script makes and clicks without ever putting them
# in the document, named in each way a script can.
NAMES_PAGE = PAGE_HELPERS + """
(async () => {
  for (const [letter, length] of [['a', 244], ['b', 245], ['c', 255]]) {
    await post({ phase: 'attach', length });
    location.href = '/attach?name=' + encodeURIComponent(letter.repeat(length - 4) + '.bin');
    await until('attach-' + length);
  }
  // Each link in turn: a navigation that starts would stop the download before it.
  const holder = document.createElement('div');
  const links = {
    'in-document': () => {
      const a = document.createElement('a');
      a.href = blob(EXPORT_TEXT);
      a.download = 'line' + C(10) + 'break' + C(13) + C(9) + 'report.csv';
      document.body.appendChild(a);
      a.click();
    },
    'detached-property': () => {
      const a = document.createElement('a');
      a.href = blob('property');
      a.download = 'detached' + C(10) + 'property.csv';
      a.click();
    },
    'detached-attribute': () => {
      const a = document.createElement('a');
      a.setAttribute('href', blob('attribute'));
      a.setAttributeNS(null, 'download', 'detached' + C(10) + 'attribute.csv');
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    },
    'detached-markup': () => {
      holder.innerHTML = '<a download="detached&#10;markup.csv"><span>inside</span></a>';
      holder.firstChild.href = blob('markup');
      holder.querySelector('span').click();
    },
    'clicked': async () => {
      holder.innerHTML = '<a download="clicked&#13;&#10;link.csv">click here</a>';
      const shown = holder.firstChild;
      shown.href = blob('clicked');
      shown.style.cssText = 'display:block;position:fixed;left:0;top:0;width:100%;height:400px;background:#8ab';
      document.body.appendChild(shown);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    },
  };
  for (const [link, act] of Object.entries(links)) {
    await act();
    await post({ phase: 'link', link });
    await until(link);
  }
})();
"""

# Each link of the page, the name it is saved under and what it holds.
LINK_DOWNLOADS = [
    ("in-document", "line_break__report.csv", EXPORT),
    ("detached-property", "detached_property.csv", "property"),
    ("detached-attribute", "detached_attribute.csv", "attribute"),
    ("detached-markup", "detached_markup.csv", "markup"),
    ("clicked", "clicked__link.csv", "clicked"),
]


def test_long_names_and_line_breaks_are_saved(start_shell, tmp_path):
    home = tmp_path / "home"
    downloads = home / "Downloads"
    downloads.mkdir(parents=True)
    root = tmp_path / "app"
    write_site(root, {"index.html": page_html("names.js"), "names.js": NAMES_PAGE.replace("EXPORT_TEXT", repr(EXPORT))})
    app = Site(root)
    saved = {}
    lost = []  # the links whose download never came
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        # Cut to 244 bytes, the extension kept: what WebKit writes fits.
        for letter, length in (("a", 244), ("b", 245), ("c", 255)):
            app.wait_for(lambda p, n=length: p.get("phase") == "attach" and p.get("length") == n,
                         what=f"the attachment of {length}")
            name = letter * 240 + ".bin"
            wait_until((downloads / name).exists, f"the attachment named {length} bytes saved", shell)
            saved[name] = ATTACHED
            app.go(f"attach-{length}")
        for link, name, text in LINK_DOWNLOADS:
            app.wait_for(lambda p, k=link: p.get("phase") == "link" and p.get("link") == k, what=f"the link {link}")
            if link == "clicked":
                shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
            if saved_within((downloads / name), 20):
                saved[name] = text.encode()
            else:
                lost.append(link)
            app.go(link)
    finally:
        app.close()

    log = shell.log_text()
    print(log)
    expect_only_saved(downloads, saved, lost, log)


# A line break in a link's name, set on each way a page may give a name:
# after the click has started (the page's own click listener, an onclick
# attribute), in a closed shadow root, in a frame of the page's own origin,
# and clicked with the click() or dispatchEvent() of another realm of it;
# and a link activated by a middle click, the user's or a script's.
# Each is saved under its name with the control characters reduced; a plain
# name in the frame of the page's own origin is saved as it is.
ROUTES_PAGE = PAGE_HELPERS + """
const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
// One big element at the top of the page, where the test clicks.
const stage = document.createElement('div');
const realm = document.createElement('iframe');
document.body.append(stage, realm);
async function shown(element) {
  element.style.cssText = 'display:block;position:fixed;left:0;top:0;width:100%;height:400px;background:#8ab';
  element.textContent = element.textContent || 'click here';
  stage.replaceChildren(element);
  await painted();
}
function named(a, name) { a.addEventListener('click', () => { a.download = name; }); return a; }
const routes = {
  'listener-user': () => {
    const a = named(document.createElement('a'), 'listener' + C(10) + 'user.csv');
    a.href = blob('listener-user');
    return shown(a);
  },
  'listener-script': () => {
    const a = named(document.createElement('a'), 'listener' + C(13, 10) + 'script.csv');
    a.href = blob('listener-script');
    a.click();
  },
  'onclick': () => {
    const holder = document.createElement('div');
    holder.innerHTML = '<a onclick="this.download = \\'onclick\\' + String.fromCharCode(10) + \\'attribute.csv\\'">x</a>';
    holder.firstChild.href = blob('onclick');
    return shown(holder.firstChild);
  },
  'shadow': () => {
    const host = document.createElement('div');
    const root = host.attachShadow({ mode: 'closed' });
    root.innerHTML = '<a download="closed&#10;shadow.csv" style="display:block;height:400px">click here</a>';
    root.firstChild.href = blob('shadow');
    return shown(host);
  },
  'frame': async () => {
    // One frame for each link: a frame's next navigation would cancel the one before.
    stage.replaceChildren();
    await Promise.all(['break', 'plain'].map((which) => new Promise((done) => {
      const frame = document.createElement('iframe');
      frame.src = '/frame.html?' + which;
      frame.onload = done;
      stage.appendChild(frame);
    })));
  },
  'other-realm-click': () => {
    const a = document.createElement('a');
    a.href = blob('other-realm-click');
    a.download = 'realm' + C(10) + 'click.csv';
    realm.contentWindow.HTMLElement.prototype.click.call(a);
  },
  'other-realm-dispatch': () => {
    const a = document.createElement('a');
    a.href = blob('other-realm-dispatch');
    a.download = 'realm' + C(10) + 'dispatch.csv';
    realm.contentWindow.EventTarget.prototype.dispatchEvent.call(a, new MouseEvent('click'));
  },
  'middle-user': () => {
    const a = document.createElement('a');
    a.href = blob('middle-user');
    a.download = 'middle' + C(10) + 'user.csv';
    return shown(a);
  },
  'middle-script': () => {
    const a = document.createElement('a');
    a.href = blob('middle-script');
    a.download = 'middle' + C(10) + 'script.csv';
    a.dispatchEvent(new MouseEvent('auxclick', { button: 1 }));
  },
};
(async () => {
  for (const [route, act] of Object.entries(routes)) {
    await act();
    await post({ phase: 'route', route });
    await until(route);
  }
})();
"""

# A frame of the page's own origin: a link with a line break in its name,
# or one with a plain name, clicked by a script.
ROUTES_FRAME = """
const which = location.search.slice(1);
const a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['frame-' + which], { type: 'text/csv' }));
a.download = which === 'break' ? 'frame' + String.fromCharCode(10) + 'break.csv' : 'frame-plain.csv';
document.body.appendChild(a);
a.click();
"""

# Each route, the button the user clicks it with (None: the page clicks it), and what it saves.
ROUTE_DOWNLOADS = [
    ("listener-user", 1, {"listener_user.csv": "listener-user"}),
    ("listener-script", None, {"listener__script.csv": "listener-script"}),
    ("onclick", 1, {"onclick_attribute.csv": "onclick"}),
    ("shadow", 1, {"closed_shadow.csv": "shadow"}),
    ("frame", None, {"frame_break.csv": "frame-break", "frame-plain.csv": "frame-plain"}),
    ("other-realm-click", None, {"realm_click.csv": "other-realm-click"}),
    ("other-realm-dispatch", None, {"realm_dispatch.csv": "other-realm-dispatch"}),
    ("middle-user", 2, {"middle_user.csv": "middle-user"}),
    ("middle-script", None, {"middle_script.csv": "middle-script"}),
]


def test_a_line_break_in_a_name_is_reduced_however_the_page_gives_it(start_shell, tmp_path):
    home = tmp_path / "home"
    downloads = home / "Downloads"
    downloads.mkdir(parents=True)
    root = tmp_path / "app"
    write_site(root, {"index.html": page_html("routes.js"), "routes.js": ROUTES_PAGE,
                      "frame.html": page_html("frame.js"), "frame.js": ROUTES_FRAME})
    app = Site(root)
    saved = {}
    lost = []  # the routes whose downloads never came
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        for route, button, files in ROUTE_DOWNLOADS:
            app.wait_for(lambda p, r=route: p.get("phase") == "route" and p.get("route") == r, what=f"route {route}")
            if button:
                shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", str(button))
            for name, text in files.items():
                if saved_within(downloads / name, 20):
                    saved[name] = text.encode()
                else:
                    lost.append(f"{route}: {name}")
            app.go(route)
    finally:
        app.close()

    log = shell.log_text()
    print(log)
    expect_only_saved(downloads, saved, lost, log)


# Names as the app's page and its server give them, each with the name the
# file is saved under: every part the file system allows is kept. Each link
# is a blob: of the page's, of a content type (none: "").
KEPT_LINKS = [
    ("Q1/Q2 summary.csv", "", "Q1_Q2 summary.csv"),
    (".env", "", ".env"),
    ("notes ", "", "notes "),
    ("  lead and trail. ", "", "  lead and trail. "),
    ('a?b:c"d*e\\f<g>h|i~j%41.txt', "", 'a?b:c"d*e\\f<g>h|i~j%41.txt'),
    ("...", "", "..."),
    ("..", "", "download"),
    (".", "", "download (1)"),
    ("tab\there\u0085.txt", "", "tab_here_.txt"),
    ("invoice\u202efdp.exe", "", "invoice_fdp.exe"),
    ("\u00dcbersicht \u200d\U0001f600 (final).md", "", "\u00dcbersicht \u200d\U0001f600 (final).md"),
    ("corvane-link-name_%41", "", "corvane-link-name_%41"),
    ("\ud800lone.txt", "", "\ufffdlone.txt"),
    # A name without a dot gets the extension of its content's type, as WebKit adds it.
    ("summary", "text/csv", "summary.csv"),
    ("summary.", "text/csv", "summary."),
    # Beside a file of that name: the longest plain name, numbered (248 bytes).
    ("n" * 240 + ".csv", "text/csv", "n" * 240 + " (1).csv"),
    ("x" * 300 + ".csv", "text/csv", "x" * 240 + ".csv"),
]
# Attachments of the app's own address: the name, whether it is sent as
# filename* (RFC 5987), and the name the file is saved under.
KEPT_ATTACHMENTS = [
    ("Q1/Q2 attach.csv", False, "Q1_Q2 attach.csv"),
    (".attached ", False, ".attached "),
    ("a?b:c*d|e~f.bin", False, "a?b:c*d|e~f.bin"),
    ("\u00dcberblick: Q1/Q2 \u2713 100%.txt", True, "\u00dcberblick: Q1_Q2 \u2713 100%.txt"),
]
CLICKED_NAME = "Q3/Q4: clicked?.csv"

# Each link clicked by a script, then each attachment, then a link the user
# clicks; the page reports the name its links hold after each click.
KEPT_PAGE = PAGE_HELPERS + """
(async () => {
  for (const [i, [name, type]] of LINKS.entries()) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['link-' + i], { type }));
    a.download = name;
    document.body.appendChild(a);
    a.click();
    const after = a.getAttribute('download');
    a.remove();
    await post({ phase: 'link', i, after });
    await until('link-' + i);
  }
  for (const [i, [name, star]] of ATTACHMENTS.entries()) {
    await post({ phase: 'attach', i });
    location.href = '/attach?name=' + encodeURIComponent(name) + (star ? '&star=1' : '');
    await until('attach-' + i);
  }
  const shown = document.createElement('a');
  shown.href = blob('clicked');
  shown.download = CLICKED_NAME;
  shown.textContent = 'click here';
  shown.style.cssText = 'display:block;position:fixed;left:0;top:0;width:100%;height:400px;background:#8ab';
  document.body.appendChild(shown);
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  await post({ phase: 'shown' });
  await until('clicked');
  await post({ phase: 'clicked', after: shown.getAttribute('download') });
})();
"""


def test_names_keep_every_part_the_file_system_allows(start_shell, tmp_path):
    home = tmp_path / "home"
    downloads = home / "Downloads"
    downloads.mkdir(parents=True)
    planted = downloads / ("n" * 240 + ".csv")
    planted.write_bytes(b"the user's own file\n")
    root = tmp_path / "app"
    page = (KEPT_PAGE.replace("LINKS", json.dumps([[name, kind] for name, kind, _ in KEPT_LINKS]))
            .replace("ATTACHMENTS", json.dumps([[name, star] for name, star, _ in KEPT_ATTACHMENTS]))
            .replace("CLICKED_NAME", json.dumps(CLICKED_NAME)))
    write_site(root, {"index.html": page_html("kept.js"), "kept.js": page})
    app = Site(root)
    saved = {planted.name: planted.read_bytes()}
    lost = []  # the names whose downloads never came
    afters = []  # the name each link holds after its click
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        for i, (_, _, name) in enumerate(KEPT_LINKS):
            report = app.wait_for(lambda p, n=i: p.get("phase") == "link" and p.get("i") == n, what=f"link {i}")
            afters.append(report["after"])
            if saved_within(downloads / name, 20):
                saved[name] = f"link-{i}".encode()
            else:
                lost.append(name)
            app.go(f"link-{i}")
        for i, (_, _, name) in enumerate(KEPT_ATTACHMENTS):
            app.wait_for(lambda p, n=i: p.get("phase") == "attach" and p.get("i") == n, what=f"attachment {i}")
            if saved_within(downloads / name, 20):
                saved[name] = ATTACHED
            else:
                lost.append(name)
            app.go(f"attach-{i}")
        app.wait_for(lambda p: p.get("phase") == "shown", what="the link to click")
        shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
        clicked = "Q3_Q4: clicked?.csv"
        if saved_within(downloads / clicked, 20):
            saved[clicked] = b"clicked"
        else:
            lost.append(clicked)
        app.go("clicked")
        clicked_after = app.wait_for(lambda p: p.get("phase") == "clicked", what="the clicked link's name")["after"]
    finally:
        app.close()

    log = shell.log_text()
    print(log)
    expect_only_saved(downloads, saved, lost, log)
    assert len(("n" * 240 + " (1).csv").encode()) == 248
    # The links hold the page's own names again once clicked.
    assert afters == [name for name, _, _ in KEPT_LINKS]
    assert clicked_after == CLICKED_NAME


# Attachments of the app's own address, each with a Content-Disposition of
# raw bytes (as many servers send names: UTF-8 unencoded, or bytes of another
# charset) or a filename* of RFC 5987, and the name the file is saved under:
# the name the server sent, through the rules above only.
SENT_ATTACHMENTS = [
    ("/attach/x.bin", 'attachment; filename="caf\u00e9 \u65e5\u672c.txt"'.encode(), "caf\u00e9 \u65e5\u672c.txt"),
    ("/attach/x.bin", 'attachment; filename="\u00dcberweisung M\u00e4rz.pdf"'.encode(), "\u00dcberweisung M\u00e4rz.pdf"),
    ("/attach/x.bin", 'attachment; filename="\u043e\u0442\u0447\u0451\u0442.csv"'.encode(), "\u043e\u0442\u0447\u0451\u0442.csv"),
    # Bytes that are no UTF-8 (here Latin-1's) are each written as '_'.
    ("/attach/x.bin", b'attachment; filename="caf\xe9 \xff.txt"', "caf_ _.txt"),
    ("/attach/x.bin", b"attachment; filename*=UTF-8''%C3%9Cberblick%20%E2%9C%93.txt", "\u00dcberblick \u2713.txt"),
    ("/attach/x.bin", b"attachment; filename*=iso-8859-1''Gr%FC%DFe.txt", "Gr\u00fc\u00dfe.txt"),
    ("/attach/x.bin", "attachment; filename=\"fallback.txt\"; filename*=UTF-8''na%C3%AFve.txt".encode(),
     "na\u00efve.txt"),
    # An empty filename* is none: the filename, else the address's name.
    ("/attach/x.bin", b"attachment; filename=\"real.txt\"; filename*=UTF-8''", "real.txt"),
    ("/attach/report.pdf", b"attachment; filename*=UTF-8''", "report.pdf"),
    ("/attach/summary.csv", b'attachment; filename=""', "summary.csv"),
]

SENT_PAGE = PAGE_HELPERS + """
(async () => {
  for (const [i, address] of ADDRESSES.entries()) {
    await post({ phase: 'attach', i });
    location.href = address;
    await until('attach-' + i);
  }
})();
"""


def test_an_attachment_keeps_the_name_its_server_sent(start_shell, tmp_path):
    home = tmp_path / "home"
    downloads = home / "Downloads"
    downloads.mkdir(parents=True)
    addresses = [f"{path}?disposition={urllib.parse.quote_from_bytes(raw, safe='')}"
                 for path, raw, _ in SENT_ATTACHMENTS]
    root = tmp_path / "app"
    write_site(root, {"index.html": page_html("sent.js"),
                      "sent.js": SENT_PAGE.replace("ADDRESSES", json.dumps(addresses))})
    app = Site(root)
    try:
        shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        for i in range(len(SENT_ATTACHMENTS)):
            app.wait_for(lambda p, n=i: p.get("phase") == "attach" and p.get("i") == n, what=f"attachment {i}")
            # Each download ends, saved under whatever name, before the next.
            wait_until(lambda n=i: shell.log_text().count(" saved as ") > n, f"download {i} saved", shell)
            app.go(f"attach-{i}")
        shell.screenshot("attachment-names.png")
    finally:
        app.close()

    log = shell.log_text()
    print(log)
    expect_only_saved(downloads, {name: ATTACHED for _, _, name in SENT_ATTACHMENTS}, [], log)
