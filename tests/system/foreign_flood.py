"""Another account's idle connections to the program, held and opened again
as the program ends them; and the owner's requests meanwhile.

As a script (run as the other account): foreign_flood.py PORT COUNT SECONDS."""
import os
import socket
import subprocess
import sys
import time

NOBODY = 65534


def hold(port, count, seconds):
    held = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while len(held) < count:
            try:
                held.append(socket.create_connection(("127.0.0.1", port), timeout=2))
            except OSError:
                time.sleep(0.01)
                break
        # Those the program has ended are opened again.
        alive = []
        for s in held:
            s.setblocking(False)
            try:
                if s.recv(1) == b"":
                    s.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            alive.append(s)
        held = alive
        time.sleep(0.005)


def can_flood():
    """Whether this process may act as another account."""
    return os.geteuid() == 0 and subprocess.run(["which", "setpriv"], stdout=subprocess.DEVNULL).returncode == 0


def start(port, count, seconds):
    """uid 65534 holding `count` idle connections to the port for `seconds`,
    opening again those ended (and trying until the port opens)."""
    return subprocess.Popen(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                             sys.executable, os.path.abspath(__file__), str(port), str(count), str(seconds)])


def owner_during_flood(port, count, seconds, get):
    """The owner's sequential requests (`get(port)` true when answered) while
    uid 65534 floods: (sorted latencies in ms, failures)."""
    flood = start(port, count, seconds)
    latencies, failures = [], 0
    try:
        time.sleep(1)
        end = time.monotonic() + seconds - 2
        while time.monotonic() < end:
            asked = time.monotonic()
            try:
                ok = get(port)
            except OSError:
                ok = False
            latencies.append((time.monotonic() - asked) * 1000)
            failures += 0 if ok else 1
            time.sleep(0.01)
    finally:
        flood.wait(timeout=seconds + 30)
    return sorted(latencies), failures


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


if __name__ == "__main__":
    hold(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]))
