"""The application's icon: on the window, and in the tray through its theme path."""
import os
import re
import subprocess
import time

from conftest import SHELL, open_display

ICON_SIZES = {32, 128, 256}


def window_icons(display, wid):
    """The window's _NET_WM_ICON images as {size: [ARGB pixels]}."""
    from Xlib import X
    d = open_display(display)
    try:
        window = d.create_resource_object("window", wid)
        prop = window.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        data = list(prop.value) if prop else []
    finally:
        d.close()
    icons, i = {}, 0
    while i + 2 <= len(data):
        w, h = data[i], data[i + 1]
        icons[w] = data[i + 2:i + 2 + w * h]
        i += 2 + w * h
    return icons


def indicator_property(shell, name):
    """A property of the shell's StatusNotifierItem on its session bus, as gdbus prints it."""
    env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": shell.bus_address_path.read_text()}

    def gdbus(*args):
        return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, env=env)

    names = re.findall(r"'(:[0-9.]+)'", gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                                               "/org/freedesktop/DBus", "--method",
                                               "org.freedesktop.DBus.ListNames").stdout)
    for bus_name in names:
        out = gdbus("--dest", bus_name, "--object-path", "/org/ayatana/NotificationItem/corvane_studio",
                    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)
        if out.returncode == 0:
            return out.stdout.strip()
    return None


def test_window_and_tray_show_the_application_icon(start_shell, tmp_path):
    shell = start_shell(SHELL, env={"VITE_API_BASE_URL": ""})
    wid = shell.window_id()
    deadline = time.time() + 20
    icons = window_icons(shell.display, wid)
    while not ICON_SIZES <= set(icons) and time.time() < deadline:
        time.sleep(0.2)
        icons = window_icons(shell.display, wid)
    assert ICON_SIZES <= set(icons), f"window icon sizes: {sorted(icons)}"
    big = icons[256]
    alpha = lambda p: p >> 24
    assert alpha(big[0]) == 0, "the corner is transparent"
    centre_of_face = big[40 * 256 + 128]  # above the C, inside the rounded square
    assert alpha(centre_of_face) == 255 and (centre_of_face & 0xFF) > 0x90, hex(centre_of_face)

    theme = None
    deadline = time.time() + 20
    while theme is None and time.time() < deadline:
        theme = indicator_property(shell, "IconThemePath")
        time.sleep(0.2)
    assert theme is not None, "the tray indicator is not on the session bus"
    theme_dir = re.search(r"'([^']*)'", theme).group(1)
    assert os.path.isfile(os.path.join(theme_dir, "hicolor", "32x32", "apps", "corvane-studio.png")), theme
    assert indicator_property(shell, "IconName") == "(<'corvane-studio'>,)"
    # Without a tray host the indicator falls back to a status icon with the
    # same theme folder a moment later: the shell goes on running.
    time.sleep(3)
    assert shell.proc.poll() is None, shell.stderr_text()[-2000:]
