"""Requests of the page over "/ws" to the running program: exact replies,
a console on a pseudo-terminal (bytes checked on its master side), the
board's input arriving unasked, and a close frame closing every console."""
import json
import os
import random
import select
import signal
import socket
import threading
import time
import urllib.parse

import pytest
import websocket

from device_tree import DeviceTree, Pty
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


class Client:
    """A WebSocket client that tells replies from console frames."""

    def __init__(self, q):
        self.ws = connect(q)
        self.frames = []

    def ask(self, request):
        self.ws.send(json.dumps(request, separators=(",", ":")))
        while True:
            frame = self.ws.recv()
            if frame.startswith('{"op"'):
                return frame
            self.frames.append(frame)

    def data(self):
        head = ', "buffer":"'
        return b"".join(urllib.parse.unquote_to_bytes(f[f.index(head) + len(head):-2]) for f in self.frames)


def test_boards_that_take_nothing_hold_up_no_other_client(tmp_path):
    """One client writes to two boards that read nothing (a serial port and
    a HID serial-emulation interface), while another client asks about its
    own board and receives what that board sends."""
    tree = DeviceTree(tmp_path)
    streaming, stuck_serial, stuck_hid = Pty(), Pty(), Pty()
    tree.link_node("ttyACM1", streaming.path())
    tree.link_node("ttyACM2", stuck_serial.path())
    tree.link_node("hidraw2", stuck_hid.path())
    tree.add_hidraw("1-2", 0x16C0, 0x0482, "SER1", "hidraw2", 0xFFC9, 0x04, 64, 32)
    q = Quorvane(tmp_path, extra_env=tree.env()).start()
    try:
        a, b = Client(q), Client(q)
        seremu = {"sn": "SER1"}
        serial = {"sn": "S2", "port": "ttyACM2"}
        own = {"sn": "S1", "port": "ttyACM1"}
        for client, console in ((a, seremu), (a, serial), (b, own)):
            assert client.ask(dict(op="openConsole", **console)).endswith('"result":1}')
        stuck_serial.fill()
        stuck_hid.fill()

        stop = threading.Event()
        stuck_replies = []

        def write_to_stuck_boards():
            while not stop.is_set():
                for console in (seremu, serial):
                    started = time.monotonic()
                    reply = a.ask(dict(op="writeConsole", payload="%41" * 256, len=768, **console))
                    stuck_replies.append((reply, time.monotonic() - started))

        writer = threading.Thread(target=write_to_stuck_boards, daemon=True)
        writer.start()
        sent = b""
        latencies = []
        until = time.monotonic() + 6
        while time.monotonic() < until:
            line = b"line %d of the board\r\n" % len(latencies)
            os.write(streaming.master, line)
            sent += line
            started = time.monotonic()
            assert b.ask(dict(op="getConsoleState", **own)).endswith('"result":1}')
            latencies.append(time.monotonic() - started)
            time.sleep(0.05)
        stop.set()
        writer.join(30)
        deadline = time.monotonic() + 10
        while len(b.data()) < len(sent) and time.monotonic() < deadline:
            b.ask(dict(op="getConsoleState", **own))
            time.sleep(0.05)

        latencies.sort()
        # Each stuck write waits on its board (1 s for a HID report, a
        # quarter of a second for 256 bytes to a serial port); none of that
        # may reach the other client. Generous bounds for a loaded machine.
        assert latencies[int(len(latencies) * 0.9)] < 0.1, latencies[-10:]
        assert latencies[-1] < 0.5, latencies[-10:]
        assert b.data() == sent
        # The stuck boards' writes answer as they always did.
        hid = [r for r in stuck_replies if '"SEREMU"' in r[0]]
        ports = [r for r in stuck_replies if '"ttyACM2"' in r[0]]
        assert len(hid) >= 2 and len(ports) >= 2
        for reply, took in hid:
            assert reply == '{"op":"writeConsole","port":"SEREMU","serial_number":"SER1","result":-1}'
            assert took >= 0.9
        assert ports[-1][0] == '{"op":"writeConsole","port":"ttyACM2","serial_number":"S2","result":0}'
    finally:
        q.kill()
        for p in (streaming, stuck_serial, stuck_hid):
            p.close()


def exit_seconds(q):
    """SIGTERM to the program: the seconds until it has ended, and its exit
    code (the end seen through a process descriptor, not by polling)."""
    pidfd = os.pidfd_open(q.proc.pid)
    try:
        started = time.monotonic()
        q.proc.send_signal(signal.SIGTERM)
        select.select([pidfd], [], [], 60)
        took = time.monotonic() - started
    finally:
        os.close(pidfd)
    return took, q.stop()


