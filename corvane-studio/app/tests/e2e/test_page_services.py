"""Services the page reaches through the bridge: secrets, files, dialogs,
clipboard, shortcuts and the window. Each test serves a page of its own from a
loopback development server; the page reports what it got back."""
import json
import os
import stat
import subprocess
import time

from conftest import SHELL

# Calls a command and keeps its answer or its error; every page below uses it.
PRELUDE = """
async function call(name, args) {
  try { return { ok: true, value: await window.corvane.invoke(name, args) }; }
  catch (e) { return { ok: false, error: String(e) }; }
}
async function report(r) { await fetch('/result', { method: 'POST', body: JSON.stringify(r) }); }
"""


def serve_page(page_server, tmp_path, script, values):
    root = tmp_path / "site"
    root.mkdir()
    body = script
    for name, value in values.items():
        body = body.replace(name, json.dumps(value))
    (root / "index.html").write_text(
        '<!doctype html><html><head><title>page</title><script src="/page.js" defer></script></head>'
        '<body><p id="out">page</p></body></html>')
    (root / "page.js").write_text(PRELUDE + body)
    return page_server(root)


SECRETS_PAGE = """
(async () => {
  const r = {};
  r.backend = await call('get_credential_backend');
  r.store = await call('store_secret', { service: 'openai', key: 'api_key', value: FILE_SECRET });
  r.get = await call('get_secret', { service: 'openai', key: 'api_key' });
  r.readStore = await call('plugin:fs|read_text_file', { path: CORVANE + '/credentials.json' });
  r.readKey = await call('plugin:fs|read_file', { path: CORVANE + '/credential.key' });
  r.toKeychain = await call('set_credential_backend', { backend: 'keychain' });
  r.storeKeychain = await call('store_secret', { service: 'github', key: 'token', value: KEYCHAIN_SECRET });
  r.getKeychain = await call('get_secret', { service: 'github', key: 'token' });
  r.delete = await call('delete_secret', { service: 'github', key: 'token' });
  r.afterDelete = await call('get_secret', { service: 'github', key: 'token' });
  r.backendNow = await call('get_credential_backend');
  await report(r);
})();
"""


def test_page_keeps_secrets_in_both_backends(start_shell, page_server, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    corvane = home / ".corvane"
    file_secret, keychain_secret = "sk-e2e-file-7f3a91", "ghp-e2e-keychain-51c2d8"
    server = serve_page(page_server, tmp_path, SECRETS_PAGE, {
        "FILE_SECRET": file_secret, "KEYCHAIN_SECRET": keychain_secret, "CORVANE": str(corvane)})
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                    "VITE_API_BASE_URL": ""}, home=home, keyring=True)
    r = server.wait_post(90)
    print(json.dumps(r, indent=2))

    assert r["backend"] == {"ok": True, "value": "file"}
    assert r["store"] == {"ok": True, "value": None}
    assert r["get"] == {"ok": True, "value": file_secret}
    # The page cannot read the store or its key through the file commands.
    for refused in (r["readStore"], r["readKey"]):
        assert refused["ok"] is False and "not allowed" in refused["error"]
    assert r["toKeychain"]["ok"] is True
    assert r["storeKeychain"] == {"ok": True, "value": None}
    assert r["getKeychain"] == {"ok": True, "value": keychain_secret}
    assert r["delete"]["ok"] is True and r["afterDelete"] == {"ok": True, "value": None}
    assert r["backendNow"] == {"ok": True, "value": "keychain"}

    # On disk: the file backend's value is sealed, the files are the user's alone,
    # and neither secret is in the store or the shell log.
    stored = (corvane / "credentials.json").read_text()
    assert file_secret not in stored and "corvane-sealed:v1:" in stored
    assert stat.S_IMODE(os.stat(corvane / "credentials.json").st_mode) == 0o600
    shell.request_close()
    assert shell.wait(30) == 0
    log = shell.log_text()
    assert file_secret not in log and keychain_secret not in log


