"""A small kernel device tree for the program to enumerate
(QUORVANE_SYSFS_ROOT), laid out as the kernel lays it out, and device nodes
for it (QUORVANE_DEV_ROOT): links to pseudo-terminals or FIFOs that stand in
for the boards."""
import fcntl
import os
import time
import tty


class DeviceTree:
    def __init__(self, folder):
        self.root = os.path.realpath(str(folder / "sys"))
        self.dev = os.path.realpath(str(folder / "dev"))
        for sub in ("class/tty", "class/hidraw", "bus/hid"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        os.makedirs(self.dev, exist_ok=True)
        self._hid_count = 0
        self._minor = 0

    def env(self):
        return {"QUORVANE_SYSFS_ROOT": self.root, "QUORVANE_DEV_ROOT": self.dev}

    def add_hidraw(self, bus_name, vendor, product, serial, node, usage_page, usage, input_bytes, output_bytes):
        """A USB device with one HID interface whose one collection has the
        given usage and report sizes (8-bit fields, no report id)."""
        usb = os.path.join(self.root, "devices", "pci0000:00", "usb1", bus_name)
        interface = os.path.join(usb, bus_name + ":1.0")
        os.makedirs(interface, exist_ok=True)
        for name, value in (("idVendor", "%04x" % vendor), ("idProduct", "%04x" % product),
                            ("bcdDevice", "0100"), ("busnum", "1"), ("devnum", "2"),
                            ("manufacturer", "Maker"), ("product", "Board"), ("serial", serial)):
            _write(os.path.join(usb, name), value + "\n")
        _write(os.path.join(interface, "bInterfaceNumber"), "00\n")
        self._hid_count += 1
        hid = os.path.join(interface, "0003:%04X:%04X.%04X" % (vendor, product, self._hid_count))
        member = os.path.join(hid, "hidraw", node)
        os.makedirs(member)
        descriptor = bytes([0x06, usage_page & 0xFF, usage_page >> 8, 0x0A, usage & 0xFF, usage >> 8,
                            0xA1, 0x01, 0x75, 0x08, 0x95, input_bytes, 0x81, 0x02,
                            0x95, output_bytes, 0x91, 0x02, 0xC0])
        with open(os.path.join(hid, "report_descriptor"), "wb") as f:
            f.write(descriptor)
        _write(os.path.join(hid, "uevent"),
               "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\n" % (vendor, product))
        os.symlink(os.path.join(self.root, "bus", "hid"), os.path.join(hid, "subsystem"))
        self._minor += 1
        _write(os.path.join(member, "dev"), "241:%d\n" % self._minor)
        _write(os.path.join(member, "uevent"), "DEVNAME=%s\n" % node)
        os.symlink(hid, os.path.join(member, "device"))
        os.symlink(member, os.path.join(self.root, "class", "hidraw", node))

    def link_node(self, name, target):
        """The device node `name` (a serial port or a hidraw node) is `target`."""
        os.symlink(target, os.path.join(self.dev, name))


class Pty:
    """A pseudo-terminal pair: the slave side (raw) is the board's device
    node for the program, the master side is the board."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)

    def path(self):
        return os.ttyname(self.slave)

    def fill(self):
        """Fills the line towards the board until it takes nothing more, as
        a board that reads nothing leaves it (through the slave side the
        test holds: the program opens its own exclusively)."""
        flags = fcntl.fcntl(self.slave, fcntl.F_GETFL)
        fcntl.fcntl(self.slave, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            for _ in range(50):
                taken = 0
                for size in (4096, 1):
                    try:
                        while True:
                            taken += os.write(self.slave, b"f" * size)
                    except BlockingIOError:
                        pass
                if taken == 0:
                    return
                time.sleep(0.02)  # the line moves what it holds on meanwhile
        finally:
            fcntl.fcntl(self.slave, fcntl.F_SETFL, flags)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)
