"""The page's HTTP transfers and the other commands: however many response
streams the page holds open (a page that follows several runs' progress), a
quick fetch, a file command and a sidecar start answer while the streams
wait, the streams go on delivering, and the close still ends the shell within
its own bounds. A stream is never cut while it delivers, however long it runs."""
import http.server
import json
import threading
import time
import urllib.parse

import pytest

from conftest import SHELL
from test_page_services import serve_page

PAGE = """
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
// The time is for the test's record. While the commands run, the streams are
// open and send nothing until the test lets them: a command that had to wait
// for them would never answer, and the page would never report.
async function timed(promise) {
  const started = performance.now();
  const answer = await promise;
  return { ms: Math.round(performance.now() - started), answer };
}
async function quickFetch() {
  const head = await call('plugin:http|fetch', { url: location.origin + '/index.html' });
  if (!head.ok) return head;
  const body = await call('plugin:http|fetch_read_body', { rid: head.value.rid });
  return body.ok ? { ok: true, value: head.value.status } : body;
}
async function commands() {
  return { fetch: await timed(quickFetch()), exists: await timed(call('plugin:fs|exists', { path: HOME })) };
}
(async () => {
  const r = { before: await commands() };
  r.before.quenza = await timed(call('cmd_start_quenza'));
  r.before.stop = await call('cmd_stop_quenza');

  // The streams, each read in chunks as its bytes come.
  const received = [];
  let opened = 0;
  async function follow(i, rid) {
    for (;;) {
      const chunk = await call('plugin:http|fetch_read_body', { rid });
      if (!chunk.ok || chunk.value.done) return;
      received[i] += atob(chunk.value.data).length;
    }
  }
  for (let i = 0; i < STREAMS; i++) {
    received.push(0);
    call('plugin:http|fetch', { url: STREAM_URL }).then((head) => {
      if (!head.ok) return;
      opened++;
      follow(i, head.value.rid);
    });
  }
  for (let waited = 0; opened < STREAMS && waited < 20000; waited += 100) await sleep(100);
  r.opened = opened;
  await report({ phase: 'opened', opened });

  r.during = await commands();
  r.during.quenza = await timed(call('cmd_start_quenza'));
  // The test now lets the streams deliver: every one of them does.
  const base = received.slice();
  await report({ phase: 'answered' });
  while (!received.every((n, i) => n > base[i])) await sleep(100);
  r.flowing = received.filter((n, i) => n > base[i]).length;
  r.phase = 'done';
  await report(r);
})();
"""


class StreamServer:
    """Answers GET /stream with a head; once `flowing` is set, one byte every
    100 ms until the client goes or the server closes. Counts the streams open
    at once."""

    def __init__(self):
        self.open = 0
        self.lock = threading.Lock()
        self.closing = threading.Event()
        self.flowing = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_GET(self):
                with server.lock:
                    server.open += 1  # before the head: a page that has the head finds it counted
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.end_headers()
                    while not server.closing.is_set():
                        if server.flowing.is_set():
                            self.wfile.write(b".")
                            self.wfile.flush()
                        server.closing.wait(0.1)
                except OSError:
                    pass  # the client went away
                finally:
                    with server.lock:
                        server.open -= 1

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            request_queue_size = 1024  # hundreds of connections arrive at once
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.closing.set()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def streams():
    s = StreamServer()
    yield s
    s.close()


@pytest.mark.parametrize("count", [8, 200])
def test_open_streams_do_not_hold_up_the_other_commands(start_shell, page_server, streams, tmp_path, count):
    home = tmp_path / "home"
    home.mkdir()
    server = serve_page(page_server, tmp_path, PAGE, {
        "STREAMS": count, "STREAM_URL": f"http://127.0.0.1:{streams.port}/stream", "HOME": str(home)})
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                    "VITE_API_BASE_URL": ""}, home=home)
    opened = server.wait_for(lambda p: p.get("phase") == "opened", timeout=120)
    held = streams.open
    server.wait_for(lambda p: p.get("phase") == "answered", timeout=120)
    streams.flowing.set()
    r = server.wait_for(lambda p: p.get("phase") == "done", timeout=120)
    print(json.dumps({k: v for k, v in r.items() if k != "phase"}, indent=2))

    assert opened["opened"] == count, f"only {opened['opened']} of {count} streams got their head"
    assert held == count, f"the server held {held} streams open, not {count}"
    assert r["before"]["stop"] == {"ok": True, "value": None}, r["before"]
    for when in ("before", "during"):
        assert r[when]["fetch"]["answer"] == {"ok": True, "value": 200}, (when, r[when])
        assert r[when]["exists"]["answer"] == {"ok": True, "value": True}, (when, r[when])
        quenza = r[when]["quenza"]
        assert quenza["answer"]["ok"] is True and quenza["answer"]["value"]["running"] is True, (when, quenza)
    assert r["flowing"] == count, f"only {r['flowing']} of {count} streams went on delivering"

    # The streams do not hold the close either: the sidecars stopped within the
    # shell's own bound, and no background work was left past its own.
    shell.request_close()
    assert shell.wait(60) == 0
    log = shell.log_text()
    assert "All sidecars stopped" in log
    assert "Background work still running" not in log


LINES_PAGE = """
(async () => {
  const started = performance.now();
  const head = await call('plugin:http|fetch', { url: LINES_URL });
  if (!head.ok) { await report({ phase: 'done', error: head.error }); return; }
  let text = '';
  for (;;) {
    const chunk = await call('plugin:http|fetch_read_body', { rid: head.value.rid });
    if (!chunk.ok) { await report({ phase: 'done', text, error: chunk.error }); return; }
    text += atob(chunk.value.data);
    if (chunk.value.done) break;
  }
  await report({ phase: 'done', text, seconds: Math.round((performance.now() - started) / 1000) });
})();
"""


class LineServer(http.server.ThreadingHTTPServer):
    """GET /lines?n=N answers one line a second, N lines, then ends."""

    daemon_threads = True

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                count = int(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["n"][0])
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                try:
                    for i in range(1, count + 1):
                        line = f"line {i}\n".encode()
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(line), line))
                        self.wfile.flush()
                        if i < count:
                            time.sleep(1)
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    pass  # the client went away

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


def test_a_stream_is_never_cut_while_its_lines_come(start_shell, page_server, tmp_path):
    lines = 90
    server = LineServer()
    try:
        page = serve_page(page_server, tmp_path, LINES_PAGE,
                          {"LINES_URL": f"http://127.0.0.1:{server.server_address[1]}/lines?n={lines}"})
        shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{page.port}/index.html",
                                        "VITE_API_BASE_URL": ""}, home=tmp_path)
        r = page.wait_for(lambda p: p.get("phase") == "done", timeout=lines + 60)
    finally:
        server.shutdown()
        server.server_close()
    assert "error" not in r, r
    assert r["text"] == "".join(f"line {i}\n" for i in range(1, lines + 1))
    assert r["seconds"] >= lines - 1
    shell.request_close()
    assert shell.wait(30) == 0
