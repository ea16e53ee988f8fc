"""Who may reach the running program's API and what a client may send it:
only the program's own user on the loopback, bounded request bodies and
WebSocket frames, and frame kinds whose words on stdout never hold up a
connection."""
import json
import os
import socket
import subprocess
import sys
import textwrap
import time

import pytest
import websocket

from quorvane_run import body_of, get, raw_request

JSON_HEADER = (b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
               b"Content-Type: application/json\r\nClear-Site-Data: \"cache\", \"storage\"\r\n"
               b"Connection: close\r\n\r\n")
NOBODY = 65534

# Run as another user: one plain request and one WebSocket handshake, each
# printing the status line the program answered with (or what went wrong).
OTHER_USER_CLIENT = textwrap.dedent("""
    import socket, sys
    port = int(sys.argv[1])
    def status(request):
        s = socket.create_connection(("127.0.0.1", port), timeout=15)
        s.sendall(request)
        out = b""
        while b"\\r\\n" not in out:
            chunk = s.recv(4096)
            if not chunk:
                break
            out += chunk
        s.close()
        return out.split(b"\\r\\n")[0].decode()
    host = "Host: 127.0.0.1:%d\\r\\n" % port
    print(status(("GET /get-sim-params HTTP/1.1\\r\\n" + host + "\\r\\n").encode()))
    print(status(("GET /ws HTTP/1.1\\r\\n" + host + "Upgrade: websocket\\r\\n"
                  "Connection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n"
                  "Sec-WebSocket-Version: 13\\r\\n\\r\\n").encode()))
""")


# Run as another user: first one connection that sends a whole request at
# once, printing what came back; then `count` connections held open, every
# other one sending its header a byte a second, each reconnected as soon as
# the server closes it, until the process is killed.
STALLER = textwrap.dedent("""
    import selectors, socket, sys, time
    port, count = int(sys.argv[1]), int(sys.argv[2])
    s = socket.create_connection(("127.0.0.1", port), timeout=15)
    s.sendall(b"GET /version.php HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n")
    out = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            out += chunk
    except OSError as e:
        out += b"<" + type(e).__name__.encode() + b">"
    print(repr(out), flush=True)
    header = b"GET /version.php HTTP/1.1\\r\\nX-Slow: " + b"a" * 100000
    selector = selectors.DefaultSelector()
    def connect(i):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            pass
        selector.register(c, selectors.EVENT_READ, i)
        return [c, 0]
    held = {i: connect(i) for i in range(count)}
    print("holding", flush=True)
    last = time.monotonic()
    while True:
        for key, _ in selector.select(0.2):
            selector.unregister(key.fileobj)
            key.fileobj.close()
            held[key.data] = connect(key.data)
        if time.monotonic() - last >= 1:
            last = time.monotonic()
            for i, entry in held.items():
                if i % 2:
                    try:
                        entry[0].send(header[entry[1]:entry[1] + 1])
                        entry[1] += 1
                    except OSError:
                        pass
""")


@pytest.mark.skipif(os.geteuid() != 0, reason="acting as another user needs root")
def test_connections_of_another_user_are_closed_unread_and_hold_up_nobody(quorvane):
    p = quorvane.port
    staller = subprocess.Popen([sys.executable, "-c", STALLER, str(p), "200"], user=NOBODY,
                               group=NOBODY, extra_groups=[], cwd="/", stdout=subprocess.PIPE,
                               text=True)
    try:
        # Closed before the request line was read: no reply at all, not 403.
        first = staller.stdout.readline().strip()
        assert staller.stdout.readline().strip() == "holding"
        time.sleep(1)
        taken = []
        for _ in range(40):
            start = time.monotonic()
            reply = get(p, "/version.php")
            taken.append(time.monotonic() - start)
            assert reply == JSON_HEADER + b'{"version":35}'
            time.sleep(0.1)
    finally:
        staller.kill()
        staller.wait()
    assert first in ("b''", "b'<ConnectionResetError>'"), first
    taken.sort()
    print("owner's requests beside 200 connections of another user: p50 %.1f ms, p90 %.1f ms, "
          "max %.1f ms" % (taken[20] * 1000, taken[36] * 1000, taken[-1] * 1000))
    # Held workers made the owner wait for their read time-out (5 to 20 s).
    assert taken[-1] < 2.0, taken


