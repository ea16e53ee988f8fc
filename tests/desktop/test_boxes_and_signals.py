"""Boxes and signals at the edges of a run on a real desktop: a box of the
start-up answered by SIGTERM ends the start-up there; a box of the shutdown
steps answered by SIGTERM leaves the shutdown's exit code; and a program
hidden in a notification area that goes away shows its window."""
import os
import signal
import time

from program_desktop import BOX_TITLE, TITLE, icon_centre, shown_window
from quorvane_run import get
from update_server import UpdateServer
from xsession import WAIT, wait_for


def break_settings_file(q):
    """config.ini becomes a link into a folder that does not exist: it can
    be neither read nor written, and the program says so in a box."""
    path = os.path.join(q.base, "config.ini")
    if os.path.lexists(path):
        os.remove(path)
    os.symlink(os.path.join(q.base, "no-such-folder", "config.ini"), path)


def answers(port):
    try:
        get(port, "/get-server-info.php")
        return True
    except OSError:
        return False


def exit_by_the_menu(desktop):
    before = set(desktop.run("xdotool", "search", "--onlyvisible", "--class", "quorvane").stdout.split())
    desktop.click(*icon_centre(desktop), button=3)
    menu = wait_for(lambda: set(desktop.run("xdotool", "search", "--onlyvisible", "--class",
                                            "quorvane").stdout.split()) - before, "the icon's menu")
    x, y, w, h = desktop.geometry(sorted(menu)[0])
    desktop.click(x + w // 2, y + h - h // 10)  # "Exit", the last item


def test_a_start_up_box_answered_by_sigterm_ends_the_start_up_there(desktop, program):
    with UpdateServer() as server:
        q = program(env={"QUORVANE_UPDATE_HOST": server.host})
        break_settings_file(q)
        q.start(wait=False)
        wait_for(lambda: desktop.windows(BOX_TITLE), "the box about config.ini")
        q.proc.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + WAIT
        while q.proc.poll() is None and time.monotonic() < deadline:
            assert not answers(q.port), "the web server was started"
            time.sleep(0.05)
        assert q.proc.wait(WAIT) == 1
        assert server.requests == []
    assert desktop.tray_icons() == [] and shown_window(desktop) is None


def test_a_box_of_the_shutdown_answered_by_sigterm_keeps_the_exit_code(desktop, program):
    q = program(config={"FLAGS": 16}).start()
    icon_centre(desktop)
    break_settings_file(q)
    exit_by_the_menu(desktop)
    wait_for(lambda: desktop.windows(BOX_TITLE), "the box about config.ini at the end")
    q.proc.send_signal(signal.SIGTERM)
    assert q.proc.wait(WAIT) == 0
    with open(os.path.join(q.base, "logs", "Log.txt")) as f:
        assert "SIGTERM received while the program ends: it goes on ending" in f.read()


def test_when_the_notification_area_goes_the_hidden_window_comes_back(desktop, program):
    q = program(config={"FLAGS": 16}).start()
    icon_centre(desktop)
    assert shown_window(desktop) is None
    desktop.stop_tray()
    went = time.monotonic()
    wait_for(lambda: shown_window(desktop), "the main window without a notification area")
    # The program shows it as soon as the icon is no longer embedded (in
    # about 10 ms here); the bound leaves a loaded machine its slowness and
    # still fails a program that waits for something else to happen.
    assert time.monotonic() - went < 5
    # A notification area again: minimizing hides into it.
    desktop.start_tray()
    desktop.run("xdotool", "windowminimize", "--sync", desktop.windows(TITLE)[0])
    wait_for(lambda: shown_window(desktop) is None, "the window to hide into the new icon")
    icon_centre(desktop)
    q.proc.send_signal(signal.SIGTERM)
    assert q.proc.wait(WAIT) == 1
