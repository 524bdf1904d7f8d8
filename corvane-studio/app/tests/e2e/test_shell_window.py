"""The shell in a real window: the bridge, the capability, the CSP, events, close."""
import json
import subprocess

import pytest

from conftest import SHELL, SHELL_E2E


def write_log_line(home, line):
    logs = home / ".corvane" / "logs"
    logs.mkdir(parents=True, exist_ok=True)
    with open(logs / "shell.log", "a") as f:
        f.write(line + "\n")


def test_page_calls_commands_through_the_bridge(start_shell, collector, tmp_path):
    write_log_line(tmp_path, f"2026-01-01 00:00:00 - INFO - e2e - E2E_COLLECTOR={collector.port}")
    shell = start_shell(SHELL_E2E)
    r = collector.wait_post()
    print(json.dumps(r, indent=2))

    assert r["api"] is True
    assert r["inlineScriptRan"] is True, "the page's own inline script is allowed by its hash"
    assert r["injectedScriptRan"] is False, "a script outside the Content-Security-Policy ran"
    assert r["minimizeBefore"] == {"ok": True, "value": False}
    assert r["setMinimize"] == {"ok": True, "value": None}
    assert r["minimizeAfter"] == {"ok": True, "value": True}
    assert r["apiUrl"] == {"ok": False, "error": "Sidecar not running"}
    assert r["sidecarStatus"] == {"ok": True, "value": {"running": False, "port": None, "health": None}}
    assert r["unknown"]["ok"] is False and "not_a_command" in r["unknown"]["error"]
    assert r["caseDiffers"]["ok"] is False
    assert r["denied"]["ok"] is False and "plugin:fs|remove" in r["denied"]["error"]
    assert r["missingKey"]["ok"] is False and "enabled" in r["missingKey"]["error"]
    assert r["wrongType"]["ok"] is False and "lines" in r["wrongType"]["error"]
    assert r["logs"]["ok"] is True and "Starting Corvane Studio application" in r["logs"]["value"]
    assert r["emit"]["ok"] is True
    assert r["event"] == {"event": "e2e-event", "payload": {"n": 1}}

    shell.request_close()
    assert shell.wait(30) == 0
    log = shell.log_text()
    assert "App exit \u2014 synchronous sidecar port cleanup (safety net)" in log
    for port in (8765, 4096, 8766, 8767):
        assert f"Checking for remaining processes on port {port}..." in log


def test_development_server_page_gets_the_bridge(start_shell, page_server, tmp_path):
    root = tmp_path / "site"
    root.mkdir()
    (root / "index.html").write_text(
        '<!doctype html><html><head><script src="/dev.js" defer></script></head><body>dev</body></html>')
    (root / "dev.js").write_text(
        "(async () => { let r; try { r = {ok: true, value: await window.corvane.invoke('get_minimize_to_tray')}; }"
        " catch (e) { r = {ok: false, error: String(e)}; }"
        " await fetch('/result', {method: 'POST', body: JSON.stringify(r)}); })();")
    server = page_server(root)
    home = tmp_path / "home"
    home.mkdir()
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html"}, home=home)
    assert server.wait_post() == {"ok": True, "value": False}
    assert "Development mode: loading the web UI from" in shell.log_text()


def test_shell_page_screenshot(start_shell, tmp_path):
    shell = start_shell(SHELL)
    shell.window_id()
    # Give the page time to render and make its first calls.
    import time
    time.sleep(4)
    shot = shell.screenshot("corvane-studio.png")
    colours = subprocess.run(["identify", "-format", "%k", str(shot)], capture_output=True, text=True).stdout
    assert int(colours or "0") > 50, "the window looks empty"
