"""Uploads through the built program: uploaders of the test's own in tools/
that never end, and Debian's avrdude flashing a board that answers on a pty."""
import base64
import fcntl
import json
import os
import shutil
import select
import signal
import subprocess
import termios
import threading
import time

import pytest

from device_tree import DeviceTree, Pty
from quorvane_run import body_of, get, raw_request
from stk500_responder import Stk500Board


def post(port, path, request):
    body = json.dumps(request).encode()
    head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n" % (path, port, len(body))
    return body_of(raw_request(port, head.encode() + body, timeout=60))


def command_output(port):
    text = b""
    while True:
        reply = json.loads(body_of(get(port, "/get-cmd-out.php")))
        if reply["len"] == 0:
            return text.decode()
        text += base64.b64decode(reply["text"])


def intel_hex(data):
    lines = []
    for offset in range(0, len(data), 16):
        record = bytes([len(data[offset:offset + 16]), offset >> 8, offset & 0xFF, 0]) + data[offset:offset + 16]
        lines.append(":%s%02X" % (record.hex().upper(), -sum(record) & 0xFF))
    return "\n".join(lines + [":00000001FF"]) + "\n"


def avrdude_upload(port_name=None, hex_text=":00000001FF\n"):
    upload = {"tool": "avrdude", "protocol": "arduino", "speed": "115200"}
    request = {"hex": base64.b64encode(hex_text.encode()).decode(),
               "def": {"upload": upload, "build": {"mcu": "atmega328p"}}}
    if port_name:
        request["port"] = port_name
    return request


TEENSY_BOOT = {"def": {"upload": {"tool": "teensyloader"}, "build": {"mcu": "TEENSY40"}}, "serial_number": "1"}


class Request(threading.Thread):
    """A request in its own thread; `reply` and `answered_at` once it ends."""

    def __init__(self, port, path, request):
        super().__init__(daemon=True)
        self.args = (port, path, request)
        self.reply = None
        self.answered_at = None
        self.start()

    def run(self):
        self.reply = post(*self.args)
        self.answered_at = time.monotonic()


def install_uploader(q, script):
    """tools/avrdude of the test's own; it notes its process group in "group"."""
    path = os.path.join(q.base, "tools", "avrdude")
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho $$ > group\n" + script)
    os.chmod(path, 0o755)


def end_leftover_uploader(q):
    """A failed test must not leave its uploader running."""
    try:
        with open(os.path.join(q.base, "group")) as f:
            group = int(f.read())
    except (OSError, ValueError):
        return
    if group != os.getpgrp() and live_group_members(group):
        os.killpg(group, signal.SIGKILL)


def wait_for_file(path, limit=30.0):
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        assert time.monotonic() < deadline, "never appeared: " + path
        time.sleep(0.02)


