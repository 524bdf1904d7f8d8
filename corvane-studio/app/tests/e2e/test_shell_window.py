"""The shell in a real window: the bridge, the capability, the CSP, events, close."""
import json
import signal
import subprocess
import time

import pytest

from conftest import SHELL, SHELL_E2E


def write_log_line(home, line):
    logs = home / ".corvane" / "logs"
    logs.mkdir(parents=True, exist_ok=True)
    with open(logs / "shell.log", "a") as f:
        f.write(line + "\n")


def checks_of(collector):
    return collector.wait_for(lambda p: p.get("phase") == "checks", what="its checks")["results"]


def test_page_calls_commands_through_the_bridge(start_shell, collector, tmp_path):
    write_log_line(tmp_path, f"2026-01-01 00:00:00 - INFO - e2e - E2E_COLLECTOR={collector.port}")
    shell = start_shell(SHELL_E2E, env={"VITE_API_BASE_URL": ""})
    r = checks_of(collector)
    print(json.dumps(r, indent=2))

    assert r["api"] is True
    assert r["inlineScriptRan"] is True, "the page's own inline script is allowed by its hash"
    assert r["injectedScriptRan"] is False, "a script outside the Content-Security-Policy ran"
    assert r["minimizeBefore"] == {"ok": True, "value": False}
    assert r["setMinimize"] == {"ok": True, "value": None}
    assert r["minimizeAfter"] == {"ok": True, "value": True}
    assert r["apiUrl"] == {"ok": False, "error": "Sidecar not running"}
    assert r["sidecarStatus"] == {"ok": True, "value": {"running": False, "port": None, "health": None,
                                                        "start": None, "failure": None}}
    assert r["unknown"]["ok"] is False and "not_a_command" in r["unknown"]["error"]
    assert r["caseDiffers"]["ok"] is False
    assert r["denied"]["ok"] is False and "plugin:fs|remove" in r["denied"]["error"]
    assert r["missingKey"]["ok"] is False and "enabled" in r["missingKey"]["error"]
    assert r["wrongType"]["ok"] is False and "lines" in r["wrongType"]["error"]
    assert r["logs"]["ok"] is True and "Starting Corvane Studio application" in r["logs"]["value"]
    assert r["emit"]["ok"] is True
    assert r["event"] == {"event": "e2e-event", "payload": {"n": 1}}

    # Super+Shift+P reaches the page as "open-command-palette" (press and release).
    shell.xdotool("key", "super+shift+p")
    palette = collector.wait_for(lambda p: p.get("phase") == "palette", what="open-command-palette")
    assert palette["event"] == {"event": "open-command-palette", "payload": None}
    assert "Global shortcut triggered: Cmd+Shift+P" in shell.log_text()

    # Ctrl+R reloads the page.
    shell.press("ctrl+r")
    collector.wait_for(lambda p: p.get("phase") == "loaded" and p.get("loads") == 2, what="a second load")

    # The checks turned minimize-to-tray on: closing hides the window and the shell keeps running.
    shell.request_close()
    deadline = time.time() + 10
    while shell.mapped() and time.time() < deadline:
        time.sleep(0.1)
    assert not shell.mapped()
    assert shell.proc.poll() is None
    assert "Window hidden to tray" in shell.log_text()

    # A termination signal takes the orderly way out.
    shell.signal(signal.SIGTERM)
    assert shell.wait(30) == 0
    log = shell.log_text()
    assert "Termination signal received, stopping all sidecars..." in log
    assert "All sidecars stopped" in log
    assert "App exit \u2014 synchronous sidecar port cleanup (safety net)" in log
    for port in (8765, 4096, 8766, 8767):
        assert f"Checking for remaining processes on port {port}..." in log


