"""A fake default program for web and mail addresses, as the desktop finds it.

The program `corvane-fake-opener` lies in a folder that goes first on PATH;
a desktop entry in the home's applications folder runs it, and mimeapps.list
makes it the default for http, https and mailto. Each address it is handed
is appended to a file, one a line.
"""
import os
import stat
import time


class FakeOpener:
    def __init__(self, home):
        self.record = home / "opened.txt"
        bin_dir = home / "bin"
        bin_dir.mkdir(parents=True, exist_ok=True)
        program = bin_dir / "corvane-fake-opener"
        program.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.record}"\n')
        program.chmod(program.stat().st_mode | stat.S_IXUSR)
        apps = home / ".local" / "share" / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        schemes = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"]
        (apps / "corvane-fake-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake opener\n"
            "Exec=corvane-fake-opener %u\n" + "MimeType=" + ";".join(schemes) + ";\n")
        config = home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{s}=corvane-fake-opener.desktop\n" for s in schemes))
        self.env = {"PATH": f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}"}

    def opened(self):
        try:
            return self.record.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_opened(self, count, timeout=30):
        deadline = time.time() + timeout
        while len(self.opened()) < count and time.time() < deadline:
            time.sleep(0.1)
        return self.opened()
