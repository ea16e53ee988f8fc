"""Runs the built program from a temporary copy of its runtime folder.

Every black-box test starts its own instance: headless (no DISPLAY), with
XDG folders of its own and the web server on a free loopback port.
"""
import os
import shutil
import signal
import socket
import subprocess
import time

RUNTIME = os.environ.get("QV_RUNTIME_DIR", "")


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def raw_request(port, data, timeout=15.0, half_close=False):
    """Sends bytes as given; returns every byte until the server closes.
    With half_close the sending side ends after the request, so a server
    waiting for more of a body sees the end at once."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


def get(port, path, headers=None):
    head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (path, port)
    for k, v in (headers or {}).items():
        head += "%s: %s\r\n" % (k, v)
    return raw_request(port, (head + "\r\n").encode())


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


class Quorvane:
    """One running instance in its own base folder."""

    def __init__(self, tmp_path, port=None, extra_env=None, args=(), program=None,
                 stdout=subprocess.DEVNULL, stderr=None):
        self.base = os.path.join(str(tmp_path), "runtime")
        self.program = program or os.path.join(self.base, "quorvane")
        if not os.path.isdir(self.base):
            shutil.copytree(RUNTIME, self.base, symlinks=True)
        self.port = port or free_port()
        home = os.path.join(str(tmp_path), "home")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for name, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_DATA_HOME", "data")):
            path = os.path.join(home, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[name] = path
        env["HOME"] = home
        env["QUORVANE_LISTEN"] = "127.0.0.1:%d" % self.port
        env.update(extra_env or {})
        self.env = env
        self.args = list(args)
        self.stdout = stdout
        self.stderr_to = stderr  # a descriptor in place of the stderr file
        self.proc = None

    def start(self, wait=True):
        self.stderr_path = os.path.join(self.base, "..", "stderr-%d.txt" % time.time_ns())
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([self.program] + self.args,
                                     cwd=self.base, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=self.stdout,
                                     stderr=self._stderr if self.stderr_to is None else self.stderr_to)
        if wait:
            self.wait_listening()
        return self

    def wait_listening(self, limit=60.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("program ended early: %s" % self.stderr())
            # The server listens before its paths are bound: it is ready
            # once one of the last ones bound answers.
            try:
                if get(self.port, "/get-server-info.php").startswith(b"HTTP/1.1 200"):
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise AssertionError("program never answered on %d" % self.port)

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, sig=signal.SIGTERM, limit=60.0):
        """Sends the signal (none when None) and returns the exit code."""
        if sig is not None and self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=limit)
        finally:
            self._stderr.close()

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
