"""A private X session for tests: an Xvfb server on a display number that
the server picks itself (so runs at the same time never meet), a D-Bus
session bus of its own (through which the accessibility bus is started when a
program asks for it), optionally with a window manager (openbox) and a
notification-area host (trayer).

Every wait polls for its condition with a generous limit, so a loaded
machine only makes the tests slower."""
import os
import re
import select
import shutil
import subprocess
import time

WAIT = 60.0  # seconds any condition may take on a loaded machine


class Unavailable(Exception):
    """No X server can be started here."""


def wait_for(condition, what, limit=WAIT, step=0.05):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


class XSession:
    def __init__(self, wm=True, tray=True, size="1024x768"):
        self.procs = []
        self.tray = None
        self.display = self._start_server(size)
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        try:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus()
            if wm:
                self._start_wm()
            if tray:
                self.start_tray()
        except BaseException:
            self.close()
            raise

    def _start_telling(self, what, args, flag, env=None):
        """Starts `args` + [flag + the write end of a pipe] and returns the
        first line the process writes there (Xvfb its display number, the
        bus daemon its address)."""
        r, w = os.pipe()
        try:
            proc = subprocess.Popen(args + [flag + str(w)], pass_fds=(w,), env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        finally:
            os.close(w)
        self.procs.append(proc)
        text = b""
        deadline = time.monotonic() + WAIT
        try:
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or proc.poll() is not None:
                    raise Unavailable("%s did not start (exit code %s)" % (what, proc.poll()))
                ready, _, _ = select.select([r], [], [], min(left, 0.5))
                if ready:
                    chunk = os.read(r, 256)
                    if not chunk:
                        raise Unavailable("%s did not start (exit code %s)" % (what, proc.wait(5)))
                    text += chunk
        finally:
            os.close(r)
        return text.decode().strip()

    def _start_server(self, size):
        if shutil.which("Xvfb") is None:
            raise Unavailable("Xvfb is not installed")
        try:
            number = self._start_telling(
                "Xvfb", ["Xvfb", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset", "-displayfd"], "")
        except BaseException:
            self.close()
            raise
        return ":" + number

    def _start_bus(self):
        """A session bus of this desktop's own; its address."""
        if shutil.which("dbus-daemon") is None:
            raise Unavailable("dbus-daemon is not installed")
        return self._start_telling("the session bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile"],
                                   "--print-address=", env=self.env)

    def run(self, *args, check=False):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=WAIT,
                              check=check)

    def spawn(self, *args):
        proc = subprocess.Popen(list(args), env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def _start_wm(self):
        self.spawn("openbox", "--sm-disable")
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root").stdout,
                 "the window manager")

    def start_tray(self):
        self.tray = self.spawn("trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                               "--width", "120", "--height", "32", "--SetDockType", "true",
                               "--transparent", "false")
        wait_for(self.tray_panel, "the notification area")

    def stop_tray(self):
        if self.tray is not None:
            self.tray.terminate()
            self.tray.wait(WAIT)
            self.tray = None

    def tree(self):
        return self.run("xwininfo", "-root", "-tree").stdout

    def tray_panel(self):
        """(x, y, width, height) of the notification area's panel, or None."""
        m = re.search(r'"panel": \("panel" "trayer"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)',
                      self.tree())
        if not m:
            return None
        w, h, x, y = map(int, m.groups())
        return x, y, w, h

    def tray_icons(self):
        """(x, y, width, height) of each icon docked in the panel, on screen."""
        lines = self.tree().splitlines()
        icons = []
        for i, line in enumerate(lines):  # an icon's window and its plug share a place
            if '"panel": ("panel" "trayer")' not in line:
                continue
            indent = len(line) - len(line.lstrip())
            for child in lines[i + 1:]:
                depth = len(child) - len(child.lstrip())
                if depth <= indent:
                    break
                m = re.search(r'\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$', child)
                if m and depth > indent and int(m.group(1)) > 1 and int(m.group(2)) > 1:
                    w, h, x, y = map(int, m.groups())
                    if (x, y, w, h) not in icons:
                        icons.append((x, y, w, h))
        return icons

    def windows(self, name):
        """Ids of the viewable windows whose title is `name` exactly."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).stdout
        return out.split()

    def geometry(self, window):
        """(x, y, width, height) of a window on screen."""
        out = self.run("xwininfo", "-id", str(window)).stdout
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")

    def is_viewable(self, window):
        return "Map State: IsViewable" in self.run("xwininfo", "-id", str(window)).stdout

    def click(self, x, y, button=1):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y))
        self.run("xdotool", "click", str(button))

    def keys(self, *keys):
        """Types keys into the window that has the keyboard."""
        self.run(*(["xdotool", "key"] + list(keys)))

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []


def probe():
    """None when an X server can be started here, else the reason."""
    try:
        XSession(wm=False, tray=False).close()
        return None
    except Unavailable as e:
        return str(e)
