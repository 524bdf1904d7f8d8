"""A sidecar's start tells the truth: a program that dies while the shell
waits for its health is a failed start, reported at once with what it left in
its error output, and a start that fails ends everything it started."""
import os
import re
import stat
import subprocess
import time

import pytest

from conftest import FAKE_SIDECAR, SHELL, shell_copy
from test_app_icon import indicator_property
from test_page_services import serve_page
from test_sidecar_family import launchers, members, none_left

# A primary backend that fails as a broken one does: once the page listens
# (the file E2E_GO exists), 40 lines on its error output, then exit 1.
DYING_BACKEND = """#!/bin/sh
while [ ! -e "$E2E_GO" ]; do sleep 0.05; done
i=1
while [ $i -le 40 ]; do echo "backend trouble $i" >&2; i=$((i + 1)); done
exit 1
"""

BACKEND_PAGE = """
(async () => {
  const seen = [];
  for (const name of ['sidecar-ready', 'sidecar-timeout', 'sidecar-failed']) {
    await window.corvane.listen(name, (e) => seen.push({ event: e.event, payload: e.payload, at: Date.now() }));
  }
  await call('plugin:fs|write_text_file', { path: GO, contents: 'go' });
  const went = Date.now();
  while (seen.length === 0 && Date.now() - went < 90000) await new Promise((done) => setTimeout(done, 100));
  // Whatever else comes soon after the first outcome.
  await new Promise((done) => setTimeout(done, 1000));
  await report({ seen, went, status: await call('get_sidecar_status') });
})();
"""


def test_a_backend_that_dies_at_start_is_reported_failed_at_once(start_shell, page_server, tmp_path):
    program = shell_copy(tmp_path / "app")
    backend = tmp_path / "app" / "tarvik"
    backend.write_text(DYING_BACKEND)
    backend.chmod(backend.stat().st_mode | stat.S_IXUSR)
    home = tmp_path / "home"
    home.mkdir()
    go = tmp_path / "go"
    server = serve_page(page_server, tmp_path, BACKEND_PAGE, {"GO": str(go)})
    shell = start_shell(str(program), env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                           "E2E_GO": str(go)}, home=home)
    r = server.wait_post(120)
    assert [s["event"] for s in r["seen"]] == ["sidecar-failed"], r
    [failed] = r["seen"]
    payload = failed["payload"]
    # The end of the program ended the health checks: a start that ran them all
    # out would have failed with a timeout instead.
    assert payload["error"].startswith("Sidecar process exited during startup (exit code: 1)"), payload
    assert payload["stderrTail"] == "\n".join(f"backend trouble {i}" for i in range(11, 41))
    assert payload["logPath"] == f"{home}/.corvane/logs/sidecar-stderr.log"
    assert len(payload["recoverySteps"]) == 4
    assert r["status"]["ok"] is True and r["status"]["value"]["running"] is False, r["status"]

    log = shell.log_text()
    assert "exited with status exit code: 1 during its health check" in log
    assert "Failed to start sidecar: Sidecar process exited during startup (exit code: 1)" in log
    assert "keeping process alive" not in log
    shell.request_close()
    assert shell.wait(30) == 0


# `opencode` whose presence checks and servers each leave a daemon (a fake
# sidecar in a session of its own): the first --version hangs, the next one
# passes; "serve" exits 3. Every process carries E2E_MEMBER.
FAILING_OPENCODE = """#!/usr/bin/python3
import os, subprocess, sys, time
if os.environ.get("E2E_MEMBER") != os.environ["E2E_RUN"]:
    os.environ["E2E_MEMBER"] = os.environ["E2E_RUN"]
    os.execv(sys.argv[0], sys.argv)
subprocess.Popen([os.environ["E2E_FAKE"], "--port", "0"], start_new_session=True,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if sys.argv[1:] == ["--version"]:
    checks = os.path.join(os.environ["E2E_STATE"], "checks")
    first = not os.path.exists(checks)
    open(checks, "a").write("x")
    if first:
        time.sleep(3600)
    sys.exit(0)
sys.exit(3)
"""

OPENCODE_PAGE = """
(async () => {
  const check = await call('cmd_start_opencode');
  const serve = await call('cmd_start_opencode');
  await report({ check, serve });
})();
"""


def test_a_failed_opencode_start_leaves_nothing_it_started(start_shell, page_server, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    launcher = bin_dir / "opencode"
    launcher.write_text(FAILING_OPENCODE)
    launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)
    state = tmp_path / "state"
    state.mkdir()
    home = tmp_path / "home"
    home.mkdir()
    server = serve_page(page_server, tmp_path, OPENCODE_PAGE, {})
    mark = tmp_path.name
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                    "VITE_API_BASE_URL": "", "PATH": f"{bin_dir}:/usr/bin:/bin", "E2E_RUN": mark,
                                    "E2E_FAKE": FAKE_SIDECAR, "E2E_STATE": str(state)}, home=home)
    # The hanging check fails after its 30 s.
    r = server.wait_post(150)
    assert r["check"] == {"ok": False, "error": "OpenCode command failed"}, r
    # The server's end ended its health wait: a wait run out would have
    # failed with "OpenCode failed to start within timeout".
    assert r["serve"] == {"ok": False, "error": "OpenCode exited during startup (exit code: 3)"}, r
    assert none_left(mark) == [], "a failed start left a process it started running"
    assert shell.proc.poll() is None
    log = shell.log_text()
    assert "OpenCode process PID" in log and "exited with status exit code: 3 during its health check" in log
    shell.request_close()
    assert shell.wait(30) == 0


