"""The guard below which every sidecar runs: it ends the sidecar's family only
when the shell asks, when the shell goes, or on a signal from outside the
family; it hands the sidecar nothing of the shell's but its standard streams;
and killing it does not let the family outlive the shell.

The sidecars are the fake `opencode` and `uv` of test_sidecar_family.py."""
import os
import signal

from test_sidecar_family import DAEMON_CHILD, members, none_left, start_family_shell


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().split(b"\0")


def guard_of(pid, shell_pid):
    """The shell's child above `pid`: the guard of its family."""
    while True:
        parent = parent_of(pid)
        if parent == shell_pid:
            return pid
        assert parent > 1, f"{pid} is not below the shell {shell_pid}"
        pid = parent


def opencode_guard(mark, shell_pid):
    """The guard of OpenCode's family (OpenCode serves 4096; its daemon child,
    a fork of it, has the same command line)."""
    guards = {guard_of(p, shell_pid) for p in members(mark) if b"4096" in command_line(p)}
    assert len(guards) == 1, guards
    return guards.pop()


def descriptors(pid):
    """Descriptor number → (target as the link names it, identity of the open file)."""
    out = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        path = f"/proc/{pid}/fd/{name}"
        try:
            st = os.stat(path)
            out[int(name)] = (os.readlink(path), (st.st_dev, st.st_ino))
        except FileNotFoundError:
            continue  # closed meanwhile
    return out


def inherited_by_a_program(pid, fd):
    """True when the descriptor stays open across an exec (no close-on-exec)."""
    with open(f"/proc/{pid}/fdinfo/{fd}") as f:
        flags = next(line for line in f if line.startswith("flags:")).split()[1]
    return not int(flags, 8) & os.O_CLOEXEC


def test_a_sidecar_that_signals_its_own_group_keeps_running(start_shell, page_server, tmp_path):
    # OpenCode sends SIGHUP, SIGINT and SIGTERM to its own process group once
    # it listens, as a wrapper script's `kill 0` does, and runs on. Its start
    # must succeed, and its family must stay.
    extra = DAEMON_CHILD + f" --signal-group {int(signal.SIGHUP)} --signal-group {int(signal.SIGINT)}" \
                           f" --signal-group {int(signal.SIGTERM)}"
    shell, server, mark = start_family_shell(start_shell, page_server, tmp_path, ["opencode"], opencode_extra=extra)
    assert len(members(mark)) == 2, members(mark)
    shell.request_close()
    assert shell.wait(30) == 0
    assert none_left(mark) == []


def test_a_guard_and_its_sidecars_hold_nothing_of_the_shells(start_shell, page_server, tmp_path):
    # Besides what the shell's libraries open without close-on-exec, the shell
    # holds a file it inherited from its launcher.
    inherited = tmp_path / "inherited-by-the-shell"
    inherited.write_text("")
    fd = os.open(inherited, os.O_RDONLY)
    os.dup2(fd, 77, inheritable=True)
    os.close(fd)
    try:
        shell, server, mark = start_family_shell(
            lambda *args, **kwargs: start_shell(*args, pass_fds=(77,), **kwargs), page_server, tmp_path,
            ["opencode", "velmora"])
    finally:
        os.close(77)
    shell_pid = shell.pid()
    theirs = descriptors(shell_pid)
    assert theirs[77][1] == (os.stat(inherited).st_dev, os.stat(inherited).st_ino) \
        and inherited_by_a_program(shell_pid, 77), theirs
    # Its standard streams are the sidecars' too, as the shell hands them on.
    shells_files = {ident for fd, (target, ident) in theirs.items() if fd > 2 and not target.startswith("anon_inode:")}

    family = members(mark)
    # The guards, and whatever of theirs runs between a guard and its sidecar.
    holders = set()
    for pid in family:
        while pid != shell_pid:
            pid = parent_of(pid)
            if pid not in family and pid != shell_pid:
                holders.add(pid)
    assert len({guard_of(p, shell_pid) for p in family}) == 2
    for pid in holders:
        # The guard's processes: /dev/null as their streams, the socket to the
        # shell, and descriptors of their own (signals, process handles, the
        # pipe between the guard and its keeper).
        held = descriptors(pid)
        for fd, (target, ident) in held.items():
            if fd <= 3:
                continue
            assert target in ("anon_inode:[signalfd]", "anon_inode:[pidfd]") \
                or (target.startswith("pipe:") and ident not in shells_files), \
                f"the guard's process {pid} holds {fd} -> {target}: {held}"
    for pid in family:
        held = descriptors(pid)
        for fd, (target, ident) in held.items():
            if fd <= 2:
                continue
            assert not target.startswith("anon_inode:"), f"sidecar process {pid} holds {fd} -> {target}"
            assert ident not in shells_files, f"sidecar process {pid} holds the shell's {target} as {fd}"
    shell.request_close()
    assert shell.wait(30) == 0


def test_a_killed_guards_family_is_gone_after_the_exit(start_shell, page_server, tmp_path):
    # OpenCode's child is a daemon in a session of its own: once OpenCode's
    # guard is killed, nothing that the guard held may outlive the shell.
    shell, server, mark = start_family_shell(start_shell, page_server, tmp_path, ["opencode", "velmora"])
    assert len(members(mark)) == 5, members(mark)
    os.kill(opencode_guard(mark, shell.pid()), signal.SIGKILL)
    shell.request_close()
    assert shell.wait(30) == 0
    left = none_left(mark)
    assert left == [], f"left running after the shell ended: {left}"


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def test_a_stop_succeeds_only_once_the_family_of_a_stopped_guard_is_gone(start_shell, page_server, tmp_path):
    # A child of OpenCode, and one of Velmora's server, each stop their
    # guard (SIGSTOP); OpenCode ignores SIGTERM. The page stops OpenCode,
    # then the shell quits with Velmora running.
    stopper = " --child-port 0 --child-stops-guard"
    shell, server, mark = start_family_shell(start_shell, page_server, tmp_path, ["opencode", "velmora"],
                                             then="stop", opencode_extra="--ignore-term" + stopper,
                                             uv_extra=stopper.strip())
    stopped = server.wait_for(lambda p: p.get("phase") == "stopped", timeout=60)
    # What runs the moment the stop has answered: none of OpenCode's family.
    left = members(mark)
    assert stopped["answer"] == {"ok": True, "value": None}, stopped
    velmora = [p for p in left if b"4096" not in command_line(p)]
    assert sorted(left) == sorted(velmora), f"OpenCode's family outlived its stop: {left}"
    assert len(velmora) == 3, left
    guard = {guard_of(p, shell.pid()) for p in velmora}.pop()
    assert process_state(guard) == "T", "Velmora's guard is not stopped"

    shell.request_close()
    assert shell.wait(30) == 0
    assert none_left(mark) == [], "Velmora's family outlived the shell"
