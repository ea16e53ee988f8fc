#!/usr/bin/env python3
"""Runs a Windows test program under Wine with a COM port that echoes every
byte it is sent, as a board would that sends back what it gets:
    run_on_pty.py PREFIX PORT PROGRAM [ARGUMENT...]
The program finds the port's name in QV_ECHO_PORT. The exit code is the
program's."""
import os
import select
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_ports  # noqa: E402


def echo(pty, stop):
    pending = b""
    while not stop.is_set():
        want_write = [pty.master] if pending else []
        ready, writable, _ = select.select([pty.master], want_write, [], 0.1)
        if ready:
            try:
                pending += os.read(pty.master, 65536)
            except (BlockingIOError, OSError):
                pass
        if writable and pending:
            try:
                pending = pending[os.write(pty.master, pending):]
            except (BlockingIOError, OSError):
                pass


def main():
    prefix = wine_ports.prepare(sys.argv[1])
    port = sys.argv[2]
    pty = wine_ports.PortPty(prefix, port)
    stop = threading.Event()
    thread = threading.Thread(target=echo, args=(pty, stop), daemon=True)
    thread.start()
    env = wine_ports.wine_env(prefix)
    env["QV_ECHO_PORT"] = port
    program = subprocess.Popen([wine_ports.WINE_RUN, prefix] + sys.argv[3:], env=env)
    try:
        code = program.wait(timeout=240)
    except subprocess.TimeoutExpired:
        for line in wine_ports.thread_waits(program.pid):
            print(line, file=sys.stderr)
        print("run_on_pty: the program did not end within 240 s", file=sys.stderr)
        program.kill()
        program.wait()
        code = 1
    stop.set()
    thread.join()
    pty.close()
    return code


if __name__ == "__main__":
    sys.exit(main())
