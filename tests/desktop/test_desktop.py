"""The built program on a private desktop (Xvfb, openbox and, where a test
wants one, the trayer notification area), driven with xdotool as a user
drives it with the mouse and keyboard. Each test has a desktop of its own.

Skipped, with the reason, only where no X server can be started."""
import os
import signal
import stat
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))

import xsession  # noqa: E402
from quorvane_run import Quorvane  # noqa: E402
from update_server import UpdateServer  # noqa: E402
from xsession import wait_for  # noqa: E402

REASON = xsession.probe()
if REASON is not None:
    pytest.skip("no X server can be started: " + REASON, allow_module_level=True)

TITLE = "Quorvane - Pelmora (version 0.35)"
# The "Check now" button's centre as a share of the settings (the whole
# client area): the template's rectangle (151, 12, 51, 15) of 221 by 116.
CHECK_NOW = ((151 + 51 / 2) / 221, (12 + 15 / 2) / 116)


@pytest.fixture
def desktop(request, tmp_path):
    """A desktop with a window manager; with a notification area unless the
    test is marked no_tray. Closed with everything on it afterwards."""
    session = xsession.XSession(wm=True, tray=request.node.get_closest_marker("no_tray") is None)
    yield session
    session.close()


@pytest.fixture
def program(desktop, tmp_path):
    """Makes the program for the desktop (not started); killed at the end if
    a test left it running."""
    made = []

    def make(config=None, env=None):
        # A browser stand-in that only notes what it was asked to open.
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir(exist_ok=True)
        opener = bin_dir / "xdg-open"
        opener.write_text("#!/bin/sh\necho \"$@\" >> '%s'\n" % (tmp_path / "opened.txt"))
        opener.chmod(opener.stat().st_mode | stat.S_IXUSR)
        extra = {"DISPLAY": desktop.display, "PATH": "%s:%s" % (bin_dir, os.environ.get("PATH", "")),
                 "NO_AT_BRIDGE": "1",
                 # GTK and the libraries under it keep caches for the life of
                 # the process; those are not the program's leaks.
                 "LSAN_OPTIONS": "suppressions=" + os.path.join(HERE, "lsan.supp")}
        extra.update(env or {})
        q = Quorvane(tmp_path, extra_env=extra)
        if config is not None:
            with open(os.path.join(q.base, "config.ini"), "w") as f:
                f.write("[Config]\r\n" + "".join("%s=%s\r\n" % kv for kv in config.items()))
        made.append(q)
        return q

    yield make
    for q in made:
        q.kill()


def opened(tmp_path):
    path = tmp_path / "opened.txt"
    return path.read_text() if path.exists() else ""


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


def test_the_icon_restores_the_window_escape_ends_with_one(desktop, program):
    q = program().start()
    icon_centre(desktop)
    window = restore_by_clicking_the_icon(desktop)
    assert desktop.run("xprop", "-id", window, "WM_NAME").stdout.strip().endswith(' (version 0.35)"')
    desktop.run("xdotool", "windowactivate", "--sync", window)
    desktop.keys("Escape")
    assert q.proc.wait(xsession.WAIT) == 1
    assert "FLAGS=17" in open(os.path.join(q.base, "config.ini")).read()


def test_minimize_hides_into_the_icon_and_the_menu_exits_with_zero(desktop, program):
    q = program().start()
    # Started hidden in the notification area.
    icon_centre(desktop)
    assert shown_window(desktop) is None
    window = restore_by_clicking_the_icon(desktop)

    desktop.run("xdotool", "windowminimize", "--sync", window)
    wait_for(lambda: shown_window(desktop) is None, "the window to hide")
    window = restore_by_clicking_the_icon(desktop)
    desktop.run("xdotool", "windowminimize", "--sync", window)
    wait_for(lambda: shown_window(desktop) is None, "the window to hide again")

    # The icon's menu: Assistance, Ostrel, Restore, About, Exit.
    before = set(desktop.run("xdotool", "search", "--onlyvisible", "--class", "quorvane").stdout.split())
    desktop.click(*icon_centre(desktop), button=3)
    menu = wait_for(lambda: set(desktop.run("xdotool", "search", "--onlyvisible", "--class",
                                            "quorvane").stdout.split()) - before, "the icon's menu")
    x, y, w, h = desktop.geometry(sorted(menu)[0])
    desktop.click(x + w // 2, y + h - h // 10)  # the last item
    assert q.proc.wait(xsession.WAIT) == 0


@pytest.mark.no_tray
def test_without_a_tray_the_window_shows_and_check_now_asks_the_server(desktop, program, tmp_path):
    with UpdateServer(version="0,0,0,36") as server:
        # No check at start: the one request must come from the button.
        q = program(config={"FLAGS": 16}, env={"QUORVANE_UPDATE_HOST": server.host}).start()
        window = wait_for(lambda: shown_window(desktop), "the main window")
        assert server.requests == []
        x, y, w, h = desktop.geometry(window)
        before = set(desktop.run("xdotool", "search", "--onlyvisible", "--class", "quorvane").stdout.split())
        desktop.click(x + int(w * CHECK_NOW[0]), y + int(h * CHECK_NOW[1]))
        wait_for(lambda: server.requests, "the update request")
        assert server.requests == ["GET http://%s/qv_servers.ini HTTP/1.0" % server.host]
        # The newer version is offered in a box; ending the program while it
        # is open answers it with No.
        wait_for(lambda: set(desktop.run("xdotool", "search", "--onlyvisible", "--class",
                                         "quorvane").stdout.split()) - before, "the question")
        q.proc.send_signal(signal.SIGTERM)
        assert q.proc.wait(xsession.WAIT) == 1
    assert opened(tmp_path) == ""
