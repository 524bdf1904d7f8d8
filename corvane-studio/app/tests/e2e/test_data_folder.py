"""The shell's data folder is private to the user, whatever the umask."""
import os
import stat
import time

import pytest

from conftest import SHELL


@pytest.mark.parametrize("existing", [False, True], ids=["fresh home", "folders made wide by others"])
def test_data_folder_is_private_under_umask_000(start_shell, tmp_path, existing):
    home = tmp_path / "home"
    home.mkdir()
    data = home / ".corvane"
    if existing:
        (data / "logs").mkdir(parents=True)
        os.chmod(data, 0o777)
        os.chmod(data / "logs", 0o777)
    shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": ""}, umask=0)
    shell.window_id()
    deadline = time.time() + 30
    while "System tray created" not in shell.log_text() and time.time() < deadline:
        time.sleep(0.2)
    assert "System tray created" in shell.log_text()
    for folder in (data, data / "logs"):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700, folder


def test_a_data_folder_link_to_nowhere_is_told_once_and_the_shell_runs(start_shell, tmp_path):
    # ~/.corvane links to a folder that is gone (moved to a disk that is not mounted).
    home = tmp_path / "home"
    home.mkdir()
    (home / ".corvane").symlink_to(tmp_path / "unmounted" / "corvane")
    shell = start_shell(SHELL, home=home, env={"VITE_API_BASE_URL": ""})
    # By the time its window shows, the shell has logged many lines.
    shell.window_id()
    assert shell.proc.poll() is None
    told = [line for line in shell.stderr_text().splitlines() if "shell log" in line]
    assert told == [f"corvane-studio: cannot write the shell log {home}/.corvane/logs/shell.log: "
                    f"{home}/.corvane is a link to {tmp_path}/unmounted/corvane, which does not exist"], \
        shell.stderr_text()[-2000:]
