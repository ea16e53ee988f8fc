"""Fixtures of the desktop tests: a private desktop per test and the built
program made for it (see xsession.py). Skipped, with the reason, only where
no X server can be started."""
import os
import stat
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))

import xsession  # noqa: E402
from quorvane_run import Quorvane  # noqa: E402

REASON = xsession.probe()


def pytest_configure(config):
    config.addinivalue_line("markers", "no_tray: the test's desktop has no notification area")


def pytest_collection_modifyitems(config, items):
    if REASON is not None:
        skip = pytest.mark.skip(reason="no X server can be started: " + REASON)
        for item in items:
            item.add_marker(skip)


@pytest.fixture
def desktop(request):
    """A desktop with a window manager and a session bus (the accessibility
    bus starts on it when the program asks); with a notification area unless
    the test is marked no_tray. Closed with everything on it afterwards."""
    session = xsession.XSession(wm=True, tray=request.node.get_closest_marker("no_tray") is None)
    yield session
    session.close()


@pytest.fixture
def program(desktop, tmp_path):
    """Makes the program for the desktop (not started); killed at the end if
    a test left it running. `font` is the desktop font's size in points,
    `language` the stored language (1036 for French)."""
    made = []

    def make(config=None, env=None, font=None, language=None):
        # A browser stand-in that only notes what it was asked to open.
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir(exist_ok=True)
        opener = bin_dir / "xdg-open"
        opener.write_text("#!/bin/sh\necho \"$@\" >> '%s'\n" % (tmp_path / "opened.txt"))
        opener.chmod(opener.stat().st_mode | stat.S_IXUSR)
        extra = {"DISPLAY": desktop.display, "DBUS_SESSION_BUS_ADDRESS": desktop.env["DBUS_SESSION_BUS_ADDRESS"],
                 "PATH": "%s:%s" % (bin_dir, os.environ.get("PATH", "")),
                 # GTK and the libraries under it keep caches for the life of
                 # the process; those are not the program's leaks.
                 "LSAN_OPTIONS": "suppressions=" + os.path.join(HERE, "lsan.supp")}
        extra.update(env or {})
        q = Quorvane(tmp_path, extra_env=extra)
        if config is not None:
            with open(os.path.join(q.base, "config.ini"), "wb") as f:
                f.write(b"[Config]\r\n" + b"".join(b"%s=%s\r\n" % (k.encode(), v if isinstance(v, bytes) else
                                                                    str(v).encode()) for k, v in config.items()))
        if font is not None:
            folder = os.path.join(q.env["XDG_CONFIG_HOME"], "gtk-3.0")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-font-name = DejaVu Sans %d\n" % font)
        if language is not None:
            folder = os.path.join(q.env["XDG_CONFIG_HOME"], "Pelmora", "Quorvane")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "registry.ini"), "w") as f:
                f.write("Language=%d\n" % language)
        made.append(q)
        return q

    yield make
    for q in made:
        q.kill()
