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
