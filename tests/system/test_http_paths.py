"""The page, gain, recording, port-list and command-output paths of the
running program."""
import json
import os
import struct

from quorvane_run import body_of, get, raw_request

JSON_HEADER = (b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
               b"Content-Type: application/json\r\nClear-Site-Data: \"cache\", \"storage\"\r\n"
               b"Connection: close\r\n\r\n")
HTML_HEADER = (b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
               b"Content-Type: text/html\r\nClear-Site-Data: \"cache\", \"storage\"\r\n"
               b"Connection: close\r\n\r\n")
FAILED = JSON_HEADER + b'{"result":-1}'
NAMES = ["AccXGain", "AccYGain", "AccZGain", "PitchGain", "RollGain", "YawGain"]


def post(port, path, body, length=None):
    """A POST whose client then ends its sending side: a body shorter than
    its declared length ends there."""
    length = len(body) if length is None else length
    head = b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %s\r\n\r\n" % (
        path.encode(), str(length).encode())
    return raw_request(port, head + body, half_close=True)


def sim_params(gains):
    return ("{" + ", ".join('"%s":%f' % (n, g) for n, g in zip(NAMES, gains)) + " }").encode()


def add_usb_port(root, bus_name, vendor, product, release, serial, product_name, tty):
    """One CDC ACM port of a USB device, laid out as the kernel's device tree."""
    dev = os.path.join(root, "devices", "pci0000:00", "usb1", bus_name)
    iface = os.path.join(dev, bus_name + ":1.0")
    tty_dir = os.path.join(iface, "tty", tty)
    os.makedirs(tty_dir)
    for name, value in (("idVendor", "%04x" % vendor), ("idProduct", "%04x" % product),
                        ("bcdDevice", "%04x" % release), ("busnum", "1"), ("devnum", "2"),
                        ("manufacturer", "Maker"), ("product", product_name), ("serial", serial)):
        with open(os.path.join(dev, name), "w") as f:
            f.write(value + "\n")
    with open(os.path.join(iface, "bInterfaceNumber"), "w") as f:
        f.write("00\n")
    os.symlink(iface, os.path.join(tty_dir, "device"))
    os.makedirs(os.path.join(root, "class", "tty"), exist_ok=True)
    os.makedirs(os.path.join(root, "class", "hidraw"), exist_ok=True)
    os.symlink(tty_dir, os.path.join(root, "class", "tty", tty))


def test_page_bytes_and_gain_round_trip(make_quorvane):
    quorvane = make_quorvane()
    with open(os.path.join(quorvane.base, "config.ini"), "wb") as f:
        f.write(b'[Config]\r\nFLAGS=17\r\nSIM_MOTION_CFG_FILE="motion.cfg"\r\n')
    quorvane.start()
    p = quorvane.port
    record = os.path.join(quorvane.base, "motion.cfg")
    page = b"<p>100%25 \x00 off \xff</p>\n"
    with open(os.path.join(quorvane.base, "www", "index.html"), "wb") as f:
        f.write(page)
    assert get(p, "/index.html") == HTML_HEADER + page

    assert get(p, "/get-sim-params") == JSON_HEADER + sim_params([1.0] * 6)
    assert post(p, "/set-sim-params", b"%7B%22AccXGain%22%3A2.5%7D") == FAILED
    stored = [2.5, 0, 0, 0, 0, 0]
    assert get(p, "/get-sim-params") == JSON_HEADER + sim_params(stored)
    with open(record, "rb") as f:
        saved = f.read()
    assert len(saved) == 125 and struct.unpack_from("<f", saved, 9)[0] == 2.5
    # What cannot be read, or is no JSON object, changes nothing.
    for body, length in ((b"hello", None), (b"[1]", None), (b"{}", 4294967295),
                         (b"{}", 9223372036854775807), (b"{}", 65537)):
        assert post(p, "/set-sim-params", body, length) == FAILED, length
    assert get(p, "/get-sim-params") == JSON_HEADER + sim_params(stored)
    with open(record, "rb") as f:
        assert f.read() == saved
    assert get(p, "/get-cmd-out.php") == JSON_HEADER + b'{"len":0}'
    assert quorvane.proc.poll() is None


def test_recording_saves_six_files(make_quorvane, tmp_path):
    drive = tmp_path / "drive-d"
    drive.mkdir()
    q = make_quorvane(extra_env={"QUORVANE_DRIVE_D": str(drive)}).start()
    steps = [("/stop-recording.php", 0), ("/start-recording.php", 1), ("/stop-recording.php", 1),
             ("/stop-recording.php", 0)]
    for path, result in steps:
        assert get(q.port, path) == JSON_HEADER + b'{"result":%d}' % result, path
    names = sorted(os.listdir(drive / "SoundCaptures"))
    assert names == sorted(n + ".wav" for n in ("AccY", "AccX", "AccZ", "Roll", "Pitch", "Yaw"))


def test_serial_port_list(make_quorvane, tmp_path):
    root = str(tmp_path / "sys")
    add_usb_port(root, "1-1", 0x16C0, 0x0483, 0x0280, "12345", "Teensy", "ttyACM0")
    add_usb_port(root, "1-2", 0x2341, 0x8036, 0x0100, "A\\1", 'say "hi"', "ttyACM1")
    q = make_quorvane(extra_env={"QUORVANE_SYSFS_ROOT": root}).start()
    reply = get(q.port, "/get-serial-ports.php")
    assert reply.startswith(JSON_HEADER + (
        b'{"result":0,"serial_ports":[{"comName":"ttyACM0","vendorId":"0x16c0","productId":"0x0483",'
        b'"mi":"00","bcdDevice":"0x0280","serialNumber":"12345","key":"12345_ttyACM0",'
        b'"friendlyName":"Teensy (ttyACM0)"},{'))
    ports = json.loads(body_of(reply))["serial_ports"]
    assert ports[1]["friendlyName"] == 'say "hi" (ttyACM1)'
    assert ports[1]["key"] == "A\\1_ttyACM1"
