/*
 * Lists evdev game controllers and reads their state through libevdev. ScanControllers classifies
 * the event nodes from sysfs text alone, using the evdev_map rules. EvdevGameInput keeps a map
 * from each GUID to its newest node path, refreshed on every Enumerate, and CreateDevice builds an
 * EvdevDevice from that map. A device learns its axes, hats and buttons once in Create. Poll
 * drains pending events into libevdev's copy of the device state, and ReadState turns that copy
 * into a GameInputState. The QUORVANE_SYSFS_ROOT and QUORVANE_DEV_ROOT variables move both trees,
 * and an empty value counts as unset.
 */
#include "platform/game_input.h"
#include "platform/replaceable.h"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/linux/evdev_map.h"

namespace plat {
namespace {

std::string SysfsInputClass() {
  const char* root = std::getenv("QUORVANE_SYSFS_ROOT");
  std::string path = (root != nullptr && *root != '\0') ? root : "/sys";
  return path + "/class/input";
}

std::string InputNodePath(const std::string& node) {
  const char* root = std::getenv("QUORVANE_DEV_ROOT");
  std::string path = (root != nullptr && *root != '\0') ? root : "/dev";
  return path + "/input/" + node;
}

// A small sysfs attribute without its line end; empty when unreadable.
std::string ReadAttribute(const std::string& path) {
  // A single read of at most 4095 bytes; anything longer is cut off.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

uint16_t ReadHexId(const std::string& path) {
  std::string text = ReadAttribute(path);
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  // No hex digits, or a value above 16 bits, yields 0. For example, "045e" gives 0x045E.
  return (end == text.c_str() || v > 0xFFFF) ? 0 : static_cast<uint16_t>(v);
}

// The kernel's name of the input device a node belongs to ("input12").
std::string InputDeviceName(const std::string& device_dir) {
  char resolved[PATH_MAX];
  // realpath follows the device link to the input device's own folder. If it fails, the unresolved
  // path itself serves as the fallback identity text.
  if (::realpath(device_dir.c_str(), resolved) == nullptr) return device_dir;
  const char* slash = std::strrchr(resolved, '/');
  return slash != nullptr ? slash + 1 : resolved;
}

struct Found {
  unsigned number;
  std::string node;  // "event5"
  GameInputInstance instance;
};

std::vector<Found> ScanControllers() {
  std::vector<Found> found;
  std::string base = SysfsInputClass();
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Only names of the form "event<digits>" pass. "event5x" is rejected by the *end check, and
    // "event" alone by end == name + 5.
    if (std::strncmp(name, "event", 5) != 0) continue;
    char* end = nullptr;
    unsigned long number = std::strtoul(name + 5, &end, 10);
    if (end == name + 5 || *end != '\0' || number > 1000000) continue;
    std::string device = base + "/" + name + "/device";
    // Classification uses only sysfs, so the /dev node need not be openable to be listed.
    evdev::Capabilities caps{evdev::Bitmap(ReadAttribute(device + "/capabilities/ev")),
                             evdev::Bitmap(ReadAttribute(device + "/capabilities/abs")),
                             evdev::Bitmap(ReadAttribute(device + "/capabilities/key")),
                             evdev::Bitmap(ReadAttribute(device + "/capabilities/ff")),
                             evdev::Bitmap(ReadAttribute(device + "/properties"))};
    if (!evdev::IsGameController(caps)) continue;
    Found f;
    f.number = static_cast<unsigned>(number);
    f.node = name;
    f.instance.product_name = ReadAttribute(device + "/name");
    f.instance.force_feedback = evdev::HasForceFeedback(caps);
    f.instance.guid = evdev::MakeGuid(ReadHexId(device + "/id/bustype"), ReadHexId(device + "/id/vendor"),
                                      ReadHexId(device + "/id/product"), ReadHexId(device + "/id/version"),
                                      ReadAttribute(device + "/phys"), ReadAttribute(device + "/uniq"),
                                      InputDeviceName(device));
    found.push_back(std::move(f));
  }
  ::closedir(dir);
  // Sorting by number puts event10 after event9, whatever order readdir returned.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
  return found;
}

class EvdevGameInput;

class EvdevDevice final : public GameInputDevice {
 public:
  EvdevDevice(EvdevGameInput& owner, const GameInputGuid& guid, std::string path)
      : owner_(owner), guid_(guid), path_(std::move(path)) {}
  ~EvdevDevice() override { Close(); }

