"""A display, a private D-Bus session and the shell, for the end-to-end tests.

Each test gets a fresh HOME. The display is one Xvfb server for the session;
the shell runs inside `dbus-run-session` so that nothing it does reaches the
machine's own session bus.
"""
import http.server
import json
import os
import pathlib
import shutil
import signal
import subprocess
import threading
import time
import urllib.parse

import pytest

SHELL = os.environ.get("CORVANE_STUDIO", "")
SHELL_E2E = os.environ.get("CORVANE_STUDIO_E2E", "")
FAKE_SIDECAR = os.environ.get("CORVANE_FAKE_SIDECAR", "")
ARTIFACTS = pathlib.Path(os.environ.get("CORVANE_E2E_ARTIFACTS", "/tmp/corvane-e2e-artifacts"))


def _free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free display number")


@pytest.fixture(scope="session", autouse=True)
def loopback():
    """Run in a network namespace of its own (`unshare -rn`), the loopback starts down."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


@pytest.fixture(scope="session")
def display():
    n = _free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
        if xvfb.poll() is not None or time.time() > deadline:
            raise RuntimeError("Xvfb did not start")
        time.sleep(0.1)
    yield f":{n}"
    xvfb.terminate()
    xvfb.wait(10)


class Shell:
    def __init__(self, program, home, display, env=None, keyring=False, umask=None):
        self.program = program
        self.home = home
        self.display = display
        full_env = {k: v for k, v in os.environ.items() if k not in ("CORVANE_DEV_SERVER", "VITE_API_BASE_URL")}
        full_env.update({
            "HOME": str(home),
            "XDG_DATA_HOME": str(home / ".local" / "share"),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_RUNTIME_DIR": str(home / "runtime"),
            "DISPLAY": display,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # GTK and WebKit keep caches until exit on purpose; the sanitizer build
            # must not turn those into a failed exit.
            "ASAN_OPTIONS": "detect_leaks=0",
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
        })
        full_env.pop("WAYLAND_DISPLAY", None)
        full_env.pop("CORVANE_SENTRY_DSN", None)
        (home / "runtime").mkdir(mode=0o700, exist_ok=True)
        full_env.update(env or {})
        self.stderr_path = home / "shell-stderr.txt"
        self.stderr = open(self.stderr_path, "wb")
        # The session bus's address is left in bus_address_path for tests that look at the bus.
        self.bus_address_path = home / "session-bus-address"
        prelude = 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1"; '
        if keyring == "locked":
            # A Secret Service with no keyring yet: the first store asks the
            # user for a new keyring's password (a prompt on the display) and
            # waits for as long as nobody answers.
            prelude += 'eval "$(gnome-keyring-daemon --daemonize --components=secrets)"; '
        elif keyring:
            # A Secret Service of the session's own: gnome-keyring with an
            # unlocked login keyring, so that nothing waits on a password prompt.
            prelude += 'eval "$(printf testpass | gnome-keyring-daemon --unlock --components=secrets)"; '
        command = ["dbus-run-session", "--", "sh", "-c", prelude + 'exec "$0"', program, str(self.bus_address_path)]
        self.proc = subprocess.Popen(command, env=full_env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr, start_new_session=True,
                                     umask=-1 if umask is None else umask)

    @property
    def log_path(self):
        return self.home / ".corvane" / "logs" / "shell.log"

    def log_text(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def window_id(self, timeout=30):
        """The main window (found once while it is visible, then remembered)."""
        if getattr(self, "_wid", None):
            return self._wid
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvane Studio$"],
                                 capture_output=True, text=True, env={**os.environ, "DISPLAY": self.display})
            ids = out.stdout.split()
            if ids:
                self._wid = int(ids[0])
                return self._wid
            if self.proc.poll() is not None:
                raise RuntimeError(f"the shell ended early: {self.proc.returncode}\n{self.stderr_text()}")
            time.sleep(0.2)
        raise RuntimeError("no window named Corvane Studio")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True,
                              env={**os.environ, "DISPLAY": self.display}).stdout

    def press(self, keys):
        """Focuses the window and types a key combination through XTEST, as a user would."""
        wid = str(self.window_id())
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("key", "--clearmodifiers", keys)

    def mapped(self):
        out = subprocess.run(["xwininfo", "-id", str(self.window_id())], capture_output=True, text=True,
                             env={**os.environ, "DISPLAY": self.display}).stdout
        return "IsViewable" in out

    def pid(self, timeout=10):
        """The shell itself (the bus session's child, not its bus daemon), once it has started."""
        deadline = time.time() + timeout
        while True:
            out = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout.split()
            for pid in out:
                try:
                    exe = os.readlink(f"/proc/{pid}/exe")
                except OSError:
                    continue
                if os.path.basename(exe) == os.path.basename(self.program):
                    return int(pid)
            if time.time() > deadline:
                raise AssertionError("the shell did not start")
            time.sleep(0.1)

    def signal(self, sig):
        """Signals the shell itself (not the bus session around it, nor its bus daemon)."""
        os.kill(self.pid(), sig)

    def request_close(self):
        """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
        from Xlib import X, display as xdisplay, protocol
        d = xdisplay.Display(self.display)
        window = d.create_resource_object("window", self.window_id())
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        # A round trip before closing: an X server that sees this connection
        # hang up before it has read the request drops the request with the
        # connection, and the window never hears of the close.
        d.sync()
        d.close()

    def screenshot(self, name):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / name
        subprocess.run(["import", "-window", "root", str(path)], check=True,
                       env={**os.environ, "DISPLAY": self.display})
        return path

    def stderr_text(self):
        self.stderr.flush()
        return self.stderr_path.read_text(errors="replace")

    def wait(self, timeout=30):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self.stderr.close()


@pytest.fixture
def start_shell(display, tmp_path):
    shells = []

    def start(program=SHELL, env=None, home=None, keyring=False, umask=None):
        shell = Shell(program, home or tmp_path, display, env, keyring, umask)
        shells.append(shell)
        return shell

    yield start
    for s in shells:
        s.stop()


class Collector:
    """A loopback HTTP server that keeps what pages POST to it and can serve files."""

    def __init__(self, root=None):
        self.posts = []
        self.event = threading.Event()
        collector = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root or "/nonexistent"), **kwargs)

            def do_GET(self):
                # /slow?ms=N&tag=T answers "slow:T" after N milliseconds: a call
                # that stays pending for as long as a test needs.
                url = urllib.parse.urlsplit(self.path)
                if url.path != "/slow":
                    return super().do_GET()
                query = urllib.parse.parse_qs(url.query)
                time.sleep(int(query.get("ms", ["0"])[0]) / 1000)
                body = f"slow:{query.get('tag', [''])[0]}".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                collector.posts.append(json.loads(self.rfile.read(length) or b"null"))
                collector.event.set()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def wait_post(self, timeout=60):
        if not self.event.wait(timeout):
            raise AssertionError("the page reported nothing")
        return self.posts[0]

    def wait_for(self, predicate, timeout=60, what="a report"):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for p in list(self.posts):
                if predicate(p):
                    return p
            time.sleep(0.1)
        raise AssertionError(f"the page never sent {what}; it sent {self.posts}")

    def count(self, predicate):
        return sum(1 for p in list(self.posts) if predicate(p))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def collector():
    c = Collector()
    yield c
    c.close()


@pytest.fixture
def page_server(tmp_path):
    def make(root):
        c = Collector(root)
        servers.append(c)
        return c
    servers = []
    yield make
    for s in servers:
        s.close()


def needs_programs():
    missing = [p for p in ("Xvfb", "dbus-run-session", "xdotool", "import") if shutil.which(p) is None]
    return missing
