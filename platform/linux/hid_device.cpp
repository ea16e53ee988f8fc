#include "platform/hid_device.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/device_folders.h"
#include "platform/linux/poll_wait.h"
#include "platform/readiness.h"
#include "platform/replaceable.h"

namespace plat {

namespace {

constexpr uint32_t kMaxReport = 4096;

bool IsHidrawNode(const std::string& node) {
  if (node.compare(0, 6, "hidraw") != 0 || node.size() == 6 || node.size() > 12) return false;
  for (size_t i = 6; i < node.size(); i++) {
    if (node[i] < '0' || node[i] > '9') return false;
  }
  return true;
}

// An unplugged device's node fails writes with ENODEV (ENXIO or ESHUTDOWN
// on some drivers); its node also leaves the device folder.
int32_t WriteFailure(int error, const std::string& path) {
  if (error == ENODEV || error == ENXIO || error == ESHUTDOWN) return kHidDeviceGone;
  return access(path.c_str(), F_OK) != 0 && errno == ENOENT ? kHidDeviceGone : -1;
}

// The writing side of one open node. A hidraw write waits in the kernel for
// the USB transfer (up to the kernel's own time-out of several seconds,
// whatever O_NONBLOCK says, and poll reports the node writable all along),
// so writes run on a thread of their own and the caller waits for them only
// as long as it may. The thread starts with the first write and owns the
// node's descriptor from then on: it closes it when the device is closed and
// no write of its own is running any more, so a write stuck in the kernel
// never holds up the caller or the closing.
class NodeWriter {
 public:
  NodeWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // Ends the writer: at once when it never wrote, else once its running
  // write has come back. The descriptor is closed then.
  static void Close(const std::shared_ptr<NodeWriter>& writer) {
    std::unique_lock<std::mutex> lock(writer->mutex_);
    writer->closing_ = true;
    if (!writer->started_) {
      lock.unlock();
      writer->CloseDescriptors();
      return;
    }
    writer->changed_.notify_all();
    writer->wake_->Set();
  }

  int32_t Write(const std::shared_ptr<NodeWriter>& self, const uint8_t* report, uint32_t count,
                uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_) return kHidWriteTimedOut;
    if (!started_ && !Start(self)) return -1;
    // A write that timed out earlier may still run: wait for it first.
    if (!changed_.wait_until(lock, deadline, [&] { return !pending_ || cancelled_; }) || cancelled_) {
      return kHidWriteTimedOut;
    }
    report_.assign(report, report + count);
    pending_ = true;
    const uint64_t job = ++queued_;
    changed_.notify_all();
    if (!changed_.wait_until(lock, deadline, [&] { return finished_ >= job || cancelled_; }) || finished_ < job) {
      return kHidWriteTimedOut;
    }
    return result_;
  }

  // Ends the caller's waits; the write the thread has under way goes on.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

 private:
  bool Start(const std::shared_ptr<NodeWriter>& self) {
    wake_.emplace();
    if (wake_->Handle() == kNoWaitHandle) {
      wake_.reset();
      return false;
    }
    try {
      std::thread([self] { self->Run(); }).detach();
    } catch (const std::system_error&) {
      wake_.reset();
      return false;
    }
    started_ = true;
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ || closing_; });
      if (!pending_) break;
      std::vector<uint8_t> report = std::move(report_);
      lock.unlock();
      const int32_t result = WriteNow(report);
      lock.lock();
      result_ = result;
      finished_ = queued_;
      pending_ = false;
      changed_.notify_all();
    }
    lock.unlock();
    CloseDescriptors();
  }

  int32_t WriteNow(const std::vector<uint8_t>& report) {
    for (;;) {
      ssize_t n = write(fd_, report.data(), report.size());
      if (n >= 0) return static_cast<int32_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return WriteFailure(errno, path_);
      // No room yet: wait for it, or for the device to be closed.
      pollfd waits[2] = {{fd_, POLLOUT, 0}, {static_cast<int>(wake_->Handle()), POLLIN, 0}};
      int r = poll(waits, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (waits[1].revents & POLLIN) != 0) return -1;
      if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return WriteFailure(0, path_);
    }
  }

  void CloseDescriptors() {
    close(fd_);
  }

  const int fd_;
  const std::string path_;
  // Set to end a wait for room; made when the thread starts, and closed
  // with the writer.
  std::optional<WakeEvent> wake_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;   // guards: mutex_
  bool closing_ = false;   // guards: mutex_
  bool cancelled_ = false;  // guards: mutex_
  bool pending_ = false;   // a write is queued or running; guards: mutex_
  std::vector<uint8_t> report_;  // guards: mutex_
  uint64_t queued_ = 0;    // guards: mutex_
  uint64_t finished_ = 0;  // guards: mutex_
  int32_t result_ = -1;    // of the write `finished_` names; guards: mutex_
};

