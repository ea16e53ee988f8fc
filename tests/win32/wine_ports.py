"""Pseudo-terminals as the COM ports of a Wine prefix, for the tests of the
Windows build: the prefix maps COM5 to COM8 to links in <prefix>/ports
(set once, when the prefix is made: Wine makes its port devices only when it
starts), and each test points a link at a pseudo-terminal of its own."""
import fcntl
import os
import subprocess
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.normpath(os.path.join(HERE, "..", "..", "cmake", "wine-run"))
PORTS = ("COM5", "COM6", "COM7", "COM8")


def wine_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def prepare(prefix):
    """Makes the prefix with its ports, once; tests running at the same time
    wait for it."""
    prefix = os.path.abspath(prefix)
    os.makedirs(prefix, exist_ok=True)
    ports = os.path.join(prefix, "ports")
    with open(prefix + ".ports.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(ports):
            for name in PORTS:
                subprocess.run([WINE_RUN, prefix, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", name,
                                "/t", "REG_SZ", "/d", os.path.join(ports, name.lower()), "/f"],
                               env=wine_env(prefix), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=True, timeout=300)
            # The next start of the prefix makes the devices.
            subprocess.run(["wineserver", "-w"], env=wine_env(prefix), check=True, timeout=300)
            os.makedirs(ports)
    # The server that holds the ports takes a pseudo-terminal whose other
    # side closes for a hang-up, and prints its objects then: it gets no
    # terminal or stream of a test (one already running stays), only its log.
    subprocess.run([WINE_RUN, prefix, "--server"], env=wine_env(prefix), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, timeout=60)
    return prefix


def server_log(prefix):
    """Where cmake/wine-run keeps the messages of the prefix's Wine server."""
    return os.path.abspath(prefix) + ".wineserver.log"


def log_size(prefix):
    try:
        return os.path.getsize(server_log(prefix))
    except OSError:
        return 0


# What Wine 8.0's server prints as it dies of a race in its socket polls.
SERVER_ASSERTION = b"complete_async_poll: Assertion `output->count == signaled_count' failed"
SERVER_FAILED = "Wine's server failed its socket-poll assertion"


def server_failed(prefix, since=0):
    """Whether the prefix's server died of that assertion after byte `since`
    of its log."""
    try:
        with open(server_log(prefix), "rb") as f:
            f.seek(since)
            return SERVER_ASSERTION in f.read()
    except OSError:
        return False


class PortPty:
    """A raw pseudo-terminal pair whose slave is the COM port `name` of the
    prefix; the test plays the board on `master`."""

    def __init__(self, prefix, name):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        link = os.path.join(prefix, "ports", name.lower())
        temporary = link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(os.ttyname(self.slave), temporary)
        os.replace(temporary, link)
        # Writes of the board never wait on a full line.
        flags = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, flags | os.O_NONBLOCK)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def thread_waits(pid):
    """What each thread of the process waits in, a line each: for a program
    that does not end."""
    task = "/proc/%d/task" % pid
    try:
        threads = sorted(os.listdir(task))
    except OSError:
        return ["process %d has ended" % pid]
    lines = []
    for thread in threads:
        try:
            with open(os.path.join(task, thread, "wchan")) as f:
                lines.append("thread %s waits in %s" % (thread, f.read().strip() or "-"))
        except OSError:
            pass
    return lines
