#include "platform/hid_device.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/c_heap.h"
#include "platform/replaceable.h"
#include "platform/win32/device_calls.h"
#include "platform/win32/text.h"

namespace plat {

namespace {

// The longest report taken or handed out.
constexpr uint32_t kMaxReport = 4096;

// The errors with which the system fails the I/O of an interface whose
// device has been unplugged.
bool MeansGone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEV_NOT_EXIST || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_FILE_NOT_FOUND;
}

DWORD MillisUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
}

// One overlapped transfer of the interface: its event (manual reset, as
// overlapped I/O needs), its OVERLAPPED and its bytes, which stay put while
// the system may still write into them or read from them.
struct Transfer {
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  std::vector<uint8_t> bytes;
  bool pending = false;

  bool Make(size_t size) {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bytes.assign(size, 0);
    return event != nullptr;
  }
  void Arm() {
    std::memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = event;
  }
};

// An interface opened for overlapped reads and writes. A read is kept
// pending all the time the interface is open, so that its event is set
// exactly while a report waits to be taken: that event is the wait handle.
// A write that does not end within its caller's time-out stays pending and
// keeps its bytes; the next write waits for it first.
class Win32HidDevice final : public HidDevice {
 public:
  Win32HidDevice(HANDLE handle, const UsbHidInterface& hid) : handle_(handle) {
    input_length_ = hid.input_report_length != 0 ? hid.input_report_length : kMaxReport;
    output_length_ = hid.output_report_length;
    feature_length_ = hid.feature_report_length;
  }

  bool Start() {
    cancel_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (cancel_ == nullptr) return false;
    if (!read_.Make(input_length_) || !write_.Make(output_length_ != 0 ? output_length_ : kMaxReport)) return false;
    StartRead();
    return true;
  }

  ~Win32HidDevice() override {
    const DeviceCalls& calls = Devices();
    // What is still under way is cancelled and waited for before its bytes
    // and OVERLAPPED go.
    if (read_.pending || write_.pending) calls.CancelIoEx(handle_, nullptr);
    DWORD ignored = 0;
    if (read_.pending) calls.GetOverlappedResult(handle_, &read_.overlapped, &ignored, TRUE);
    if (write_.pending) calls.GetOverlappedResult(handle_, &write_.overlapped, &ignored, TRUE);
    calls.CloseHandle(handle_);
    if (read_.event != nullptr) CloseHandle(read_.event);
    if (write_.event != nullptr) CloseHandle(write_.event);
    if (cancel_ != nullptr) CloseHandle(cancel_);
  }

  int32_t Read(uint8_t* buffer, uint32_t count, uint32_t timeout_ms) override {
    if (failed_) return -1;
    if (count == 0) return 0;
    if (read_.pending) {
      if (WaitForSingleObject(read_.event, timeout_ms) != WAIT_OBJECT_0) return 0;
      DWORD got = 0;
      const bool done = Devices().GetOverlappedResult(handle_, &read_.overlapped, &got, FALSE);
      if (!done && GetLastError() == ERROR_IO_INCOMPLETE) return 0;
      read_.pending = false;
      if (!done) return Fail();
      completed_ = got;
      have_report_ = true;
    }
    if (!have_report_) return Fail();
    const uint32_t copied = completed_ < count ? completed_ : count;
    std::memcpy(buffer, read_.bytes.data(), copied);
    have_report_ = false;
    // The next report is asked for at once, so the event goes on telling.
    StartRead();
    return static_cast<int32_t>(copied);
  }

