"""Which documents reach the commands, and where answers go.

Only the window's top-level document of an allowed origin gets commands run;
frames of any origin that post raw messages get nothing run and nothing back.
Every call of the top document is answered once, whatever its history does
meanwhile, and a new document never receives the answers of an old one."""
import json

from conftest import SHELL
from test_page_services import PRELUDE as CALL_PRELUDE

# The pages' call() and report(), with helpers of the pages here.
PRELUDE = CALL_PRELUDE + """
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
// A fetch's answer carries a resource id; the body tells which request it was.
async function fetched(answer) {
  if (!answer.ok) return answer;
  const body = await call('plugin:http|fetch_read_body', { rid: answer.value.rid });
  return body.ok ? atob(body.value.data) : body;
}
function within(promise, ms) { return Promise.race([promise, sleep(ms).then(() => 'unsettled')]); }
"""

# A frame that finds the page's message channel and posts the bridge's own
# message form to it: commands with effects, and call ids that the top page's
# pending calls may have.
FRAME = """
(async () => {
  const name = new URLSearchParams(location.search).get('name');
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.corvane;
  const r = { api: typeof window.corvane, channel: !!channel, answers: [], errors: [] };
  function send(id, cmd, args) {
    try {
      const result = channel.postMessage(JSON.stringify({ id, cmd, args }));
      // The channel acknowledges every message; an answer is anything more.
      if (result && typeof result.then === 'function') {
        result.then((v) => { if (v !== undefined) r.answers.push(String(v)); },
                    (e) => r.answers.push('rejected: ' + String(e)));
      }
    } catch (e) { r.errors.push(String(e)); }
  }
  if (channel) {
    send(1, 'store_secret', { service: 'frame', key: 'k', value: 'from-' + name });
    send(2, 'set_minimize_to_tray', { enabled: true });
    send(3, 'plugin:event|emit', { event: 'frame-event', payload: name });
    send(4, 'plugin:fs|write_text_file', { path: HOME + '/written-by-' + name + '.txt', contents: 'x' });
    for (let id = 1; id <= 8; id++) send(id, 'get_minimize_to_tray', {});
  }
  await new Promise((done) => setTimeout(done, 1500));
  parent.postMessage({ frame: name, result: r }, '*');
})();
"""

FRAMES_PAGE = """
(async () => {
  const r = { events: [] };
  await window.corvane.listen('frame-event', (e) => r.events.push(e));
  const pending = call('plugin:http|fetch', { url: location.origin + '/slow?ms=2500&tag=page' });
  const framesDone = new Promise((done) => {
    window.addEventListener('message', (e) => {
      if (!e.data || !e.data.frame) return;
      r[e.data.frame] = e.data.result;
      if (r.cross && r.same) done();
    });
  });
  for (const [name, origin] of [['cross', OTHER], ['same', location.origin]]) {
    const frame = document.createElement('iframe');
    frame.src = origin + '/frame.html?name=' + name;
    document.body.appendChild(frame);
  }
  await within(framesDone, 20000);
  r.fetch = await fetched(await pending);
  r.secret = await call('get_secret', { service: 'frame', key: 'k' });
  r.minimize = await call('get_minimize_to_tray');
  await sleep(300);
  await report(r);
})();
"""


def write_site(root, files):
    root.mkdir()
    for name, text in files.items():
        (root / name).write_text(text)


def page_html(script):
    return ('<!doctype html><html><head><title>page</title>'
            f'<script src="/{script}" defer></script></head><body><p>page</p></body></html>')


def start_dev_page(start_shell, server, home, keyring=False):
    return start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                   "VITE_API_BASE_URL": ""}, home=home, keyring=keyring)


