"""Connections of the user through the running program: every WebSocket
connection that browsers open several at a time is served until it ends, and
the program ends at once after SIGTERM whatever its connections are doing."""
import json
import os
import signal
import socket
import threading
import time

import pytest
import websocket

import foreign_flood

from quorvane_run import Quorvane, get
from test_firmware_upload import Request, avrdude_upload, end_leftover_uploader, install_uploader, \
    teensy_upload, wait_for_file


def open_ws(port):
    return websocket.create_connection("ws://127.0.0.1:%d/ws" % port, timeout=10)


def test_websockets_opened_five_at_once_beside_requests_are_all_still_served_later(tmp_path):
    """The header deadline of a connection whose request is in must never
    run: each connection, opened in a burst beside plain requests, still
    answers well after that deadline (3 s)."""
    q = Quorvane(tmp_path).start()
    try:
        served = 0
        for round_ in range(12):
            sockets = [None] * 5
            errors = []

            def connect(i):
                try:
                    sockets[i] = open_ws(q.port)
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(repr(e))

            threads = [threading.Thread(target=connect, args=(i,)) for i in range(5)]
            threads += [threading.Thread(target=get, args=(q.port, "/version.php")) for _ in range(3)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(30)
            assert not errors, errors
            time.sleep(5)
            for i, ws in enumerate(sockets):
                ws.send(json.dumps({"op": "getConsoleState", "sn": "X%d" % i}))
                reply = json.loads(ws.recv())
                assert reply["serial_number"] == "X%d" % i and reply["result"] == 0, (round_, i)
                served += 1
            for ws in sockets:
                ws.close()
            # The slots are free again before the next burst.
            time.sleep(0.2)
        assert served >= 60
    finally:
        q.kill()


# How long SIGTERM may take to end the program. The program ends within
# 0.3 s in each of these states (bench/exit_time measures it); the bound
# here leaves room for a loaded machine and a sanitizer build. (A page that
# reads nothing used to hold the exit for 5 to 8 s; that a connection that
# has sent nothing is shut at the stop is shown by the unit test of the
# connections' phases.) A request whose body is still arriving used to hold
# it 1 s, and a firmware request's body 9 s.
EXIT_BOUND = 2.5


def stream_a_console(ws, master, chunk, pause):
    """Opens the console of the board on the pty through `ws`, and makes the
    board send `chunk` every `pause` seconds; the Event stops it."""
    ws.send(json.dumps({"op": "openConsole", "sn": "1", "port": "ttyACM7"}))
    assert json.loads(ws.recv())["result"] == 1
    stop = threading.Event()

    def stream():
        while not stop.is_set():
            try:
                os.write(master, chunk)
            except BlockingIOError:
                pass
            time.sleep(pause)

    os.set_blocking(master, False)
    threading.Thread(target=stream, daemon=True).start()
    return stop


def stalled_page(q, master):
    """A page that reads nothing while its board streams, and a reply that
    waits for it."""
    ws = websocket.create_connection("ws://127.0.0.1:%d/ws" % q.port, timeout=10,
                                     sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
    stop = stream_a_console(ws, master, b"x" * 1024, 0.001)
    time.sleep(1.5)
    ws.send(json.dumps({"op": "getConsoleState", "sn": "1"}))
    time.sleep(0.5)
    return lambda: (stop.set(), ws.sock.close())


def streaming_console(q, master):
    ws = open_ws(q.port)
    stop = stream_a_console(ws, master, b"line\n", 0.005)
    ws.recv()  # the console's input arrives
    return lambda: (stop.set(), ws.close())


def silent_connection(q, master):
    s = socket.create_connection(("127.0.0.1", q.port))
    time.sleep(0.3)
    return s.close


def page_connected(q, master):
    ws = open_ws(q.port)
    ws.send("")
    ws.recv()
    return ws.close


class PartBody(threading.Thread):
    """A POST whose headers and first body bytes are sent, and the rest
    never: its reply (whatever comes before the server closes) in `reply`."""

    def __init__(self, port, path, declared, sent=b"{"):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(b"POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n"
                          % (path.encode(), port, declared) + sent)
        self.reply = None
        self.start()

    def run(self):
        data = b""
        try:
            while True:
                more = self.sock.recv(65536)
                if not more:
                    break
                data += more
        except OSError:
            pass
        self.reply = data.split(b"\r\n\r\n", 1)[-1] if data else data

    def close(self):
        self.sock.close()


def body_arriving(q, master):
    q.upload = PartBody(q.port, "/set-sim-params", 100)
    time.sleep(0.3)
    return q.upload.close


def firmware_body_arriving(q, master):
    """A firmware request that has its body's first byte of 100,000 (read
    with the firmware lock held)."""
    q.upload = PartBody(q.port, "/upload.php", 100000)
    time.sleep(0.3)
    return q.upload.close


def external_upload(q, master):
    upload = Request(q.port, "/upload.php", avrdude_upload())
    wait_for_file(os.path.join(q.base, "running"))
    q.upload = upload
    return lambda: end_leftover_uploader(q)


def teensy_waiting(q, master):
    q.upload = Request(q.port, "/upload.php", teensy_upload(2))
    time.sleep(1)
    return lambda: None


@pytest.mark.parametrize("state,reply", [
    (None, None),
    (page_connected, None),
    (streaming_console, None),
    (stalled_page, None),
    (silent_connection, None),
    (external_upload, b'{"result":143}'),
    (teensy_waiting, b'{"result":-1}'),
    (body_arriving, None),
    (firmware_body_arriving, b'{"result":-1}'),
], ids=["idle", "page", "console-streaming", "stalled-page-with-a-reply-waiting", "silent-connection",
        "external-upload", "teensy-upload-waiting", "request-body-arriving", "firmware-body-arriving"])
def test_sigterm_ends_the_program_at_once_in_every_state(tmp_path, state, reply):
    dev = tmp_path / "dev"
    dev.mkdir()
    master, slave = os.openpty()
    os.symlink(os.ttyname(slave), str(dev / "ttyACM7"))
    q = Quorvane(tmp_path, extra_env={"QUORVANE_DEV_ROOT": str(dev)})
    # An uploader that ends when asked: its reply says so (128 + SIGTERM).
    install_uploader(q, ": > running\nexec sleep 600\n")
    q.start()
    q.upload = None
    done = lambda: None  # noqa: E731
    try:
        if state is not None:
            done = state(q, master)
        asked = time.monotonic()
        q.proc.send_signal(signal.SIGTERM)
        code = q.proc.wait(timeout=30)
        took = time.monotonic() - asked
        assert code == 1
        assert took < EXIT_BOUND, "ended %.2f s after SIGTERM" % took
        if reply is not None:
            q.upload.join(10)
            assert q.upload.reply == reply
    finally:
        done()
        q.kill()
        os.close(master)
        os.close(slave)


def test_firmware_requests_behind_an_upload_hold_back_no_other_request(tmp_path):
    """A few requests wait for the running upload; the others are answered
    busy at once, and every other request is served meanwhile."""
    q = Quorvane(tmp_path)
    install_uploader(q, ": > running\nexec sleep 600\n")
    q.start()
    try:
        upload = Request(q.port, "/upload.php", avrdude_upload())
        wait_for_file(os.path.join(q.base, "running"))
        started = time.monotonic()
        behind = [Request(q.port, "/upload.php", avrdude_upload()) for _ in range(8)]
        time.sleep(0.5)
        for _ in range(5):
            assert get(q.port, "/version.php").startswith(b"HTTP/1.1 200")
        assert time.monotonic() - started < 5, "other requests were held back"
        for r in behind:
            r.join(30)
        busy = b'{"result":-1,"errors":"An upload is running"}'
        assert all(r.reply == busy for r in behind)
        at_once = [r for r in behind if r.answered_at - started < 5]
        assert len(at_once) >= 8 - 2, [round(r.answered_at - started, 1) for r in behind]
        assert q.stop() == 1
        upload.join(10)
    finally:
        end_leftover_uploader(q)
        q.kill()


@pytest.mark.skipif(not foreign_flood.can_flood(), reason="acting as another account needs root and setpriv")
def test_another_accounts_idle_connections_leave_the_owner_served_and_memory_flat(tmp_path):
    """uid 65534 holds 400 idle connections and opens again those the
    program ends. bench/http_throughput gives the owner's p99 against its
    target; the bounds here are generous."""
    q = Quorvane(tmp_path).start()
    try:
        before = foreign_flood.resident_mb(q.proc.pid)
        latencies, failures = foreign_flood.owner_during_flood(
            q.port, 400, 10, lambda p: get(p, "/version.php").startswith(b"HTTP/1.1 200"))
        assert failures == 0 and len(latencies) > 20
        assert latencies[-1] < 5000, "the slowest owner request took %.0f ms" % latencies[-1]
        grown = foreign_flood.resident_mb(q.proc.pid) - before
        assert grown < 50, "resident memory grew by %.1f MB" % grown
        print("owner p99 %.1f ms, memory grown %.1f MB" % (latencies[int(0.99 * len(latencies))], grown))
    finally:
        q.kill()


def connect_when_open(port, limit=60.0):
    """The first connection to the port once it opens, and when it was made."""
    deadline = time.monotonic() + limit
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10), time.monotonic()
        except OSError:
            assert time.monotonic() < deadline, "the port never opened"
            time.sleep(0.005)


def frame_with_handshake_answered(port):
    request = b'{"op":"getConsoleState","sn":"x"}'
    key = os.urandom(4)
    frame = bytes([0x81, 0x80 | len(request)]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(request))
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" % port
                  + frame)
        data = b""
        try:
            while data.count(b"serial_number") == 0:
                more = s.recv(4096)
                if not more:
                    break
                data += more
        except socket.timeout:
            pass
        return data.startswith(b"HTTP/1.1 101") and b'"serial_number":"x"' in data


