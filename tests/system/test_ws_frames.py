"""The WebSocket protocol of "/ws" as a client may break it: masking,
reserved bits and opcodes, control frames, fragments and sizes, and a frame
that never arrives whole. Frames are made by hand here."""
import json
import os
import socket
import struct
import time

import pytest
import websocket

from quorvane_run import raw_request

REQUEST = b'{"op":"getConsoleState","sn":"x"}'
ANSWER = '{"op":"getConsoleState","port":"SEREMU","serial_number":"x","result":0}'


def frame(opcode, payload=b"", fin=True, rsv=0, masked=True, length=None):
    """One client frame; `length` declares another payload length."""
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | rsv << 4 | opcode])
    mask_bit = 0x80 if masked else 0
    if n < 126:
        head += bytes([mask_bit | n])
    elif n < 65536:
        head += bytes([mask_bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mask_bit | 127]) + struct.pack(">Q", n)
    if not masked:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def connect(port):
    return websocket.create_connection("ws://127.0.0.1:%d/ws" % port, timeout=15)


def next_frame(ws):
    """The opcode and payload of the server's next frame; None once the
    connection has ended."""
    try:
        return ws.recv_data(control_frame=True)
    except (websocket.WebSocketConnectionClosedException, ConnectionError):
        return None


def close_status(ws):
    got = next_frame(ws)
    assert got is not None and got[0] == websocket.ABNF.OPCODE_CLOSE, got
    return struct.unpack(">H", got[1][:2])[0]