  // Opens the node and learns its axes, buttons and hats.
  bool Create() {
    if (!Open().ok()) return false;
    // Only axes with a nonzero usage are kept; hats map to 0 and are gathered separately.
    for (unsigned code = 0; code <= ABS_MAX; code++) {
      if (!libevdev_has_event_code(dev_, EV_ABS, code)) continue;
      uint16_t usage = evdev::AxisUsage(code);
      if (usage != 0) {
        axes_.push_back({usage, evdev::AxisName(code)});
        axis_codes_.push_back(static_cast<uint16_t>(code));
      }
    }
    // Hat k needs both ABS_HAT0X + 2k and ABS_HAT0Y + 2k. hats_ records k, so a device with only
    // hat 1 reports it as pov[0].
    for (unsigned hat = 0; hat < 4; hat++) {
      if (libevdev_has_event_code(dev_, EV_ABS, ABS_HAT0X + 2 * hat) &&
          libevdev_has_event_code(dev_, EV_ABS, ABS_HAT0Y + 2 * hat)) {
        hats_.push_back(static_cast<uint16_t>(hat));
      }
    }
    std::vector<uint16_t> keys;
    for (unsigned code = BTN_MISC; code <= KEY_MAX; code++) {
      if (libevdev_has_event_code(dev_, EV_KEY, code)) keys.push_back(static_cast<uint16_t>(code));
    }
    // ButtonCodes caps the list at 128, which bounds the buttons index in ReadState.
    button_codes_ = evdev::ButtonCodes(keys);
    for (unsigned effect = FF_EFFECT_MIN; effect <= FF_EFFECT_MAX; effect++) {
      if (libevdev_has_event_code(dev_, EV_FF, effect)) ff_effects_++;
    }
    return true;
  }

  const std::vector<GameInputAxis>& Axes() const override { return axes_; }
  uint32_t ButtonCount() const override { return static_cast<uint32_t>(button_codes_.size()); }
  uint32_t PovCount() const override { return static_cast<uint32_t>(hats_.size()); }
  // evdev does not say which axes drive the actuators; the number of effects
  // the device can play stands in.
  uint32_t ForceFeedbackActuators() const override { return ff_effects_; }

  // Nothing to set: nodes are never grabbed, and reading goes on whichever
  // window has the focus.
  GameInputResult SetCooperation(void*) override { return {}; }
  // Values come unfiltered from the node; the kernel's own flat zone is not
  // applied by evdev readers.
  bool SetDeadZone(uint32_t) override { return true; }
  bool SetForceFeedbackGain(uint32_t gain) override {
    // Gain runs 0 to 10000 and is clamped, then scaled to 0 to 0xFFFF. For example, 5000 gives
    // 5000 * 65535 / 10000 = 32767. The product stays below 2^32.
    return WriteFeedback(FF_GAIN, static_cast<int32_t>(std::min<uint32_t>(gain, 10000) * 0xFFFFu / 10000));
  }
  bool SetAutocenter(bool on) override { return WriteFeedback(FF_AUTOCENTER, on ? 0xFFFF : 0); }

  GameInputResult Acquire() override;
  void Unacquire() override { Close(); }

  // Every pending event is consumed so that libevdev's state copy is current. Events themselves
  // are discarded because ReadState reads that copy.
  GameInputResult Poll() override {
    if (dev_ == nullptr) return {GameInputStatus::kNotAcquired, 0};
    input_event ev;
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
      int rc = libevdev_next_event(dev_, flag, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) continue;
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // Events were dropped: libevdev replays the device's state first.
        flag = LIBEVDEV_READ_FLAG_SYNC;
        continue;
      }
      // In sync mode, -EAGAIN ends the replay; reading then resumes normally until the queue is
      // empty.
      if (rc == -EAGAIN) {
        if (flag == LIBEVDEV_READ_FLAG_SYNC) {
          flag = LIBEVDEV_READ_FLAG_NORMAL;
          continue;
        }
        return {};
      }
      // ENODEV after unplugging, or any read failure: the input is lost until
      // the node is opened again.
      Close();
      // The libevdev code is negative, so it is negated to give a positive errno.
      return {GameInputStatus::kInputLost, static_cast<uint32_t>(-rc)};
    }
  }

  // Works from libevdev's cached values without touching the node, so values are only as fresh as
  // the last Poll. The state is zeroed first, so anything not written here reads as 0.
  GameInputResult ReadState(GameInputState* state) override {
    if (dev_ == nullptr) return {GameInputStatus::kNotAcquired, 0};
    *state = GameInputState{};
    for (uint16_t code : axis_codes_) {
      const input_absinfo* info = libevdev_get_abs_info(dev_, code);
      if (info == nullptr) continue;
      int32_t v = evdev::ScaleAxis(info->value, info->minimum, info->maximum);
      switch (code) {
        case ABS_X: state->x = v; break;
        case ABS_Y: state->y = v; break;
        case ABS_Z: state->z = v; break;
        case ABS_RX: state->rx = v; break;
        case ABS_RY: state->ry = v; break;
        case ABS_RZ: state->rz = v; break;
        case ABS_THROTTLE: state->slider[0] = v; break;
        case ABS_RUDDER: state->slider[1] = v; break;
        default: break;
      }
    }
    for (size_t i = 0; i < hats_.size(); i++) {
      unsigned hat = hats_[i];
      state->pov[i] = evdev::HatDirection(libevdev_get_event_value(dev_, EV_ABS, ABS_HAT0X + 2 * hat),
                                          libevdev_get_event_value(dev_, EV_ABS, ABS_HAT0Y + 2 * hat));
    }
    for (size_t i = 0; i < button_codes_.size(); i++) {
      // Button slot i reports button_codes_[i], 0x80 when pressed.
      state->buttons[i] = libevdev_get_event_value(dev_, EV_KEY, button_codes_[i]) != 0 ? 0x80 : 0;
    }
    return {};
  }

