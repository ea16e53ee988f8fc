"""A board with an STK500v1 bootloader, answering on the master side of a pty.

It speaks what avrdude's "arduino" programmer asks of an ATmega328P: sync,
parameters, device set-up, the signature, load address and page writes and
reads. The pages written land in `flash`, so a test can compare them with the
firmware file it uploaded.
"""
import os
import select
import threading

INSYNC, OK, EOP = 0x14, 0x10, 0x20
SIGNATURE = bytes([0x1E, 0x95, 0x0F])  # ATmega328P

# Command byte -> number of argument bytes before CRC_EOP; page commands carry
# their data length in their first two arguments.
FIXED_ARGS = {
    0x30: 0,  # get sync
    0x41: 1,  # get parameter
    0x40: 2,  # set parameter
    0x42: 20,  # set device
    0x50: 0,  # enter programming mode
    0x51: 0,  # leave programming mode
    0x52: 0,  # chip erase
    0x55: 2,  # load address (word address, little-endian)
    0x56: 4,  # universal command
    0x75: 0,  # read signature
}
PARAMETERS = {0x80: 2, 0x81: 4, 0x82: 4, 0x84: 50}


class Stk500Board:
    def __init__(self):
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)
        self.flash = bytearray(b"\xff" * 32768)
        self.address = 0
        self.commands = []
        self._pending = bytearray()
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        self._stop = True
        self._thread.join(5)
        os.close(self.master)
        os.close(self.slave)

    def _take(self, count):
        """The next `count` bytes, or None once the board is stopped."""
        while len(self._pending) < count:
            if self._stop:
                return None
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self._pending += os.read(self.master, 4096)
                except OSError:  # no one has the slave open just now
                    select.select([], [], [], 0.05)
        out = bytes(self._pending[:count])
        del self._pending[:count]
        return out

    def _answer(self, payload=b""):
        os.write(self.master, bytes([INSYNC]) + payload + bytes([OK]))

    def _serve(self):
        while True:
            head = self._take(1)
            if head is None:
                return
            command = head[0]
            if command in FIXED_ARGS:
                args = self._take(FIXED_ARGS[command])
            elif command == 0x45:  # extended device set-up: its first byte counts itself
                first = self._take(1)
                args = first + self._take(first[0] - 1) if first else None
            elif command in (0x64, 0x74):  # program page / read page
                args = self._take(3)
                if args is not None and command == 0x64:
                    args += self._take((args[0] << 8) | args[1])
            else:
                continue  # not a command start: out of step, wait for a sync
            end = self._take(1)
            if args is None or end is None:
                return
            if end[0] != EOP:
                continue
            self.commands.append(command)
            if command == 0x41:
                self._answer(bytes([PARAMETERS.get(args[0], 0)]))
            elif command == 0x55:
                self.address = (args[0] | (args[1] << 8)) * 2
                self._answer()
            elif command == 0x64:
                if args[2] == ord("F"):
                    data = args[3:]
                    self.flash[self.address:self.address + len(data)] = data
                self._answer()
            elif command == 0x74:
                size = (args[0] << 8) | args[1]
                self._answer(bytes(self.flash[self.address:self.address + size]))
            elif command == 0x75:
                self._answer(SIGNATURE)
            elif command == 0x56:
                self._answer(b"\x00")
            else:
                self._answer()
