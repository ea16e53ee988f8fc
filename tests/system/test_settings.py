"""The settings file config.ini of a headless run: written at start and at the
end, and read at start (FLAGS without the web-server bit keeps the server off)."""
import os
import signal
import socket
import stat
import time

import pytest

from quorvane_run import body_of, get


DEFAULT_CONFIG = (
    b"[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=0\r\nBATTERY_CHECK_DEVICE=\"\"\r\nBATTERY_CHECK_DEVICE_AXIS=0\r\n"
    b"SIM_SERIAL_PORT=0\r\nSIM_IP=255.255.255.255\r\nSIM_SAMPLING_RATE=50\r\nSIM_UDP_CONTROL_PORT=9760\r\n"
    b"SIM_UDP_DEBUG_PORT=9763\r\nSIM_MOTION_CFG_FILE=\"\"\r\nSIM_DEBUG_TYPE=0\r\nVBAN_UDP_LISTEN_PORT=5665\r\n\r\n")


def config_path(q):
    return os.path.join(q.base, "config.ini")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def assert_no_sanitizer_report(q):
    err = read_bytes(q.stderr_path)
    assert b"Sanitizer" not in err and b"runtime error:" not in err, err


def wait_for(predicate, limit=60.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def test_a_fresh_run_writes_every_key(make_quorvane):
    q = make_quorvane()
    if os.path.exists(config_path(q)):
        os.remove(config_path(q))
    q.start()
    assert q.stop(signal.SIGTERM) == 1
    assert read_bytes(config_path(q)) == DEFAULT_CONFIG
    assert_no_sanitizer_report(q)


def test_flags_zero_keeps_the_server_off_and_saves_at_the_end(make_quorvane):
    q = make_quorvane()
    path = config_path(q)
    write_bytes(path, b"[Config]\r\nFLAGS=0\r\n")
    saved = DEFAULT_CONFIG.replace(b"FLAGS=17", b"FLAGS=0")
    q.start(wait=False)
    # The start saves the whole section once; what is written then before the
    # section must still be there after the save at the end.
    assert wait_for(lambda: read_bytes(path) == saved), read_bytes(path)
    write_bytes(path, b"; kept\r\n[Config]\r\nFLAGS=0\r\n")
    time.sleep(1.0)
    assert q.proc.poll() is None, q.stderr()
    try:
        socket.create_connection(("127.0.0.1", q.port), timeout=1).close()
        listening = True
    except OSError:
        listening = False
    assert not listening
    assert q.stop(signal.SIGTERM) == 1
    assert read_bytes(path) == b"; kept\r\n" + saved
    assert_no_sanitizer_report(q)


@pytest.mark.parametrize("fifo, config", [
    ("config.ini", None),
    ("motion.fifo", b"[Config]\r\nSIM_MOTION_CFG_FILE=motion.fifo\r\n"),
])
def test_a_fifo_for_a_settings_file_is_skipped_and_the_program_serves(make_quorvane, fifo, config):
    q = make_quorvane()
    if os.path.exists(config_path(q)):
        os.remove(config_path(q))
    if config is not None:
        write_bytes(config_path(q), config)
    os.mkfifo(os.path.join(q.base, fifo))
    q.start()
    assert body_of(get(q.port, "/version.php")) == b'{"version":35}'
    assert "%s is not a regular file" % fifo in q.stderr()
    assert q.stop(signal.SIGTERM) == 1
    assert stat.S_ISFIFO(os.stat(os.path.join(q.base, fifo)).st_mode)
    assert_no_sanitizer_report(q)


CONFIG_16_30 = DEFAULT_CONFIG.replace(b"FLAGS=17", b"FLAGS=16").replace(
    b"SIM_SAMPLING_RATE=50", b"SIM_SAMPLING_RATE=30")
VALUES = b"FLAGS=16\r\nSIM_SAMPLING_RATE=30\r\n"


# Hand-edited files: (name, text before [Config], the section, the text
# after it). Every byte outside [Config] stays, and the values the section
# held read back, start after start.
HAND_EDITED = [
    ("apostrophes in ; comments", b"", b"[Config]\r\n" + VALUES + b"; don't edit by hand\r\n",
     b"[Notes]\r\n; it's mine\r\nA=1\r\n[Last]\r\nB=2\r\n"),
    ("apostrophes in unquoted values", b"", b"[Config]\r\n" + VALUES + b"BATTERY_CHECK_DEVICE=Bob's pad\r\n",
     b"[Notes]\r\nNAME=Ann's\r\n[Last]\r\nB=2\r\n"),
    ("an unclosed quote", b"", b"[Config]\r\n" + VALUES + b"SIM_MOTION_CFG_FILE=\"C:\\m.bin\r\n",
     b"[Other]\r\nNAME=\"x\"\r\n"),
    ("an unclosed comment", b"", b"[Config]\r\n" + VALUES + b"/* note\r\n", b"[Other]\r\nX=1 */\r\n"),
    ("a BOM", b"\xef\xbb\xbf", b"[Config]\r\n" + VALUES, b"[Other]\r\nX=1\r\n"),
    ("an indented header", b"  ", b"[Config]\r\n" + VALUES, b"[Other]\r\nX=1\r\n"),
    ("a NUL in a quoted value before it", b"[A]\r\nX=\"a\x00b\"\r\n", b"[Config]\r\n" + VALUES,
     b"[Other]\r\nX=1\r\n"),
]


@pytest.mark.parametrize("name, before, section, after", HAND_EDITED, ids=[c[0] for c in HAND_EDITED])
def test_a_hand_edited_file_keeps_every_other_section(make_quorvane, name, before, section, after):
    q = make_quorvane()
    path = config_path(q)
    write_bytes(path, before + section + after)
    for run in (1, 2):
        q.start()
        assert q.stop(signal.SIGTERM) == 1
        assert read_bytes(path) == before + CONFIG_16_30 + after, (name, run)
    assert_no_sanitizer_report(q)


# config.ini saved as UTF-16 ("Unicode" in Windows editors), in either byte
# order with its mark: the values are read, and the file stays UTF-16 of the
# same order with the other section as it was, start after start.
@pytest.mark.parametrize("codec, mark", [("utf-16-le", b"\xff\xfe"), ("utf-16-be", b"\xfe\xff")])
def test_a_utf16_file_is_read_and_stays_utf16(make_quorvane, codec, mark):
    q = make_quorvane()
    path = config_path(q)
    other = "[B]\r\nY=\u00e9l\u00e8ve \U0001F3AE\r\n"
    write_bytes(path, mark + ("[Config]\r\n" + VALUES.decode() + other).encode(codec))
    for run in (1, 2):
        q.start()
        assert body_of(get(q.port, "/version.php")) == b'{"version":35}'
        assert q.stop(signal.SIGTERM) == 1
        saved = read_bytes(path)
        assert saved[:2] == mark, (run, saved[:16])
        assert saved[2:].decode(codec) == CONFIG_16_30.decode() + other, (run, saved)
    assert_no_sanitizer_report(q)


# UTF-16 that is not whole (here an odd length) cannot be read or written
# back without loss: the file is left as it is, and the log says why.
def test_a_broken_utf16_file_is_left_alone(make_quorvane):
    q = make_quorvane()
    path = config_path(q)
    broken = b"\xff\xfe" + "[Config]\r\nFLAGS=16\r\n[B]\r\nY=2\r\n".encode("utf-16-le") + b"x"
    write_bytes(path, broken)
    q.start()
    assert q.stop(signal.SIGTERM) == 1
    assert read_bytes(path) == broken
    err = read_bytes(q.stderr_path)
    assert b"is marked as UTF-16 but is not whole UTF-16 text" in err, err
    assert b"the settings are not saved" in err, err
    assert_no_sanitizer_report(q)


def test_a_dangling_link_gets_its_target_made(make_quorvane):
    q = make_quorvane()
    path = config_path(q)
    if os.path.exists(path):
        os.remove(path)
    os.symlink("settings.ini", path)
    for run in (1, 2):
        q.start()
        assert q.stop(signal.SIGTERM) == 1
        assert os.path.islink(path)
        assert read_bytes(os.path.join(q.base, "settings.ini")) == DEFAULT_CONFIG, run
        assert b"Could not create" not in read_bytes(q.stderr_path)
    assert_no_sanitizer_report(q)


def test_a_save_removes_the_temporary_files_of_interrupted_saves(make_quorvane):
    q = make_quorvane()
    path = config_path(q)
    write_bytes(path, b"[Config]\r\n" + VALUES)
    stale = [path + ".tmp%d" % pid for pid in (4242, 99999)]
    for name in stale:
        write_bytes(name, b"x" * 65536)
    write_bytes(path + ".tmp", b"not ours")
    q.start()
    assert all(not os.path.exists(name) for name in stale)
    assert read_bytes(path + ".tmp") == b"not ours"
    assert q.stop(signal.SIGTERM) == 1
    assert read_bytes(path) == CONFIG_16_30