 private:
  GameInputResult Open() {
    // Closing first lets Acquire reopen without leaking the previous descriptor.
    Close();
    // Read and write when allowed (force feedback is written to the node),
    // else read only.
    int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Only permission-type errors fall back to read-only; any other failure is reported as it
    // stands.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
      int error = errno;
      if (error == EACCES || error == EPERM) return {GameInputStatus::kAccessDenied, 0};
      return {GameInputStatus::kFailed, static_cast<uint32_t>(error)};
    }
    libevdev* dev = nullptr;
    int rc = libevdev_new_from_fd(fd, &dev);
    if (rc < 0) {
      ::close(fd);
      return {GameInputStatus::kFailed, static_cast<uint32_t>(-rc)};
    }
    fd_ = fd;
    dev_ = dev;
    return {};
  }

  void Close() {
    // Safe to repeat: both members are reset, so the destructor, Unacquire and Poll failures can
    // all call it.
    if (dev_ != nullptr) libevdev_free(dev_);
    if (fd_ >= 0) ::close(fd_);
    dev_ = nullptr;
    fd_ = -1;
  }

  // Best effort: a node opened read-only or without that feature keeps its
  // own setting, which is no reason to refuse the device.
  bool WriteFeedback(uint16_t code, int32_t value) {
    // A node without a writable descriptor or without this feature reports success.
    if (fd_ < 0 || dev_ == nullptr || !libevdev_has_event_code(dev_, EV_FF, code)) return true;
    input_event ev{};
    ev.type = EV_FF;
    ev.code = code;
    ev.value = value;
    ssize_t n = ::write(fd_, &ev, sizeof ev);
    // Only a vanished device counts as failure; any other failed write is ignored.
    return n == static_cast<ssize_t>(sizeof ev) || errno != ENODEV;
  }

  // Asked for the newest node path on Acquire, so the owner must outlive the device.
  EvdevGameInput& owner_;
  GameInputGuid guid_;
  std::string path_;
  int fd_ = -1;
  libevdev* dev_ = nullptr;
  std::vector<GameInputAxis> axes_;
  std::vector<uint16_t> axis_codes_;
  std::vector<uint16_t> hats_;
  std::vector<uint16_t> button_codes_;
  uint32_t ff_effects_ = 0;
};

class EvdevGameInput final : public GameInput {
 public:
  // evdev needs no set-up; without input nodes the list is just empty.
  bool Start() override { return true; }

  // Scanning runs outside the lock; only the map update holds it. Entries are never removed, so an
  // unplugged controller's GUID keeps its last path. The force-feedback filter affects only the
  // returned list, not the map.
  std::vector<GameInputInstance> Enumerate(bool force_feedback_only) override {
    std::vector<Found> found = ScanControllers();
    std::vector<GameInputInstance> list;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Found& f : found) {
      // A controller plugged in again gets another node: the newest is kept
      // for its identity.
      auto known = std::find_if(paths_.begin(), paths_.end(),
                                [&](const auto& entry) { return entry.first == f.instance.guid; });
      std::string path = InputNodePath(f.node);
      if (known != paths_.end()) {
        known->second = path;
      } else {
        paths_.emplace_back(f.instance.guid, path);
      }
      if (!force_feedback_only || f.instance.force_feedback) list.push_back(std::move(f.instance));
    }
    return list;
  }

  // Only GUIDs recorded by an earlier Enumerate resolve. An unopenable node, such as one without
  // permission, gives nullptr.
  std::unique_ptr<GameInputDevice> CreateDevice(const GameInputGuid& guid) override {
    std::string path = PathOf(guid);
    if (path.empty()) return nullptr;
    auto device = std::make_unique<EvdevDevice>(*this, guid, path);
    if (!device->Create()) return nullptr;
    return device;
  }

  std::string PathOf(const GameInputGuid& guid) {
    // Locked because Enumerate may rewrite paths_ while a device asks for its path.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : paths_) {
      if (entry.first == guid) return entry.second;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<GameInputGuid, std::string>> paths_;  // guards: mutex_
};

GameInputResult EvdevDevice::Acquire() {
  // An open device is left as is; otherwise the path is refreshed so a controller replugged since
  // the last Enumerate opens its new node.
  if (dev_ != nullptr) return {};
  std::string latest = owner_.PathOf(guid_);
  if (!latest.empty()) path_ = latest;
  return Open();
}

// SetGameInputForTest stores an instance here, and GetGameInput passes the real instance to its
// Get.
Replaceable<GameInput> g_installed;

}  // namespace

GameInput& GetGameInput() {
  // Never destroyed: the control-refresh task may still poll while the process exits.
  static EvdevGameInput& real = *new EvdevGameInput;
  return g_installed.Get(real);
}

void SetGameInputForTest(GameInput* input) { g_installed.Set(input); }

}  // namespace plat
