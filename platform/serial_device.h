// Serial devices: terminals named by their bare kernel name ("ttyACM0",
// "ttyUSB1", "rfcomm0"), opened exclusively, raw, with time-outs in the manner
// of a communications port. On Windows ports have the system's names, "COM1"
// to "COM256"; a port exists when the system defines a device of that name.
//
// A port name is accepted only when it has the form tty<letters><digits> or
// rfcomm<digits>; "COMn" (n from 1) stands for ttyS<n-1>. Names are looked up
// in the device folder, /dev, or the folder named by QUORVANE_DEV_ROOT (tests
// put links to pseudo-terminals there). Nothing but a terminal is opened.
//
// One object holds no lock: its reads (Read, BytesWaiting) come from one
// thread at a time and its writes from one thread at a time, and a read and
// a write may run at the same moment; opening, closing and the settings
// come while nothing else runs. CancelWrites may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/readiness.h"

namespace plat {

enum class SerialStatus {
  kOk,
  kInvalidName,   // not a port name of the rule
  kNotFound,      // no such port
  kNotTerminal,   // exists but is not a terminal device
  kBusy,          // held by another user or another object
  kUnsupported,   // a setting this port or this system cannot take
  kFailed,        // any other refusal of the system
};

// The read and write time-outs, in milliseconds, as a communications port
// knows them:
// - one read returns once the count asked for has come, `read_interval` after
//   the last byte that came, or at the latest `read_constant` +
//   `read_multiplier` x bytes asked after it began (a read interval of 0 means
//   no interval limit);
// - one write gives up `write_constant` + `write_multiplier` x bytes after it
//   began.
// A total of 0 means "do not wait": only what can be done at once is done.
struct SerialTimeouts {
  uint32_t read_interval = 0;
  uint32_t read_multiplier = 0;
  uint32_t read_constant = 0;
  uint32_t write_multiplier = 0;
  uint32_t write_constant = 0;
};

// True for a name of the rule above (after the "COMn" mapping). Checks the
// text only.
bool IsSerialPortName(const char* name);

// The device file a name of the rule stands for, in the device folder, for
// programs that open the port themselves; "" for any other name.
std::string SerialDevicePath(const char* name);

// Checks, without opening anything, that `name` is a name of the rule and
// names an existing character device in the device folder.
SerialStatus CheckSerialPort(const char* name);

class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice();  // closes the device when open
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens the named port for reading and writing, exclusively: a second open
  // of the same port, from this process or another user, is refused with
  // kBusy while this one is open. The device must be closed.
  SerialStatus Open(const char* name);
  bool IsOpen() const { return handle_ != -1; }
  // Closes the device; closing drops DTR. Does nothing when closed.
  void Close();

  // Raw 8 data bits, no parity, one stop bit, no flow control, at `baud`;
  // kUnsupported for a rate the system has no setting for.
  SerialStatus SetLine(uint32_t baud);
  // Sets the DTR and RTS lines. Some ports (pseudo-terminals) have none and
  // refuse.
  SerialStatus SetModemLines(bool dtr, bool rts);
  void SetTimeouts(const SerialTimeouts& timeouts) { timeouts_ = timeouts; }

  // One read under the time-outs; returns the number of bytes read (0 when
  // nothing came, on a failure or on a hung-up port).
  uint32_t Read(uint8_t* buffer, uint32_t count);
  // One write under the time-outs; returns the number of bytes written.
  uint32_t Write(const uint8_t* data, uint32_t count);
  // Any thread, also while another waits in Write (but not while the device
  // is being opened or closed): that Write gives up at once with what it has
  // written, and every later one of this object writes nothing. For a
  // program that is closing.
  void CancelWrites();
  // The number of bytes waiting; false when the device is closed, has failed
  // or was hung up (unplugged, or the other side of the line went away).
  bool BytesWaiting(uint32_t* count);
  // Drops the input and output that wait. Does nothing when closed.
  void Purge();
  // What to wait on for input (kNoWaitHandle while closed). It also becomes
  // ready when the port hangs up or fails.
  WaitHandle ReadHandle() const;

 private:
  // The open port as the system's implementation keeps it, opaque here; -1
  // while closed.
  intptr_t handle_ = -1;
  SerialTimeouts timeouts_;
  std::atomic<bool> writes_cancelled_{false};
};

}  // namespace plat
