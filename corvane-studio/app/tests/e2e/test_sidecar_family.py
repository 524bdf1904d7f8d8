"""A sidecar's whole family (its children and whatever they start, in sessions
and process groups of their own) ends with every stop of that sidecar and with
the shell, however the shell ends.

The sidecars are fake `opencode` and `uv` programs on PATH built on the fake
sidecar. Every process of theirs carries E2E_MEMBER=<the test's mark> in its
environment, so a look at /proc finds whatever of them is left."""
import os
import signal
import stat
import time

import pytest

from conftest import FAKE_SIDECAR, _start_xvfb, shell_copy
from test_page_services import serve_page
from test_restart import start_restarting_shell

# `opencode` (--version; serve --port P) and `uv` (run uvicorn … --port P:
# the server is uv's child, in uv's process group). Each first puts the mark
# into its own environment.
FAKE_LAUNCHER = """#!/usr/bin/python3
import os, subprocess, sys
if os.environ.get("E2E_MEMBER") != os.environ["E2E_RUN"]:
    os.environ["E2E_MEMBER"] = os.environ["E2E_RUN"]
    os.execv(sys.argv[0], sys.argv)
args = sys.argv[1:]
if args[:1] == ["--version"]:
    print("0.0.0-e2e")
    sys.exit(0)
name = os.path.basename(sys.argv[0])
extra = os.environ.get("E2E_EXTRA_" + name.upper(), "").split()
fake = os.environ["E2E_FAKE"]
port = args[args.index("--port") + 1]
if name == "opencode":
    os.execv(fake, [fake, "--port", port] + extra)
server = subprocess.Popen([fake, "--port", port] + extra)
sys.exit(server.wait())
"""

PAGE = """
(async () => {
  const r = {};
  for (const name of SIDECARS) r[name] = await call('cmd_start_' + name);
  await report({ phase: 'started', r });
  if (THEN === 'stop') await report({ phase: 'stopped', answer: await call('cmd_stop_opencode') });
  if (THEN === 'exit') {
    // Once the test has seen the sidecars' processes.
    while (!(await call('plugin:fs|exists', { path: GO })).value) await new Promise((done) => setTimeout(done, 100));
    await call('plugin:process|exit', { code: 0 });
  }
})();
"""

# Every child in a session of its own (a daemon), or in a group of its own.
DAEMON_CHILD = "--child-port 0 --child-detach session"
GROUP_CHILD = "--child-port 0 --child-detach group"


def members(mark):
    """The processes, not yet ended, that carry the mark."""
    found = []
    needle = f"E2E_MEMBER={mark}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as f:
                if f.read().split(")")[-1].split()[0] == "Z":
                    continue
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
        found.append(int(entry))
    return found


def none_left(mark, seconds=5):
    deadline = time.time() + seconds
    while members(mark) and time.time() < deadline:
        time.sleep(0.05)
    return members(mark)


def launchers(bin_dir):
    bin_dir.mkdir(exist_ok=True)
    for name in ("opencode", "uv"):
        program = bin_dir / name
        program.write_text(FAKE_LAUNCHER)
        program.chmod(program.stat().st_mode | stat.S_IXUSR)


def start_family_shell(start_shell, page_server, tmp_path, sidecars, then="", opencode_extra=DAEMON_CHILD,
                       uv_extra=GROUP_CHILD, on_display=None):
    """A copy of the shell with a Velmora folder beside it, fake launchers on
    PATH and a page that starts `sidecars`, then does `then`."""
    program = shell_copy(tmp_path / "app")
    (tmp_path / "app" / "src-velmora").mkdir()
    launchers(tmp_path / "bin")
    home = tmp_path / "home"
    home.mkdir()
    server = serve_page(page_server, tmp_path, PAGE,
                        {"SIDECARS": sidecars, "THEN": then, "GO": str(tmp_path / "go")})
    mark = tmp_path.name
    env = {"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html", "VITE_API_BASE_URL": "",
           "PATH": f"{tmp_path / 'bin'}:/usr/bin:/bin", "E2E_RUN": mark, "E2E_FAKE": FAKE_SIDECAR,
           "E2E_EXTRA_OPENCODE": opencode_extra, "E2E_EXTRA_UV": uv_extra}
    shell = start_shell(str(program), env=env, home=home, on_display=on_display)
    started = server.wait_for(lambda p: p.get("phase") == "started", timeout=120)["r"]
    for name in sidecars:
        assert started[name]["ok"] is True and started[name]["value"]["running"] is True, started
    return shell, server, mark


