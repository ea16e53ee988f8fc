"""Motion timing benchmark: the built program's motion packets (FLAGS 0x08,
50 Hz, fake game controller) received on the loopback for a fixed time, next
to a reference loop on absolute deadlines that runs at the same time and
sends to a second port. For both it prints the rate, the inter-arrival times,
the drift at the end and the worst lateness, and the program's rate as a
ratio of the reference's.

Arrival times are the kernel's receive stamps (SO_TIMESTAMPNS), so the
receiver's own scheduling does not count.
"""
import argparse
import os
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import quorvane_run  # noqa: E402
from fake_pad import fake_pad_env  # noqa: E402
from quorvane_run import Quorvane, free_port  # noqa: E402

RATE = 50
PERIOD = 1.0 / RATE
TARGET_RATE = 49.95
# Linux's SO_TIMESTAMPNS, which the socket module does not name.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

# The reference: one datagram per period, each due at start + k x period.
REFERENCE = r"""
import os, socket, sys, time
port, period, seconds = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
try:
    os.nice(-2)  # the step above normal the program's task asks for; best effort
except OSError:
    pass
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
k = 0
while True:
    k += 1
    due = start + k * period
    if due - start > seconds:
        break
    now = time.monotonic()
    if due > now:
        time.sleep(due - now)
    else:
        k += int((now - due) / period)  # late: the next deadline ahead, no burst
    s.sendto(b"reference", ("127.0.0.1", port))
"""


def receiver(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("127.0.0.1", port))
    s.setblocking(False)
    return s


def arrival(sock):
    """One datagram's kernel receive time in seconds (None when none waits)."""
    try:
        _, ancillary, _, _ = sock.recvmsg(2048, 64)
    except BlockingIOError:
        return None
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = struct.unpack("qq", data[:16])
            return sec + nsec * 1e-9
    return time.time()


def figures(times):
    n = len(times)
    if n < 2:
        return None
    gaps = [b - a for a, b in zip(times, times[1:])]
    offsets = [t - times[0] - k * PERIOD for k, t in enumerate(times)]
    return {
        "packets": n,
        "rate": (n - 1) / (times[-1] - times[0]),
        "mean": sum(gaps) / len(gaps),
        "min": min(gaps),
        "max": max(gaps),
        # Behind the schedule of the first packet after n - 1 periods.
        "drift": offsets[-1],
        # The latest packet, against the schedule that the earliest one keeps.
        "late": max(offsets) - min(offsets),
        # Gaps of more than one and a half periods: deadlines missed.
        "long": sum(1 for g in gaps if g > 1.5 * PERIOD),
    }


def start_program(build, work, port):
    """The program, headless in a copy of its runtime folder (see
    tests/system/quorvane_run.py), sending motion packets to `port`."""
    quorvane_run.RUNTIME = os.path.join(build, "runtime")
    q = Quorvane(work, extra_env=fake_pad_env(os.path.join(work, "pad"),
                                              os.path.join(build, "lib", "libqv_fake_evdev.so")))
    with open(os.path.join(q.base, "config.ini"), "wb") as f:
        f.write(b"[Config]\r\nFLAGS=8\r\nSIM_IP=127.0.0.1\r\nSIM_UDP_CONTROL_PORT=%d\r\n"
                b"SIM_SAMPLING_RATE=%d\r\n" % (port, RATE))
    return q.start(wait=False)  # FLAGS 8 starts no web server to wait for


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    warm_up = 2.0

    program_port, reference_port = free_port(), free_port()
    sockets = {"program": receiver(program_port), "reference": receiver(reference_port)}
    times = {name: [] for name in sockets}
    work = tempfile.mkdtemp(prefix="qv-motion-bench-")
    load_before = os.getloadavg()
    program = start_program(args.build, work, program_port)
    reference = None
    try:
        # Measure from the program's first packet on, after a warm-up.
        sel = selectors.DefaultSelector()
        for name, sock in sockets.items():
            sel.register(sock, selectors.EVENT_READ, name)
        deadline = time.monotonic() + 60
        while not times["program"]:
            if time.monotonic() > deadline or program.proc.poll() is not None:
                sys.exit("the program sent no motion packet:\n" + program.stderr())
            for key, _ in sel.select(timeout=0.5):
                t = arrival(key.fileobj)
                if t is not None and key.data == "program":
                    times["program"].append(t)
        reference = subprocess.Popen([sys.executable, "-c", REFERENCE, str(reference_port), repr(PERIOD),
                                      repr(warm_up + args.seconds + 2)])
        window_start = time.time() + warm_up
        window_end = window_start + args.seconds
        times = {name: [] for name in sockets}
        while time.time() < window_end + 0.5:
            for key, _ in sel.select(timeout=0.1):
                while True:
                    t = arrival(key.fileobj)
                    if t is None:
                        break
                    if window_start <= t < window_end:
                        times[key.data].append(t)
    finally:
        try:
            program.stop(limit=30)
        except subprocess.TimeoutExpired:
            program.kill()
        if reference is not None:
            reference.kill()
            reference.wait()
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    print("motion timing: %.0f s at %d Hz (period %.3f ms) on the loopback; load average %.2f before, %.2f after"
          % (args.seconds, RATE, PERIOD * 1000, load_before[0], load_after[0]))
    print("%-10s %8s %10s %10s %10s %10s %10s %14s %10s" % ("", "packets", "rate Hz", "mean ms", "min ms", "max ms",
                                                           "drift ms", "worst late ms", "long gaps"))
    results = {}
    for name in ("program", "reference"):
        f = figures(times[name])
        results[name] = f
        if f is None:
            print("%-10s no packets" % name)
            continue
        print("%-10s %8d %10.3f %10.3f %10.3f %10.3f %10.3f %14.3f %10d" % (
            name, f["packets"], f["rate"], f["mean"] * 1000, f["min"] * 1000, f["max"] * 1000,
            f["drift"] * 1000, f["late"] * 1000, f["long"]))
    p, r = results["program"], results["reference"]
    if p is None or r is None:
        return 1
    print("rate ratio program / reference: %.5f" % (p["rate"] / r["rate"]))
    met = p["rate"] >= TARGET_RATE and abs(p["drift"]) < PERIOD
    print("target (rate >= %.2f Hz, drift at the end below one period): %s" % (TARGET_RATE, "met" if met else "MISSED"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
