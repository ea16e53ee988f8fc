"""Requests of the page over "/ws" to the running program: exact replies,
a console on a pseudo-terminal (bytes checked on its master side), the
board's input arriving unasked, and a close frame closing every console."""
import json
import os
import random
import select
import socket
import threading
import time
import urllib.parse

import pytest
import websocket

from quorvane_run import Quorvane


@pytest.fixture
def running(tmp_path):
    dev = tmp_path / "dev"
    dev.mkdir()
    master, slave = os.openpty()
    os.symlink(os.ttyname(slave), str(dev / "ttyACM7"))
    q = Quorvane(tmp_path, extra_env={"QUORVANE_DEV_ROOT": str(dev)}).start()
    yield q, master
    q.kill()
    os.close(master)
    os.close(slave)


def connect(q):
    return websocket.create_connection("ws://127.0.0.1:%d/ws" % q.port, timeout=15)


def ask(ws, request):
    ws.send(request if isinstance(request, str) else json.dumps(request, separators=(",", ":")))
    return ws.recv()


def read_master(master, want, limit=10.0):
    out = b""
    deadline = time.monotonic() + limit
    while len(out) < want and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            out += os.read(master, 4096)
    return out


CONSOLE = {"sn": "123", "port": "ttyACM7"}
OPENED = '{"op":"openConsole","port":"ttyACM7","serial_number":"123","result":1}'


def test_exact_replies_without_devices(running):
    q, _ = running
    ws = connect(q)
    table = [
        ("", "{}"),
        ("not json", '{"result":-1,"errors":"No operation"}'),
        ('{"op":5}', '{"result":-1,"errors":"No operation"}'),
        ('{"op":"getConsoleState"}', '{"op":"getConsoleState","result":-1,"errors":"No Serial Number"}'),
        ('{"op":"foo","sn":"s","bar":"b","key":"k"}',
         '{"op":"foo","bar":"b","port":"SEREMU","serial_number":"s","key":"k","result":-1}'),
        ('{"op":"consoleAvailable","sn":"x"}',
         '{"op":"consoleAvailable","port":"SEREMU","serial_number":"x","result":-1}'),
        ('{"op":"closeConsole","sn":"x"}',
         '{"op":"closeConsole","port":"SEREMU","serial_number":"x","result":-1,'
         '"errors":"Could not close Serial Port, not found"}'),
        ('{"op":"writeConsole","sn":"x"}',
         '{"op":"writeConsole","port":"SEREMU","serial_number":"x","result":-1,'
         '"errors":"Could not write to Serial Port"}'),
        ('{"op":"getGameDeviceState"}', '{"op":"getGameDeviceState","result":-1}'),
        ('{"op":"getGameDeviceState","id":9999}', '{"op":"getGameDeviceState","state":{},"result":-1}'),
        ('{"op":"foo","sn":"a\\"b\\\\c"}',
         '{"op":"foo","port":"SEREMU","serial_number":"a\\"b\\\\c","result":-1}'),
    ]
    for request, reply in table:
        assert ask(ws, request) == reply, request
    games = json.loads(ask(ws, '{"op":"getGameDevices"}'))
    assert games["op"] == "getGameDevices" and games["result"] == -1 and "devices" in games["game_devices"]
    # Other frame kinds get no reply; the next request is still answered.
    ws.send_binary(b"\x01\x02")
    ws.ping(b"x")
    assert ask(ws, '{"op":"getConsoleState","sn":"x"}') == \
        '{"op":"getConsoleState","port":"SEREMU","serial_number":"x","result":0}'
    ws.close()


def test_console_on_a_pty(running):
    q, master = running
    ws = connect(q)
    assert ask(ws, dict(op="openConsole", **CONSOLE)) == OPENED
    assert ask(ws, dict(op="OPENCONSOLE", **CONSOLE)) == OPENED.replace("openConsole", "OPENCONSOLE")
    reply = ask(ws, dict(op="writeConsole", payload="a%20b%ff", len=9, **CONSOLE))
    assert reply == '{"op":"writeConsole","port":"ttyACM7","serial_number":"123","result":4}'
    assert read_master(master, 4) == b"a b\xff"
    assert ask(ws, dict(op="writeConsole", payload="%41" * 300, len=900, **CONSOLE)).endswith('"result":256}')
    assert read_master(master, 256) == b"A" * 256

    # What the board sends comes to the page unasked.
    os.write(master, b"hello")
    frame = ws.recv()
    assert frame == '{"result":5,"serial_number":"123","port":"ttyACM7", "buffer":"hello"}'
    assert ask(ws, dict(op="consoleAvailable", **CONSOLE)).endswith('"result":0}')

    assert ask(ws, dict(op="closeConsole", **CONSOLE)) == \
        '{"op":"closeConsole","port":"ttyACM7","serial_number":"123","result":1}'
    assert ask(ws, dict(op="closeConsole", **CONSOLE)).endswith(
        '"result":-1,"errors":"Could not close Serial Port, not found"}')
    assert ask(ws, dict(op="getConsoleState", **CONSOLE)).endswith('"result":0}')
    ws.close()


def test_every_byte_value_arrives_in_order_while_the_client_pauses(running):
    """4 MiB of random bytes: the client stops reading for a while, the board
    is held back meanwhile (its writes wait), and nothing is lost."""
    q, master = running
    ws = websocket.create_connection("ws://127.0.0.1:%d/ws" % q.port, timeout=30,
                                     sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 8192),))
    assert ask(ws, dict(op="openConsole", **CONSOLE)) == OPENED
    data = random.Random(12).randbytes(4 * 1024 * 1024)
    done = threading.Event()

    def board():
        view = memoryview(data)
        while view:
            view = view[os.write(master, view[:65536]):]
        done.set()

    threading.Thread(target=board, daemon=True).start()
    prefix = '{"result":'
    received = bytearray()
    paused = False
    deadline = time.monotonic() + 240
    while len(received) < len(data) and time.monotonic() < deadline:
        frame = ws.recv()
        assert frame.startswith(prefix), frame[:80]
        count = int(frame[len(prefix):frame.index(",")])
        head = '"serial_number":"123","port":"ttyACM7", "buffer":"'
        assert frame[frame.index(",") + 1:].startswith(head) and frame.endswith('"}')
        chunk = urllib.parse.unquote_to_bytes(frame[frame.index(head) + len(head):-2])
        assert 0 < count == len(chunk) <= 1024
        received += chunk
        if not paused and len(received) >= 256 * 1024:
            paused = True
            time.sleep(3)
            assert not done.is_set(), "the board was not held back while the client paused"
    assert len(received) == len(data)
    assert received == data
    assert done.wait(10)
    ws.close()


def test_close_frame_closes_every_clients_consoles(running):
    q, master = running
    a = connect(q)
    b = connect(q)
    assert ask(a, dict(op="openConsole", **CONSOLE)) == OPENED
    b.close()  # sends a close frame
    deadline = time.monotonic() + 10
    state = ""
    while time.monotonic() < deadline:
        state = ask(a, dict(op="getConsoleState", **CONSOLE))
        if state.endswith('"result":0}'):
            break
        time.sleep(0.05)
    assert state.endswith('"result":0}')
    assert ask(a, dict(op="writeConsole", payload="x", len=1, **CONSOLE)).endswith(
        '"result":-1,"errors":"Could not write to Serial Port"}')
    # The port is free again and opens anew.
    assert ask(a, dict(op="openConsole", **CONSOLE)) == OPENED
    a.close()