@pytest.mark.skipif(not foreign_flood.can_flood(), reason="acting as another account needs root and setpriv")
@pytest.mark.parametrize("start", range(3))
def test_another_accounts_connections_from_before_the_start_leave_the_owner_served_at_once(tmp_path, start):
    """uid 65534 holds 300 silent connections from before the program
    listens (a process waiting for the user's login could): every one is
    judged as the server takes it, from the first, so the owner's first
    request is answered at once, and a frame sent with a WebSocket
    handshake is answered once the flood has ended."""
    q = Quorvane(tmp_path)
    flood = foreign_flood.start(q.port, 300, 4)
    try:
        time.sleep(0.5)
        q.start(wait=False)
        sock, opened = connect_when_open(q.port)
        with sock:
            sock.sendall(b"GET /version.php HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % q.port)
            reply = sock.recv(4096)
            took = time.monotonic() - opened
        assert reply.startswith(b"HTTP/1.1 200"), reply
        assert took < 1.0, "the owner's first request took %.2f s" % took
        flood.wait(timeout=30)
        assert frame_with_handshake_answered(q.port)
    finally:
        if flood.poll() is None:
            flood.kill()
            flood.wait()
        q.kill()


@pytest.mark.parametrize("start,ending", [(n, ending) for n in range(3) for ending in ("deadline", "exit")])
def test_a_silent_connection_taken_right_after_the_start_has_its_header_deadline(tmp_path, start, ending):
    """The first connection of the program's life is judged, and gets its
    3 s for its request line and headers, as every later one: the server
    closes it then (not at its own 10 s), and the stop shuts it."""
    q = Quorvane(tmp_path)
    q.start(wait=False)
    try:
        sock, opened = connect_when_open(q.port)
        with sock:
            if ending == "deadline":
                assert sock.recv(1) == b""
                held = time.monotonic() - opened
                assert 2.5 < held < 6.0, "closed %.2f s after it opened" % held
                return
            time.sleep(0.3)
            asked = time.monotonic()
            code = q.stop()
            took = time.monotonic() - asked
            assert code == 1
            assert took < EXIT_BOUND, "ended %.2f s after SIGTERM" % took
    finally:
        q.kill()
