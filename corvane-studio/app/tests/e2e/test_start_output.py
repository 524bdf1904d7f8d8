"""What the shell writes on its standard error from start to exit: no GTK or
GLib critical of its own, each of which names a call on something that is
not what the call expects (a freed widget, a null pointer).

WebKit's web process writes to the same standard error; when the window
closes while that process still starts, it may find the test's session bus
already gone with the shell and say so. Those lines are its own, not the
shell's."""
import time

from conftest import SHELL
from test_sidecar_start_failure import tray_status_line


def criticals(shell, pid):
    """The criticals that the shell's process `pid` wrote."""
    own = f"(corvane-studio:{pid}): "
    return [line for line in shell.stderr_text().splitlines() if line.startswith(own) and "-CRITICAL **" in line]


def test_a_start_and_the_tray_menus_it_rebuilds_write_no_critical(start_shell):
    # No backend beside the program: its start fails, and the tray's menu is
    # built anew for "Starting..." and for the failure.
    shell = start_shell(SHELL)
    pid = shell.pid()
    shell.window_id()
    deadline = time.time() + 30
    while (line := tray_status_line(shell)) != "Backend: Failed to start (error)" and time.time() < deadline:
        time.sleep(0.2)
    assert line == "Backend: Failed to start (error)"
    assert criticals(shell, pid) == []

    shell.request_close()
    assert shell.wait(30) == 0
    assert "All sidecars stopped" in shell.log_text()
    assert criticals(shell, pid) == []
