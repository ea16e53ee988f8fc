"""The program's start-up, single instance, language value and shutdown, run
headless in a terminal."""
import os
import signal
import subprocess
import time

from quorvane_run import Quorvane, body_of, get

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:")


def registry_file(q):
    return os.path.join(q.env["XDG_CONFIG_HOME"], "Pelmora", "Quorvane", "registry.ini")


def read(path):
    with open(path) as f:
        return f.read()


def assert_clean(q):
    """No sanitizer report in what the stopped program wrote to stderr."""
    with open(q.stderr_path, "rb") as f:
        err = f.read().decode("utf-8", "replace")
    for mark in SANITIZER_MARKS:
        assert mark not in err, err


def test_start_answers_and_sigterm_ends_with_code_one(make_quorvane):
    q = make_quorvane()
    log = os.path.join(q.base, "logs", "Log.txt")
    with open(log, "w") as f:
        f.write("line of an earlier run\n")
    q.start()
    assert read(registry_file(q)) == "Language=1033\n"
    assert body_of(get(q.port, "/version.php")) == b'{"version":35}'
    # The framework runs on the base folder: its log there is started afresh.
    text = read(log)
    assert "Exec Log Init" in text and "earlier run" not in text
    assert q.stop(signal.SIGTERM) == 1
    assert_clean(q)


def test_sigint_ends_the_same_way(quorvane):
    assert quorvane.stop(signal.SIGINT) == 1
    assert_clean(quorvane)


def test_second_instance_says_so_and_the_first_goes_on(tmp_path, quorvane):
    second = Quorvane(tmp_path)  # same base folder and user folders
    second.env["XDG_RUNTIME_DIR"] = quorvane.env["XDG_RUNTIME_DIR"]
    started = time.monotonic()
    run = subprocess.run([os.path.join(second.base, "quorvane")], cwd=second.base, env=second.env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert run.returncode == 0
    assert run.stderr.decode() == "Another instance of Quorvane is running\n"
    assert time.monotonic() - started < 30
    assert body_of(get(quorvane.port, "/version.php")) == b'{"version":35}'

    # A killed holder leaves no lock behind.
    quorvane.stop(signal.SIGKILL)
    second.start()
    assert body_of(get(second.port, "/version.php")) == b'{"version":35}'
    assert second.stop(signal.SIGTERM) == 1


def test_switches_on_the_command_line_change_nothing(make_quorvane):
    q = make_quorvane(args=["/noxinput", "-NOXINPUT", "-other"]).start()
    assert body_of(get(q.port, "/version.php")) == b'{"version":35}'
    assert read(registry_file(q)) == "Language=1033\n"
    assert q.stop(signal.SIGTERM) == 1
    assert_clean(q)


def test_language_value_kept_or_replaced(make_quorvane):
    cases = [("Language=1036\n", "Language=1036\n"),
             ("Language=2052\n", "Language=2052\n"),
             ("Language=English\n", "Language=1033\n")]
    for before, after in cases:
        q = make_quorvane()
        path = registry_file(q)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(before)
        q.start()
        assert read(path) == after, before
        assert q.stop(signal.SIGTERM) == 1


def test_too_long_current_directory_ends_at_once(tmp_path):
    deep = tmp_path / ("d" * 200) / ("e" * 60)
    q = Quorvane(deep)
    assert len(q.base) > 255
    run = subprocess.run([os.path.join(q.base, "quorvane")], cwd=q.base, env=q.env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert run.returncode == 2
    assert b"current directory" in run.stderr
    assert not os.path.exists(registry_file(q))


def test_base_folder_must_leave_room_for_the_log_file(tmp_path):
    """The longest base folder whose "logs\\Log.txt" fits 255 characters
    starts and writes its log; one character more ends at once."""
    longest = 255 - len("/logs/Log.txt")
    for length, starts in ((longest, True), (longest + 1, False)):
        parent = tmp_path / str(length)
        parent.mkdir()
        pad = length - len(str(parent)) - len("/") - len("/runtime")
        q = Quorvane(parent / ("x" * pad))
        assert len(q.base) == length
        log = os.path.join(q.base, "logs", "Log.txt")
        with open(log, "w") as f:
            f.write("line of an earlier run\n")
        if starts:
            q.start()
            assert read(log).startswith("Log Create\nExec Log Init")
            assert q.stop(signal.SIGTERM) == 1
            assert_clean(q)
        else:
            run = subprocess.run([os.path.join(q.base, "quorvane")], cwd=q.base, env=q.env,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            assert run.returncode == 2
            assert b"current directory" in run.stderr
            assert read(log) == "line of an earlier run\n"


def test_a_backslash_in_the_current_directory_ends_at_once(tmp_path):
    # "we\\ird" is one folder name; "we/ird" is where its path text would lead.
    q = Quorvane(tmp_path / "we\\ird")
    elsewhere = tmp_path / "we" / "ird" / "runtime" / "logs"
    elsewhere.mkdir(parents=True)
    run = subprocess.run([os.path.join(q.base, "quorvane")], cwd=q.base, env=q.env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert run.returncode == 2
    assert b"backslash" in run.stderr
    assert not os.path.exists(registry_file(q))
    assert os.listdir(elsewhere) == []
    assert not os.path.exists(os.path.join(q.base, "config.ini"))
