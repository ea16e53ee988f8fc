"""Runs a command in a private X session (see xsession.py) with DISPLAY set,
and passes its exit code on. Exits 77, which CTest counts as skipped, with the
reason printed, when no X server can be started here.

    run_on_display.py [--wm] [--tray] -- command [arguments]"""
import subprocess
import sys

import xsession

SKIP = 77


def main(argv):
    split = argv.index("--") if "--" in argv else len(argv)
    options, command = argv[:split], argv[split + 1:]
    if not command:
        print(__doc__)
        return 2
    try:
        session = xsession.XSession(wm="--wm" in options, tray="--tray" in options)
    except xsession.Unavailable as e:
        print("SKIPPED: no X server can be started: %s" % e)
        return SKIP
    try:
        return subprocess.run(command, env=session.env).returncode
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
