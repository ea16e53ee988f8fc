"""A game controller for the built program without an input device.

The program finds it in a sysfs tree and a /dev tree of the test's own
(QUORVANE_SYSFS_ROOT, QUORVANE_DEV_ROOT) and reads it through the libevdev
stand-in that CMake builds (tests/fakes/preload), loaded with LD_PRELOAD.
Its axes (see fake_libevdev.cpp): X follows the monotonic clock in
milliseconds modulo 65536; Y 0, Z 65535, RX 16384, RY 40960, RZ 32768.
"""
import os

FAKE_EVDEV = os.environ.get("QV_FAKE_EVDEV", "")

# The six motion values the constant axes give, in recorder channel order
# after AccY: AccX = a(Y), AccZ = a(Z), Roll = -a(RX), Pitch = a(RY), Yaw = a(RZ).
CONSTANT_CHANNELS = {"AccX": -1.0, "AccZ": 32767 / 32768, "Roll": 0.5, "Pitch": 0.25, "Yaw": 0.0}


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text + "\n")


def fake_pad_env(root, library=None):
    """Builds the trees under `root`; returns the environment to start the
    program with."""
    library = library or FAKE_EVDEV
    assert library and os.path.exists(library), "the libevdev stand-in is missing: %r" % library
    sys_root = os.path.join(root, "sys")
    dev_root = os.path.join(root, "dev")
    device = os.path.join(sys_root, "class", "input", "event0", "device")
    for name, value in (("capabilities/ev", "9"), ("capabilities/abs", "3f"), ("capabilities/key", "0"),
                        ("capabilities/ff", "0"), ("properties", "0"), ("name", "Fake Pad"),
                        ("id/bustype", "0003"), ("id/vendor", "1234"), ("id/product", "5678"),
                        ("id/version", "0100"), ("phys", "fake-pad/input0"), ("uniq", "")):
        _write(os.path.join(device, name), value)
    _write(os.path.join(dev_root, "input", "event0"), "")
    env = {"QUORVANE_SYSFS_ROOT": sys_root, "QUORVANE_DEV_ROOT": dev_root, "LD_PRELOAD": library}
    # A sanitizer build wants its runtime first among the loaded libraries;
    # the stand-in comes before it, which is harmless here.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


def axis_time_ms(sample):
    """The clock milliseconds (modulo 65536) that an AccY sample recorded."""
    return round(sample * 32768 + 32768) % 65536