def test_a_request_line_and_headers_have_a_few_seconds(quorvane):
    p = quorvane.port
    for sent in (b"", b"GET /version.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"):
        with socket.create_connection(("127.0.0.1", p), timeout=30) as s:
            start = time.monotonic()
            s.sendall(sent)
            reply = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
            except ConnectionResetError:
                pass
            # The read time-out of a whole request would be 10 s.
            assert time.monotonic() - start < 8, sent
            # Nothing was served: at most the server's complaint.
            assert reply == b"" or reply.startswith(b"HTTP/1.0 4"), reply


def run_as(uid, port):
    return subprocess.run([sys.executable, "-c", OTHER_USER_CLIENT, str(port)], user=uid,
                          group=uid, extra_groups=[], cwd="/", capture_output=True,
                          timeout=60, text=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="acting as another user needs root")
def test_only_the_programs_own_user_is_served(quorvane):
    p = quorvane.port
    other = run_as(NOBODY, p)
    # Closed without a word, before the request was read.
    assert other.stdout.splitlines() == ["", ""], other.stderr
    own = run_as(os.geteuid(), p)
    assert own.stdout.splitlines() == ["HTTP/1.1 200 OK", "HTTP/1.1 101 Switching Protocols"], \
        own.stderr


@pytest.mark.parametrize("listen", ["0.0.0.0:%d", "[::]:%d", "%d", "10.1.2.3:%d", "localhost:%d"])
def test_a_listen_address_off_the_loopback_starts_no_server(make_quorvane, listen):
    q = make_quorvane()
    q.env["QUORVANE_LISTEN"] = listen % q.port
    q.start(wait=False)
    deadline = time.monotonic() + 30
    while "Web server not started" not in q.stderr() and time.monotonic() < deadline:
        assert q.proc.poll() is None
        time.sleep(0.05)
    assert "not a loopback address" in q.stderr()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", q.port), timeout=2).close()
    assert q.proc.poll() is None


def test_another_loopback_address_serves(make_quorvane):
    q = make_quorvane()
    q.env["QUORVANE_LISTEN"] = "127.0.0.2:%d" % q.port
    q.start(wait=False)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.2", q.port), timeout=2) as s:
                s.sendall(b"GET /version.php HTTP/1.1\r\nHost: 127.0.0.2:%d\r\n\r\n" % q.port)
                reply = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
            break
        except OSError:
            time.sleep(0.05)
    assert reply == JSON_HEADER + b'{"version":35}'


def test_foreign_referer_without_origin_or_fetch_metadata_is_refused(make_quorvane, tmp_path):
    # With a folder for recordings a stop tells whether one was running.
    drive = tmp_path / "drive-d"
    drive.mkdir()
    p = make_quorvane(extra_env={"QUORVANE_DRIVE_D": str(drive)}).start().port
    refused = get(p, "/start-recording.php", {"Referer": "http://evil.example/page.html"})
    assert refused.startswith(b"HTTP/1.1 403 Forbidden\r\n")
    own = get(p, "/version.php", {"Referer": "http://127.0.0.1:%d/index.html" % p})
    assert own == JSON_HEADER + b'{"version":35}'
    # No recording was started by the refused request: a stop finds none.
    assert body_of(get(p, "/stop-recording.php")) == b'{"result":0}'


def gains(port):
    return json.loads(body_of(get(port, "/get-sim-params")))


