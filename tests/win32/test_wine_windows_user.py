"""The Windows program as a Windows user meets it, under Wine: a refusal to
start is seen (a box on a desktop, a file beside the program without one),
files with long paths are served and written, and the ways Windows ends a
program (closing its windows, taskkill without /f, the end of the session)
end it as SIGTERM ends the Linux build: exit code 1 after the final save.

The desktop cases run on a private X server (tests/desktop/wine_display.py)
and are skipped, with the reason, where none can be started.

Environment: QV_WINDOWS_RUNTIME (the runtime folder), QV_WINDOWS_BIN
(window_tool.exe, qv_client.exe), QV_WINE_PREFIX (headless runs) and
QV_WINE_DESKTOP_PREFIX (runs on the private desktop)."""
import os
import shutil
import socket
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "system"))

import wine_display  # noqa: E402
import xsession  # noqa: E402
from quorvane_run import free_port  # noqa: E402

RUNTIME = os.environ.get("QV_WINDOWS_RUNTIME", "")
BIN = os.environ.get("QV_WINDOWS_BIN", "")
PREFIX = os.path.abspath(os.environ.get("QV_WINE_PREFIX", os.path.join(HERE, "wine-users")))
DESKTOP_PREFIX = os.path.abspath(os.environ.get("QV_WINE_DESKTOP_PREFIX", os.path.join(HERE, "wine-users-desktop")))
WINE_RUN = os.path.normpath(os.path.join(HERE, "..", "..", "cmake", "wine-run"))
TOOL = os.path.join(BIN, "window_tool.exe")
REFUSAL_FILE = "quorvane-refusals.log"
TOO_LONG = "Quorvane cannot start here: the current directory must be readable and at most 242 characters long."
WAIT = 120.0


def windows_path(path):
    """A path of this machine as Wine's Windows programs name it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def deep_folder(top, length):
    """A folder below `top` whose Windows path has exactly `length`
    characters, made of levels of at most 100 characters."""
    path = os.path.abspath(top)
    left = length - len(windows_path(path))
    assert left > 2
    level = 0
    while left > 0:
        # Each level takes its separator; the last one takes what is left,
        # and never fewer than 2 characters.
        n = min(100, left - 1)
        if 0 < left - 1 - n < 3:
            n -= 3
        path = os.path.join(path, chr(ord("a") + level % 26) * n)
        left -= n + 1
        level += 1
    os.makedirs(path)
    assert len(windows_path(path)) == length
    return path


def headless_env(**extra):
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", **extra)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def run_headless(*command, cwd=None, **extra):
    return subprocess.run([WINE_RUN, PREFIX] + list(command), cwd=cwd, env=headless_env(**extra),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)


def start_headless(base, port):
    """quorvane.exe of `base`, started there without a desktop, listening
    on `port`; the caller waits for its first save."""
    return subprocess.Popen([WINE_RUN, PREFIX, os.path.join(base, "quorvane.exe")], cwd=base,
                            env=headless_env(QUORVANE_LISTEN="127.0.0.1:%d" % port), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_first_save(base):
    xsession.wait_for(lambda: os.path.exists(os.path.join(base, "config.ini")), "the program's first save",
                      limit=WAIT, step=0.2)


def ask(tmp_path, port, path, run=None):
    """The reply to a GET of `path`, asked by the project's Windows client
    (the program serves only Windows programs of its own user) in the
    headless prefix, or through `run` (a command runner of the program's
    own prefix); None when the client got no whole reply."""
    asked = os.path.join(str(tmp_path), "requests")
    answered = os.path.join(str(tmp_path), "replies")
    request = b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path.encode(), port)
    with open(asked, "wb") as f:
        f.write(b"%d\n" % len(request) + request)
    done = (run or run_headless)(os.path.join(BIN, "qv_client.exe"), "http", str(port), windows_path(asked),
                                 windows_path(answered))
    if run is not None and done.returncode != 0:
        return None
    assert done.returncode == 0, done
    with open(answered, "rb") as f:
        length, data = f.read().split(b"\n", 1)
    return data[:int(length)]


def held_port():
    """A listener of this machine on a free loopback port, which the
    program cannot take while it is open."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    return holder, holder.getsockname()[1]