DESKTOP_PAGE = """
function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
(async () => {
  const r = {};
  r.writeClip = await call('plugin:clipboard|write_text', { text: 'copied \\u2713 42' });
  r.readClip = await call('plugin:clipboard|read_text');
  r.title = await call('plugin:window|title', { label: 'main' });
  r.otherWindow = await call('plugin:window|title', { label: 'settings' });
  r.innerSize = await call('plugin:window|inner_size');
  r.monitors = await call('plugin:window|available_monitors');
  r.visible = await call('plugin:window|is_visible');
  r.webviews = await call('plugin:webview|get_all_webviews');
  r.webviewSize = await call('plugin:webview|webview_size');
  r.notify = await call('plugin:notification|notify', { options: { title: 'Run finished', body: '2,500 rows' } });
  r.permission = await call('plugin:notification|is_permission_granted');
  r.openFile = await call('plugin:shell|open', { path: 'file:///etc/passwd' });
  r.menu = await call('plugin:menu|new', {});
  r.platform = await call('plugin:os|platform');
  r.join = await call('plugin:path|join', { paths: ['/data', 'runs', '..', 'out.csv'] });
  r.appName = await call('plugin:app|name');
  r.fetch = await call('plugin:http|fetch', { url: location.origin + '/index.html' });
  if (r.fetch.ok) {
    const body = await call('plugin:http|fetch_read_body', { rid: r.fetch.value.rid });
    r.fetchBody = body.ok ? atob(body.value.data).includes('page.js') : body;
  }
  r.fetchFile = await call('plugin:http|fetch', { url: 'file:///etc/passwd' });
  r.readStore = await call('plugin:fs|read_text_file', { path: CORVANE + '/credentials.json' });
  r.writeKey = await call('plugin:fs|write_text_file', { path: CORVANE + '/credential.key', contents: 'x' });
  r.escape = await call('plugin:fs|read_text_file', { path: CORVANE + '/logs/../credentials.json' });

  const pressed = new Promise((done) => window.corvane.listen('global-shortcut', (e) => {
    if (e.payload && e.payload.state === 'Pressed') done(e.payload);
  }));
  r.register = await call('plugin:global-shortcut|register', { shortcuts: ['Ctrl+Alt+K'] });
  r.registerOwn = await call('plugin:global-shortcut|register', { shortcuts: 'Super+Shift+P' });
  await report({ phase: 'press', keys: 'ctrl+alt+k' });
  r.shortcutEvent = await Promise.race([pressed, sleep(15000).then(() => null)]);
  r.unregister = await call('plugin:global-shortcut|unregister', { shortcuts: ['ctrl+alt+KeyK'] });
  r.unregisterAgain = await call('plugin:global-shortcut|unregister', { shortcuts: ['Ctrl+Alt+K'] });
  r.unregisterShells = await call('plugin:global-shortcut|unregister', { shortcuts: ['Super+Shift+P'] });

  await report({ phase: 'dialog', title: 'E2E confirm', key: 'Return' });
  r.confirm = await call('plugin:dialog|confirm', { message: 'Proceed?', title: 'E2E confirm' });
  await report({ phase: 'dialog', title: 'E2E ask', key: 'Escape' });
  r.ask = await call('plugin:dialog|ask', { message: 'Really?', title: 'E2E ask', kind: 'warning' });
  await report({ phase: 'dialog', title: 'E2E save', key: 'Return' });
  r.save = await call('plugin:dialog|save', { options: { title: 'E2E save', defaultPath: OUT + '/export.csv',
                                                          filters: [{ name: 'CSV', extensions: ['csv'] }] } });
  await report({ phase: 'dialog', title: 'E2E open', key: 'Escape' });
  r.open = await call('plugin:dialog|open', { options: { title: 'E2E open', multiple: true } });
  await report({ phase: 'dialog', title: 'E2E message', key: 'Return' });
  r.message = await call('plugin:dialog|message', { message: 'Done', title: 'E2E message' });
  await report({ phase: 'done', results: r });
})();
"""


def answer_dialog(shell, title, key):
    """Finds the dialog by its title, focuses it and presses a key, as a user would."""
    out = shell.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$").split()
    shell.xdotool("windowfocus", "--sync", out[0])
    time.sleep(0.3)
    shell.xdotool("key", "--clearmodifiers", key)


