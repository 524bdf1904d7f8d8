"""What a document opens through the commands goes with the document: open
files, HTTP transfers with the bodies they hold, and the page's global
shortcuts are released when the main frame shows another document (a
reload, a navigation, Ctrl+R, a return to the start page after the page's
process died), not only when the window goes. A page that
opens hundreds of them at every load leaves the shell's descriptors and
memory where they were, and a sidecar still starts."""
import http.server
import json
import os
import resource
import signal
import threading
import time
import urllib.parse

import pytest

from conftest import SHELL
from test_app_page_returns import web_processes
from test_page_services import PRELUDE

FILES = 200
STREAMS = 50
ANSWERS = 500
ANSWER_BYTES = 200 * 1024
ROUNDS = 4

# Each load of the page counts itself in sessionStorage. Loads 1 to 4 open
# everything and keep the ids of one file and one transfer for the next load;
# each waits for the test's word before it opens and before it leaves: load 1
# reloads, load 2 navigates, load 3 is reloaded by Ctrl+R, load 4's page
# process is killed. Load 5 checks that the ids of the load before reach
# nothing and that it can open what it needs itself.
PAGE = """
const load = Number(sessionStorage.getItem('load') || '0') + 1;
sessionStorage.setItem('load', String(load));
async function go(step) { await fetch('/go?load=' + load + '&step=' + step); }
async function inBatches(count, batch, make) {
  const out = [];
  for (let i = 0; i < count; i += batch) {
    out.push(...await Promise.all(Array.from({ length: Math.min(batch, count - i) }, (_, k) => make(i + k))));
  }
  return out;
}
function failures(answers) { return answers.filter((a) => !a.ok).map((a) => a.error).slice(0, 3); }
(async () => {
  const r = { phase: 'loaded', load };
  const before = JSON.parse(sessionStorage.getItem('ids') || 'null');
  if (before) {
    r.oldFile = await call('plugin:fs|read', { rid: before.file, path: before.path, len: 1 });
    r.oldBody = await call('plugin:http|fetch_read_body', { rid: before.answer });
    r.oldClose = await call('plugin:resources|close', { rid: before.stream });
  }
  r.shortcut = await call('plugin:global-shortcut|register', { shortcuts: ['Ctrl+Alt+K'] });
  await report(r);
  await go('open');
  if (load > ROUNDS) {
    const f = await call('plugin:fs|open', { path: DIR + '/0.txt' });
    const read = f.ok ? await call('plugin:fs|read', { rid: f.value, path: DIR + '/0.txt', len: 5 }) : f;
    const quenza = await call('cmd_start_quenza');
    await report({ phase: 'end', load, read: read.ok ? atob(read.value) : read, quenza });
    return;
  }

  const files = await inBatches(FILES, 50, (i) => call('plugin:fs|open', { path: DIR + '/' + i + '.txt' }));
  const streams = await inBatches(STREAMS, 50, () => call('plugin:http|fetch', { url: BASE + '/stream' }));
  for (const s of streams.filter((s) => s.ok)) {
    call('plugin:http|fetch_read_body', { rid: s.value.rid });  // the first line; the rest stays unread
  }
  const answers = await inBatches(ANSWERS, 50, () => call('plugin:http|fetch', { url: BASE + '/answer' }));
  const opened = {
    files: files.filter((a) => a.ok).length, streams: streams.filter((a) => a.ok).length,
    answers: answers.filter((a) => a.ok).length,
    failures: failures(files).concat(failures(streams), failures(answers)),
  };
  // A new address of the same document (pushState, a hash) keeps what it opened.
  history.pushState({}, '', '/index.html?pushed');
  location.hash = 'moved';
  await new Promise((done) => setTimeout(done, 100));
  const read = files[0].ok ? await call('plugin:fs|read', { rid: files[0].value, path: DIR + '/0.txt', len: 4 }) : files[0];
  opened.sameDocument = read.ok ? atob(read.value) : read;
  if (files[0].ok && streams[0].ok && answers[0].ok) {
    sessionStorage.setItem('ids', JSON.stringify({
      file: files[0].value, path: DIR + '/0.txt', stream: streams[0].value.rid, answer: answers[0].value.rid }));
  }
  await report({ phase: 'opened', load, opened });
  await go('leave');
  if (load === 3) {
    // Calls still under way when the test's Ctrl+R takes the document away:
    // what they open after it has gone must not stay open.
    let fired = 0;
    const burst = setInterval(() => {
      for (let i = 0; i < 10; i++) call('plugin:fs|open', { path: DIR + '/' + i + '.txt' });
      fired += 10;
      if (fired >= 500) clearInterval(burst);
    }, 10);
    await report({ phase: 'leaving', load });
  }
  if (load === 1) location.reload();
  else if (load === 2) location.href = '/index.html?second';
  // Loads 3 and 4 stay: the test presses Ctrl+R, then kills the page's process.
})();
"""