ENDINGS = ["close", "sigterm", "sigkill", "second-signal", "lost-display", "page-exit"]


@pytest.mark.parametrize("ending", ENDINGS)
def test_no_process_of_a_sidecars_family_outlives_the_shell(start_shell, page_server, tmp_path, ending):
    # OpenCode's child is a daemon in a session of its own; Velmora's server is
    # uv's child and has a child in a group of its own.
    xvfb, display = _start_xvfb() if ending == "lost-display" else (None, None)
    try:
        ends_without_leftovers(start_shell, page_server, tmp_path, ending, display, xvfb)
    finally:
        if xvfb is not None and xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait(10)


def ends_without_leftovers(start_shell, page_server, tmp_path, ending, display, xvfb):
    opencode_extra = DAEMON_CHILD + (" --ignore-term" if ending == "second-signal" else "")
    shell, server, mark = start_family_shell(start_shell, page_server, tmp_path, ["opencode", "velmora"],
                                             then="exit" if ending == "page-exit" else "",
                                             opencode_extra=opencode_extra, on_display=display)
    # opencode and its daemon; uv, its server and the server's child.
    assert len(members(mark)) == 5, members(mark)

    if ending == "close":
        shell.request_close()
    elif ending == "page-exit":
        (tmp_path / "go").write_text("")
    elif ending == "sigterm":
        shell.signal(signal.SIGTERM)
    elif ending == "sigkill":
        shell.signal(signal.SIGKILL)
    elif ending == "second-signal":
        # OpenCode ignores SIGTERM: the stop takes its 3 s; a second signal ends the shell at once.
        shell.signal(signal.SIGTERM)
        shell.wait_for_log("Stopping OpenCode process", timeout=10)
        shell.signal(signal.SIGINT)
    elif ending == "lost-display":
        xvfb.kill()
        xvfb.wait(10)
    code = shell.wait(30)
    if ending in ("close", "sigterm", "page-exit"):
        assert code == 0
    left = none_left(mark)
    assert left == [], f"left running after the shell ended ({ending}): {left}"


def test_the_pages_stop_ends_the_sidecars_whole_family(start_shell, page_server, tmp_path):
    shell, server, mark = start_family_shell(start_shell, page_server, tmp_path, ["opencode"], then="stop",
                                             opencode_extra=GROUP_CHILD + " --child-port 0")
    assert server.wait_for(lambda p: p.get("phase") == "stopped")["answer"] == {"ok": True, "value": None}
    assert none_left(mark) == [], "the stop of OpenCode left a child of it running"
    assert shell.proc.poll() is None
    log = shell.log_text()
    assert "OpenCode process terminated gracefully" in log
    assert "Force killing" not in log


RESTART_PAGE = """
(async () => {
  const marker = OUT + '/restarted';
  const seen = (await call('plugin:fs|exists', { path: marker })).value;
  const opencode = await call('cmd_start_opencode');
  await report({ phase: seen ? 'second' : 'first', opencode });
  if (!seen) {
    await call('plugin:fs|write_text_file', { path: marker, contents: 'once' });
    await call('plugin:process|restart');
  } else {
    await call('plugin:process|exit', { code: 7 });
  }
})();
"""


def test_a_restart_leaves_no_child_of_the_old_sidecar_on_its_port(start_shell, page_server, tmp_path):
    # OpenCode's daemon serves OpenCode's own socket on 4096 too, as a server
    # that hands its work to a detached process does.
    program = shell_copy(tmp_path / "app")
    launchers(tmp_path / "bin")
    home = tmp_path / "home"
    home.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    server = serve_page(page_server, tmp_path, RESTART_PAGE, {"OUT": str(out)})
    env = {"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html", "VITE_API_BASE_URL": "",
           "PATH": f"{tmp_path / 'bin'}:/usr/bin:/bin", "E2E_RUN": tmp_path.name, "E2E_FAKE": FAKE_SIDECAR,
           "E2E_EXTRA_OPENCODE": DAEMON_CHILD + " --child-keeps-listeners"}
    shell = start_shell(str(program), env=env, home=home)
    assert shell.wait(90) == 7
    first = server.wait_for(lambda p: p.get("phase") == "first")["opencode"]
    second = server.wait_for(lambda p: p.get("phase") == "second")["opencode"]
    assert first["ok"] is True and first["value"]["port"] == 4096, first
    assert second["ok"] is True and second["value"]["port"] == 4096, second
    assert none_left(tmp_path.name) == []


