// HID interfaces opened for reading and writing, shared with other users of
// the same interface (an open console, an enumeration).
//
// Reports cross this interface as they do on the wire of a HID interface's
// reports, always led by the report id byte: 0 when the interface does not
// number its reports. A device object's reads come from one thread at a
// time and its writes from one thread at a time, and a read and a write may
// run at the same moment (a console reads its board while a page writes to
// it).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/readiness.h"
#include "platform/usb_devices.h"

namespace plat {

// What Write gives when the interface is no longer there: its device was
// unplugged after it was opened.
constexpr int32_t kHidDeviceGone = -2;
// What Write gives when the interface did not take the report in time.
constexpr int32_t kHidWriteTimedOut = -3;

// Whether this user may open an interface for reading and writing.
enum class HidAccess { kAllowed, kDenied, kMissing };

class HidDevice {
 public:
  virtual ~HidDevice() = default;  // closes the interface

  // Waits up to `timeout_ms` for one input report and copies up to `count`
  // bytes of it (report id first) into `buffer`. Returns the bytes copied, 0
  // when none came in time, -1 when the interface failed or is gone.
  virtual int32_t Read(uint8_t* buffer, uint32_t count, uint32_t timeout_ms) = 0;
  // Sends one output report (report id first), waiting at most `timeout_ms`
  // (monotonic clock) for the interface to take it. Returns the bytes the
  // interface took, kHidWriteTimedOut when it did not take them in time,
  // kHidDeviceGone when the device has gone, -1 on another failure. A write
  // that timed out may still go out later; the next write waits for it
  // within its own time-out.
  virtual int32_t Write(const uint8_t* report, uint32_t count, uint32_t timeout_ms) = 0;
  // Any thread, also while another waits in Write: that Write and every
  // later one give up at once with kHidWriteTimedOut (a report already
  // handed to the system may still go out). For a program that is closing.
  virtual void CancelWrites() = 0;
  // Sends one feature report (report id first); true when it was accepted.
  virtual bool SendFeatureReport(const uint8_t* report, uint32_t count) = 0;
  // What to wait on for input reports; kNoWaitHandle for an interface that
  // cannot be waited on, whose user then looks at it now and then.
  virtual WaitHandle ReadHandle() const { return kNoWaitHandle; }
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Opens the interface, NULL when it cannot be opened (gone, access
  // denied, held exclusively by another program).
  virtual std::unique_ptr<HidDevice> Open(const UsbHidInterface& hid_interface) = 0;
  // Whether this user may open the interface, told without opening it
  // (opening a HID device wakes it up and starts its input).
  virtual HidAccess Access(const UsbHidInterface& hid_interface) = 0;
};

// The process's HID backend: on Linux the hidraw nodes in /dev, or in the
// folder named by QUORVANE_DEV_ROOT; on Windows the interfaces' paths,
// opened shared for overlapped I/O: a read is kept under way, whose event is
// the wait handle, and reports go at the interface's report lengths (shorter
// ones completed with zeros, longer ones refused).
HidBackend& GetHidBackend();
// Replaces it (NULL restores the real one).
void SetHidBackendForTest(HidBackend* backend);

}  // namespace plat
