"""The default program opens only on the user's click.

A navigation the window refuses goes to the user's default program only when
the user's own click or key led to it, and one click hands over one address
at most, whatever a frame starts from it; a press in the app's page or in
another frame opens nothing for a frame's script. Mail links lose the fields
that ask a mail program to attach local files, and hold no separator that one
decoding would bring out. The app page's own plugin:shell|open needs no
click."""
import json
import re
import time
import urllib.parse

from conftest import SHELL
from fake_opener import FakeOpener
from served_site import Site, app_and_foreign_sites, page_html, write_site

APP_PAGE = """
const FOREIGN = FOREIGN_ORIGIN;
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
async function post(r) { await fetch('/result', { method: 'POST', body: JSON.stringify(r) }); }
async function until(name) {
  for (;;) {
    try { if ((await fetch('/go/' + name)).ok) return; } catch (e) { /* stopped by a navigation: ask again */ }
    await sleep(100);
  }
}
(async () => {
  const opened = await window.corvane.invoke('plugin:shell|open', { path: DOCS }).then(() => true, (e) => String(e));
  await post({ phase: 'opened', opened });
  await until('frame');
  const frame = document.createElement('iframe');
  frame.src = FOREIGN + FRAME_PAGE;
  frame.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:400px;border:0';
  document.body.appendChild(frame);
})();
"""

# A frame of another origin. Before anyone clicks it, it tries the ways to
# the default program: twenty links by script, a mail link that names a file
# to attach, a new window, and five forms, each in a frame of its own (a form
# waits for its turn, and the next navigation of its frame would cancel it).
# Then it shows a link; what the click on it starts afterwards (more links, a
# new window, the top window sent away) must not hand over more. The second
# click is on a mail link.
FRAME = """
const away = (n) => location.origin + '/away.html?n=' + n;
const report = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r) });
function link(href) {
  const a = document.createElement('a');
  a.href = href;
  a.textContent = 'click here';
  a.style.cssText = 'display:block;height:400px;background:#c88';
  return a;
}
function follow(href) {
  const a = link(href);
  document.body.appendChild(a);
  a.click();
  a.remove();
}
document.body.style.margin = '0';
for (let i = 0; i < 20; i++) follow(away('script-' + i));
for (let i = 0; i < 5; i++) {
  const form = document.createElement('form');
  form.action = away('form-' + i);
  document.body.appendChild(form);
  form.submit();
}
follow('mailto:someone@example.com?attach=/etc/passwd');
window.open(away('open'));
let submitted = 0;
window.addEventListener('message', (e) => { if (e.data === 'submitted' && ++submitted === 5) report({ phase: 'ready' }); });
for (let i = 0; i < 5; i++) {
  const frame = document.createElement('iframe');
  frame.src = '/form.html?n=form-' + i;
  frame.style.display = 'none';
  document.body.appendChild(frame);
}

const mail = link(MAIL_LINK);
const first = link(away('clicked'));
first.addEventListener('click', () => setTimeout(async () => {
  for (let i = 0; i < 3; i++) follow(away('extra-' + i));
  window.open(away('extra-open'));
  first.replaceWith(mail);
  // Reported first: a navigation of the top window stops the requests in flight.
  await report({ phase: 'second' });
  top.location = away('extra-top');
}, 50));
document.body.appendChild(first);
"""

FORM = """
const form = document.createElement('form');
form.action = location.origin + '/away.html';
const field = document.createElement('input');
field.name = 'n';
field.value = new URLSearchParams(location.search).get('n');
form.appendChild(field);
document.body.appendChild(form);
form.submit();
parent.postMessage('submitted', '*');
"""

DOCS = "https://example.com/docs?from=page"
MAIL_LINK = "mailto:someone@example.com?subject=Report&attach=/etc/passwd&%41ttachment=%2Fetc%2Fshadow&body=see#&attach=/etc/passwd"
MAIL_HANDED = "mailto:someone@example.com?subject=Report&body=see"
UNCLICKED = "it did not come from a click or key of the user's"
AGAIN = "the user's click or key already opened one"


