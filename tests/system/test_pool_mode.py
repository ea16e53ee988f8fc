"""The program with its memory in pool mode, every check of the pools on:
a test build of the same program (QV_POOL_PROGRAM) run from the runtime
folder as the program itself is."""
import os
import signal

from quorvane_run import Quorvane, body_of, get

POOL_PROGRAM = os.environ.get("QV_POOL_PROGRAM", "")


def test_pool_mode_runs_without_a_box(tmp_path):
    q = Quorvane(tmp_path, program=POOL_PROGRAM).start()
    try:
        assert body_of(get(q.port, "/version.php")) == b'{"version":35}'
        assert get(q.port, "/get-serial-ports.php").startswith(b"HTTP/1.1 200 OK")
    finally:
        code = q.stop(signal.SIGTERM)
    with open(q.stderr_path, "rb") as f:
        err = f.read().decode("utf-8", "replace")
    assert "Mirrane assert" not in err, err
    for mark in ("AddressSanitizer", "LeakSanitizer", "runtime error:"):
        assert mark not in err, err
    assert code == 1
    with open(os.path.join(q.base, "logs", "Log.txt")) as f:
        assert f.read().startswith("Log Create\nExec Log Init")
