"""The page-side API example of the shell's documentation, run as it stands in
the real window: it must run without an error and do what its comments say."""
import os
import re

from conftest import SHELL
from test_page_services import serve_page

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "docs", "shell.md")


def documented_example():
    with open(DOC, encoding="utf-8") as f:
        found = re.findall(r"^```js page\n(.*?)^```$", f.read(), flags=re.S | re.M)
    assert len(found) == 1, "docs/shell.md has one page-side API example"
    return found[0]


def test_the_documented_page_api_example_runs_in_the_window(start_shell, page_server, tmp_path):
    script = """
(async () => {
  try {
EXAMPLE
    await report({ ok: true, status, minimize: await window.corvane.invoke('get_minimize_to_tray'),
                   unlisten: typeof unlisten });
  } catch (e) {
    await report({ ok: false, error: String(e) });
  }
})();
""".replace("EXAMPLE", documented_example())
    home = tmp_path / "home"
    home.mkdir()
    server = serve_page(page_server, tmp_path, script, {})
    start_shell(SHELL, env={"CORVANE_DEV_SERVER": f"http://127.0.0.1:{server.port}/index.html",
                            "VITE_API_BASE_URL": ""}, home=home)
    r = server.wait_post(timeout=90)
    assert r["ok"] is True, r
    assert set(r["status"]) == {"running", "port", "health", "start", "failure"}, r
    assert r["minimize"] is True, r
    assert r["unlisten"] == "function", r
