"""The program's windows, icon and settings as the desktop tests look at
them: through X (window titles, the notification area), the accessibility
bus (controls) and config.ini."""
import os

import accessible
from xsession import wait_for

TITLE = "Quorvane - Pelmora (version 0.35)"
BOX_TITLE = "Mirrane assert !"


def shown_window(desktop):
    windows = desktop.windows(TITLE)
    return windows[0] if windows else None


def icon_centre(desktop):
    icons = wait_for(desktop.tray_icons, "the program's icon in the notification area")
    x, y, w, h = icons[0]
    return x + w // 2, y + h // 2


def restore_by_clicking_the_icon(desktop):
    desktop.click(*icon_centre(desktop))
    window = wait_for(lambda: shown_window(desktop), "the main window after a click on the icon")
    wait_for(lambda: not desktop.tray_icons(), "the icon to go once the window is shown")
    return window


def icon_titles(desktop):
    """The titles of the program's windows; the icon's is its tooltip."""
    names = []
    for window in desktop.run("xdotool", "search", "--class", "quorvane").stdout.split():
        out = desktop.run("xprop", "-id", window, "_NET_WM_NAME").stdout
        if "=" in out:
            names.append(out.split("=", 1)[1].strip().strip('"'))
    return names


def settings_controls(desktop, q):
    """The controls of the shown main window as the accessibility bus has
    them: [(path, node)], once the window is on the screen."""
    def look():
        root = accessible.tree(desktop, q.proc.pid)
        found = root and accessible.window(root, TITLE)
        if not found:
            return None
        controls = accessible.controls(*found)
        # The settings are filled once the version stands in its label.
        return controls if any(node["name"] == "0.35" for _, node in controls) else None
    return wait_for(look, "the main window on the accessibility bus")


def lists(controls):
    """The method, device and axis lists: [(path, node)]."""
    return [(p, n) for p, n in controls if n["role"] == "combo box"]


def choose(desktop, q, which, index):
    """Picks entry `index` of list `which` (0 method, 1 device, 2 axis) as a
    user does, and waits until the window shows it."""
    path, node = lists(settings_controls(desktop, q))[which]
    wanted = accessible.items_of(node)[index]
    accessible.select(desktop, q.proc.pid, path, index)
    wait_for(lambda: accessible.text_of(lists(settings_controls(desktop, q))[which][1]) == wanted,
             "the list to show %r" % wanted)


def settings_of(q):
    """config.ini's [Config] values as bytes, quotes taken off."""
    values = {}
    with open(os.path.join(q.base, "config.ini"), "rb") as f:
        for line in f.read().splitlines():
            if b"=" in line:
                key, value = line.split(b"=", 1)
                value = value.strip()
                if len(value) >= 2 and value[:1] == b'"' and value[-1:] == b'"':
                    value = value[1:-1]
                values[key.strip().decode()] = value
    return values
