"""A game controller for the built program without an input device.

The program finds it in a sysfs tree and a /dev tree of the test's own
(QUORVANE_SYSFS_ROOT, QUORVANE_DEV_ROOT) and reads it through the libevdev
stand-in that CMake builds (tests/fakes/preload), loaded with LD_PRELOAD.
Its axes (see fake_libevdev.cpp): X follows the monotonic clock in
milliseconds modulo 65536; Y 0, Z 65535, RX 16384, RY 40960, RZ 32768;
axes given in the node file ("ry=50000") read what it holds. Removing the
pad's sysfs entry and node unplugs it while the program runs.
"""
import os
import shutil

FAKE_EVDEV = os.environ.get("QV_FAKE_EVDEV", "")

# The six motion values the constant axes give, in recorder channel order
# after AccY: AccX = a(Y), AccZ = a(Z), Roll = -a(RX), Pitch = a(RY), Yaw = a(RZ).
CONSTANT_CHANNELS = {"AccX": -1.0, "AccZ": 32767 / 32768, "Roll": 0.5, "Pitch": 0.25, "Yaw": 0.0}


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text + "\n")


def plug_pad(root, name="Fake Pad", axes=None):
    """Plugs the pad into the trees under `root` (again): its sysfs entry and
    its node, whose file gives the axes in `axes` ({"ry": 50000})."""
    device = os.path.join(root, "sys", "class", "input", "event0", "device")
    for key, value in (("capabilities/ev", "9"), ("capabilities/abs", "3f"), ("capabilities/key", "0"),
                       ("capabilities/ff", "0"), ("properties", "0"), ("name", name),
                       ("id/bustype", "0003"), ("id/vendor", "1234"), ("id/product", "5678"),
                       ("id/version", "0100"), ("phys", "fake-pad/input0"), ("uniq", "")):
        _write(os.path.join(device, key), value)
    set_axes(root, axes or {})


def set_axes(root, axes):
    """What the pad's axes read from now on (the others keep their values).
    The node file is rewritten in place with one write of a fixed length:
    the program holds it open, and a new file would be another device."""
    node = os.path.join(root, "dev", "input", "event0")
    os.makedirs(os.path.dirname(node), exist_ok=True)
    text = "".join("%s=%d\n" % kv for kv in axes.items()).encode().ljust(256)
    fd = os.open(node, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        os.pwrite(fd, text, 0)
    finally:
        os.close(fd)


def unplug_pad(root):
    """Takes the pad away: its node and its sysfs entry go."""
    os.remove(os.path.join(root, "dev", "input", "event0"))
    shutil.rmtree(os.path.join(root, "sys", "class", "input", "event0"))


def fake_pad_env(root, library=None, name="Fake Pad", axes=None):
    """Builds the trees under `root`; returns the environment to start the
    program with."""
    library = library or FAKE_EVDEV
    assert library and os.path.exists(library), "the libevdev stand-in is missing: %r" % library
    sys_root = os.path.join(root, "sys")
    dev_root = os.path.join(root, "dev")
    plug_pad(root, name, axes)
    env = {"QUORVANE_SYSFS_ROOT": sys_root, "QUORVANE_DEV_ROOT": dev_root, "LD_PRELOAD": library}
    # A sanitizer build wants its runtime first among the loaded libraries;
    # the stand-in comes before it, which is harmless here.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


def axis_time_ms(sample):
    """The clock milliseconds (modulo 65536) that an AccY sample recorded."""
    return round(sample * 32768 + 32768) % 65536