def test_only_the_users_click_opens_the_default_program(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    opener = FakeOpener(home)
    app, foreign = app_and_foreign_sites(tmp_path, {"frame.html": page_html("frame.js"),
                                                    "frame.js": FRAME.replace("MAIL_LINK", repr(MAIL_LINK)),
                                                    "form.html": page_html("form.js"), "form.js": FORM},
                                         APP_PAGE, {"DOCS": DOCS, "FRAME_PAGE": "/frame.html"})
    try:
        shell = start_shell(SHELL, home=home, env={**opener.env, "VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        # The page's own command needs no click.
        assert app.wait_for(lambda p: p.get("phase") == "opened")["opened"] is True
        assert opener.wait_opened(1) == [DOCS]
        app.go("frame")

        foreign.wait_for(lambda p: p.get("phase") == "ready", what="the frame's attempts")
        shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
        clicked = f"{foreign.origin}/away.html?n=clicked"
        assert opener.wait_opened(2) == [DOCS, clicked], shell.log_text()

        foreign.wait_for(lambda p: p.get("phase") == "second", what="the frame's second link")
        # WebKit tells whether a navigation comes from the user's gesture, not
        # from which press: it counts for the last press before it is judged.
        # So everything the first click started is judged (five lines) before
        # the second click, or one of them could take that click's address.
        shell.wait_for_log(AGAIN, 5)
        shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
        assert opener.wait_opened(3) == [DOCS, clicked, MAIL_HANDED], shell.log_text()
        shell.screenshot("default-program.png")
    finally:
        app.close()
        foreign.close()

    log = shell.log_text()
    print(log)
    assert opener.opened() == [DOCS, clicked, MAIL_HANDED]
    # Dropped ones are logged at info with the origin only: the twenty links,
    # five forms and the mail link that came before any click (the new window
    # is not even asked for: WebKit opens none without a click), and what the
    # first click started after its link.
    unclicked = [line for line in log.splitlines() if UNCLICKED in line]
    again = [line for line in log.splitlines() if AGAIN in line]
    assert sum(f"Navigation to {foreign.origin} not handed" in line for line in unclicked) == 25, log
    assert sum("Navigation to mailto: not handed" in line for line in unclicked) == 1, log
    assert sum(f"Navigation to {foreign.origin} not handed" in line for line in again) == 4, log
    assert sum(f"New window to {foreign.origin} not handed" in line for line in again) == 1, log
    for line in unclicked + again:
        assert " - INFO - " in line, line
    for secret in ("away.html", "passwd", "shadow", "someone", "script-", "extra-"):
        assert secret not in log, secret
    assert "Navigation to mailto: handed to the default program with only its addresses and the fields of a plain message" in log


# A frame of another origin that, at each keydown it gets, follows a link at
# once and another one a moment later, still within the user's gesture as
# WebKit reports it. It leaves the keys alone: WebKit hands each back to the
# window, which may pass it to the view once more. When the test says so, it
# reports how many keydowns it got, once all their links have been followed.
KEYS_FRAME = """
const away = (n) => location.origin + '/away.html?n=' + n;
const report = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r) });
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
function follow(href) {
  const a = document.createElement('a');
  a.href = href;
  document.body.appendChild(a);
  a.click();
  a.remove();
}
document.body.style.cssText = 'margin:0;height:400px;background:#c88';
let keydowns = 0;
document.addEventListener('keydown', (e) => {
  const n = keydowns++;
  follow(away('key-' + n));
  setTimeout(() => follow(away('key-' + n + '-later')), 300);
});
(async () => {
  await report({ phase: 'ready' });
  while (!(await fetch('/go/done')).ok) await sleep(100);
  await sleep(500);
  await report({ phase: 'done', keydowns });
})();
"""


def test_a_key_opens_one_address_however_long_it_is_held(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    opener = FakeOpener(home)
    app, foreign = app_and_foreign_sites(tmp_path, {"keys.html": page_html("keys.js"), "keys.js": KEYS_FRAME},
                                         APP_PAGE, {"DOCS": DOCS, "FRAME_PAGE": "/keys.html"})
    try:
        shell = start_shell(SHELL, home=home, env={**opener.env, "VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        assert opener.wait_opened(1) == [DOCS]
        app.go("frame")
        foreign.wait_for(lambda p: p.get("phase") == "ready", what="the frame")
        # A click gives the frame the keys; then one key, held long enough to repeat.
        wid = str(shell.window_id())
        shell.xdotool("mousemove", "--window", wid, "300", "250", "click", "1")
        shell.xdotool("windowfocus", "--sync", wid)
        shell.xdotool("keydown", "c")
        time.sleep(1.5)
        shell.xdotool("keyup", "c")
        foreign.go("done")
        keydowns = foreign.wait_for(lambda p: p.get("phase") == "done", what="its keydowns")["keydowns"]
        # Each keydown followed two links, each logged once judged.
        shell.wait_for_log(f"Navigation to {foreign.origin} ", 2 * keydowns)
    finally:
        app.close()
        foreign.close()

    log = shell.log_text()
    print(log)
    assert keydowns > 2, "the key did not repeat"
    assert opener.opened() == [DOCS, f"{foreign.origin}/away.html?n=key-0"], log


# The app's page with two frames of other origins side by side at the top
# and its own area below: the left half of that area does nothing, the right
# half posts a message to the right frame and, at its first click, opens an
# address of the app's own (a window of its own, which WebKit turns into a
# navigation the window refuses).
PRESSES_PAGE = """
const LEFT = FOREIGN_ORIGIN, RIGHT = RIGHT_ORIGIN;
function frame(src, left) {
  const f = document.createElement('iframe');
  f.src = src;
  f.style.cssText = `position:fixed;top:0;left:${left ? 0 : 50}%;width:50%;height:400px;border:0`;
  document.body.appendChild(f);
  return f;
}
function area(left, onclick) {
  const a = document.createElement('div');
  a.style.cssText = `position:fixed;top:400px;left:${left ? 0 : 50}%;width:50%;height:400px;background:${left ? '#8ab' : '#abd'}`;
  if (onclick) a.addEventListener('click', onclick);
  document.body.appendChild(a);
}
document.body.style.margin = '0';
frame(LEFT + '/delayed.html', true);
const right = frame(RIGHT + '/messaged.html', false);
area(true, null);
let clicks = 0;
area(false, () => {
  right.contentWindow.postMessage('go', '*');
  if (clicks++ === 0) window.open('https://example.com/app-own');
});
"""

# A link that, once clicked, follows another one a moment later: still
# within the user's gesture as WebKit tells it.
DELAYED_FRAME = """
const report = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r) });
document.body.style.margin = '0';
const a = document.createElement('a');
a.href = location.origin + '/away.html?n=clicked';
a.textContent = 'click here';
a.style.cssText = 'display:block;height:400px;background:#c88';
a.addEventListener('click', () => setTimeout(() => {
  const later = document.createElement('a');
  later.href = location.origin + '/away.html?n=delayed';
  later.click();
  report({ phase: 'delayed' });
}, 800));
document.body.appendChild(a);
report({ phase: 'ready' });
"""

# A frame that is never clicked: every message of the page's starts a link,
# a new window and a navigation of the top window, with the page's gesture.
MESSAGED_FRAME = """
const report = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r) });
const away = (n) => location.origin + '/away.html?n=' + n;
let n = 0;
window.addEventListener('message', async () => {
  const i = n++;
  const a = document.createElement('a');
  a.href = away('link-' + i);
  a.click();
  window.open(away('open-' + i));
  await report({ phase: 'messaged', n: i });
  top.location = away('top-' + i);
});
report({ phase: 'ready' });
"""

ELSEWHERE = "a page of another origin may hold the user's click or key"


def test_a_press_in_the_app_opens_nothing_for_a_frame(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    opener = FakeOpener(home)
    right_root = tmp_path / "right"
    write_site(right_root, {"messaged.html": page_html("messaged.js"), "messaged.js": MESSAGED_FRAME})
    right = Site(right_root)
    app, left = app_and_foreign_sites(tmp_path, {"delayed.html": page_html("delayed.js"), "delayed.js": DELAYED_FRAME},
                                      PRESSES_PAGE, {"RIGHT_ORIGIN": right.origin})
    try:
        shell = start_shell(SHELL, home=home, env={**opener.env, "VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        left.wait_for(lambda p: p.get("phase") == "ready", what="the left frame")
        right.wait_for(lambda p: p.get("phase") == "ready", what="the right frame")
        wid = str(shell.window_id())
        # A click on the left frame's link opens it; the user's click in the
        # app's area a moment later opens nothing for the link the frame
        # follows after.
        shell.xdotool("mousemove", "--window", wid, "300", "250", "click", "1")
        clicked = f"{left.origin}/away.html?n=clicked"
        assert opener.wait_opened(1) == [clicked], shell.log_text()
        time.sleep(0.3)
        shell.xdotool("mousemove", "--window", wid, "300", "650", "click", "1")
        left.wait_for(lambda p: p.get("phase") == "delayed", what="its delayed link")
        shell.wait_for_log(f"Navigation to {left.origin} ", 2)
        # Three clicks in the app's area, each of which sends the right frame
        # a message: the app's own address opens, nothing of the frame's.
        time.sleep(2.5)
        for i in range(3):
            shell.xdotool("mousemove", "--window", wid, "1000", "650", "click", "1")
            right.wait_for(lambda p, n=i: p.get("phase") == "messaged" and p.get("n") == n, what=f"message {i}")
        shell.wait_for_log(f"to {right.origin} not handed", 9)
        shell.screenshot("press-in-the-app.png")
    finally:
        app.close()
        left.close()
        right.close()

    log = shell.log_text()
    print(log)
    assert opener.opened() == [clicked, "https://example.com/app-own"], log
    refused = [line for line in log.splitlines() if ELSEWHERE in line]
    assert sum(f"Navigation to {left.origin} not handed" in line for line in refused) == 1, log
    assert sum(f"Navigation to {right.origin} not handed" in line for line in refused) == 6, log
    assert sum(f"New window to {right.origin} not handed" in line for line in refused) == 3, log


# The app's page with a frame of another origin that is never clicked nor
# sent a message, and its own area below: each click in the area does the
# next of the page's steps to the frame, which runs the frame's handlers of
# the page's leaving or of a walk in its history while the click is handled.
STEPS_PAGE = """
const FOREIGN = FOREIGN_ORIGIN;
document.body.style.margin = '0';
const frame = document.createElement('iframe');
frame.src = FOREIGN + '/stepped.html';
frame.style.cssText = 'position:fixed;top:0;left:0;width:100%;height:400px;border:0';
document.body.appendChild(frame);
const area = document.createElement('div');
area.style.cssText = 'position:fixed;top:400px;left:0;width:100%;height:400px;background:#abd';
document.body.appendChild(area);
const steps = [
  () => { frame.src = FOREIGN + '/stepped.html#moved'; },
  () => frame.remove(),
];
area.addEventListener('click', () => steps.shift()());
"""

# Each handler opens a new window.
STEPPED_FRAME = """
const report = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r), keepalive: true });
for (const type of ['popstate', 'hashchange', 'pagehide', 'visibilitychange', 'unload'])
  addEventListener(type, () => {
    window.open(location.origin + '/away.html?n=' + type);
    report({ phase: type });
  });
report({ phase: 'ready' });
"""


def test_a_press_in_the_app_opens_nothing_for_a_frame_it_walks_or_removes(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    opener = FakeOpener(home)
    app, foreign = app_and_foreign_sites(tmp_path, {"stepped.html": page_html("stepped.js"),
                                                    "stepped.js": STEPPED_FRAME}, STEPS_PAGE, {})
    try:
        shell = start_shell(SHELL, home=home, env={**opener.env, "VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        foreign.wait_for(lambda p: p.get("phase") == "ready", what="the frame")
        wid = str(shell.window_id())
        for step, (phase, refusals) in enumerate((("popstate", 1), ("unload", 4))):
            # A click counts for no script of a frame that had anything happen
            # in it within the last 2 s: the frame is left alone for longer.
            time.sleep(2.5)
            shell.xdotool("mousemove", "--window", wid, "300", "650", "click", "1")
            foreign.wait_for(lambda p, ph=phase: p.get("phase") == ph, what=phase)
            shell.wait_for_log(f"New window to {foreign.origin} not handed", refusals)
        shell.screenshot("press-in-the-app-frame-steps.png")
    finally:
        app.close()
        foreign.close()

    log = shell.log_text()
    print(log)
    print(foreign.posts)
    assert opener.opened() == [], log
    refused = [line for line in log.splitlines() if f"New window to {foreign.origin} not handed" in line]
    assert refused and all(ELSEWHERE in line for line in refused), log

# Each mail link in turn, reaching the default program in one of the ways
# a page has: a link the user clicks ("link"), a window that the page's
# handler of the user's click opens ("open"), and the page's own
# plugin:shell|open, which needs no click ("command").
MAIL_PAGE = """
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
async function post(r) { await fetch('/result', { method: 'POST', body: JSON.stringify(r) }); }
(async () => {
  document.body.style.margin = '0';
  for (const [i, [how, href]] of STEPS.entries()) {
    if (how === 'command') {
      const opened = await window.corvane.invoke('plugin:shell|open', { path: href }).then(() => true, (e) => String(e));
      await post({ phase: 'step', i, opened });
    } else {
      const target = document.createElement(how === 'link' ? 'a' : 'div');
      if (how === 'link') target.href = href;
      else target.addEventListener('click', () => window.open(href));
      target.textContent = 'mail';
      target.style.cssText = 'display:block;position:fixed;left:0;top:0;width:100%;height:400px;background:#8ab';
      document.body.replaceChildren(target);
      await post({ phase: 'step', i });
    }
    while (!(await fetch('/go/' + i)).ok) await sleep(100);
  }
})();
"""

# A question by mail: a question mark, ampersands, hashes, a semicolon and
# a percent sign in the user's text.
QUESTION_LINK = ("mailto:someone@example.org?subject=Q%26A%3A%20can%20we%20meet%3F"
              "&body=Hi%2C%0Asee%20%2312%20%26%20%2313%3B%2050%25%20done")
QUESTION_HANDED = ("mailto:someone@example.org?subject=Q%26A:%20can%20we%20meet%3F"
                "&body=Hi,%0D%0Asee%20%2312%20%26%20%2313%3B%2050%25%20done")
QUESTION_READ = [(b"address", b"someone@example.org"), (b"subject", b"Q&A: can we meet?"),
              (b"body", b"Hi,\r\nsee #12 & #13; 50% done")]

# Each step: how the link reaches the default program, the page's link, the
# link handed over, and what a mail program that splits it first (as RFC
# 6068 says) reads from it.
MAIL_STEPS = [
    ("link", QUESTION_LINK, QUESTION_HANDED, QUESTION_READ),
    ("open", QUESTION_LINK, QUESTION_HANDED, QUESTION_READ),
    ("command", QUESTION_LINK, QUESTION_HANDED, QUESTION_READ),
    ("link", "mailto:someone@example.org?subject=C%23&body=see%20https%3A%2F%2Fx.org%2F%3Fa%3D1%26b%3D2",
     "mailto:someone@example.org?subject=C%23&body=see%20https:%2F%2Fx.org%2F%3Fa%3D1%26b%3D2",
     [(b"address", b"someone@example.org"), (b"subject", b"C#"), (b"body", b"see https://x.org/?a=1&b=2")]),
    # What would give a program that decodes first a field of its own.
    ("link", "mailto:a@x.invalid?subject=a%26attach%3D%2Fetc%2Fpasswd&body=hi%0D%0Athere%3B%20BCC%20%3Devil@x.invalid",
     "mailto:a@x.invalid?subject=a%20attach%3D%2Fetc%2Fpasswd&body=hi%0D%0Athere%20%20BCC%20%3Devil@x.invalid",
     [(b"address", b"a@x.invalid"), (b"subject", b"a attach=/etc/passwd"),
      (b"body", b"hi\r\nthere  BCC =evil@x.invalid")]),
    ("open", "mailto:a@x.invalid%3Fattach%3D%2Fetc%2Fpasswd?subject=hi%0D%0ABcc:%20evil@x.invalid",
     "mailto:a@x.invalid%20attach%3D%2Fetc%2Fpasswd?subject=hi%20%20Bcc:%20evil@x.invalid",
     [(b"address", b"a@x.invalid attach=/etc/passwd"), (b"subject", b"hi  Bcc: evil@x.invalid")]),
    # Spaces as the page writes them: one address whichever way the link goes.
    ("link", "mailto:a@example.org?subject=Hello world", "mailto:a@example.org?subject=Hello%20world",
     [(b"address", b"a@example.org"), (b"subject", b"Hello world")]),
    ("open", "mailto:a@example.org?subject=Hello world", "mailto:a@example.org?subject=Hello%20world",
     [(b"address", b"a@example.org"), (b"subject", b"Hello world")]),
    ("command", "mailto:a@example.org?subject=Hello world", "mailto:a@example.org?subject=Hello%20world",
     [(b"address", b"a@example.org"), (b"subject", b"Hello world")]),
    # The command's text as it is: its control characters go by the mail rule
    # (a click's link holds none: WebKit drops tabs and line breaks as it reads it).
    ("command", "mailto:Ann Lee <a@example.org>?subject=tab\there\x07&body=line 1\nline 2",
     "mailto:Ann%20Lee%20%3Ca@example.org%3E?subject=tab%20here%20&body=line%201%0D%0Aline%202",
     [(b"address", b"Ann Lee <a@example.org>"), (b"subject", b"tab here "), (b"body", b"line 1\r\nline 2")]),
    # The page's own command loses the fields that attach files, as a click does.
    ("command", "mailto:someone@example.org?subject=Report&attach=%2Fetc%2Fpasswd&body=see%20attached%3F"
                "&ATTACHMENT=/etc/shadow",
     "mailto:someone@example.org?subject=Report&body=see%20attached%3F",
     [(b"address", b"someone@example.org"), (b"subject", b"Report"), (b"body", b"see attached?")]),
]

# The fields mail programs act on.
ACTED_ON = {b"to", b"cc", b"bcc", b"subject", b"body", b"in-reply-to", b"attach", b"attachment"}


def mail_fields(link, decode_first):
    """The (name, value) fields of a mail link as a mail program reads it:
    decoded once before it is split (at any of ?, & and ;), or split at &
    and each part decoded after."""
    unquote = urllib.parse.unquote_to_bytes
    raw = unquote(link) if decode_first else link.encode()
    rest = raw[len(b"mailto:"):]
    address, _, query = rest.partition(b"?")
    fields = [(b"address", address)]
    for field in re.split(rb"[?&;]" if decode_first else rb"&", query) if query else []:
        name, equals, value = field.partition(b"=")
        if equals:
            fields.append((name, value))
    if not decode_first:
        fields = [(unquote(n), unquote(v)) for n, v in fields]
    return fields


def acted_on(fields):
    """The names of the fields a lenient mail program acts on: spaces around a
    name skipped, decoded once more, without case."""
    names = [urllib.parse.unquote_to_bytes(name).strip().lower() for name, _ in fields]
    return [name for name in names if name == b"address" or name in ACTED_ON]


def test_mail_links_keep_the_users_text_whichever_way_they_go(start_shell, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    opener = FakeOpener(home)
    app_root = tmp_path / "app"
    steps = [[how, link] for how, link, _, _ in MAIL_STEPS]
    write_site(app_root, {"index.html": page_html("app.js"),
                          "app.js": MAIL_PAGE.replace("STEPS", json.dumps(steps))})
    app = Site(app_root)
    try:
        shell = start_shell(SHELL, home=home, env={**opener.env, "VITE_API_BASE_URL": "",
                                                   "CORVANE_DEV_SERVER": f"{app.origin}/index.html"})
        for i, (how, _, _, _) in enumerate(MAIL_STEPS):
            step = app.wait_for(lambda p, n=i: p.get("phase") == "step" and p.get("i") == n, what=f"step {i}")
            if how == "command":
                assert step["opened"] is True, step
            else:
                shell.xdotool("mousemove", "--window", str(shell.window_id()), "300", "250", "click", "1")
            assert len(opener.wait_opened(i + 1)) == i + 1, shell.log_text()
            app.go(str(i))
    finally:
        app.close()

    log = shell.log_text()
    print(log)
    handed = opener.opened()
    print("\n".join(handed))
    assert handed == [expected for _, _, expected, _ in MAIL_STEPS]
    for link, (_, _, _, read) in zip(handed, MAIL_STEPS):
        split_first = mail_fields(link, decode_first=False)
        # The user's text, byte for byte.
        assert split_first == read, link
        # A program that decodes first acts on the same fields (reading
        # values only up to a separator), and never on an attachment.
        assert acted_on(mail_fields(link, decode_first=True)) == acted_on(split_first), link
    assert "Navigation to mailto: handed to the default program" in log
    assert "New window to mailto: handed to the default program" in log
    assert ("plugin:shell|open: mailto: handed to the default program with only its addresses and the fields "
            "of a plain message") in log
    assert "passwd" not in log and "someone" not in log
