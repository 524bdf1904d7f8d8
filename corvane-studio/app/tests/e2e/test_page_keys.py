"""Keys reach the page before the menu's accelerators."""
import time

from conftest import SHELL

PAGE = """<!doctype html><html><body>
<textarea id="editor">editor text</textarea>
<textarea id="plain">plain text</textarea>
<script src="/keys.js"></script>
</body></html>"""

# An in-page editor that does its own undo, redo, clipboard, select-all and
# close on the editing keys; a plain text area that leaves every key alone.
KEYS_JS = """
const post = (r) => fetch('/result', { method: 'POST', body: JSON.stringify(r) });
const editor = document.getElementById('editor');
const plain = document.getElementById('plain');
editor.addEventListener('keydown', (e) => {
  if (!e.ctrlKey || e.key === 'Control' || e.key === 'Shift') return;
  e.preventDefault();
  const name = (e.shiftKey ? 'shift+' : '') + 'ctrl+' + e.key.toLowerCase();
  post({ handled: name, selected: editor.selectionEnd - editor.selectionStart });
  if (name === 'ctrl+w') {
    plain.focus();
    plain.setSelectionRange(0, 0);
    post({ switched: true });
  }
});
plain.addEventListener('keyup', (e) => {
  if (e.key !== 'a') return;
  post({ plainSelection: [plain.selectionStart, plain.selectionEnd, plain.value.length] });
  plain.setSelectionRange(0, 0);
});
plain.addEventListener('select', () => post({ plainSelect: [plain.selectionStart, plain.selectionEnd] }));
editor.focus();
editor.setSelectionRange(0, 0);
post({ ready: true });
"""

EDITING_KEYS = ["ctrl+z", "shift+ctrl+z", "ctrl+x", "ctrl+c", "ctrl+v", "ctrl+a", "ctrl+w"]


def test_the_page_gets_the_editing_keys_first(start_shell, page_server, tmp_path):
    root = tmp_path / "site"
    root.mkdir()
    (root / "index.html").write_text(PAGE)
    (root / "keys.js").write_text(KEYS_JS)
    server = page_server(root)
    home = tmp_path / "home"
    home.mkdir()
    shell = start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                                    "VITE_API_BASE_URL": ""}, home=home)
    server.wait_for(lambda p: p.get("ready"), what="ready")

    for key in EDITING_KEYS:
        shell.press(key)
    handled = [server.wait_for(lambda p, k=k: p.get("handled") == k,
                               timeout=20, what=k) for k in EDITING_KEYS]
    # The page's own select-all took Ctrl+A: nothing was selected for it.
    assert all(h["selected"] == 0 for h in handled)
    server.wait_for(lambda p: p.get("switched"), what="the switch to the plain text area")
    assert shell.proc.poll() is None, "Ctrl+W closed the window although the page took it"

    # A key the page leaves alone still does its editing command.
    shell.press("ctrl+a")
    selection = server.wait_for(lambda p: "plainSelection" in p, what="the plain selection")["plainSelection"]
    assert selection == [0, len("plain text"), len("plain text")]
    # Chosen from the menu (F10, the Edit menu, its last item), Select All acts.
    full = lambda p: p.get("plainSelect") == [0, len("plain text")]
    before = server.count(full)
    for key in ("F10", "Right", "Up", "Return"):
        shell.press(key)
    server.wait_for(lambda p: server.count(full) > before, what="a selection by the menu")
    # And the menu's accelerators still act on keys that the page does not take.
    shell.press("ctrl+q")
    assert shell.wait(30) == 0
    assert "Quit requested from the menu" in shell.log_text()
