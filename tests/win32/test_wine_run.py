"""cmake/wine-run, through which every Windows test program runs: a program
that cannot be started fails with the reason as its first line, and one that
crashes fails with its exception's code and Wine's own line about it.

Environment: QV_WINDOWS_BIN (fake_tool.exe), QV_WINE_PREFIX."""
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.normpath(os.path.join(HERE, "..", "..", "cmake", "wine-run"))
BIN = os.environ.get("QV_WINDOWS_BIN", "")
PREFIX = os.path.abspath(os.environ.get("QV_WINE_PREFIX", os.path.join(HERE, "wine-run-test")))
TOOL = os.path.join(BIN, "fake_tool.exe")
WAIT = 180


def run(*args, **extra):
    env = dict(os.environ, **extra)
    env.pop("DISPLAY", None)
    return subprocess.run([WINE_RUN, PREFIX, TOOL] + list(args), env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=WAIT)


@pytest.fixture(scope="module", autouse=True)
def made_prefix():
    """The prefix made, and a program run in it, before the cases."""
    done = run("out=ready")
    assert done.returncode == 0 and done.stdout == b"ready", done


def test_a_server_that_cannot_start_is_the_first_line_and_nothing_runs(tmp_path):
    # Its temporary folder cannot be made: Wine's server ends at once.
    done = run("out=ran", TMPDIR=str(tmp_path / "missing"))
    assert done.returncode == 1, done
    assert done.stdout == b"", done
    first = done.stderr.decode(errors="replace").splitlines()[0]
    assert first.startswith("wine-run: %s: not run: the Wine server of %s did not start" % (TOOL, PREFIX)), first


def test_a_crash_ends_with_the_exceptions_code_and_wines_own_line():
    done = run("out=before", "crash")
    # 0xC0000005, of which an exit code keeps the low byte.
    assert done.returncode == 5, done
    assert done.stdout == b"before", done
    assert b"Unhandled page fault" in done.stderr, done
