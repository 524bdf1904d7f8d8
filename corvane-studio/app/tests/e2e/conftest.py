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
import socket
import struct
import subprocess
import threading
import time
import urllib.parse

import pytest

SHELL = os.environ.get("CORVANE_STUDIO", "")
SHELL_E2E = os.environ.get("CORVANE_STUDIO_E2E", "")
FAKE_SIDECAR = os.environ.get("CORVANE_FAKE_SIDECAR", "")
ARTIFACTS = pathlib.Path(os.environ.get("CORVANE_E2E_ARTIFACTS", "/tmp/corvane-e2e-artifacts"))


def _in_own_user_namespace():
    """True inside a user namespace of the tests' own (`unshare -r`): there
    uid 0 maps to one user of the machine, not to the whole range."""
    with open("/proc/self/uid_map") as f:
        return f.read().split()[:3] != ["0", "0", "4294967295"]


@pytest.fixture(scope="session", autouse=True)
def private_namespaces():
    """Run in network and mount namespaces of their own (`unshare -rn --mount`):
    the loopback starts down, and the X sockets' folder gets a tmpfs of its own
    (X clients look there first, before the network namespace's abstract
    sockets), so that no other X server can answer for the tests' display."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if not _in_own_user_namespace():
        raise RuntimeError("run the end-to-end tests in namespaces of their own (unshare -r --net --mount)")
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"], check=True)


def _peer_pid(address):
    """The process id of the server that accepts a connection on a Unix socket address, or None."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(address)
        except OSError:
            return None
        creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", creds)[0]


def _start_xvfb():
    """An Xvfb of the tests' own, on a display number it picked itself.

    Choosing a number by looking for a free socket races with other X servers
    on the machine: the one that takes the number first wins, ours exits, and
    the tests would talk to the other server. With -displayfd the server picks
    a free number and writes it once it listens there.

    Without -noreset the server starts over each time its last client leaves
    (a shell of the test before, going a moment after its test), and a shell
    that connects meanwhile is turned away: it cannot open the display.
    """
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()  # empty when Xvfb ends before it listens
    if not number.isdigit():
        xvfb.kill()
        raise RuntimeError(f"Xvfb did not start (exit {xvfb.wait(10)})")
    name = f":{number}"
    _SERVERS[name] = xvfb.pid
    try:
        # Some clients try the abstract socket first, others the file:
        # whichever of them answers must be this server.
        for address in (f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"):
            owner = _peer_pid(address)
            if owner is not None:
                _check_server(name, owner)
    except RuntimeError:
        xvfb.kill()
        raise
    return xvfb, name


# The tests' own X servers: display name → process id.
_SERVERS = {}


def _check_server(name, owner):
    if owner != _SERVERS.get(name):
        raise RuntimeError(f"display {name} is answered by process {owner}, not by the tests' Xvfb "
                           f"{_SERVERS.get(name)}: the tests would drive another program's windows")


def open_display(name):
    """An Xlib connection to one of the tests' own displays; fails loudly when
    another server answers there."""
    from Xlib import display as xdisplay
    d = xdisplay.Display(name)
    sock = d.display.socket
    _check_server(name, struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                            struct.calcsize("3i")))[0])
    return d


@pytest.fixture(scope="session")
def display():
    xvfb, name = _start_xvfb()
    yield name
    xvfb.terminate()
    xvfb.wait(10)


class Shell:
    def __init__(self, program, home, display, env=None, keyring=False, umask=None, pass_fds=()):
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
                                     umask=-1 if umask is None else umask, pass_fds=pass_fds)

    @property
    def log_path(self):
        return self.home / ".corvane" / "logs" / "shell.log"

    def log_text(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, count=1, timeout=60):
        """Waits until `count` lines of the shell's log hold `text`."""
        deadline = time.time() + timeout
        while sum(text in line for line in self.log_text().splitlines()) < count:
            assert time.time() < deadline, f"the log never had {count} lines with {text!r}:\n{self.log_text()}"
            time.sleep(0.05)

    def window_id(self, timeout=30):
        """The main window (found once while it is visible, then remembered)."""
        if getattr(self, "_wid", None):
            return self._wid
        deadline = time.time() + timeout
        pid = self.pid(timeout)
        while time.time() < deadline:
            # By the owning process as well as the title: another shell of the
            # same test, or another program, may show a window of that name.
            out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                                  "--name", "^Corvane Studio$"],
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
        from Xlib import X, protocol
        d = open_display(self.display)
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

    def start(program=SHELL, env=None, home=None, keyring=False, umask=None, on_display=None, pass_fds=()):
        # pass_fds: descriptors of the test's that the shell inherits, as from a careless launcher.
        shell = Shell(program, home or tmp_path, on_display or display, env, keyring, umask, pass_fds)
        shells.append(shell)
        return shell

    yield start
    for s in shells:
        s.stop()


def shell_copy(folder, program=SHELL):
    """The shell as a folder of its own (a link to the program, its companions
    beside it), so that a test can add to that folder or replace the program."""
    folder.mkdir(parents=True, exist_ok=True)
    source = pathlib.Path(program)
    copy = folder / source.name
    try:
        os.link(source, copy)
    except OSError:
        shutil.copy2(source, copy)
    for companion in ("quenza-api", "corvane-sidecar-guard", "icons"):
        (folder / companion).symlink_to((source.parent / companion).resolve())
    return copy


def wait_for_post(posts, predicate, timeout=60, what="a report"):
    """The first of `posts` (a list a server fills) for which `predicate` holds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for p in list(posts):
            if predicate(p):
                return p
        time.sleep(0.1)
    raise AssertionError(f"the page never sent {what}; it sent {posts}")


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
                # /stream?s=N sends its head at once, then one byte a second
                # for N seconds: a response that stays open.
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                if url.path == "/stream":
                    return self.stream(int(query.get("s", ["60"])[0]))
                if url.path != "/slow":
                    return super().do_GET()
                time.sleep(int(query.get("ms", ["0"])[0]) / 1000)
                body = f"slow:{query.get('tag', [''])[0]}".encode()
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/plain")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the client went away

            def stream(self, seconds):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    for _ in range(seconds):
                        self.wfile.write(b".")
                        self.wfile.flush()
                        time.sleep(1)
                except OSError:
                    pass  # the client went away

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
        return wait_for_post(self.posts, predicate, timeout, what)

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
