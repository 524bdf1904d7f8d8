"""How the shell ends: whatever waits, quitting ends the process; nothing the
shell started outlives it; nothing it did not start dies with it.

Sidecars here are the fake sidecar program behind a fake `opencode` on PATH.
The tests run in a network namespace of their own, so 4096 and 8766 are theirs."""
import json
import os
import signal
import stat
import subprocess
import time

from conftest import FAKE_SIDECAR, SHELL
from test_page_services import serve_page

# An `opencode` whose --version takes VERSION_DELAY seconds and whose
# "serve --port P" writes its process id to PIDS, then becomes the fake
# sidecar (which ignores SIGTERM when IGNORE_TERM is set).
FAKE_OPENCODE = """#!/usr/bin/python3
import os, sys, time
if sys.argv[1:2] == ["--version"]:
    time.sleep(float(os.environ.get("E2E_VERSION_DELAY", "0")))
    print("0.0.0-e2e")
    sys.exit(0)
if sys.argv[1:3] == ["serve", "--port"]:
    with open(os.environ["E2E_PIDS"], "a") as f:
        f.write(f"{os.getpid()}\\n")
    args = [os.environ["E2E_FAKE"], "--port", sys.argv[3]]
    if os.environ.get("E2E_IGNORE_TERM"):
        args.append("--ignore-term")
    args += os.environ.get("E2E_EXTRA", "").split()
    os.execv(args[0], args)
sys.exit(4)
"""


def fake_opencode_env(tmp_path, version_delay=0.0, ignore_term=False):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    program = bin_dir / "opencode"
    program.write_text(FAKE_OPENCODE)
    program.chmod(program.stat().st_mode | stat.S_IXUSR)
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "E2E_FAKE": FAKE_SIDECAR, "E2E_PIDS": str(tmp_path / "serve-pids"),
           "E2E_VERSION_DELAY": str(version_delay)}
    if ignore_term:
        env["E2E_IGNORE_TERM"] = "1"
    return env


def serve_pids(tmp_path):
    try:
        return [int(p) for p in (tmp_path / "serve-pids").read_text().split()]
    except FileNotFoundError:
        return []


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        # ProcessLookupError: reaped between the open and the read.
        return False


