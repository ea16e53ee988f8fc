"""The built program on a private desktop (Xvfb, openbox and, where a test
wants one, the trayer notification area), driven with xdotool as a user
drives it with the mouse and keyboard. Each test has a desktop of its own.

Skipped, with the reason, only where no X server can be started."""
import os
import signal

import pytest

import xsession
from program_desktop import icon_centre, restore_by_clicking_the_icon, settings_controls, shown_window
from update_server import UpdateServer
from xsession import wait_for

def opened(tmp_path):
    path = tmp_path / "opened.txt"
    return path.read_text() if path.exists() else ""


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
        wait_for(lambda: shown_window(desktop), "the main window")
        assert server.requests == []
        button = [n for _, n in settings_controls(desktop, q) if n["name"] == "Check now"][0]
        x, y, w, h = button["rect"]
        before = set(desktop.run("xdotool", "search", "--onlyvisible", "--class", "quorvane").stdout.split())
        desktop.click(x + w // 2, y + h // 2)
        wait_for(lambda: server.requests, "the update request")
        assert server.requests == ["GET http://%s/qv_servers.ini HTTP/1.0" % server.host]
        # The newer version is offered in a box; ending the program while it
        # is open answers it with No.
        wait_for(lambda: set(desktop.run("xdotool", "search", "--onlyvisible", "--class",
                                         "quorvane").stdout.split()) - before, "the question")
        q.proc.send_signal(signal.SIGTERM)
        assert q.proc.wait(xsession.WAIT) == 1
    assert opened(tmp_path) == ""