# A page that looks only once the test says so (the file GO exists): long
# after every event of the backend's start was sent.
LATE_PAGE = """
(async () => {
  while (!(await call('plugin:fs|exists', { path: GO })).value) await new Promise((done) => setTimeout(done, 100));
  await report({ status: await call('get_sidecar_status') });
})();
"""

EXITING_BACKEND = """#!/bin/sh
i=1
while [ $i -le 40 ]; do echo "backend trouble $i" >&2; i=$((i + 1)); done
exit 1
"""


def tray_status_line(shell):
    """The backend's line in the tray's menu, as the indicator exports it on the session bus."""
    menu = indicator_property(shell, "Menu")
    if menu is None:
        return None
    path = re.search(r"objectpath '([^']*)'", menu).group(1)
    env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": shell.bus_address_path.read_text()}
    names = re.findall(r"'(:[0-9.]+)'", subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.ListNames"], capture_output=True, text=True, env=env).stdout)
    for name in names:
        out = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path, "--method",
                              "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"],
                             capture_output=True, text=True, env=env)
        found = re.findall(r"'label': <'(Backend: [^']*)'>", out.stdout)
        if found:
            return found[0]
    return None


@pytest.mark.parametrize("backend", ["missing", "exits at once"])
def test_a_page_that_looks_after_a_failed_backend_start_learns_the_failure(start_shell, page_server, tmp_path,
                                                                            backend):
    program = shell_copy(tmp_path / "app")
    home = tmp_path / "home"
    logs = home / ".corvane" / "logs"
    logs.mkdir(parents=True)
    trouble = "".join(f"backend trouble {i}\n" for i in range(1, 41))
    if backend == "missing":
        # This repository's own state: no tarvik. The capture file is an earlier run's.
        (logs / "sidecar-stderr.log").write_text(trouble)
        error = f"Sidecar binary not found at {tmp_path}/app/tarvik"
    else:
        (tmp_path / "app" / "tarvik").write_text(EXITING_BACKEND)
        (tmp_path / "app" / "tarvik").chmod(0o755)
        error = ("Sidecar process exited during startup (exit code: 1) before its health check passed. "
                 "Check ~/.corvane/logs/sidecar-stderr.log for details.")
    go = tmp_path / "go"
    server = serve_page(page_server, tmp_path, LATE_PAGE, {"GO": str(go)})
    shell = start_shell(str(program), env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html"},
                        home=home)
    shell.wait_for_log("Failed to start sidecar")
    go.write_text("")
    status = server.wait_post(60)["status"]
    assert status["ok"] is True, status
    assert status["value"] == {
        "running": False, "port": None, "health": None, "start": "failed",
        "failure": {"error": error,
                    "stderrTail": "\n".join(f"backend trouble {i}" for i in range(11, 41)),
                    "logPath": f"{home}/.corvane/logs/sidecar-stderr.log",
                    "recoverySteps": ["Check if port 8765 is in use: ss -ltnp 'sport = :8765'",
                                      "Kill stale processes: pkill -x tarvik",
                                      f"View full logs: less {home}/.corvane/logs/sidecar-stderr.log",
                                      "Try running manually: tarvik"]}}, status

    deadline = time.time() + 20
    while (line := tray_status_line(shell)) != "Backend: Failed to start (error)" and time.time() < deadline:
        time.sleep(0.2)
    assert line == "Backend: Failed to start (error)"
    shell.request_close()
    assert shell.wait(30) == 0


# Both never answer their health checks: the page's stop comes while their
# starts wait.
STOP_WHILE_STARTING_PAGE = """
(async () => {
  const r = {};
  for (const name of ['opencode', 'velmora']) {
    const start = call('cmd_start_' + name);
    // Its port is recorded once its health wait begins.
    while (!(await call('cmd_get_' + name + '_status')).value.port) await new Promise((done) => setTimeout(done, 50));
    const stop = await call('cmd_stop_' + name);
    r[name] = { start: await start, stop };
  }
  await report(r);
})();
"""


def test_a_stop_during_a_start_is_reported_as_a_stop(start_shell, page_server, tmp_path):
    program = shell_copy(tmp_path / "app")
    (tmp_path / "app" / "src-velmora").mkdir()
    launchers(tmp_path / "bin")
    home = tmp_path / "home"
    home.mkdir()
    server = serve_page(page_server, tmp_path, STOP_WHILE_STARTING_PAGE, {})
    shell = start_shell(str(program), env={
        "CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html", "VITE_API_BASE_URL": "",
        "PATH": f"{tmp_path / 'bin'}:/usr/bin:/bin", "E2E_RUN": tmp_path.name, "E2E_FAKE": FAKE_SIDECAR,
        "E2E_EXTRA_OPENCODE": "--status 503", "E2E_EXTRA_UV": "--status 503"}, home=home)
    r = server.wait_post(60)
    assert r["opencode"] == {"start": {"ok": False, "error": "OpenCode was stopped while it started"},
                             "stop": {"ok": True, "value": None}}, r
    assert r["velmora"] == {"start": {"ok": False, "error": "Velmora was stopped while it started"},
                            "stop": {"ok": True, "value": None}}, r
    assert none_left(tmp_path.name) == []
    errors = [line for line in shell.log_text().splitlines() if " - ERROR - " in line]
    assert errors == [], errors
    shell.request_close()
    assert shell.wait(30) == 0