def listening(port):
    """Whether something listens on the loopback port (the program closes
    this machine's own connections at once: they have no Windows owner)."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def whole_config(path):
    """config.ini as the final save writes it: every key of the section."""
    with open(path, "rb") as f:
        text = f.read().decode()
    assert text.startswith("[Config]") and "FLAGS=17" in text, text
    assert text.rstrip().endswith("VBAN_UDP_LISTEN_PORT=5665"), text
    return text


@pytest.fixture
def desktop():
    reason = xsession.probe()
    if reason is not None:
        pytest.skip("no X server can be started: " + reason)
    d = wine_display.WineDesktop(DESKTOP_PREFIX, wm=True)
    started = []

    def spawn(program, cwd, **extra):
        proc = subprocess.Popen(d.command(program), cwd=cwd, env=dict(d.env, **extra), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(proc)
        return proc

    def tool(*args, cwd=None, limit=WAIT):
        # A look that Wine keeps waiting (a program still starting) counts as
        # one that saw nothing: the callers look again.
        try:
            return subprocess.run(d.command(TOOL, *args), cwd=cwd, env=d.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=limit)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(e.cmd, -1, "", "timed out")

    d.spawn_program = spawn
    d.tool = tool
    yield d
    for proc in started:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    d.close()


def test_a_refusal_to_start_is_a_box_on_a_desktop_and_the_code_stays_two(desktop, tmp_path):
    # The program in its folder, as a user starts it there: nothing reads
    # its error stream.
    base = deep_folder(tmp_path, 250)
    shutil.copy(os.path.join(RUNTIME, "quorvane.exe"), base)
    proc = desktop.spawn_program(os.path.join(base, "quorvane.exe"), base)

    def box():
        listed = desktop.tool("list", "quorvane.exe", limit=20).stdout
        return listed if TOO_LONG in listed else None

    listed = xsession.wait_for(box, "the refusal's box", limit=WAIT, step=0.5)
    assert "window #32770|Quorvane|1" in listed, listed
    assert "child Button|OK" in listed, listed
    # Nothing ends before the box is answered.
    assert proc.poll() is None
    assert desktop.tool("close", "#32770", "Quorvane").returncode == 0
    assert proc.wait(WAIT) == 2
    assert not os.path.exists(os.path.join(base, REFUSAL_FILE))


def test_without_a_desktop_refusals_go_to_the_file_beside_the_program(tmp_path):
    base = deep_folder(tmp_path, 250)
    shutil.copy(os.path.join(RUNTIME, "quorvane.exe"), base)
    # Read from the error stream: there they stay.
    read = run_headless(os.path.join(base, "quorvane.exe"), cwd=base)
    assert read.returncode == 2
    assert TOO_LONG.encode() in read.stderr
    assert not os.path.exists(os.path.join(base, REFUSAL_FILE))
    # Nobody reads the error stream: the file beside the program keeps them,
    # one line each, after the time.
    for _ in range(2):
        unread = subprocess.run([WINE_RUN, PREFIX, os.path.join(base, "quorvane.exe")], cwd=base,
                                env=headless_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=WAIT)
        assert unread.returncode == 2
    with open(os.path.join(base, REFUSAL_FILE), encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert len(lines) == 2, lines
    for line in lines:
        assert line[19:20] == " " and line[20:].startswith(TOO_LONG), line


def test_a_second_instance_without_a_desktop_says_so_in_the_file_beside_it(tmp_path):
    base = os.path.join(str(tmp_path), "runtime")
    shutil.copytree(RUNTIME, base)
    first = start_headless(base, free_port())
    try:
        wait_first_save(base)
        second = start_headless(base, free_port())
        assert second.wait(WAIT) == 0
        with open(os.path.join(base, REFUSAL_FILE), encoding="utf-8") as f:
            assert f.read().rstrip().endswith("Another instance of Quorvane is running")
        assert first.poll() is None
    finally:
        first.kill()
        first.wait()


def test_a_taken_port_is_said_once_on_the_error_stream_and_in_the_log_and_so_is_the_late_start(tmp_path):
    base = os.path.join(str(tmp_path), "runtime")
    shutil.copytree(RUNTIME, base)
    holder, port = held_port()
    errors = os.path.join(str(tmp_path), "stderr.txt")
    with open(errors, "wb") as stream:
        proc = subprocess.Popen([WINE_RUN, PREFIX, os.path.join(base, "quorvane.exe")], cwd=base,
                                env=headless_env(QUORVANE_LISTEN="127.0.0.1:%d" % port), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=stream)
    try:
        def said(text):
            with open(errors, encoding="utf-8", errors="replace") as f:
                got = f.read()
            return got if text in got else None

        refused = "Web server not started on 127.0.0.1:%d" % port
        xsession.wait_for(lambda: said(refused), "the refusal", limit=WAIT, step=0.2)
        holder.close()
        started = "Web server started on 127.0.0.1:%d at attempt " % port
        text = xsession.wait_for(lambda: said(started), "the late start", limit=WAIT, step=0.2)
        # The refusal was written to the error stream; the log, which has it
        # too, does not echo it there again (nor the start).
        assert text.count(refused) == 1, text
        assert text.count(started) == 1, text
        with open(os.path.join(base, "logs", "Log.txt"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        assert refused in log and started in log, log
        assert not os.path.exists(os.path.join(base, REFUSAL_FILE))
    finally:
        holder.close()
        proc.kill()
        proc.wait()


def test_a_taken_port_is_a_box_that_holds_nothing_up_and_the_late_start_is_no_box(desktop, tmp_path):
    base = os.path.join(str(tmp_path), "runtime")
    shutil.copytree(RUNTIME, base)
    holder, port = held_port()
    try:
        desktop.spawn_program(os.path.join(base, "quorvane.exe"), base, QUORVANE_LISTEN="127.0.0.1:%d" % port)
        refused = "Web server not started on 127.0.0.1:%d" % port

        def box():
            listed = desktop.tool("list", "quorvane.exe", limit=20).stdout
            return listed if refused in listed else None

        listed = xsession.wait_for(box, "the refusal's box", limit=WAIT, step=0.5)
        assert "window #32770|Quorvane|1" in listed, listed
        # The box is left open. The port comes free: the retries, which run
        # every 3 s from the start, take it while nobody has answered.
        holder.close()
        freed = time.monotonic()
        xsession.wait_for(lambda: listening(port), "the program listening", limit=WAIT, step=0.1)
        assert time.monotonic() - freed < 8, "the server started %.1f s after the port was freed" % (
            time.monotonic() - freed)

        def command(*args):
            return subprocess.run(desktop.command(*args), env=desktop.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=WAIT)

        def answer():
            reply = ask(tmp_path, port, "/version.php", run=command)
            return reply if reply and reply.startswith(b"HTTP/1.1 200") else None

        reply = xsession.wait_for(answer, "the program's answer", limit=WAIT, step=0.5)
        assert reply.endswith(b'{"version":35}'), reply
        # The box is still open, and it is the only one: the late start is
        # news for the log, not another box.
        listed = desktop.tool("list", "quorvane.exe", limit=20).stdout
        assert refused in listed, listed
        assert listed.count("window #32770|Quorvane|") == 1, listed
        with open(os.path.join(base, "logs", "Log.txt"), encoding="utf-8", errors="replace") as f:
            assert "Web server started on 127.0.0.1:%d at attempt " % port in f.read()
    finally:
        holder.close()


@pytest.mark.parametrize("base_length", [None, 240])
def test_long_paths_serve_static_files_and_the_programs_own_files_stay_whole(tmp_path, base_length):
    # In a short base the part below it is long (the web server's own
    # buffers held MAX_PATH characters of it); in a base near the longest
    # the program takes, its own files (config.ini, logs\Log.txt,
    # System\Resources\Scripts\Exec.xml) pass MAX_PATH as well.
    if base_length is None:
        base = os.path.join(str(tmp_path), "runtime")
    else:
        base = deep_folder(tmp_path, base_length)
        shutil.rmtree(base)
    shutil.copytree(RUNTIME, base)
    www = os.path.join(base, "www")
    cases = {}
    for total in (281, 332, 400):
        # A file below www whose full Windows path has `total` characters.
        name = "page.txt"
        path = os.path.join(deep_folder(os.path.join(www, "long%d" % total), total - 1 - len(name)), name)
        assert len(windows_path(path)) == total
        body = ("%d characters\n" % total).encode() * 50
        with open(path, "wb") as f:
            f.write(body)
        cases[total] = ("/" + os.path.relpath(path, www), body)
    port = free_port()
    proc = start_headless(base, port)
    try:
        wait_first_save(base)
        for total, (url, body) in cases.items():
            reply = None
            # The server listens a moment after the first save; and Wine at
            # times names a connection's program late, which the owner check
            # answers with 403 (what this test is not about).
            for _ in range(20):
                reply = ask(tmp_path, port, url)
                if reply and not reply.startswith(b"HTTP/1.1 403"):
                    break
                time.sleep(0.5)
            head, _, got = reply.partition(b"\r\n\r\n")
            assert head.startswith(b"HTTP/1.1 200"), (total, head)
            assert got == body, total
        # Written at start-up under the long base (the settings through a
        # temporary file and a rename), whole; the log as well.
        whole_config(os.path.join(base, "config.ini"))
        assert not [name for name in os.listdir(base) if ".tmp" in name]
        with open(os.path.join(base, "logs", "Log.txt"), "rb") as f:
            log = f.read()
        assert b"Exec Log Init" in log, log
    finally:
        proc.kill()
        proc.wait()


@pytest.fixture
def running(desktop, tmp_path):
    """The program on the desktop once it has made its first save;
    config.ini is then removed, so that only the final save makes it again."""
    base = os.path.join(str(tmp_path), "runtime")
    shutil.copytree(RUNTIME, base)
    proc = desktop.spawn_program(os.path.join(base, "quorvane.exe"), base,
                                 QUORVANE_LISTEN="127.0.0.1:%d" % free_port())
    config = os.path.join(base, "config.ini")
    xsession.wait_for(lambda: os.path.exists(config), "the program's start", limit=WAIT, step=0.2)
    # The session window is there once the program's windows are.
    def session_window():
        return "QuorvaneSession|Quorvane" in desktop.tool("list", "quorvane.exe", limit=20).stdout

    xsession.wait_for(session_window, "the program's windows", limit=WAIT, step=0.5)
    os.remove(config)
    return desktop, proc, base


@pytest.mark.parametrize("how", ["taskkill", "posted WM_CLOSE"])
def test_closing_the_programs_windows_ends_it_with_one_after_the_final_save(running, how):
    desktop, proc, base = running
    if how == "taskkill":
        said = subprocess.run(desktop.command("taskkill", "/im", "quorvane.exe"), env=desktop.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WAIT)
        assert "Close message sent" in said.stdout, said
    else:
        assert desktop.tool("close", "*", "Quorvane").returncode == 0
    assert proc.wait(WAIT) == 1
    whole_config(os.path.join(base, "config.ini"))


def test_the_end_of_the_session_waits_for_the_final_save_and_ends_with_one(running):
    desktop, proc, base = running
    said = desktop.tool("end-session", "*", "Quorvane", "config.ini", cwd=base)
    assert said.returncode == 0, said
    query, end = said.stdout.splitlines()
    # Asked whether the session may end: yes, and nothing is saved yet.
    assert query == "query 1 -1", said.stdout
    # The session's end was answered, and only after the final save.
    handled, size, text = end.split(" ", 3)[1:]
    assert handled == "1" and int(size) > 0, said.stdout
    assert "FLAGS=17" in text and "VBAN_UDP_LISTEN_PORT=5665" in text, said.stdout
    assert proc.wait(WAIT) == 1
    whole_config(os.path.join(base, "config.ini"))