def ends_within(pid, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if not alive(pid):
            return True
        time.sleep(0.05)
    return not alive(pid)


def start_page_shell(start_shell, page_server, tmp_path, script, env=None, keyring=False, values=None):
    home = tmp_path / "home"
    home.mkdir()
    server = serve_page(page_server, tmp_path, script, values or {})
    full_env = {"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html", "VITE_API_BASE_URL": ""}
    full_env.update(env or {})
    return start_shell(SHELL, env=full_env, home=home, keyring=keyring), server


WAITING_KEYRING_PAGE = """
function within(promise, ms) {
  return Promise.race([promise, new Promise((done) => setTimeout(() => done('no answer'), ms))]);
}
(async () => {
  const stores = [];
  let answered = 0;
  for (let i = 0; i < 10; i++) {
    stores.push(call('store_secret', { service: 'e2e', key: 'k' + i, value: 'v' + i }).then(() => answered++));
  }
  await new Promise((done) => setTimeout(done, 1500));
  const r = {};
  r.exists = await within(call('plugin:fs|exists', { path: HOME }), 15000);
  r.fetch = await within(call('plugin:http|fetch', { url: location.origin + '/index.html' }), 15000);
  r.badBackend = await within(call('set_credential_backend', { backend: 'Keychain' }), 15000);
  r.quenza = await within(call('cmd_start_quenza'), 30000);
  r.storesAnswered = answered;
  await report(r);
})();
"""


def test_a_waiting_secret_service_holds_up_no_other_command_and_quit_ends_the_process(
        start_shell, page_server, tmp_path):
    # A Secret Service whose default keyring does not exist yet: storing asks
    # the user (a prompt on the display) and waits for as long as nobody answers.
    shell, server = start_page_shell(start_shell, page_server, tmp_path, WAITING_KEYRING_PAGE, keyring="locked",
                                     values={"HOME": str(tmp_path / "home")})
    r = server.wait_post(120)
    print(json.dumps(r, indent=2))
    assert r["storesAnswered"] == 0, "the Secret Service did not wait: the test proves nothing"
    assert r["exists"] == {"ok": True, "value": True}
    assert r["fetch"]["ok"] is True and r["fetch"]["value"]["status"] == 200
    assert r["badBackend"] == {"ok": False, "error": "Unknown backend: Keychain"}
    assert r["quenza"]["ok"] is True and r["quenza"]["value"]["running"] is True

    # The close stops the data generator and the process ends, though a
    # store still waits inside the Secret Service: the runtime's end gives up
    # on it at its own bound and says so.
    shell.request_close()
    assert shell.wait(60) == 0
    log = shell.log_text()
    assert "Window close \u2014 stopping sidecars before exit..." in log
    assert "All sidecars stopped" in log


SLOW_OPENCODE_PAGE = """
(async () => {
  const start = call('cmd_start_opencode');
  await report({ phase: 'starting' });
  await start;
})();
"""


def test_a_sidecar_still_starting_at_quit_does_not_outlive_the_shell(start_shell, page_server, tmp_path):
    env = fake_opencode_env(tmp_path, version_delay=1.0)
    shell, server = start_page_shell(start_shell, page_server, tmp_path, SLOW_OPENCODE_PAGE, env=env)
    server.wait_for(lambda p: p.get("phase") == "starting")
    time.sleep(0.3)
    shell.request_close()
    assert shell.wait(20) == 0
    # A serve started after the quit, if any, is gone with the shell.
    time.sleep(1.5)
    for pid in serve_pids(tmp_path):
        assert ends_within(pid, 2), f"opencode serve {pid} outlived the shell"


def test_a_check_stuck_in_the_background_does_not_hold_the_exit(start_shell, page_server, tmp_path):
    # An `opencode --version` that hangs keeps a thread of the blocking pool
    # (its check waits up to 30 s); the quit does not wait for it.
    env = fake_opencode_env(tmp_path, version_delay=60)
    shell, server = start_page_shell(start_shell, page_server, tmp_path, SLOW_OPENCODE_PAGE, env=env)
    server.wait_for(lambda p: p.get("phase") == "starting")
    time.sleep(0.5)
    shell.request_close()
    assert shell.wait(60) == 0
    # The shell's end neither waited for the check (it would have said that it
    # gave up on background work at its bound) nor skipped the sidecars' stop.
    log = shell.log_text()
    assert "All sidecars stopped" in log
    assert "Background work still running" not in log
    assert serve_pids(tmp_path) == []


STARTED_OPENCODE_PAGE = """
(async () => {
  await report({ phase: 'started', answer: await call('cmd_start_opencode') });
})();
"""


def test_a_killed_shell_takes_its_sidecar_with_it(start_shell, page_server, tmp_path):
    env = fake_opencode_env(tmp_path)
    shell, server = start_page_shell(start_shell, page_server, tmp_path, STARTED_OPENCODE_PAGE, env=env)
    answer = server.wait_for(lambda p: p.get("phase") == "started")["answer"]
    assert answer["ok"] is True, answer
    [serve] = serve_pids(tmp_path)
    assert alive(serve)
    os.kill(shell.pid(), signal.SIGKILL)
    assert ends_within(serve, 5), "the sidecar outlived a killed shell"


def test_an_orphan_of_a_sidecar_is_still_the_shells(start_shell, page_server, tmp_path):
    # The sidecar starts a child of its own, then dies: the child, left
    # listening, goes with the shell all the same.
    env = fake_opencode_env(tmp_path)
    env["E2E_EXTRA"] = "--child-port 0"
    shell, server = start_page_shell(start_shell, page_server, tmp_path, STARTED_OPENCODE_PAGE, env=env)
    answer = server.wait_for(lambda p: p.get("phase") == "started")["answer"]
    assert answer["ok"] is True, answer
    [serve] = serve_pids(tmp_path)
    [child] = [int(p) for p in subprocess.run(["pgrep", "-P", str(serve)], capture_output=True,
                                                text=True).stdout.split()]
    os.kill(serve, signal.SIGKILL)
    assert ends_within(serve, 5)
    assert alive(child)
    shell.request_close()
    assert shell.wait(20) == 0
    assert ends_within(child, 5), "an orphan of the sidecar outlived the shell"


def test_a_second_termination_signal_ends_the_shell_at_once(start_shell, page_server, tmp_path):
    # A sidecar that ignores SIGTERM makes the orderly stop take about 3 s.
    env = fake_opencode_env(tmp_path, ignore_term=True)
    shell, server = start_page_shell(start_shell, page_server, tmp_path, STARTED_OPENCODE_PAGE, env=env)
    assert server.wait_for(lambda p: p.get("phase") == "started")["answer"]["ok"] is True
    [serve] = serve_pids(tmp_path)
    shell.signal(signal.SIGTERM)
    deadline = time.time() + 10
    while "Stopping OpenCode process" not in shell.log_text() and time.time() < deadline:
        time.sleep(0.05)
    # Ended by the second signal itself, not by the orderly stop (which exits with 0
    # once the sidecar is forced).
    shell.signal(signal.SIGTERM)
    assert shell.wait(60) == 128 + signal.SIGTERM
    assert ends_within(serve, 5)
    assert "during shutdown, exiting at once" in shell.log_text()


EXIT_DURING_SHUTDOWN_PAGE = """
(async () => {
  await report({ phase: 'started', answer: await call('cmd_start_opencode') });
  await new Promise((done) => setTimeout(done, 1000));
  await call('plugin:process|exit', { code: 3 });
  await call('plugin:process|restart');
  await report({ phase: 'asked' });
})();
"""


def test_a_shutdown_under_way_keeps_its_outcome_and_a_closed_window_is_left_alone(
        start_shell, page_server, tmp_path):
    env = fake_opencode_env(tmp_path, ignore_term=True)
    shell, server = start_page_shell(start_shell, page_server, tmp_path, EXIT_DURING_SHUTDOWN_PAGE, env=env)
    assert server.wait_for(lambda p: p.get("phase") == "started")["answer"]["ok"] is True
    shell.window_id()
    # The close starts the shutdown (about 3 s: the sidecar ignores SIGTERM);
    # the page's exit(3) and restart land during it.
    shell.request_close()
    server.wait_for(lambda p: p.get("phase") == "asked", timeout=10)
    # A second close lets the window go; the shortcut then has no window to show.
    shell.request_close()
    time.sleep(0.5)
    shell.xdotool("key", "super+shift+p")
    assert shell.wait(20) == 0
    log = shell.log_text()
    assert "Exit requested by the page (code 3) while the shell is stopping: ignored" in log
    assert "Restart requested by the page while the shell is stopping: ignored" in log
    assert log.count("Starting Corvane Studio application") == 1
    assert "App already quitting, allowing window close" in log
    assert "GTK_IS_WIDGET" not in shell.stderr_text()


def own_server(tmp_path, name, port):
    """A server of the user's, named like a sidecar, listening on `port`."""
    program = tmp_path / name
    program.write_bytes(open(FAKE_SIDECAR, "rb").read())
    program.chmod(0o755)
    proc = subprocess.Popen([str(program), "--port", str(port)], stdout=subprocess.PIPE)
    assert proc.stdout.readline().startswith(b"ready")
    return proc


STATUS_PAGE = """
(async () => {
  await report({ opencode: await call('cmd_get_opencode_status'), quenza: await call('cmd_get_quenza_status') });
})();
"""


def test_the_users_own_servers_on_sidecar_ports_survive_the_shell(start_shell, page_server, tmp_path):
    users = [own_server(tmp_path, "opencode", 4096), own_server(tmp_path, "quenza-api", 8766)]
    try:
        shell, server = start_page_shell(start_shell, page_server, tmp_path, STATUS_PAGE)
        r = server.wait_post(90)
        assert r["opencode"]["value"]["running"] is True and r["opencode"]["value"]["managed"] is False
        assert r["quenza"]["value"]["running"] is True and r["quenza"]["value"]["managed"] is False
        shell.request_close()
        assert shell.wait(20) == 0
        for proc in users:
            assert proc.poll() is None, "the shell's exit killed a server it did not start"
        log = shell.log_text()
        assert "on port 4096 running: not started by this shell" in log
        assert "on port 8766 running: not started by this shell" in log
    finally:
        for proc in users:
            proc.kill()
            proc.wait()


def test_a_termination_signal_at_start_up_is_answered(start_shell, tmp_path):
    # SIGTERM as soon as the shell logs its first line, long before the
    # window, the tray or any sidecar exists: never a silent death.
    home = tmp_path / "home"
    home.mkdir()
    shell = start_shell(SHELL, env={"VITE_API_BASE_URL": ""}, home=home)
    deadline = time.time() + 30
    while "Starting Corvane Studio application" not in shell.log_text() and time.time() < deadline:
        time.sleep(0.01)
    shell.signal(signal.SIGTERM)
    code = shell.wait(20)
    log = shell.log_text()
    if "while the shell is not running, exiting at once" in log:
        assert code == 128 + signal.SIGTERM
    else:
        assert code == 0 and "App exit \u2014 synchronous sidecar port cleanup (safety net)" in log, log
