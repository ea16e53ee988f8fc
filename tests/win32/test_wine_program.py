"""The Windows program under Wine, headless, from a copy of its runtime
folder: it answers a Windows client of the project as the Linux build answers
(also one that waits before it sends its request), refuses foreign pages and
clients that are no Windows programs of its user (closing them at once when
they have sent, and a silent one within the header deadline),
carries a console on a COM port (a pseudo-terminal) both ways, ends a hanging
uploader with what it started, asks its update server and answers the box
that follows without a desktop, keeps config.ini as the Linux build does, and
ends with code 1 on Ctrl+C after its shutdown steps.

Environment: QV_WINDOWS_RUNTIME, QV_WINDOWS_BIN (qv_client.exe and
fake_tool.exe), QV_WINE_PREFIX, QV_LINUX_RUNTIME (the Linux build's runtime
folder, for the replies to compare)."""
import base64
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "system"))
# The Linux build's program, for the replies to compare with.
os.environ["QV_RUNTIME_DIR"] = os.environ.get("QV_LINUX_RUNTIME", "")
import wine_ports  # noqa: E402
from quorvane_run import Quorvane, free_port, raw_request  # noqa: E402
from test_settings import CONFIG_16_30, HAND_EDITED  # noqa: E402
from update_server import UpdateServer  # noqa: E402

WINDOWS_RUNTIME = os.environ.get("QV_WINDOWS_RUNTIME", "")
WINDOWS_BIN = os.environ.get("QV_WINDOWS_BIN", "")
LINUX_RUNTIME = os.environ.get("QV_LINUX_RUNTIME", "")
PREFIX = wine_ports.prepare(os.environ.get("QV_WINE_PREFIX", os.path.join(HERE, "wine-ports")))
FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\nForbidden\n"