  int32_t Write(const uint8_t* report, uint32_t count, uint32_t timeout_ms) override {
    if (count == 0 || count > kMaxReport) return -1;
    // The class driver takes an output report at its full length: a shorter
    // one is completed with zeros; a longer one is no report of this
    // interface.
    uint32_t length = count;
    if (output_length_ != 0) {
      if (count > output_length_) return -1;
      length = output_length_;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const DeviceCalls& calls = Devices();
    if (WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) return kHidWriteTimedOut;
    if (write_.pending) {
      // The write that timed out earlier goes first.
      if (!WaitForWrite(deadline)) return kHidWriteTimedOut;
      DWORD ignored = 0;
      if (!calls.GetOverlappedResult(handle_, &write_.overlapped, &ignored, FALSE) &&
          GetLastError() == ERROR_IO_INCOMPLETE) {
        return kHidWriteTimedOut;
      }
      write_.pending = false;
    }
    std::memcpy(write_.bytes.data(), report, count);
    std::memset(write_.bytes.data() + count, 0, length - count);
    write_.Arm();
    DWORD written = 0;
    if (!calls.WriteFile(handle_, write_.bytes.data(), length, &written, &write_.overlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return MeansGone(error) ? kHidDeviceGone : -1;
      write_.pending = true;
      if (!WaitForWrite(deadline)) return kHidWriteTimedOut;
      if (!calls.GetOverlappedResult(handle_, &write_.overlapped, &written, FALSE)) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_IO_INCOMPLETE) return kHidWriteTimedOut;
        write_.pending = false;
        return MeansGone(failure) ? kHidDeviceGone : -1;
      }
      write_.pending = false;
    }
    // The caller's bytes went when the whole report did.
    return static_cast<int32_t>(written >= count ? count : written);
  }

  void CancelWrites() override { SetEvent(cancel_); }

  bool SendFeatureReport(const uint8_t* report, uint32_t count) override {
    if (count == 0 || count > kMaxReport) return false;
    // As output reports, a feature report goes at the interface's length.
    uint32_t length = count;
    if (feature_length_ != 0) {
      if (count > feature_length_) return false;
      length = feature_length_;
    }
    std::vector<uint8_t> copy(length, 0);
    std::memcpy(copy.data(), report, count);
    return Devices().HidD_SetFeature(handle_, copy.data(), length) != FALSE;
  }

  WaitHandle ReadHandle() const override { return reinterpret_cast<WaitHandle>(read_.event); }

 private:
  // Waits for the pending write until the deadline; false when it is still
  // under way then, or when the writes were cancelled meanwhile.
  bool WaitForWrite(std::chrono::steady_clock::time_point deadline) {
    const HANDLE events[2] = {write_.event, cancel_};
    return WaitForMultipleObjects(2, events, FALSE, MillisUntil(deadline)) == WAIT_OBJECT_0;
  }

  void StartRead() {
    read_.Arm();
    DWORD got = 0;
    if (Devices().ReadFile(handle_, read_.bytes.data(), input_length_, &got, &read_.overlapped)) {
      // Done at once: the report is there, and so is the event.
      completed_ = got;
      have_report_ = true;
      SetEvent(read_.event);
      return;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      read_.pending = true;
      return;
    }
    Fail();
  }

  // The interface failed or went: the event stays set, so that whoever
  // waits on it looks, and every read tells.
  int32_t Fail() {
    failed_ = true;
    SetEvent(read_.event);
    return -1;
  }

  const HANDLE handle_;
  HANDLE cancel_ = nullptr;  // set by CancelWrites, for good
  uint32_t input_length_ = 0;
  uint32_t output_length_ = 0;
  uint32_t feature_length_ = 0;
  Transfer read_;
  Transfer write_;
  bool have_report_ = false;  // a completed read waits in read_.bytes
  uint32_t completed_ = 0;    // its length
  bool failed_ = false;
};

class Win32HidBackend final : public HidBackend {
 public:
  std::unique_ptr<HidDevice> Open(const UsbHidInterface& hid_interface) override {
    if (hid_interface.node.empty()) return nullptr;
    HANDLE handle = Devices().CreateFileW(Widen(hid_interface.node).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto device = std::make_unique<Win32HidDevice>(handle, hid_interface);
    if (!device->Start()) return nullptr;
    return device;
  }

  HidAccess Access(const UsbHidInterface& hid_interface) override {
    if (hid_interface.node.empty()) return HidAccess::kMissing;
    HANDLE handle = Devices().CreateFileW(Widen(hid_interface.node).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      Devices().CloseHandle(handle);
      return HidAccess::kAllowed;
    }
    // Refused: the system keeps keyboards and mice to itself, and another
    // program may hold the interface without sharing it.
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? HidAccess::kDenied : HidAccess::kMissing;
  }
};

Replaceable<HidBackend> g_installed;

}  // namespace

HidBackend& GetHidBackend() { return g_installed.Get(StaticObject<Win32HidBackend>()); }

void SetHidBackendForTest(HidBackend* backend) { g_installed.Set(backend); }

}  // namespace plat