@pytest.mark.parametrize("console,node", [
    ({"sn": "S2", "port": "ttyACM2"}, "ttyACM2"),
    ({"sn": "SER1"}, "hidraw2"),
], ids=["stuck serial", "stuck SEREMU"])
def test_exit_cuts_console_writes_waiting_on_a_board_that_takes_nothing(tmp_path, console, node):
    """Several pages write to one board that takes nothing, so that one write
    waits on the board and the others wait for it. The program ends as soon
    after SIGTERM as it does with that console open and nothing written
    (measured in the same attempt, as the reference), and within 0.3 s of
    it: the writes are cut short, not waited for (uncut, the serial writes
    would keep it 0.26 s each, the SEREMU ones 1 s each)."""
    board = Pty()
    writers = 5

    def run(attempt, write):
        folder = tmp_path / ("%d-%s" % (attempt, "writes" if write else "reference"))
        folder.mkdir()
        tree = DeviceTree(folder)
        tree.link_node(node, board.path())
        tree.add_hidraw("1-2", 0x16C0, 0x0482, "SER1", "hidraw2", 0xFFC9, 0x04, 64, 32)
        q = Quorvane(folder, extra_env=tree.env()).start()
        try:
            clients = [Client(q) for _ in range(writers)]
            assert clients[0].ask(dict(op="openConsole", **console)).endswith('"result":1}')
            board.fill()  # after the open: closing the port empties the line
            if write:
                request = json.dumps(dict(op="writeConsole", payload="%41" * 256, len=768, **console))
                for c in clients:
                    c.ws.send(request)
                time.sleep(0.15)  # the first write waits on the board, the others behind it
            return exit_seconds(q)
        finally:
            q.kill()

    try:
        figures = []
        for attempt in range(3):  # a loaded machine may slow one attempt down
            reference, code = run(attempt, False)
            assert code == 1
            took, code = run(attempt, True)
            assert code == 1
            figures.append((round(reference, 3), round(took, 3)))
            if took < 0.3 or took - reference < 0.3:
                break
        else:
            pytest.fail("the exit waited for the writes (reference, with writes): %r" % figures)
        print("exit (reference, with writes):", figures)
    finally:
        board.close()


@pytest.mark.parametrize("pages", [1, 2], ids=["same page", "another page"])
def test_a_console_reopens_at_once_after_its_close(running, pages):
    """closeConsole answers once the port is free again: an openConsole that
    follows at once, from the same page or from another one, opens it."""
    q, _ = running
    closer = connect(q)
    opener = closer if pages == 1 else connect(q)
    assert ask(opener, dict(op="openConsole", **CONSOLE)) == OPENED
    closed = OPENED.replace("openConsole", "closeConsole")
    failures = []
    for cycle in range(500):
        assert ask(closer, dict(op="closeConsole", **CONSOLE)) == closed
        reply = ask(opener, dict(op="openConsole", **CONSOLE))
        if reply != OPENED:
            failures.append((cycle, reply))
            for _ in range(100):  # open it again for the next cycle
                time.sleep(0.01)
                if ask(opener, dict(op="openConsole", **CONSOLE)) == OPENED:
                    break
    assert failures == [], "%d of 500 reopens failed, first %r" % (len(failures), failures[:3])
    closer.close()
    if opener is not closer:
        opener.close()


def test_an_open_that_meets_a_close_waiting_for_a_write_waits_for_it(tmp_path):
    """Page A's write waits on a board that takes nothing; page B closes that
    console, which waits for the write; page C opens the same port meanwhile
    and gets it once the close is done, instead of a refusal."""
    tree = DeviceTree(tmp_path)
    stuck = Pty()
    tree.link_node("ttyACM2", stuck.path())
    q = Quorvane(tmp_path, extra_env=tree.env()).start()
    console = {"sn": "S2", "port": "ttyACM2"}
    try:
        a, b, c = Client(q), Client(q), Client(q)
        assert a.ask(dict(op="openConsole", **console)).endswith('"result":1}')
        for attempt in range(5):
            stuck.fill()  # a close empties the line
            a.ws.send(json.dumps(dict(op="writeConsole", payload="%41" * 256, len=768, **console)))
            time.sleep(0.03)
            b.ws.send(json.dumps(dict(op="closeConsole", **console)))
            time.sleep(0.05)
            opened = c.ask(dict(op="openConsole", **console))
            assert opened == '{"op":"openConsole","port":"ttyACM2","serial_number":"S2","result":1}', attempt
            assert a.ws.recv().startswith('{"op":"writeConsole"')
            assert b.ws.recv() == '{"op":"closeConsole","port":"ttyACM2","serial_number":"S2","result":1}'
    finally:
        q.kill()
        stuck.close()
