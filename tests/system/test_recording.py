"""Recordings of the running program with a game controller: where they go
by default, what the six WAV files hold, and what a stop that cannot save
says."""
import math
import os
import struct
import time

from fake_pad import CONSTANT_CHANNELS, axis_time_ms, fake_pad_env
from quorvane_run import Quorvane, body_of, get

CHANNELS = ("AccY", "AccX", "AccZ", "Roll", "Pitch", "Yaw")


def result_of(q, path):
    return body_of(get(q.port, path))


def read_wav(path, rate):
    """The samples of a mono float WAV file, after checking its header."""
    with open(path, "rb") as f:
        data = f.read()
    assert len(data) >= 44 and (len(data) - 44) % 4 == 0, path
    n = (len(data) - 44) // 4
    assert struct.unpack_from("<4sI4s4sIHHIIHH4sI", data) == (
        b"RIFF", 36 + 4 * n, b"WAVE", b"fmt ", 16, 3, 1, rate, 4 * rate, 4, 32, b"data", 4 * n), path
    return struct.unpack_from("<%df" % n, data, 44)


def record_with_default_drive(run, rate):
    """Starts the program in a fresh folder with SIM_SAMPLING_RATE `rate`,
    records about two seconds and returns the times around the start and
    the stop and the folder the recording went to."""
    q = Quorvane(run, extra_env=fake_pad_env(str(run / "pad")))
    try:
        with open(os.path.join(q.base, "config.ini"), "wb") as f:
            f.write(b"[Config]\r\nSIM_SAMPLING_RATE=%d\r\n" % rate)
        q.start()
        data_home = q.env["XDG_DATA_HOME"]
        assert os.listdir(data_home) == []
        sent = time.monotonic()
        assert result_of(q, "/start-recording.php") == b'{"result":1}'
        started = time.monotonic()
        time.sleep(2.0)
        assert result_of(q, "/stop-recording.php") == b'{"result":1}'
        stopped = time.monotonic()
        assert q.stop() == 1
    finally:
        q.kill()
    return sent, started, stopped, os.path.join(data_home, "Quorvane", "D", "SoundCaptures")


def test_recordings_go_to_the_default_drive_at_the_sampling_rate(tmp_path):
    for rate in (50, 30):
        sent, started, stopped, folder = record_with_default_drive(tmp_path / ("rate%d" % rate), rate)
        samples = {name: read_wav(os.path.join(folder, name + ".wav"), rate) for name in CHANNELS}
        counts = {len(s) for s in samples.values()}
        assert len(counts) == 1, counts
        count = counts.pop()
        for name, value in CONSTANT_CHANNELS.items():
            assert set(samples[name]) == {value}, name

        # A channel holds the samples due from the start to the last poll
        # before the stop; AccY recorded when each poll was (milliseconds of
        # the monotonic clock, modulo 65536), so the seconds are the
        # program's own. The first poll that added samples filled them with
        # its own value; from there to the last one, the count follows
        # rate x seconds within 1 (whole samples at both ends) plus what the
        # stamps' milliseconds and the moment between poll and feed add.
        accy = samples["AccY"]
        stop_ms = math.floor(stopped * 1000)

        def poll_ms(sample):
            return stop_ms - (stop_ms - axis_time_ms(sample)) % 65536

        first_poll, last_poll = poll_ms(accy[0]), poll_ms(accy[-1])
        first_run = next((i for i, v in enumerate(accy) if v != accy[0]), count)
        assert sent * 1000 - 1 < first_poll <= last_poll <= stop_ms
        between = rate * (last_poll - first_poll) / 1000
        assert abs(count - first_run - between) <= 1 + rate * 0.005, (rate, count, first_run, between)
        # And the start lies between sending the request and its answer.
        low = rate * (last_poll / 1000 - started) - 1
        high = rate * ((last_poll + 1) / 1000 - sent) + 1
        assert math.floor(low) <= count <= math.ceil(high), (rate, count, low, high)
        print("rate %d: %d samples, %d + %.2f from the polls, %.2f..%.2f from the requests"
              % (rate, count, first_run, between, low, high))


def test_a_stop_that_cannot_save_says_which_folder_and_why(make_quorvane, tmp_path):
    missing = str(tmp_path / "no-drive")
    q = make_quorvane(extra_env={"QUORVANE_DRIVE_D": missing}).start()
    assert result_of(q, "/start-recording.php") == b'{"result":1}'
    assert result_of(q, "/stop-recording.php") == b'{"result":0}'
    q.stop()
    assert not os.path.exists(missing)  # a drive the user named is never made
    with open(os.path.join(q.base, "logs", "Log.txt"), "rb") as f:
        lines = [l for l in f.read().decode().splitlines() if "Recording" in l]
    assert len(lines) == 1, lines
    assert missing + "/SoundCaptures" in lines[0] and "No such file or directory" in lines[0], lines


def test_a_save_removes_the_temporary_files_of_killed_recordings(make_quorvane, tmp_path):
    drive = tmp_path / "drive"
    captures = drive / "SoundCaptures"
    captures.mkdir(parents=True)
    stale = [captures / ("AccY.wav.tmp%d" % pid) for pid in (18276, 18338)] + [captures / "AccX.wav.tmp18687"]
    for name in stale:
        name.write_bytes(b"\0" * 4096)
    q = make_quorvane(extra_env={"QUORVANE_DRIVE_D": str(drive)}).start()
    assert result_of(q, "/start-recording.php") == b'{"result":1}'
    time.sleep(0.2)
    assert result_of(q, "/stop-recording.php") == b'{"result":1}'
    assert q.stop() == 1
    assert sorted(os.listdir(captures)) == sorted(name + ".wav" for name in CHANNELS)


def test_a_recording_running_at_exit_is_saved(tmp_path):
    rate = 50
    q = Quorvane(tmp_path, extra_env=fake_pad_env(str(tmp_path / "pad")))
    try:
        with open(os.path.join(q.base, "config.ini"), "wb") as f:
            f.write(b"[Config]\r\nSIM_SAMPLING_RATE=%d\r\n" % rate)
        q.start()
        sent = time.monotonic()
        assert result_of(q, "/start-recording.php") == b'{"result":1}'
        time.sleep(2.0)
        assert q.stop() == 1
        ended = time.monotonic()
    finally:
        q.kill()
    folder = os.path.join(q.env["XDG_DATA_HOME"], "Quorvane", "D", "SoundCaptures")
    counts = {len(read_wav(os.path.join(folder, name + ".wav"), rate)) for name in CHANNELS}
    assert len(counts) == 1, counts
    # The samples due from the start to the last feed before the save: at
    # least the 2 s before the signal (less what a loaded machine's late
    # feeds leave out), at most up to the exit.
    count = counts.pop()
    assert rate * 1.5 <= count <= rate * (ended - sent) + 1, (count, ended - sent)
    with open(os.path.join(q.base, "logs", "Log.txt")) as f:
        assert "A recording was running at exit: it was stopped and saved in " + folder in f.read()