REPLACED_PAGE = """
(async () => {
  const marker = OUT + '/restarted';
  const seen = (await call('plugin:fs|exists', { path: marker })).value;
  await report({ phase: seen ? 'second' : 'first' });
  if (!seen) {
    await call('plugin:fs|write_text_file', { path: marker, contents: 'once' });
    while (!(await call('plugin:fs|exists', { path: OUT + '/replaced' })).value) {
      await new Promise((done) => setTimeout(done, 100));
    }
    await call('plugin:process|restart');
  } else {
    while (!(await call('plugin:fs|exists', { path: OUT + '/checked' })).value) {
      await new Promise((done) => setTimeout(done, 100));
    }
    await call('plugin:process|exit', { code: 7 });
  }
})();
"""


def test_a_restart_after_the_program_was_replaced_runs_the_new_program(start_shell, page_server, tmp_path):
    program = shell_copy(tmp_path / "app")
    shell, server, out = start_restarting_shell(start_shell, page_server, tmp_path, program=program,
                                                page=REPLACED_PAGE)
    server.wait_for(lambda p: p.get("phase") == "first", timeout=90)
    pid = shell.pid()
    # An upgrade as a package manager does it: the new file is renamed over the old one.
    new = program.with_name(".corvane-studio.new")
    new.write_bytes(program.read_bytes())
    new.chmod(0o755)
    os.rename(new, program)
    assert os.readlink(f"/proc/{pid}/exe").endswith(" (deleted)")
    (out / "replaced").write_text("")

    server.wait_for(lambda p: p.get("phase") == "second", timeout=90)
    assert os.stat(f"/proc/{pid}/exe").st_ino == os.stat(program).st_ino, "the restart did not run the new file"
    (out / "checked").write_text("")
    assert shell.wait(60) == 7
    log = shell.log_text()
    assert f"Restarting {program}" in log and "(deleted)" not in log, log[-2000:]
    assert log.count("Starting Corvane Studio application") == 2


PENDING_PAGE = """
(async () => {
  const quenza = await call('cmd_start_quenza');
  const base = location.origin;
  // 8 open response streams, read as they come, then 50 answers that take 45 s.
  const streams = [];
  for (let i = 0; i < 8; i++) streams.push(call('plugin:http|fetch', { url: base + '/stream?s=60' }));
  const heads = await Promise.all(streams);
  for (const head of heads) {
    if (!head.ok) continue;
    (async () => {
      for (;;) {
        const r = await call('plugin:http|fetch_read_body', { rid: head.value.rid });
        if (!r.ok || r.value.done) return;
      }
    })();
  }
  for (let i = 0; i < 50; i++) call('plugin:http|fetch', { url: base + '/slow?ms=45000&tag=' + i });
  await new Promise((done) => setTimeout(done, 1000));
  await report({ phase: 'pending', quenza, streams: heads.filter((h) => h.ok).length });
})();
"""


def listening_on(port):
    with open("/proc/net/tcp") as f:
        next(f)
        return any(int(line.split()[1].split(":")[1], 16) == port and line.split()[3] == "0A" for line in f)


@pytest.mark.parametrize("ending", ["close", "sigterm"])
def test_pending_page_transfers_do_not_hold_the_exit(start_shell, page_server, tmp_path, ending):
    home = tmp_path / "home"
    home.mkdir()
    server = serve_page(page_server, tmp_path, PENDING_PAGE, {})
    shell = start_shell(env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                             "VITE_API_BASE_URL": ""}, home=home)
    r = server.wait_for(lambda p: p.get("phase") == "pending", timeout=120)
    assert r["quenza"]["ok"] is True and r["streams"] == 8, r
    port = r["quenza"]["value"]["port"]
    assert listening_on(port)

    if ending == "close":
        shell.request_close()
    else:
        shell.signal(signal.SIGTERM)
    assert shell.wait(60) == 0
    # The sidecars stopped within the shell's own bound, and no background
    # work was left past its own (the log says when either runs out).
    assert not listening_on(port)
    log = shell.log_text()
    assert "All sidecars stopped" in log
    assert "Background work still running" not in log