def windows_path(path):
    """A path of this machine as Wine's Windows programs name it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pattern(count):
    """The bytes the console test sends both ways (as qv_client makes them)."""
    return bytes(((i * 31 + (i >> 8) * 7 + (i >> 16)) & 0xFF) for i in range(count))


class WineQuorvane:
    """quorvane.exe in a copy of the runtime folder, started through Wine's
    "start /wait", so that it has a console: SIGINT reaches it as Ctrl+C."""

    def __init__(self, tmp_path, extra_env=None):
        self.base = os.path.join(str(tmp_path), "windows")
        if not os.path.isdir(self.base):
            shutil.copytree(WINDOWS_RUNTIME, self.base)
        self.port = free_port()
        self.env = wine_ports.wine_env(PREFIX)
        self.env["QUORVANE_LISTEN"] = "127.0.0.1:%d" % self.port
        self.env.update(extra_env or {})
        self.proc = None

    def start(self, wait=True):
        self.output = open(os.path.join(self.base, "..", "wine-output.txt"), "ab")
        self.proc = subprocess.Popen([wine_ports.WINE_RUN, PREFIX, "start", "/wait", "/b", "quorvane.exe"],
                                     cwd=self.base, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=self.output, stderr=subprocess.STDOUT)
        if wait:
            self.wait_listening()
        return self

    def wait_listening(self, limit=120.0):
        """Any answer will do: this client, no Windows program, is refused."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            assert self.proc.poll() is None, "the program ended early"
            if linux_client_reply(self.port, b"GET /version.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                  timeout=10) is not None:
                return
            time.sleep(0.1)
        raise AssertionError("the program never answered on %d" % self.port)

    def program_pid(self, limit=30.0):
        """The process of quorvane.exe itself (Wine names it by its Windows path)."""
        wanted = (windows_path(self.base) + "\\quorvane.exe").encode()
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            for pid in os.listdir("/proc"):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        if f.read().split(b"\0", 1)[0] == wanted:
                            return int(pid)
                except OSError:
                    continue
            time.sleep(0.05)
        raise AssertionError("no process of " + wanted.decode())

    def interrupt(self, limit=60.0):
        """Ctrl+C (SIGINT to the program); the program's exit code."""
        pid = self.program_pid()
        os.kill(pid, signal.SIGINT)
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %.0f s of Ctrl+C\n%s" % (limit, self.state(pid)))
        finally:
            self.output.close()

    def state(self, pid):
        """What the program's threads wait in, and the ends of its log and
        output: for a program that does not end."""
        lines = wine_ports.thread_waits(pid)
        for name in (os.path.join(self.base, "logs", "Log.txt"), os.path.join(self.base, "..", "wine-output.txt")):
            try:
                with open(name, "rb") as f:
                    lines.append("--- end of %s:\n%s" % (name, f.read()[-3000:].decode("utf-8", "replace")))
            except OSError:
                pass
        return "\n".join(lines)

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.kill(self.program_pid(limit=1.0), signal.SIGKILL)
            except (AssertionError, OSError):
                pass
            self.proc.kill()
            self.proc.wait()
            self.output.close()


def linux_client_reply(port, request, pause=0.0, timeout=15.0):
    """What a client that is no Windows program gets for its request, sent
    `pause` seconds after it connected: every byte until the program closes
    the connection (b"" when it closed without a reply, or reset it); None
    when no connection could be made."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return None
    with s:
        out = b""
        try:
            time.sleep(pause)
            s.sendall(request)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return out
                out += chunk
        except OSError:
            return out


def windows_client(*args, limit=300):
    return subprocess.run([wine_ports.WINE_RUN, PREFIX, os.path.join(WINDOWS_BIN, "qv_client.exe")] + list(args),
                          env=wine_ports.wine_env(PREFIX), capture_output=True, timeout=limit)


def ask_as_windows_program(tmp_path, port, requests, wait_ms=0):
    """The replies to raw requests, sent by the project's Windows client
    (`wait_ms` after each connection is made)."""
    asked = os.path.join(str(tmp_path), "requests")
    answered = os.path.join(str(tmp_path), "replies")
    with open(asked, "wb") as f:
        for request in requests:
            f.write(b"%d\n" % len(request) + request)
    run = windows_client("http", str(port), windows_path(asked), windows_path(answered),
                         *([str(wait_ms)] if wait_ms else []))
    assert run.returncode == 0, run
    replies = []
    with open(answered, "rb") as f:
        data = f.read()
    while data:
        length, data = data.split(b"\n", 1)
        replies.append(data[:int(length)])
        data = data[int(length):]
    assert len(replies) == len(requests)
    return replies


def status_and_body(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    return head.split(b"\r\n", 1)[0], body


def get_request(port, path, headers=()):
    head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (path, port)
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    return (head + "\r\n").encode()


def post_request(port, path, body):
    head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n" % (path, port, len(body))
    return head.encode() + body


@pytest.fixture
def windows(tmp_path):
    if not os.path.isdir(LINUX_RUNTIME):
        pytest.fail("the Linux build's runtime folder is needed to compare with: %r (scripts/test builds it)"
                    % LINUX_RUNTIME)
    q = WineQuorvane(tmp_path)
    yield q
    q.kill()


PAGE = b"<p>100%25 \x00 off \xff</p>\n"
PATHS = ["/version.php", "/get-server-info.php", "/get-sim-params", "/get-cmd-out.php",
         "/get-serial-ports.php", "/stop-recording.php", "/index.html", "/page.html", "/missing.html",
         "/%2e%2e/config.ini", "/"]


def test_the_windows_program_answers_as_the_linux_build(windows, tmp_path):
    q = windows
    with open(os.path.join(q.base, "www", "page.html"), "wb") as f:
        f.write(PAGE)
    q.start()
    # No ports or boards on either side.
    sysfs = tmp_path / "sys"
    (sysfs / "class" / "tty").mkdir(parents=True)
    (sysfs / "class" / "hidraw").mkdir(parents=True)
    linux = Quorvane(tmp_path / "linux", extra_env={"QUORVANE_SYSFS_ROOT": str(sysfs)})
    with open(os.path.join(linux.base, "www", "page.html"), "wb") as f:
        f.write(PAGE)
    linux.start()
    try:
        requests = [get_request(q.port, p) for p in PATHS]
        requests.append(post_request(q.port, "/set-sim-params", b"not json"))
        replies = ask_as_windows_program(tmp_path, q.port, requests)
        for request, reply in zip(requests, replies):
            expected = raw_request(linux.port, request.replace(b"127.0.0.1:%d" % q.port,
                                                                b"127.0.0.1:%d" % linux.port), half_close=False)
            assert status_and_body(reply) == status_and_body(expected), request
            if reply.startswith(b"HTTP/1.1 200") and b"application/json" in reply:
                assert reply == expected, request
        # A foreign page is refused, and so is a client that is no Windows
        # program (no owner the system can tell).
        foreign = ask_as_windows_program(tmp_path, q.port, [
            get_request(q.port, "/version.php", [("Origin", "http://elsewhere.example")]),
            get_request(q.port, "/version.php", [("Origin", "http://127.0.0.1:%d" % q.port)])])
        assert foreign[0] == FORBIDDEN
        assert status_and_body(foreign[1]) == (b"HTTP/1.1 200 OK", b'{"version":35}')
        # The owner of a connection is looked at as soon as the program takes
        # it; under Wine the system names it only once its program has sent.
        # A Windows client that waits before it sends is served all the same.
        late, = ask_as_windows_program(tmp_path, q.port, [get_request(q.port, "/version.php")], wait_ms=1000)
        assert status_and_body(late) == (b"HTTP/1.1 200 OK", b'{"version":35}')
        # One that is no Windows program is closed at once when it had sent
        # by then, and else refused once its request has come.
        assert linux_client_reply(q.port, get_request(q.port, "/version.php")) in (FORBIDDEN, b"")
        assert linux_client_reply(q.port, get_request(q.port, "/version.php"), pause=1.0) in (FORBIDDEN, b"")
        # A silent one holds no worker past the header deadline (3 s; the
        # server's own request time-out is 10 s).
        with socket.create_connection(("127.0.0.1", q.port), timeout=30) as silent:
            start = time.monotonic()
            try:
                assert silent.recv(1) == b""
            except ConnectionResetError:
                pass
            assert time.monotonic() - start < 9.5
    finally:
        linux.kill()
    assert q.interrupt() == 1


def test_a_console_on_a_com_port_carries_every_byte_both_ways(windows):
    count = 1024 * 1024
    pty = wine_ports.PortPty(PREFIX, "COM6")
    got = bytearray()
    expected = pattern(count)
    done = threading.Event()

    def board():
        """Takes what the program writes and sends the same bytes back,
        as fast as the line takes them."""
        to_send = memoryview(expected)
        while not done.is_set() and (len(got) < count or to_send):
            ready, writable, _ = select.select([pty.master], [pty.master] if to_send else [], [], 0.2)
            if ready:
                try:
                    got.extend(os.read(pty.master, 65536))
                except (BlockingIOError, OSError):
                    pass
            if writable and to_send:
                try:
                    to_send = to_send[os.write(pty.master, to_send[:16384]):]
                except (BlockingIOError, OSError):
                    pass

    q = windows.start()
    thread = threading.Thread(target=board, daemon=True)
    thread.start()
    try:
        run = windows_client("console", str(q.port), "COM6", str(count))
        done.set()
        thread.join(10)
        assert run.returncode == 0, run.stdout.decode() + run.stderr.decode()[-2000:]
        assert len(got) == count and bytes(got) == expected
    finally:
        done.set()
        pty.close()
    assert q.interrupt() == 1


def test_a_hanging_uploader_is_ended_with_what_it_started_and_the_reply_carries_143(windows, tmp_path):
    q = windows
    q.env["QUORVANE_TEST_UPLOADER_DEADLINES"] = "2000,600000"
    shutil.copy(os.path.join(WINDOWS_BIN, "fake_tool.exe"), os.path.join(q.base, "tools", "avrdude.exe"))
    q.start()
    upload = {"hex": base64.b64encode(b":00000001FF\n").decode(),
              "def": {"upload": {"tool": "avrdude", "protocol": "arduino", "speed": "115200"},
                      "build": {"mcu": "atmega328p"}}}
    reply, output = ask_as_windows_program(tmp_path, q.port, [
        post_request(q.port, "/upload.php", json.dumps(upload).encode()),
        get_request(q.port, "/get-cmd-out.php")])
    assert status_and_body(reply)[1] == b'{"result":143}'
    text = base64.b64decode(json.loads(status_and_body(output)[1])["text"]).decode()
    assert text.startswith("uploader [-V] [-patmega328p] [-carduino] [-b115200] [-D] [-Uflash:w:temp\\temp.hex:i]\n"
                           "child "), text
    assert text.endswith("tools\\avrdude printed nothing for 2 s and was ended\n"), text
    # Nothing of the job is left: neither the uploader nor what it started.
    tools = (windows_path(q.base) + "\\tools\\avrdude.exe").encode()
    left = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if tools in f.read():
                    left.append(pid)
        except OSError:
            continue
    assert left == []
    assert q.interrupt() == 1


def test_the_update_check_asks_its_server_and_a_box_without_a_desktop_is_answered_and_logged(windows, tmp_path):
    with UpdateServer(version="0,0,0,36") as server:
        q = windows
        q.env["QUORVANE_UPDATE_HOST"] = server.host
        q.start()
        log = os.path.join(q.base, "logs", "Log.txt")
        question = b"A newer version of Quorvane is available. Do you want to download it now?"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(log, "rb") as f:
                if question in f.read():
                    break
            time.sleep(0.05)
        with open(log, "rb") as f:
            assert question in f.read()
        assert server.requests == ["GET http://%s/qv_servers.ini HTTP/1.0" % server.host]
        # Answered No: nothing was opened, and the program serves on.
        reply, = ask_as_windows_program(tmp_path, q.port, [get_request(q.port, "/version.php")])
        assert status_and_body(reply)[1] == b'{"version":35}'
        assert q.interrupt() == 1


@pytest.mark.parametrize("name, before, section, after", HAND_EDITED, ids=[c[0] for c in HAND_EDITED])
def test_config_ini_is_kept_as_the_linux_build_keeps_it_and_ctrl_c_ends_with_one(windows, name, before, section,
                                                                                  after):
    """The Linux build's hand-edited cases; FLAGS=16 keeps the web server
    off, so the program is up once it has saved the file at its start."""
    q = windows
    path = os.path.join(q.base, "config.ini")
    with open(path, "wb") as f:
        f.write(before + section + after)
    written = os.stat(path)
    q.start(wait=False)
    deadline = time.monotonic() + 120
    # A save puts a new file in its place.
    while os.stat(path).st_ino == written.st_ino:
        assert time.monotonic() < deadline and q.proc.poll() is None, "config.ini never saved"
        time.sleep(0.05)
    saved_at_start = os.stat(path)
    with open(path, "rb") as f:
        assert f.read() == before + CONFIG_16_30 + after, name
    assert q.interrupt() == 1
    # The shutdown steps ran: their last one saves the settings again.
    assert os.stat(path).st_ino != saved_at_start.st_ino
    with open(path, "rb") as f:
        assert f.read() == before + CONFIG_16_30 + after, name


def serving_a_connection(port, limit=60.0):
    """Waits until a connection to the port is established."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                    return
        time.sleep(0.05)
    raise AssertionError("no connection to %d" % port)


# The stop ends the reads of a request whose body is still arriving: its
# handler answers at once (a firmware request with its failure) instead of
# holding the exit until the server's next look at its stop (2 s) or the
# body's deadline (10 s).
@pytest.mark.parametrize("path,declared,reply", [
    ("/set-sim-params", 100, None),
    ("/upload.php", 100000, b'{"result":-1}'),
], ids=["request-body", "firmware-body"])
def test_ctrl_c_ends_the_program_at_once_while_a_request_body_arrives(windows, tmp_path, path, declared, reply):
    q = windows.start()
    partial = b"POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n{" % (path.encode(), q.port,
                                                                                          declared)
    replies = []
    asking = threading.Thread(target=lambda: replies.extend(ask_as_windows_program(tmp_path, q.port, [partial])))
    asking.start()
    serving_a_connection(q.port)
    time.sleep(1.0)
    asked = time.monotonic()
    assert q.interrupt() == 1
    took = time.monotonic() - asked
    asking.join(60)
    assert took < 1.5, "ended %.2f s after Ctrl+C" % took
    assert len(replies) == 1
    if reply is not None:
        assert status_and_body(replies[0])[1] == reply, replies[0]