def memory_kib(pid):
    """VmSize and VmRSS of the process."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmSize"].split()[0]), int(fields["VmRSS"].split()[0])


@pytest.mark.parametrize("sent", [
    frame(1, REQUEST, masked=False),
    frame(1, REQUEST, rsv=4),
    frame(1, REQUEST, rsv=1),
    frame(3, b"x"),
    frame(0xB, b"x"),
    frame(9, b"p" * 126),
    frame(9, b"p", fin=False),
    frame(0, REQUEST),
    frame(1, REQUEST[:5], fin=False) + frame(1, REQUEST[5:]),
    frame(8, b"\x03"),
], ids=["unmasked", "rsv1", "rsv3", "opcode3", "opcode0xB", "ping126", "fragmented ping",
        "lone continuation", "new message inside a message", "close of 1 byte"])
def test_protocol_errors_close_with_1002(quorvane, sent):
    ws = connect(quorvane.port)
    ws.sock.sendall(sent)
    assert close_status(ws) == 1002
    ws.close()
    # The others are served as before.
    other = connect(quorvane.port)
    other.send(REQUEST.decode())
    assert other.recv() == ANSWER
    other.close()


def test_pings_get_pongs_and_fragments_make_one_message(quorvane):
    ws = connect(quorvane.port)
    ws.sock.sendall(frame(9, b"are you there"))
    assert next_frame(ws) == (websocket.ABNF.OPCODE_PONG, b"are you there")
    # Three fragments with a ping between them: one answer, after the pong.
    ws.sock.sendall(frame(1, REQUEST[:10], fin=False) + frame(0, REQUEST[10:20], fin=False) +
                    frame(9, b"") + frame(0, REQUEST[20:]))
    assert next_frame(ws) == (websocket.ABNF.OPCODE_PONG, b"")
    assert next_frame(ws) == (websocket.ABNF.OPCODE_TEXT, ANSWER.encode())
    ws.sock.sendall(frame(1, REQUEST))
    assert next_frame(ws) == (websocket.ABNF.OPCODE_TEXT, ANSWER.encode())
    # A close is answered with a close.
    ws.sock.sendall(frame(8, struct.pack(">H", 1000)))
    assert close_status(ws) == 1000
    ws.close()


def request_for(sn):
    return b'{"op":"getConsoleState","sn":"' + sn + b'"}'


# A text message, its fragments together, and a close frame's reason must be
# UTF-8; anything else closes the connection with 1007 and is not answered.
@pytest.mark.parametrize("sent", [
    frame(1, request_for(b"\x80")),
    frame(1, request_for(b"\xc0\xaf")),
    frame(1, request_for(b"\xed\xa0\x80")),
    frame(1, request_for(b"x") + b"\xe2\x82"),
    frame(1, b'{"op":"getConsoleState","sn":"\xe2', fin=False) + frame(0, b'\x82\xac"}\xe2\x82'),
    frame(8, struct.pack(">H", 1000) + b"\xff\xfe"),
    frame(8, struct.pack(">H", 1000) + b"bye \xf0\x9f"),
], ids=["stray continuation", "overlong", "surrogate", "cut at the end", "cut at the last fragment's end",
        "close reason", "close reason cut"])
def test_texts_that_are_not_utf8_close_with_1007(quorvane, sent):
    ws = connect(quorvane.port)
    ws.sock.sendall(sent)
    assert close_status(ws) == 1007
    ws.close()


def test_utf8_split_across_fragments_is_answered(quorvane):
    sn = "\u00e9\u20ac\U0001f3ae".encode()
    request = request_for(sn)
    ws = connect(quorvane.port)
    # Split inside the two-byte, the three-byte and the four-byte character.
    cuts = [request.index(sn) + 1, request.index(sn) + 3, request.index(sn) + 7]
    pieces = [request[:cuts[0]], request[cuts[0]:cuts[1]], request[cuts[1]:cuts[2]], request[cuts[2]:]]
    ws.sock.sendall(frame(1, pieces[0], fin=False) + frame(0, pieces[1], fin=False) + frame(0, pieces[2], fin=False) +
                    frame(0, pieces[3]))
    got = next_frame(ws)
    assert got[0] == websocket.ABNF.OPCODE_TEXT and json.loads(got[1])["serial_number"] == sn.decode(), got
    ws.sock.sendall(frame(8, struct.pack(">H", 1000) + "au revoir \u00e9".encode()))
    assert close_status(ws) == 1000
    ws.close()


def test_messages_over_64_kib_are_refused_before_they_are_read(quorvane):
    p = quorvane.port
    # Fragments that together pass the limit.
    ws = connect(p)
    ws.sock.sendall(frame(1, b" " * 40000, fin=False) + frame(0, b" " * 40000))
    assert close_status(ws) == 1009
    ws.close()
    # A frame that declares 1 GiB and sends nothing more: refused at once,
    # and none of it is held.
    before = memory_kib(quorvane.proc.pid)
    ws = connect(p)
    ws.sock.sendall(frame(2, length=1 << 30)[:14])
    assert close_status(ws) == 1009
    after = memory_kib(quorvane.proc.pid)
    ws.close()
    assert after[0] - before[0] < 64 * 1024, (before, after)
    assert after[1] - before[1] < 64 * 1024, (before, after)
    # A message of exactly 64 KiB in two fragments is still answered.
    ws = connect(p)
    request = b'{"op":"foo","sn":"s","bar":"' + b"b" * (65536 - 30) + b'"}'
    ws.sock.sendall(frame(1, request[:30000], fin=False) + frame(0, request[30000:]))
    got = next_frame(ws)
    assert got[0] == websocket.ABNF.OPCODE_TEXT and json.loads(got[1])["serial_number"] == "s"
    ws.close()


def test_a_frame_that_stops_halfway_is_given_up(quorvane):
    ws = connect(quorvane.port)
    ws.sock.sendall(frame(1, REQUEST)[:12])
    started = time.monotonic()
    ws.sock.settimeout(60)
    got = next_frame(ws)
    # Without a deadline the connection would wait for the rest for ever.
    assert time.monotonic() - started < 30
    assert got is None or got[0] == websocket.ABNF.OPCODE_CLOSE, got
    ws.close()
    other = connect(quorvane.port)
    other.send(REQUEST.decode())
    assert other.recv() == ANSWER
    other.close()


def raw_handshake():
    return (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


def reply_after_handshake(sock, limit=5.0):
    """The payload of the first text frame after the 101 reply; None when
    none comes within `limit` seconds."""
    sock.settimeout(limit)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            data += sock.recv(4096)
        assert data.startswith(b"HTTP/1.1 101"), data
        data = data.split(b"\r\n\r\n", 1)[1]
        while len(data) < 2 or len(data) < 2 + (data[1] & 0x7F):
            more = sock.recv(4096)
            if not more:
                return None
            data += more
    except socket.timeout:
        return None
    assert data[0] == 0x81 and data[1] < 126, data
    return data[2:2 + data[1]]


# A client need not wait for the 101 before it sends its first frame (a
# browser does): what the server has read beyond the handshake request is
# the frame reader's first bytes.
@pytest.mark.parametrize("split", [None, 3], ids=["whole frame", "frame split across the boundary"])
def test_a_frame_sent_with_the_handshake_is_answered(quorvane, split):
    request = frame(1, REQUEST)
    first, rest = (request, b"") if split is None else (request[:split], request[split:])
    with socket.create_connection(("127.0.0.1", quorvane.port), timeout=15) as sock:
        sock.sendall(raw_handshake() + first)
        if rest:
            time.sleep(0.2)
            sock.sendall(rest)
        assert reply_after_handshake(sock) == ANSWER.encode()


# A handshake that declares a body would have its body read as frames, and
# never end its body's deadline: it is refused before the upgrade.
@pytest.mark.parametrize("declared", [b"Content-Length: %d\r\n", b"Transfer-Encoding: chunked\r\n"],
                         ids=["content-length", "chunked"])
def test_a_handshake_that_declares_a_body_is_refused(quorvane, declared):
    body = frame(1, REQUEST)
    if b"%d" in declared:
        declared = declared % len(body)
    else:
        body = b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"
    reply = raw_request(quorvane.port, raw_handshake()[:-2] + declared + b"\r\n" + body)
    assert reply.startswith(b"HTTP/1.1 400"), reply