def test_page_uses_the_desktop_services(start_shell, page_server, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    server = serve_page(page_server, tmp_path, DESKTOP_PAGE, {"CORVANE": str(home / ".corvane"), "OUT": str(out)})
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                    "VITE_API_BASE_URL": ""}, home=home)
    handled = 0
    deadline = time.time() + 120
    done = None
    while done is None and time.time() < deadline:
        posts = list(server.posts)
        for p in posts[handled:]:
            handled += 1
            if p.get("phase") == "press":
                shell.window_id()
                time.sleep(0.3)
                shell.xdotool("key", "--clearmodifiers", p["keys"])
            elif p.get("phase") == "dialog":
                answer_dialog(shell, p["title"], p["key"])
            elif p.get("phase") == "done":
                done = p["results"]
        time.sleep(0.1)
    assert done is not None, f"the page did not finish; it sent {server.posts}"
    r = done
    print(json.dumps(r, indent=2))

    assert r["writeClip"] == {"ok": True, "value": None}
    assert r["readClip"] == {"ok": True, "value": "copied \u2713 42"}
    assert r["title"] == {"ok": True, "value": "Corvane Studio"}
    assert r["otherWindow"] == {"ok": False, "error": "window settings not found"}
    assert r["innerSize"]["value"]["width"] >= 900 and r["innerSize"]["value"]["height"] >= 600
    assert r["monitors"]["value"][0]["size"] == {"width": 1600, "height": 1000}
    assert r["visible"] == {"ok": True, "value": True}
    assert r["webviews"]["value"] == [{"label": "main", "windowLabel": "main"}]
    assert 0 < r["webviewSize"]["value"]["height"] < r["innerSize"]["value"]["height"], "the menu bar sits above the view"
    # No notification service runs in the test session: the page is told so.
    assert r["notify"]["ok"] is False and "no notification service answered" in r["notify"]["error"]
    assert r["permission"] == {"ok": True, "value": True}
    assert r["openFile"]["ok"] is False and "only http, https and mailto" in r["openFile"]["error"]
    assert r["platform"] == {"ok": True, "value": "linux"}
    assert r["join"] == {"ok": True, "value": "/data/out.csv"}
    assert r["appName"] == {"ok": True, "value": "Corvane Studio"}
    assert r["fetch"]["ok"] is True and r["fetch"]["value"]["status"] == 200
    assert r["fetchBody"] is True
    assert r["fetchFile"]["ok"] is False
    assert r["menu"] == {"ok": False, "error": "command plugin:menu|new is not supported on this platform"}
    for refused in (r["readStore"], r["writeKey"], r["escape"]):
        assert refused["ok"] is False and "not allowed" in refused["error"], refused

    assert r["register"] == {"ok": True, "value": None}
    assert r["registerOwn"] == {"ok": False, "error": "shortcut Super+Shift+p is already registered"}
    assert r["shortcutEvent"] == {"shortcut": "Ctrl+Alt+k", "state": "Pressed"}
    assert r["unregister"] == {"ok": True, "value": None}
    assert r["unregisterAgain"] == {"ok": False, "error": "shortcut Ctrl+Alt+k is not registered"}
    # The shell's own shortcut is not the page's to release.
    assert r["unregisterShells"] == {"ok": False, "error": "shortcut Super+Shift+p belongs to the shell"}

    assert r["confirm"] == {"ok": True, "value": True}
    assert r["ask"] == {"ok": True, "value": False}
    assert r["save"] == {"ok": True, "value": str(out / "export.csv")}
    assert r["open"] == {"ok": True, "value": None}
    assert r["message"] == {"ok": True, "value": None}


RESTART_PAGE = """
(async () => {
  await report({ phase: 'loaded' });
  const marker = OUT + '/restarted';
  const seen = await call('plugin:fs|exists', { path: marker });
  if (!seen.value) {
    await call('plugin:fs|write_text_file', { path: marker, contents: 'once' });
    await report({ phase: 'restart', answer: await call('plugin:process|restart') });
  } else {
    await report({ phase: 'exit', answer: await call('plugin:process|exit', { code: 7 }) });
  }
})();
"""


def test_page_restarts_then_exits_the_shell_in_order(start_shell, page_server, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    server = serve_page(page_server, tmp_path, RESTART_PAGE, {"OUT": str(out)})
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                    "VITE_API_BASE_URL": ""}, home=home)
    try:
        code = shell.wait(60)
    except Exception:
        print(server.posts, shell.log_text()[-3000:], shell.stderr_text()[-3000:])
        raise
    assert code == 7
    phases = [p["phase"] for p in server.posts]
    assert phases.count("loaded") == 2, phases
    log = shell.log_text()
    assert log.count("Starting Corvane Studio application") == 2
    assert "Restart requested by the page, stopping all sidecars..." in log
    assert "Exit requested by the page (code 7), stopping all sidecars..." in log
    assert log.count("All sidecars stopped") == 2