def test_close_and_menu_quit_stop_the_shell(start_shell, collector, tmp_path):
    write_log_line(tmp_path, f"2026-01-01 00:00:00 - INFO - e2e - E2E_COLLECTOR={collector.port}")
    shell = start_shell(SHELL_E2E, env={"VITE_API_BASE_URL": ""})
    checks_of(collector)
    # The quit item's accelerator takes the same orderly path as the tray's quit.
    shell.press("ctrl+q")
    assert shell.wait(30) == 0
    log = shell.log_text()
    assert "Quit requested from the menu, stopping all sidecars..." in log
    assert "All sidecars stopped" in log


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
    # The menu bar alone has a couple of hundred colours; the rendered page
    # (cards, buttons, the log) well over a thousand. A loaded machine renders
    # late, so look again until it shows.
    colours = 0
    deadline = time.time() + 60
    while time.time() < deadline:
        time.sleep(2)
        shot = shell.screenshot("corvane-studio.png")
        colours = int(subprocess.run(["identify", "-format", "%k", str(shot)], capture_output=True,
                                     text=True).stdout or "0")
        if colours > 800:
            break
    assert colours > 800, "the window shows no rendered page"


QUENZA_PAGE = """
(async () => {
  const r = {};
  try {
    r.start = await window.corvane.invoke('cmd_start_quenza');
    const url = await window.corvane.invoke('cmd_get_quenza_api_url');
    r.url = url;
    const job = {
      job: { id: 'e2e', name: 'e2e', status: 'ready', createdAt: '', updatedAt: '',
             sink: { sinkType: 'csv', outputDirectory: OUTPUT },
             entities: [{ id: 'e1', name: 'users', tableName: 'users', columns: [
               { id: 'c1', name: 'id', dataType: 'int',
                 generationRule: { type: 'sequence', config: { sequenceStart: 1 } } }] }] },
      volumes: { users: 2500 },
    };
    const started = await (await fetch(url + '/api/v1/jobs/datagen/run', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(job) })).json();
    let status;
    for (let i = 0; i < 100; i++) {
      status = await (await fetch(url + '/api/v1/jobs/datagen/run/e2e/' + started.runId)).json();
      if (status.status === 'completed' || status.status === 'failed') break;
      await new Promise((done) => setTimeout(done, 100));
    }
    r.run = status.status;
    r.rows = status.generatedRows;
    r.stop = await window.corvane.invoke('cmd_stop_quenza');
    r.afterStop = await window.corvane.invoke('cmd_get_quenza_status');
    r.restart = await window.corvane.invoke('cmd_start_quenza');
  } catch (e) {
    r.error = String(e);
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(r) });
})();
"""


def listening_on(port):
    import socket
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def quenza_processes(port):
    """Processes of quenza-api started with this port."""
    out = subprocess.run(["pgrep", "-f", f"quenza-api --port {port}$"], capture_output=True, text=True).stdout
    return out.split()


def test_page_starts_the_data_generator_and_closing_stops_it(start_shell, page_server, tmp_path):
    root = tmp_path / "site"
    root.mkdir()
    output = tmp_path / "out"
    (root / "index.html").write_text(
        '<!doctype html><html><head><script src="/quenza.js" defer></script></head><body>quenza</body></html>')
    (root / "quenza.js").write_text(QUENZA_PAGE.replace("OUTPUT", json.dumps(str(output))))
    server = page_server(root)
    home = tmp_path / "home"
    home.mkdir()
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                    "VITE_API_BASE_URL": ""}, home=home)
    r = server.wait_post(90)
    print(json.dumps(r, indent=2))
    # 8766 unless something holds it (then a free port the system picks).
    port = r["start"]["port"]
    assert r["start"]["running"] is True and r["start"]["managed"] is True
    assert r["url"] == f"http://127.0.0.1:{port}"
    assert r["run"] == "completed" and r["rows"] == 2500
    assert (output / "users.csv").read_text().count("\n") == 2501
    # Stopped through its command: nothing answers on its port any more, and the
    # status no longer counts it as ours.
    assert r["stop"] is None
    assert r["afterStop"]["running"] is False and r["afterStop"]["managed"] is False
    # Started again, then stopped by the close of the window.
    if r["restart"]["port"] != port:
        assert quenza_processes(port) == []
    port = r["restart"]["port"]
    assert r["restart"]["running"] is True and listening_on(port)

    # Minimize-to-tray is off: closing stops the data generator, then the shell exits 0.
    shell.request_close()
    assert shell.wait(30) == 0
    assert not listening_on(port)
    assert quenza_processes(port) == []
    log = shell.log_text()
    assert "Window close \u2014 stopping sidecars before exit..." in log
    assert "All sidecars stopped" in log
