"""The Windows program under Wine, headless, under the load of the project's
Windows client: every request of one client and of four at once is
answered, WebSocket connections opened five at a time beside plain
requests all still answer seconds later, a message split into 100,000
empty fragments is answered, and so is a frame sent with the handshake.

Environment: as test_wine_program.py (QV_WINDOWS_RUNTIME, QV_WINDOWS_BIN,
QV_WINE_PREFIX). The time-outs are generous: the program's owner check of
each connection is slow under Wine."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_ports  # noqa: E402
from test_wine_program import PREFIX, WINDOWS_BIN, WineQuorvane  # noqa: E402


def client(*args):
    return subprocess.Popen([wine_ports.WINE_RUN, PREFIX, os.path.join(WINDOWS_BIN, "qv_client.exe")] + list(args),
                            env=wine_ports.wine_env(PREFIX), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def finished(run, limit):
    try:
        out, _ = run.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        run.kill()
        out, _ = run.communicate()
        raise AssertionError("the client did not end within %d s:\n%s" % (limit, out.decode(errors="replace")))
    return run.returncode, out.decode(errors="replace")


@pytest.fixture
def program(tmp_path):
    q = WineQuorvane(tmp_path).start()
    yield q
    q.kill()


def test_every_request_of_one_client_and_of_four_at_once_is_answered(program):
    port = str(program.port)
    code, out = finished(client("load", port, "/version.php", "1", "300", "0"), 900)
    assert code == 0 and "requests=300 failed=0" in out, out
    four = [client("load", port, "/version.php", "1", "50", "0") for _ in range(4)]
    results = [finished(run, 900) for run in four]
    for code, out in results:
        assert code == 0 and "requests=50 failed=0" in out, out
    assert program.interrupt() == 1


def test_websocket_connections_opened_five_at_once_all_still_answer_five_seconds_later(program):
    code, out = finished(client("wsrounds", str(program.port), "12", "5000"), 1200)
    assert code == 0 and "connections=60 opened=60 answered=60 plain_failed=0" in out, out
    assert program.interrupt() == 1


def test_a_message_in_100000_empty_fragments_is_answered(program):
    """Each frame costs the reader little: the bound is hundreds of times
    what it takes (it took minutes when every small read was a receive of
    its own)."""
    code, out = finished(client("fragments", str(program.port), "100000"), 600)
    assert code == 0 and "answered=1" in out, out
    assert float(out.rsplit("seconds=", 1)[1].split()[0]) < 60, out
    assert program.interrupt() == 1


def test_a_frame_sent_with_the_handshake_is_answered(program):
    code, out = finished(client("early", str(program.port)), 120)
    assert code == 0 and "early answered=1" in out, out
    assert program.interrupt() == 1