class Site(http.server.ThreadingHTTPServer):
    """The page's server: its files, answers of ANSWER_BYTES, streams of a
    line a second, the page's reports, and /go, which holds the page until
    the test lets that step of that load go on."""

    request_queue_size = 1024  # hundreds of requests arrive at once
    daemon_threads = True

    def __init__(self, root):
        self.root = root
        self.reports = []
        self.steps = {}
        self.lock = threading.Lock()
        self.closing = threading.Event()
        self.streams_open = 0
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root), **kwargs)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path == "/answer":
                    return self.send_bytes(b"a" * ANSWER_BYTES)
                if url.path == "/stream":
                    return self.stream()
                if url.path == "/go":
                    query = urllib.parse.parse_qs(url.query)
                    site.step(query["load"][0], query["step"][0]).wait(120)
                    return self.send_bytes(b"")
                return super().do_GET()

            def send_bytes(self, body):
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the client went away

            def stream(self):
                with site.lock:
                    site.streams_open += 1
                try:
                    self.send_response(200)
                    self.end_headers()
                    n = 0
                    while not site.closing.is_set():
                        n += 1
                        self.wfile.write(f"line {n}\n".encode())
                        self.wfile.flush()
                        site.closing.wait(1)
                except OSError:
                    pass  # the client went away
                finally:
                    with site.lock:
                        site.streams_open -= 1

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                with site.lock:
                    site.reports.append(json.loads(self.rfile.read(length) or b"null"))
                self.send_bytes(b"")

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def step(self, load, step):
        with self.lock:
            return self.steps.setdefault((str(load), step), threading.Event())

    def let_go(self, load, step):
        self.step(load, step).set()

    def wait_for(self, phase, load, timeout=120):
        from conftest import wait_for_post
        return wait_for_post(self.reports, lambda p: p.get("phase") == phase and p.get("load") == load,
                             timeout, f"{phase} of load {load}")

    def close(self):
        self.closing.set()
        self.shutdown()
        self.server_close()


@pytest.fixture
def site(tmp_path):
    root = tmp_path / "site"
    root.mkdir()
    s = Site(root)
    yield s
    s.close()


def settled(check, timeout=10):
    """Whether `check` holds within `timeout` s (a server learns that a
    stream was closed only at its next line, or the one after)."""
    deadline = time.time() + timeout
    while not check():
        if time.time() > deadline:
            return False
        time.sleep(0.1)
    return True


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def open_in(pid, folder):
    """How many of the process's descriptors are files in `folder`."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith(f"{folder}/")
        except OSError:
            pass  # closed meanwhile
    return count


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


@pytest.fixture
def descriptor_limit():
    """The usual limit of 1024 descriptors, which the shell inherits."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_a_documents_files_transfers_and_shortcuts_go_with_it(start_shell, site, tmp_path, descriptor_limit):
    home = tmp_path / "home"
    files = home / ".corvane" / "files"  # where the page may read as well as open
    files.mkdir(parents=True)
    for i in range(FILES):
        (files / f"{i}.txt").write_text(f"file {i}\n")
    (site.root / "index.html").write_text(
        '<!doctype html><html><head><title>page</title><script src="/page.js" defer></script></head>'
        '<body><p>documents</p></body></html>')
    script = PAGE
    for name, value in {"DIR": str(files), "BASE": f"http://127.0.0.1:{site.port}", "FILES": FILES,
                        "STREAMS": STREAMS, "ANSWERS": ANSWERS, "ROUNDS": ROUNDS}.items():
        script = script.replace(name, json.dumps(value))
    (site.root / "page.js").write_text(PRELUDE + script)
    shell = start_shell(SHELL, home=home, env={
        "CORVANE_DEV_SERVER": f"http://127.0.0.1:{site.port}/index.html", "VITE_API_BASE_URL": "",
        # The sanitizer keeps freed memory aside to catch late uses: here what
        # is freed must show in the process's size.
        "ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0"})
    pid = shell.pid()

    first = site.wait_for("loaded", 1)
    assert first["shortcut"] == {"ok": True, "value": None}
    base_fds, base_mib = descriptors(pid), resident_mib(pid)
    held = []
    for load in range(1, ROUNDS + 1):
        site.let_go(load, "open")
        opened = site.wait_for("opened", load)["opened"]
        assert opened == {"files": FILES, "streams": STREAMS, "answers": ANSWERS, "failures": [],
                          "sameDocument": "file"}, (load, opened)
        assert settled(lambda: site.streams_open == STREAMS), f"the server has {site.streams_open} streams open"
        held.append((descriptors(pid), resident_mib(pid)))
        site.let_go(load, "leave")
        if load == 3:
            site.wait_for("leaving", load)
            shell.press("ctrl+r")
        elif load == 4:
            for process in web_processes(pid):
                os.kill(process, signal.SIGKILL)
        after = site.wait_for("loaded", load + 1)
        # The ids of the document before reach nothing, and its shortcut was given back.
        assert after["oldFile"]["ok"] is False and "no open file handle" in after["oldFile"]["error"], after
        assert after["oldBody"]["ok"] is False and "no fetch request" in after["oldBody"]["error"], after
        assert after["oldClose"]["ok"] is False and "no open resource" in after["oldClose"]["error"], after
        assert after["shortcut"] == {"ok": True, "value": None}, after

    # Back where it began: the streams' connections are closed, the files
    # and the unread bodies gone.
    fds, mib, files_open = descriptors(pid), resident_mib(pid), open_in(pid, files)
    print(json.dumps({"base": [base_fds, round(base_mib)], "held": [[f, round(m)] for f, m in held],
                      "after": [fds, round(mib), files_open]}))
    for f, m in held:
        assert f >= base_fds + FILES + STREAMS, "the page's files and streams were not open"
        assert m >= base_mib + 80, "the unread bodies were not held"
    assert files_open == 0, f"{files_open} of the page's files are still open"
    assert fds <= base_fds + 10, f"{fds - base_fds} descriptors more than at the start"
    assert mib <= base_mib + 40, f"{mib - base_mib:.0f} MiB more than at the start"
    assert settled(lambda: site.streams_open == 0), f"{site.streams_open} streams are still open"

    site.let_go(ROUNDS + 1, "open")
    end = site.wait_for("end", ROUNDS + 1)
    assert end["read"] == "file "
    assert end["quenza"]["ok"] is True and end["quenza"]["value"]["running"] is True, end["quenza"]
    shell.screenshot("page-documents.png")
    shell.request_close()
    assert shell.wait(30) == 0
