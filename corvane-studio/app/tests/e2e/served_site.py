"""A loopback web site for the tests about which documents the window serves.

It serves the files of a folder, keeps what pages POST to /result, and
answers a few addresses of its own:
  /redirect?to=URL        302 to URL
  /attach?name=N          a body sent as an attachment named N (filename="N";
                          with star=1, filename*=UTF-8''N percent-encoded)
  /attach/ANY?disposition=D  the same body with the Content-Disposition D,
                          percent-encoded bytes sent as they are (raw UTF-8,
                          bytes that are no UTF-8)
  /cut?name=N             an attachment that promises more bytes than it sends
A page waits for the test with /go/NAME, which answers 404 until the test
calls go(NAME). /once/NAME answers 200 the first time it is asked for, 404
after: the first of several documents that ask does what NAME stands for.
"""
import http.server
import json
import threading
import urllib.parse

from conftest import wait_for_post

ATTACHED = b"attached bytes from the site\n"


class Site:
    def __init__(self, root):
        self.root = root
        self.posts = []
        self.gets = []
        self.released = set()
        self.taken = set()
        self.taken_lock = threading.Lock()
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root), **kwargs)

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                site.gets.append(self.path)
                if url.path.startswith("/go/"):
                    ready = url.path[len("/go/"):] in site.released
                    return self.plain(200 if ready else 404, b"go" if ready else b"wait")
                if url.path.startswith("/once/"):
                    with site.taken_lock:
                        first = url.path not in site.taken
                        site.taken.add(url.path)
                    return self.plain(200 if first else 404, b"first" if first else b"taken")
                if url.path == "/redirect":
                    self.send_response(302)
                    self.send_header("Location", query["to"][0])
                    self.send_header("Content-Length", "0")
                    return self.end_headers()
                if url.path in ("/attach", "/cut") or url.path.startswith("/attach/"):
                    name = query.get("name", ["file.bin"])[0]
                    promised = len(ATTACHED) * (100 if url.path == "/cut" else 1)
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    disposition = (f"attachment; filename*=UTF-8''{urllib.parse.quote(name, safe='')}"
                                   if "star" in query else f'attachment; filename="{name}"')
                    # Each byte as one Latin-1 character: send_header writes it as that byte.
                    raw = urllib.parse.parse_qs(url.query, encoding="latin-1").get("disposition")
                    if raw:
                        disposition = raw[0]
                    self.send_header("Content-Disposition", disposition)
                    self.send_header("Content-Length", str(promised))
                    self.end_headers()
                    self.wfile.write(ATTACHED)
                    return
                return super().do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                site.posts.append(json.loads(self.rfile.read(length) or b"null"))
                self.plain(204, b"")

            def plain(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def go(self, name):
        self.released.add(name)

    def wait_for(self, predicate, timeout=60, what="a report"):
        return wait_for_post(self.posts, predicate, timeout, what)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def page_html(script):
    return ('<!doctype html><html><head><meta charset="utf-8"><title>page</title>'
            f'<script src="/{script}" defer></script></head><body></body></html>')


def write_site(root, files):
    root.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (root / name).write_text(text)


def app_and_foreign_sites(tmp_path, foreign_files, app_script, values):
    """A site of another origin with `foreign_files`, and the app's site whose
    page runs `app_script` with FOREIGN_ORIGIN and each name of `values`
    replaced by its value as JSON."""
    foreign_root, app_root = tmp_path / "foreign", tmp_path / "app"
    write_site(foreign_root, foreign_files)
    foreign = Site(foreign_root)
    script = app_script.replace("FOREIGN_ORIGIN", json.dumps(foreign.origin))
    for name, value in values.items():
        script = script.replace(name, json.dumps(value))
    write_site(app_root, {"index.html": page_html("app.js"), "app.js": script})
    return Site(app_root), foreign