def test_frames_of_any_origin_get_no_command_run(start_shell, page_server, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    other_root = tmp_path / "other"
    page_root = tmp_path / "site"
    frame = FRAME.replace("HOME", json.dumps(str(home)))
    other = page_server(other_root)
    write_site(other_root, {"frame.html": page_html("frame.js"), "frame.js": frame})
    # The cross-origin frame comes from another port of the same address.
    write_site(page_root, {"index.html": page_html("page.js"),
                           "page.js": PRELUDE + FRAMES_PAGE.replace("OTHER", json.dumps(f"http://127.0.0.1:{other.port}")),
                           "frame.html": page_html("frame.js"), "frame.js": frame})
    server = page_server(page_root)
    shell = start_dev_page(start_shell, server, home)
    r = server.wait_post(90)
    print(json.dumps(r, indent=2))

    for name in ("cross", "same"):
        got = r[name]
        assert got["api"] == "undefined", "the page-side API is the top document's alone"
        # Whatever the frame could post to, nothing came back to it.
        assert got["answers"] == [], got
        assert not (home / f"written-by-{name}.txt").exists()
    assert r["secret"] == {"ok": True, "value": None}
    assert r["minimize"] == {"ok": True, "value": False}
    assert r["events"] == []
    # The page's pending call got its own answer, not one a frame provoked.
    assert r["fetch"] == "slow:page"
    log = shell.log_text()
    # Two frames, a dozen raw messages each: one line for the page load.
    assert log.count("Ignored a command call from outside the page's bridge") == 1
    assert "from-cross" not in log and "from-same" not in log


HISTORY_PAGE = """
(async () => {
  const o = location.origin;
  const calls = [];
  calls.push(call('plugin:http|fetch', { url: o + '/slow?ms=1500&tag=one' }));
  history.pushState({}, '', '/pushed');
  calls.push(call('get_minimize_to_tray'));
  location.hash = '#first';
  calls.push(call('plugin:http|fetch', { url: o + '/slow?ms=1000&tag=three' }));
  history.replaceState({}, '', '/replaced');
  calls.push(call('plugin:path|join', { paths: ['/data', 'out.csv'] }));
  location.hash = '#second';
  const settled = await Promise.all(calls.map((c) => within(c, 15000)));
  await report({ one: await fetched(settled[0]), two: settled[1], three: await fetched(settled[2]),
                 four: settled[3], url: location.pathname + location.hash });
})();
"""


def test_calls_settle_across_history_changes(start_shell, page_server, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    root = tmp_path / "site"
    write_site(root, {"index.html": page_html("page.js"), "page.js": PRELUDE + HISTORY_PAGE})
    server = page_server(root)
    start_dev_page(start_shell, server, home)
    r = server.wait_post(60)
    assert r == {"one": "slow:one", "two": {"ok": True, "value": False}, "three": "slow:three",
                 "four": {"ok": True, "value": "/data/out.csv"}, "url": "/replaced#second"}


# The same address twice: first it starts a slow call and loads itself anew;
# the new document's first call must get its own answer, not the old
# document's.
ROUND_TRIP_PAGE = """
(async () => {
  if (sessionStorage.getItem('step') !== 'back') {
    sessionStorage.setItem('step', 'back');
    call('plugin:http|fetch', { url: location.origin + '/slow?ms=4000&tag=old' });
    await sleep(200);
    location.href = location.pathname;
    return;
  }
  const r = {};
  r.first = await fetched(await within(call('plugin:http|fetch', { url: location.origin + '/slow?ms=8000&tag=new' }), 20000));
  r.minimize = await call('get_minimize_to_tray');
  await report(r);
})();
"""


def test_answers_stay_with_their_document_across_navigation(start_shell, page_server, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    page_root = tmp_path / "site"
    page_root.mkdir()
    server = page_server(page_root)
    (page_root / "index.html").write_text(page_html("page.js"))
    (page_root / "page.js").write_text(PRELUDE + ROUND_TRIP_PAGE)
    start_dev_page(start_shell, server, home)

    r = server.wait_post(60)
    assert r == {"first": "slow:new", "minimize": {"ok": True, "value": False}}


# A call of 40 MB from the page itself: the page's own calls have no size limit.
LARGE_CALL_PAGE = """
(async () => {
  const written = await call('plugin:fs|write_text_file', { path: OUT, contents: 'x'.repeat(40 * 1024 * 1024) });
  await report({ written });
})();
"""


def test_the_pages_own_large_call_is_carried_out(start_shell, page_server, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    out = tmp_path / "large.txt"
    root = tmp_path / "site"
    write_site(root, {"index.html": page_html("page.js"),
                      "page.js": PRELUDE + LARGE_CALL_PAGE.replace("OUT", json.dumps(str(out)))})
    server = page_server(root)
    start_dev_page(start_shell, server, home)
    assert server.wait_post(120) == {"written": {"ok": True, "value": None}}
    assert out.stat().st_size == 40 * 1024 * 1024
