"""What the running program writes to stderr and stdout never holds it up:
a stream that takes nothing (a pipe nobody reads, a terminal paused with
Ctrl-S) only loses what would have been written to it."""
import os
import signal
import time

import pytest

from quorvane_run import body_of, get


def fill(pipe_end):
    """Writes into the pipe until it takes nothing more."""
    os.set_blocking(pipe_end, False)
    try:
        while True:
            os.write(pipe_end, b"x" * 4096)
    except BlockingIOError:
        pass
    try:
        while True:
            os.write(pipe_end, b"x")
    except BlockingIOError:
        pass
    os.set_blocking(pipe_end, True)


@pytest.mark.parametrize("filled", ["before the start", "after the start"])
def test_a_full_stderr_holds_up_no_request_and_no_exit(make_quorvane, tmp_path, filled):
    read_end, write_end = os.pipe()
    try:
        # Recordings cannot be saved there: every stop logs a line, under
        # the recorder's lock until now.
        q = make_quorvane(extra_env={"QUORVANE_DRIVE_D": str(tmp_path / "missing")}, stderr=write_end)
        if filled == "before the start":
            fill(write_end)
        q.start()
        if filled == "after the start":
            fill(write_end)
        for _ in range(3):
            assert body_of(get(q.port, "/start-recording.php")) == b'{"result":1}'
            assert body_of(get(q.port, "/stop-recording.php")) == b'{"result":0}'
        assert body_of(get(q.port, "/version.php")) == b'{"version":35}'
        asked = time.monotonic()
        assert q.stop(limit=30) == 1
        # A log line that waited for stderr held the exit up for ever.
        assert time.monotonic() - asked < 10
    finally:
        os.close(read_end)
        os.close(write_end)
