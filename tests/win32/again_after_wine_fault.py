"""Runs a test command (its arguments) and passes on its output and exit
code; when the command failed and its output says that Wine's server died of
its socket-poll assertion (Wine 8.0's fault on recent kernels: every program
of the prefix then hangs), runs it once more, in the fresh server that the
next program of the prefix starts. A second such failure is the result."""
import subprocess
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
import wine_ports  # noqa: E402


def run(command):
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = bytearray()
    for chunk in iter(lambda: proc.stdout.read1(65536), b""):
        sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()
        seen += chunk
    return proc.wait(), wine_ports.SERVER_FAILED.encode() in seen


def main():
    command = sys.argv[1:]
    code, wine_failed = run(command)
    if code != 0 and wine_failed:
        print("\n%s: running the tests once more in a fresh server\n" % wine_ports.SERVER_FAILED, flush=True)
        code, _ = run(command)
    return code


if __name__ == "__main__":
    sys.exit(main())