class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(int fd, bool numbered, std::string path)
      : fd_(fd), numbered_(numbered), writer_(std::make_shared<NodeWriter>(fd, std::move(path))) {}
  ~HidrawDevice() override { NodeWriter::Close(writer_); }

  int32_t Read(uint8_t* buffer, uint32_t count, uint32_t timeout_ms) override {
    if (count == 0) return 0;
    const int64_t deadline = DeadlineAfterMillis(NowNanos(), timeout_ms);
    // Reports without ids come without the id byte; put a 0 before them so
    // that every report reads alike.
    const uint32_t skip = numbered_ ? 0 : 1;
    uint8_t report[kMaxReport + 1];
    report[0] = 0;
    for (;;) {
      ssize_t n = read(fd_, report + skip, kMaxReport);
      if (n > 0) {
        uint32_t total = static_cast<uint32_t>(n) + skip;
        uint32_t copied = total < count ? total : count;
        std::memcpy(buffer, report, copied);
        return static_cast<int32_t>(copied);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) return -1;  // gone, or failed
      int events = WaitUntil(fd_, POLLIN, deadline);
      if (events == 0) return 0;
      if (events < 0 || (events & (POLLERR | POLLNVAL))) return -1;
      // POLLHUP with POLLIN: read what is left, then the read above ends it.
    }
  }

  int32_t Write(const uint8_t* report, uint32_t count, uint32_t timeout_ms) override {
    if (count == 0 || count > kMaxReport) return -1;
    return writer_->Write(writer_, report, count, timeout_ms);
  }

  void CancelWrites() override { writer_->Cancel(); }

  WaitHandle ReadHandle() const override { return fd_; }

  bool SendFeatureReport(const uint8_t* report, uint32_t count) override {
    if (count == 0 || count > kMaxReport) return false;
    std::vector<uint8_t> copy(report, report + count);
    int r;
    do {
      r = ioctl(fd_, HIDIOCSFEATURE(count), copy.data());
    } while (r < 0 && errno == EINTR);
    return r >= 0;
  }

 private:
  const int fd_;  // closed by the writer
  const bool numbered_;
  const std::shared_ptr<NodeWriter> writer_;
};

class HidrawBackend final : public HidBackend {
 public:
  std::unique_ptr<HidDevice> Open(const UsbHidInterface& hid_interface) override {
    if (!IsHidrawNode(hid_interface.node)) return nullptr;
    std::string path = NodePath(hid_interface);
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawDevice>(fd, hid_interface.numbered_reports, path);
  }

  HidAccess Access(const UsbHidInterface& hid_interface) override {
    if (!IsHidrawNode(hid_interface.node)) return HidAccess::kMissing;
    if (faccessat(AT_FDCWD, NodePath(hid_interface).c_str(), R_OK | W_OK, AT_EACCESS) == 0) return HidAccess::kAllowed;
    return errno == EACCES || errno == EPERM || errno == EROFS ? HidAccess::kDenied : HidAccess::kMissing;
  }

 private:
  static std::string NodePath(const UsbHidInterface& hid_interface) { return DeviceFolder() + "/" + hid_interface.node; }
};

Replaceable<HidBackend> g_installed;

}  // namespace

HidBackend& GetHidBackend() {
  // Never destroyed: threads may still enumerate while the process exits.
  static HidrawBackend& real = *new HidrawBackend;
  return g_installed.Get(real);
}

void SetHidBackendForTest(HidBackend* backend) { g_installed.Set(backend); }

}  // namespace plat
