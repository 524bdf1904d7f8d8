"""The page's restart: the same process starts the program anew, without the
old program's children left behind as zombies and without its descriptors;
a restart whose program file was deleted runs the image that runs, and one
that can run no program at all ends the process with a failure."""
import os
import subprocess
import time

from conftest import SHELL, shell_copy
from test_page_services import serve_page

# Three runs: the first two restart, the third exits with 7. Each reports its
# number, then waits for the test's go before it goes on.
RESTARTS_PAGE = """
(async () => {
  const seen = async (name) => (await call('plugin:fs|exists', { path: OUT + '/' + name })).value;
  const run = (await seen('2')) ? 3 : (await seen('1')) ? 2 : 1;
  const quenza = run > 1 ? await call('cmd_start_quenza') : null;
  await call('plugin:fs|write_text_file', { path: OUT + '/' + run, contents: 'x' });
  await report({ run, quenza });
  while (!(await seen('go' + run))) await new Promise((done) => setTimeout(done, 100));
  if (run < 3) await call('plugin:process|restart');
  else await call('plugin:process|exit', { code: 7 });
})();
"""


def children(pid):
    """The shell's children: (pid, state) each."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def zombies_left(pid, seconds=10):
    deadline = time.time() + seconds
    while True:
        left = [c for c, state in children(pid) if state == "Z"]
        if not left or time.time() > deadline:
            return left
        time.sleep(0.1)


def descriptors(pid):
    out = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            out.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except FileNotFoundError:
            pass
    return out


def start_restarting_shell(start_shell, page_server, tmp_path, program=SHELL, pass_fds=(), page=RESTARTS_PAGE):
    """A shell of `program` on `page`, which restarts it; the page reads its
    steps' go-aheads from the returned folder."""
    home = tmp_path / "home"
    home.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    server = serve_page(page_server, tmp_path, page, {"OUT": str(out)})
    shell = start_shell(str(program), env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                           "VITE_API_BASE_URL": ""}, home=home, pass_fds=pass_fds)
    return shell, server, out


def test_two_restarts_leave_no_zombie_and_carry_no_descriptor_over(start_shell, page_server, tmp_path):
    # A descriptor the shell got without close-on-exec, as libraries open
    # theirs: the first run holds it, a restart must not pass it on.
    read_end, write_end = os.pipe()
    try:
        shell, server, out = start_restarting_shell(start_shell, page_server, tmp_path, pass_fds=(write_end,))
        inherited = os.readlink(f"/proc/self/fd/{write_end}")
    finally:
        os.close(write_end)
    try:
        server.wait_for(lambda p: p.get("run") == 1, timeout=120)
        pid = shell.pid()
        assert inherited in descriptors(pid)
        urandom_first = descriptors(pid).count("/dev/urandom")
        (out / "go1").write_text("")
        second = server.wait_for(lambda p: p.get("run") == 2, timeout=120)
        assert second["quenza"]["ok"] is True, second
        (out / "go2").write_text("")
        third = server.wait_for(lambda p: p.get("run") == 3, timeout=120)
        assert third["quenza"]["ok"] is True, third
        assert shell.pid() == pid

        held = descriptors(pid)
        assert inherited not in held, "a restart carried a descriptor of the old program over"
        assert held.count("/dev/urandom") <= urandom_first, held
        assert zombies_left(pid) == [], f"zombies below the shell after two restarts: {children(pid)}"
        (out / "go3").write_text("")
        assert shell.wait(60) == 7
    finally:
        os.close(read_end)
    log = shell.log_text()
    assert log.count("Starting Corvane Studio application") == 3
    assert "restarting the running image" not in log


def test_a_restart_after_the_program_file_was_deleted_brings_the_window_back(start_shell, page_server, tmp_path):
    program = shell_copy(tmp_path / "app")
    shell, server, out = start_restarting_shell(start_shell, page_server, tmp_path, program=program)
    server.wait_for(lambda p: p.get("run") == 1, timeout=120)
    pid = shell.pid()
    program.unlink()
    # Its program file gone, the shell is known by the process id that a restart keeps.
    shell.pid = lambda timeout=10: pid
    (out / "go1").write_text("")

    second = server.wait_for(lambda p: p.get("run") == 2, timeout=120)
    # The restarted program finds its companions beside the path it was started from.
    assert second["quenza"]["ok"] is True, second
    shell._wid = None  # the first program's window went with it
    shell.window_id()
    assert shell.mapped()
    shell.screenshot("restart-after-delete.png")
    # Still without its file, it restarts again.
    (out / "go2").write_text("")
    server.wait_for(lambda p: p.get("run") == 3, timeout=120)
    (out / "go3").write_text("")
    assert shell.wait(60) == 7
    log = shell.log_text()
    assert log.count(f"Cannot restart {program}: No such file or directory; restarting the running image "
                     f"instead") == 2, log[-3000:]
    assert log.count("Starting Corvane Studio application") == 3
    assert "(deleted)" not in log


def test_a_restart_that_can_run_no_program_logs_it_and_exits_with_a_failure(start_shell, page_server, tmp_path):
    folder = tmp_path / "app"
    program = shell_copy(folder)
    # The program's folder on a mount of its own, which the test then forbids
    # to run programs: neither the program file nor the running image (the
    # same file, on the same mount) can be run any more.
    subprocess.run(["mount", "--bind", str(folder), str(folder)], check=True)
    try:
        shell, server, out = start_restarting_shell(start_shell, page_server, tmp_path, program=program)
        server.wait_for(lambda p: p.get("run") == 1, timeout=120)
        subprocess.run(["mount", "-o", "remount,bind,noexec", str(folder)], check=True)
        (out / "go1").write_text("")
        assert shell.wait(60) == 1
    finally:
        subprocess.run(["umount", "--lazy", str(folder)], check=True)
    log = shell.log_text()
    assert (f"WARN - corvane_studio_lib - Cannot restart {program}: Permission denied; restarting the running "
            f"image instead") in log, log[-3000:]
    assert ("ERROR - corvane_studio_lib - Cannot restart the running image: Permission denied; exiting with "
            "code 1") in log, log[-3000:]
    assert log.count("Starting Corvane Studio application") == 1
