"""What the benchmarks share: the program built (Release, into build/) or
named, and the minimal civetweb program beside it as their reference."""
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import quorvane_run  # noqa: E402


def programs(program=None):
    """(program, reference): builds both into build/ unless `program` names
    another build's runtime/quorvane (the reference then comes from that
    build's bin/). Points the system tests' helpers at that runtime folder."""
    if program is None:
        build = os.path.join(TOP, "build")
        subprocess.run([os.path.join(TOP, "scripts", "deps")], check=True)
        civetweb = subprocess.run([os.path.join(TOP, "scripts", "fetch-sources"), "civetweb"], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout.strip()
        subprocess.run(["cmake", "-S", TOP, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DQV_CIVETWEB_SOURCE=" + civetweb], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j%d" % min(4, os.cpu_count()), "--target", "quorvane",
                        "runtime_folder", "minimal_civetweb"], check=True, stdout=subprocess.DEVNULL)
        program = os.path.join(build, "runtime", "quorvane")
    runtime = os.path.dirname(os.path.abspath(program))
    reference = os.path.join(os.path.dirname(runtime), "bin", "minimal_civetweb")
    for path in (program, reference):
        if not os.access(path, os.X_OK):
            sys.exit("No program at %s." % path)
    quorvane_run.RUNTIME = runtime
    return program, reference


def start_reference(reference):
    """The reference program on a free port: (process, port)."""
    port = quorvane_run.free_port()
    proc = subprocess.Popen([reference, str(port)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return proc, port


def machine_line(when):
    return "machine: %d processors, load average %.1f %.1f %.1f at %s" % (
        (os.cpu_count(),) + os.getloadavg() + (when,))