def live_group_members(group):
    """The processes of a process group that have not ended."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            members.append(int(entry))
    return members


def test_a_silent_uploader_is_ended_and_the_request_behind_it_answered(make_quorvane):
    q = make_quorvane(extra_env={"QUORVANE_TEST_UPLOADER_DEADLINES": "2000,600000"})
    install_uploader(q, "echo started\n: > running\nexec sleep 600\n")
    q.start()
    try:
        started = time.monotonic()
        upload = Request(q.port, "/upload.php", avrdude_upload())
        wait_for_file(os.path.join(q.base, "running"))
        boot = Request(q.port, "/boot.php", TEENSY_BOOT)
        upload.join(60)
        boot.join(60)
        assert upload.reply == b'{"result":143}'
        assert boot.reply == b'{"result":-1}'
        # The boot request waited for the firmware lock the upload held.
        assert boot.answered_at - started >= 2.0
        output = command_output(q.port)
        assert output.startswith("started\ntools/avrdude printed nothing for 2 s and was ended\n"), output
        assert "Could not reboot teensy\n" in output
        assert q.stop() == 1
    finally:
        end_leftover_uploader(q)


def test_a_request_behind_a_long_upload_gives_up_after_10_s(make_quorvane):
    q = make_quorvane()
    # Keeps printing, so that nothing ends it for 15 minutes.
    install_uploader(q, ": > running\nwhile :; do echo busy; sleep 1; done\n")
    q.start()
    try:
        upload = Request(q.port, "/upload.php", avrdude_upload())
        wait_for_file(os.path.join(q.base, "running"))
        sent = time.monotonic()
        boot = Request(q.port, "/boot.php", TEENSY_BOOT)
        boot.join(60)
        waited = boot.answered_at - sent
        # It waited its 10 s for the upload, and not until the upload ended.
        assert 9.5 <= waited < 30, waited
        assert boot.reply == b'{"result":-1,"errors":"An upload is running"}'
        assert "An upload is running: the request was not carried out\n" in command_output(q.port)
        assert upload.is_alive()
        assert q.stop() == 1
        upload.join(30)
    finally:
        end_leftover_uploader(q)


def test_sigterm_during_an_upload_ends_the_uploader_group_and_keeps_the_reply(make_quorvane):
    q = make_quorvane()
    # Refuses to end when asked, and so does the program it starts.
    install_uploader(q, "trap '' TERM\nsleep 600 &\n: > running\nexec sleep 600\n")
    q.start()
    try:
        upload = Request(q.port, "/upload.php", avrdude_upload())
        wait_for_file(os.path.join(q.base, "running"))
        with open(os.path.join(q.base, "group")) as f:
            group = int(f.read())
        assert len(live_group_members(group)) == 2

        asked = time.monotonic()
        assert q.stop(limit=30) == 1
        assert time.monotonic() - asked < 15
        upload.join(10)
        assert upload.reply == b'{"result":137}'
        assert live_group_members(group) == []
    finally:
        end_leftover_uploader(q)


def test_a_chatty_uploader_nobody_reads_leaves_whole_lines_and_the_line_why_it_ended(make_quorvane):
    q = make_quorvane(extra_env={"QUORVANE_TEST_UPLOADER_DEADLINES": "60000,2000"})
    install_uploader(q, "i=0\nwhile :; do printf 'ligne %d \\303\\251t\\303\\251 chatter\\n' $i; i=$((i+1)); done\n")
    q.start()
    try:
        assert post(q.port, "/upload.php", avrdude_upload()) == b'{"result":143}'
        # Chunk by chunk, as the page takes it: each one is text by itself.
        chunks = []
        while True:
            reply = json.loads(body_of(get(q.port, "/get-cmd-out.php")))
            if reply["len"] == 0:
                break
            chunks.append(base64.b64decode(reply["text"]).decode("utf-8"))
        output = "".join(chunks)
        why = "tools/avrdude ran longer than 2 s and was ended\n"
        assert output.endswith(why), output[-200:]
        lines = output[:-len(why)].split("\n")
        assert lines[-1] == "" and len(lines) > 1000
        assert lines[:-1] == ["ligne %d \u00e9t\u00e9 chatter" % i for i in range(len(lines) - 1)]
        assert q.stop() == 1
    finally:
        end_leftover_uploader(q)


def test_a_failed_teensy_soft_reboot_says_so_on_stdout_at_once(make_quorvane, tmp_path):
    tree = DeviceTree(tmp_path)
    board = Pty()  # a HID node that takes no feature report
    tree.link_node("hidraw1", board.path())
    tree.add_hidraw("1-4", 0x16C0, 0x0483, "4567890", "hidraw1", 0xFFC9, 0x04, 64, 32)
    q = make_quorvane(extra_env=tree.env(), stdout=subprocess.PIPE).start()
    try:
        reply = post(q.port, "/boot.php", dict(TEENSY_BOOT, serial_number="4567890"))
        assert reply == b'{"result":-1}'
        printed = b""
        deadline = time.monotonic() + 10
        while b"\n" not in printed and time.monotonic() < deadline:
            if select.select([q.proc.stdout], [], [], 0.2)[0]:
                printed += os.read(q.proc.stdout.fileno(), 4096)
        assert printed == b"error sending reboot command\n"
        assert "Could not open teensy HID for soft reboot\nCould not reboot teensy\n" in command_output(q.port)
    finally:
        board.close()


def teensy_upload(blocks):
    """A Teensy 4.0 upload with data in each of its first `blocks` blocks."""
    lines = []
    for block in range(blocks):
        record = bytes([1, (block * 4) & 0xFF, 0, 0, 0x55])  # one byte at block * 1024
        lines.append(":%s%02X" % (record.hex().upper(), -sum(record) & 0xFF))
    hex_text = "\n".join(lines + [":00000001FF"]) + "\n"
    return {"hex": base64.b64encode(hex_text.encode()).decode(), "bar": "b", "reopen_serial": "r",
            "def": {"upload": {"tool": "teensyloader"}, "build": {"mcu": "TEENSY40"}}}


@pytest.mark.parametrize("bootloader", [False, True], ids=["waiting-for-the-bootloader", "block-not-taken"])
def test_sigterm_during_a_teensy_upload_ends_it_at_once_with_its_reply(make_quorvane, tmp_path, bootloader):
    """Without a bootloader the loader would look for one for 10 s; a
    bootloader that takes three blocks and then none would keep the fourth
    for 45 s."""
    tree = DeviceTree(tmp_path)
    pipe = None
    if bootloader:
        tree.add_hidraw("1-1", 0x16C0, 0x0478, "", "hidraw3", 0xFF9C, 0x21, 0, 64)
        fifo = os.path.join(tree.dev, "hidraw3")
        os.mkfifo(fifo)
        pipe = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        fcntl.fcntl(pipe, 1031, 4096)  # F_SETPIPE_SZ: room for three blocks
    q = make_quorvane(extra_env=tree.env()).start()
    try:
        upload = Request(q.port, "/upload.php", teensy_upload(6))
        if bootloader:
            deadline = time.monotonic() + 30
            waiting = 0
            while waiting < 3 * 1089 and time.monotonic() < deadline:
                waiting = int.from_bytes(fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4), "little")
                time.sleep(0.02)
            assert waiting == 3 * 1089
        time.sleep(1)
        asked = time.monotonic()
        assert q.stop(limit=30) == 1
        assert time.monotonic() - asked < 2
        upload.join(10)
        assert upload.reply == (b'{"bar":"b","reopen_serial":"r","result":-4}' if bootloader else b'{"result":-1}')
    finally:
        if pipe is not None:
            os.close(pipe)


def test_debian_avrdude_flashes_an_atmega328p_on_a_pty(make_quorvane, tmp_path):
    assert shutil.which("avrdude"), "scripts/deps installs avrdude"
    board = Stk500Board()
    try:
        dev = tmp_path / "dev"
        dev.mkdir()
        os.symlink(board.slave_path, str(dev / "ttyACM0"))
        q = make_quorvane(extra_env={"QUORVANE_DEV_ROOT": str(dev)})
        assert os.listdir(os.path.join(q.base, "tools")) == []
        q.start()
        firmware = bytes(range(24))
        reply = post(q.port, "/upload.php", dict(avrdude_upload("ttyACM0", intel_hex(firmware)),
                                                 bar="b", reopen_serial="r"))
        assert reply == b'{"bar":"b","reopen_serial":"r","result":0}'
        assert board.flash[:len(firmware)] == firmware
        assert board.flash[len(firmware):128] == b"\xff" * (128 - len(firmware))
        output = command_output(q.port)
        assert "device signature = 0x1e950f" in output, output
        assert "24 bytes of flash written" in output, output
        assert q.stop() == 1
    finally:
        board.close()
