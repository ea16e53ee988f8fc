"""Windows programs under Wine on a private desktop (see xsession.py): each
run gets an X server of its own and a Wine prefix whose Wine server is
started afresh on that display (a Wine server that started without one keeps
its later programs headless, and one of an earlier run would still draw on
that run's display). The prefix is made once and kept; cmake/wine-run makes
it.

    wine_display.py [--wm] [--tray] --prefix DIR -- program.exe [arguments]

runs the program and passes its exit code on; exits 77 (skipped) with the
reason printed when no X server can be started here."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import xsession  # noqa: E402

SKIP = 77
WINE_RUN = os.path.join(HERE, "..", "..", "cmake", "wine-run")
WINESERVER = "wineserver"


class WineDesktop:
    """A private X session and a Wine prefix started on it."""

    def __init__(self, prefix, wm=True, tray=False):
        self.prefix = os.path.abspath(prefix)
        self.session = xsession.XSession(wm=wm, tray=tray)
        self.env = dict(self.session.env, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        self.stop_server()

    def stop_server(self):
        """Ends the prefix's Wine server and every program of it."""
        if os.path.isdir(self.prefix):
            subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=xsession.WAIT)
            subprocess.run([WINESERVER, "-w"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=xsession.WAIT)

    def command(self, program, *args):
        return [WINE_RUN, self.prefix, program] + list(args)

    def run(self, program, *args, timeout=None):
        return subprocess.run(self.command(program, *args), env=self.env, timeout=timeout).returncode

    def spawn(self, program, *args, cwd=None, env=None):
        return subprocess.Popen(self.command(program, *args), cwd=cwd, env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL)

    def close(self):
        try:
            self.stop_server()
        finally:
            self.session.close()


def main(argv):
    split = argv.index("--") if "--" in argv else len(argv)
    options, command = argv[:split], argv[split + 1:]
    if not command or "--prefix" not in options:
        print(__doc__)
        return 2
    prefix = options[options.index("--prefix") + 1]
    try:
        desktop = WineDesktop(prefix, wm="--wm" in options, tray="--tray" in options)
    except xsession.Unavailable as e:
        print("SKIPPED: no X server can be started: %s" % e)
        return SKIP
    try:
        return desktop.run(*command)
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
