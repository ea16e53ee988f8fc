#include "platform/hid_device.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/device_folders.h"
#include "platform/linux/poll_wait.h"
#include "platform/replaceable.h"

namespace plat {

namespace {

// How long a write may wait for room; the kernel gives up on a USB transfer
// well before that.
constexpr int kWriteWaitMs = 5000;
constexpr uint32_t kMaxReport = 4096;

bool IsHidrawNode(const std::string& node) {
  if (node.compare(0, 6, "hidraw") != 0 || node.size() == 6 || node.size() > 12) return false;
  for (size_t i = 6; i < node.size(); i++) {
    if (node[i] < '0' || node[i] > '9') return false;
  }
  return true;
}

class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(int fd, bool numbered, std::string path) : fd_(fd), numbered_(numbered), path_(std::move(path)) {}
  ~HidrawDevice() override { close(fd_); }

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

  int32_t Write(const uint8_t* report, uint32_t count) override {
    if (count == 0) return -1;
    for (;;) {
      ssize_t n = write(fd_, report, count);
      if (n >= 0) return static_cast<int32_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Failure(errno);
      int events = WaitUntil(fd_, POLLOUT, DeadlineAfterMillis(NowNanos(), kWriteWaitMs));
      if (events == 0) return -1;
      if (events < 0 || (events & (POLLERR | POLLHUP | POLLNVAL))) return Failure(0);
    }
  }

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
  // An unplugged device's node fails writes with ENODEV (ENXIO or ESHUTDOWN
  // on some drivers); its node also leaves the device folder.
  int32_t Failure(int error) const {
    if (error == ENODEV || error == ENXIO || error == ESHUTDOWN) return kHidDeviceGone;
    return access(path_.c_str(), F_OK) != 0 && errno == ENOENT ? kHidDeviceGone : -1;
  }

  int fd_;
  bool numbered_;
  std::string path_;
};

class HidrawBackend final : public HidBackend {
 public:
  std::unique_ptr<HidDevice> Open(const UsbHidInterface& interface) override {
    if (!IsHidrawNode(interface.node)) return nullptr;
    std::string path = DeviceFolder() + "/" + interface.node;
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawDevice>(fd, interface.numbered_reports, path);
  }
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
