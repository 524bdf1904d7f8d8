"""The shell installed into a prefix: program, data generator and sidecar guard beside it, icon
theme and desktop entry; the installed program starts from its entry and finds what it needs."""
import configparser
import os
import shlex
import signal
import subprocess

BUILD_DIR = os.environ.get("CORVANE_BUILD_DIR", "")

START_QUENZA_JS = """
(async () => {
  let r;
  try { r = { start: await window.corvane.invoke('cmd_start_quenza') }; }
  catch (e) { r = { error: String(e) }; }
  await fetch('/result', { method: 'POST', body: JSON.stringify(r) });
})();
"""


def test_installed_shell_starts_from_its_desktop_entry(start_shell, page_server, tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)

    program = prefix / "bin" / "corvane-studio"
    generator = prefix / "bin" / "quenza-api"
    guard = prefix / "bin" / "corvane-sidecar-guard"
    for binary in (program, generator, guard):
        assert binary.is_file() and not binary.is_symlink() and os.access(binary, os.X_OK), binary
    for size in ("32x32", "128x128", "256x256"):
        assert (prefix / "share/icons/hicolor" / size / "apps/corvane-studio.png").is_file(), size
    assert (prefix / "share/icons/hicolor/scalable/apps/corvane-studio.svg").is_file()

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(prefix / "share/applications/com.corvane.studio.desktop")
    desktop = entry["Desktop Entry"]
    assert desktop["Type"] == "Application"
    assert desktop["Name"] == "Corvane Studio"
    assert desktop["Icon"] == "corvane-studio"
    command = shlex.split(desktop["Exec"])
    assert command == [str(program)]

    # Started as a desktop starts it, from the entry's command line, with a
    # page that asks for the data generator.
    site = tmp_path / "site"
    site.mkdir()
    (site / "index.html").write_text('<!doctype html><html><body><script src="/start.js"></script></body></html>')
    (site / "start.js").write_text(START_QUENZA_JS)
    server = page_server(site)
    home = tmp_path / "home"
    home.mkdir()
    shell = start_shell(command[0], home=home, env={
        "CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html", "VITE_API_BASE_URL": ""})
    shell.window_id()
    result = server.wait_post()
    assert result.get("start", {}).get("running") is True, result
    log = shell.log_text()
    assert f"Quenza binary path: {generator}" in log
    assert f"Application icon from {prefix / 'share' / 'icons'}" in log

    # Ended as a desktop session ends it; the data generator goes with it.
    shell.signal(signal.SIGTERM)
    assert shell.wait(30) == 0
    assert "All sidecars stopped" in shell.log_text()
