"""Termination signals while the program ends: SIGTERM and SIGINT stay
caught until the final save is done, so a second signal during it is
logged and changes nothing: the settings file is whole and the exit code is
the first signal's."""
import os
import signal
import time

from quorvane_run import Quorvane

SLOW_SAVE = os.environ.get("QV_SLOW_SAVE", "")


def wait_for(condition, what, limit=60.0):
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.02)


def test_a_second_sigterm_during_the_final_save_leaves_a_whole_settings_file(tmp_path):
    assert SLOW_SAVE and os.path.exists(SLOW_SAVE), "the slow-save stand-in is missing: %r" % SLOW_SAVE
    mark = tmp_path / "saves.txt"
    asan = os.environ.get("ASAN_OPTIONS", "")
    q = Quorvane(tmp_path, extra_env={"LD_PRELOAD": SLOW_SAVE, "QV_SLOW_SAVE_MARK": str(mark),
                                      "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"})
    with open(os.path.join(q.base, "config.ini"), "w") as f:
        f.write("[Config]\r\nFLAGS=16\r\nBATTERY_CHECK_MODE=1\r\nSIM_SAMPLING_RATE=25\r\n")
    q.start()
    saves = lambda: mark.read_text().split().count("saving") if mark.exists() else 0
    wait_for(lambda: saves() == 1 and mark.read_text().split()[-1] == "saved", "the save at start")

    q.proc.send_signal(signal.SIGTERM)
    wait_for(lambda: saves() == 2, "the final save")
    q.proc.send_signal(signal.SIGTERM)
    assert q.stop() == 1
    assert mark.read_text().split()[-1] == "saved"
    with open(os.path.join(q.base, "config.ini")) as f:
        text = f.read()
    for line in ("FLAGS=16", "BATTERY_CHECK_MODE=1", "SIM_SAMPLING_RATE=25"):
        assert line in text.splitlines(), text
    with open(os.path.join(q.base, "logs", "Log.txt")) as f:
        assert "SIGTERM received while the program ends: it goes on ending" in f.read()



EARLY_SIGNAL = os.environ.get("QV_EARLY_SIGNAL", "")


def test_a_sigterm_at_any_moment_of_start_up_ends_the_program_with_1(tmp_path):
    # The signal comes from inside the program, 0 to 200 ms after the
    # libraries' constructors began: before anything of the program's own
    # has run, and through its start-up. (Counted from the exec, the first
    # few hundred ms of a sanitizer build are the sanitizer's own start.)
    assert EARLY_SIGNAL and os.path.exists(EARLY_SIGNAL), "the early-signal stand-in is missing: %r" % EARLY_SIGNAL
    asan = os.environ.get("ASAN_OPTIONS", "")
    codes = []
    for i in range(20):
        delay_ms = round(i * 200 / 19)
        q = Quorvane(tmp_path, extra_env={"LD_PRELOAD": EARLY_SIGNAL, "QV_EARLY_SIGNAL_MS": str(delay_ms),
                                          "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"})
        q.start(wait=False)
        # The signal was sent when the program ends by itself.
        codes.append((delay_ms, q.stop(sig=None)))
    assert all(code == 1 for _, code in codes), repr(codes)


def test_a_signal_right_after_the_start_ends_the_program_and_leaves_config_ini_whole(tmp_path):
    # Sent as soon as the process exists, before or after the program's own
    # code took the signals over (that is some tens of ms after the start,
    # once the libraries are loaded): the program ends either way, with 1
    # once its handler is in place and by the signal before, and config.ini
    # is never left cut.
    before = "[Config]\r\nFLAGS=16\r\nBATTERY_CHECK_MODE=1\r\nSIM_SAMPLING_RATE=25\r\n"
    results = []
    for i in range(10):
        sig = signal.SIGTERM if i % 2 == 0 else signal.SIGINT
        q = Quorvane(tmp_path)
        with open(os.path.join(q.base, "config.ini"), "w", newline="") as f:
            f.write(before)
        q.start(wait=False)
        if i >= 2:
            time.sleep(0.01 * (i - 2))
        code = q.stop(sig=sig)
        with open(os.path.join(q.base, "config.ini"), newline="") as f:
            text = f.read()
        results.append((sig, code))
        assert code in (1, -sig), results
        assert text == before or all(line in text.splitlines() for line in
                                     ("FLAGS=16", "BATTERY_CHECK_MODE=1", "SIM_SAMPLING_RATE=25")), text