@pytest.mark.parametrize("headers", [
    b"Content-Length: 16\r\nContent-Length: 3\r\n",
    b"Content-Length: 16\r\nContent-Length: 16\r\n",
    b"Content-Length: 16\r\nTransfer-Encoding: chunked\r\n",
    b"Transfer-Encoding: chunked\r\nContent-Length: 16\r\n",
    b"Content-Length: 16, 3\r\n",
    b"Content-Length: 16,16\r\n",
    b"Content-Length : 16\r\n",
    b"Content-Length: +16\r\n",
    b"Content-Length: 16abc\r\n",
    b"Content-Length: 1 6\r\n",
])
def test_ambiguous_body_length_gets_400_and_stores_nothing(quorvane, headers):
    p = quorvane.port
    before = gains(p)
    reply = raw_request(p, b"POST /set-sim-params HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                        b"\r\n" + b'{"AccXGain":2.5}', half_close=True)
    assert reply.startswith(b"HTTP/1.1 400 "), reply
    assert gains(p) == before


@pytest.mark.parametrize("headers", [
    b"Content-Length: 16\r\n",
    b"content-length:16\r\n",
    b"Content-Length:  16 \r\n",
])
def test_a_plain_body_length_is_served(quorvane, headers):
    p = quorvane.port
    reply = raw_request(p, b"POST /set-sim-params HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                        b"\r\n" + b'{"AccXGain":2.5}')
    assert reply == JSON_HEADER + b'{"result":-1}'
    assert gains(p)["AccXGain"] == 2.5


def slow_post(port, head, sent_every, limit):
    """Sends the head, then one body byte every `sent_every` seconds until the
    server closes or `limit` seconds pass; returns (reply, seconds taken)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=limit)
    start = time.monotonic()
    s.sendall(head)
    s.settimeout(sent_every)
    reply = b""
    try:
        while time.monotonic() - start < limit:
            try:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            except socket.timeout:
                s.sendall(b" ")
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        s.close()
    return reply, time.monotonic() - start


def test_slow_body_is_cut_at_its_deadline_while_others_are_served(quorvane):
    p = quorvane.port
    head = b"POST /set-sim-params HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{"
    import threading
    result = {}
    slow = threading.Thread(target=lambda: result.update(r=slow_post(p, head, 0.5, 60)))
    slow.start()
    time.sleep(1)
    assert get(p, "/version.php") == JSON_HEADER + b'{"version":35}'
    slow.join()
    reply, taken = result["r"]
    # Without a deadline the body would take 500 s to arrive.
    assert taken < 40, taken
    assert reply == JSON_HEADER + b'{"result":-1}'


def test_refused_request_is_closed_without_reading_its_body(quorvane):
    p = quorvane.port
    head = (b"POST /set-sim-params HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
            b"Content-Length: 100000\r\n\r\n{")
    reply, taken = slow_post(p, head, 2, 60)
    assert reply.startswith(b"HTTP/1.1 403 Forbidden\r\n")
    assert taken < 8, taken


def test_frame_over_64_kib_closes_its_connection_with_1009(quorvane):
    url = "ws://127.0.0.1:%d/ws" % quorvane.port
    ws = websocket.create_connection(url, timeout=15)
    ws.send('{"op":"foo","sn":"' + "x" * (1 << 20) + '"}')
    opcode, data = ws.recv_data(control_frame=True)
    assert opcode == websocket.ABNF.OPCODE_CLOSE and data[:2] == b"\x03\xf1"
    ws.close()
    # A frame at the limit is still answered.
    other = websocket.create_connection(url, timeout=15)
    request = '{"op":"foo","sn":"s","bar":"' + "b" * (65536 - 30) + '"}'
    assert len(request) == 65536
    other.send(request)
    assert json.loads(other.recv())["serial_number"] == "s"
    other.close()


def test_frame_words_on_an_unread_stdout_never_hold_up_a_connection(make_quorvane):
    q = make_quorvane(stdout=subprocess.PIPE)  # a pipe nobody reads
    q.start()
    url = "ws://127.0.0.1:%d/ws" % q.port
    request = '{"op":"getConsoleState","sn":"x"}'
    answer = '{"op":"getConsoleState","port":"SEREMU","serial_number":"x","result":0}'
    a = websocket.create_connection(url, timeout=20)
    for _ in range(20000):  # far more words than the pipe holds
        a.send_binary(b"\x00")
    a.send(request)
    assert a.recv() == answer
    b = websocket.create_connection(url, timeout=20)
    b.ping(b"x")
    b.send_binary(b"\x00")
    b.send(request)
    assert b.recv() == answer
    a.close()
    b.close()
