"""The Windows build's program under Wine on a private desktop (Xvfb and
openbox, see wine_display.py), driven with xdotool as a user drives it. Wine
always offers a notification area: its own small window when no X one docks
the icon, or the X one (trayer) when there is. The program therefore starts
hidden in it, as on Windows. A screenshot of the shown window is kept in
QV_SCREENSHOT_DIR.

Skipped, with the reason, only where no X server can be started."""
import os
import re
import shutil
import subprocess

import pytest

import wine_display
import xsession
from xsession import wait_for

REASON = xsession.probe()
if REASON is not None:
    pytest.skip("no X server can be started: " + REASON, allow_module_level=True)

RUNTIME = os.environ["QV_WINDOWS_RUNTIME"]
PREFIX = os.environ["QV_WINE_PREFIX"]
SCREENSHOTS = os.environ.get("QV_SCREENSHOT_DIR", "")
TITLE = "Quorvane - Pelmora (version 0.35)"
WINE_TRAY = "Wine System Tray"


@pytest.fixture
def program(tmp_path):
    """Starts quorvane.exe from a copy of the runtime folder on a desktop of
    its own, with the trayer notification area when asked; everything on it
    ends afterwards."""
    started = []

    def start(tray=False):
        desktop = wine_display.WineDesktop(PREFIX, wm=True, tray=tray)
        base = tmp_path / "runtime"
        shutil.copytree(RUNTIME, base)
        # The web server listens where no other test does.
        proc = desktop.spawn(str(base / "quorvane.exe"), cwd=str(base), env={"QUORVANE_LISTEN": "127.0.0.1:0"})
        started.append((desktop, proc))
        return desktop, proc, base

    yield start
    for desktop, proc in started:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        desktop.close()


def shown(desktop):
    windows = desktop.session.windows(TITLE)
    return windows[0] if windows else None


def screenshot(desktop, window, name):
    if not SCREENSHOTS:
        return
    os.makedirs(SCREENSHOTS, exist_ok=True)
    path = os.path.join(SCREENSHOTS, name)
    subprocess.run(["import", "-frame", "-window", str(window), path], env=desktop.env, timeout=xsession.WAIT, check=True)
    print("screenshot of the window:", path)


def test_the_icon_shows_the_settings_and_escape_ends_with_one(program):
    desktop, proc, base = program()
    session = desktop.session
    # Hidden in Wine's own notification window, which has no X host to dock
    # its icons in.
    tray = wait_for(lambda: session.run("xdotool", "search", "--onlyvisible", "--name",
                                        "^%s$" % WINE_TRAY).stdout.split(), "Wine's notification window")
    assert shown(desktop) is None

    # A click on the icon (the first in the window) shows the main window;
    # it is clicked again, where the window is now, while the icon may still
    # be on its way.
    def click_until_shown():
        window = shown(desktop)
        if window is None:
            x, y, _, _ = session.geometry(tray[0])
            session.click(x + 10, y + 10)
        return window

    window = wait_for(click_until_shown, "the main window after a click on the icon", step=1.0)
    _, _, width, height = session.geometry(window)
    assert width > 300 and height > 150  # the settings, whole
    screenshot(desktop, window, "settings.png")
    session.run("xdotool", "windowactivate", "--sync", window)
    session.keys("Escape")
    assert proc.wait(xsession.WAIT) == 1
    assert "FLAGS=17" in (base / "config.ini").read_text()
    log = (base / "logs" / "Log.txt").read_text(errors="replace")
    assert re.search(r"Running under Wine .*: their lists stay empty", log), log


def test_the_menus_exit_ends_with_zero(program):
    desktop, proc, base = program(tray=True)
    session = desktop.session
    wait_for(session.tray_icons, "the program's icon in the notification area")
    assert shown(desktop) is None
    # The icon's menu: Assistance, Ostrel, Restore, About, Exit.
    before = set(session.run("xdotool", "search", "--onlyvisible", "--class", "quorvane").stdout.split())

    # The panel may still move the icon after docking it (its first place
    # and size are not its last), so each click goes where the icon is now,
    # until the menu shows.
    def right_click_until_menu():
        menu = set(session.run("xdotool", "search", "--onlyvisible", "--class", "quorvane").stdout.split()) - before
        if not menu:
            icons = session.tray_icons()
            if icons:
                x, y, w, h = icons[0]
                session.click(x + w // 2, y + h // 2, button=3)
        return menu

    menu = wait_for(right_click_until_menu, "the icon's menu", step=1.0)
    mx, my, mw, mh = session.geometry(sorted(menu)[0])
    session.click(mx + mw // 2, my + mh - mh // 10)  # the last item
    assert proc.wait(xsession.WAIT) == 0
    assert "FLAGS=17" in (base / "config.ini").read_text()
