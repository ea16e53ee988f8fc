#include "platform/usb_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <tuple>

#include "platform/hid_report_descriptor.h"
#include "platform/linux/device_folders.h"

namespace plat {

namespace {

// USB strings are at most 126 characters; UTF-8 makes that at most 378 bytes.
constexpr size_t kMaxAttribute = 512;
// The kernel refuses report descriptors longer than this.
constexpr size_t kMaxReportDescriptor = 4096;
constexpr size_t kMaxLink = 1024;

// Up to `limit` bytes of a file, named relative to the folder `dir` (or
// AT_FDCWD). sysfs hands out an attribute whole in one read, so a read that
// comes back short is the end.
std::string ReadBytesAt(int dir, const char* path, size_t limit) {
  std::string out;
  int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(limit);
  size_t got = 0;
  while (got < limit) {
    ssize_t n = read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got < limit) break;
  }
  close(fd);
  out.resize(got);
  return out;
}

std::string ReadBytes(const std::string& path, size_t limit) { return ReadBytesAt(AT_FDCWD, path.c_str(), limit); }

// An attribute's text without its line end; "" when there is none.
std::string AttributeText(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}
std::string ReadAttribute(const std::string& dir, const char* name) {
  return AttributeText(ReadBytes(dir + "/" + name, kMaxAttribute));
}
std::string ReadAttributeAt(int dir, const char* name) { return AttributeText(ReadBytesAt(dir, name, kMaxAttribute)); }

// A number in an attribute's text; `base` 16 for ids ("2341"), 10 for bus
// numbers. 0 when it does not parse.
uint32_t ParseNumber(const std::string& text, int base) {
  if (text.empty()) return 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, base);
  if (end == text.c_str() || value > UINT32_MAX) return 0;
  return static_cast<uint32_t>(value);
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The link `target` found in folder `dir`, made absolute by its text alone:
// sysfs links are relative, and no folder on their way is a link itself, so
// ".." steps out of the folder named before it.
std::string JoinLink(const std::string& dir, const std::string& target) {
  std::string path = target[0] == '/' ? std::string() : dir;
  size_t at = 0;
  while (at <= target.size()) {
    size_t slash = target.find('/', at);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      size_t cut = path.find_last_of('/');
      path.resize(cut == std::string::npos ? 0 : cut);
    } else {
      path += "/" + part;
    }
  }
  return path.empty() ? "/" : path;
}

// Where the link `name` in `dir` leads (one readlink); "" when it is not a
// link or leads out of the tree below `root`.
std::string FollowLink(const std::string& root, const std::string& dir, const char* name) {
  char target[kMaxLink];
  ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return "";
  std::string path = JoinLink(dir, std::string(target, static_cast<size_t>(n)));
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return "";
  return path;
}

// The entries of a class folder, in natural order of their names (ttyACM2
// before ttyACM10).
std::vector<std::string> ClassEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  auto split = [](const std::string& name) {
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') digits--;
    std::string number = name.substr(digits);
    return std::make_tuple(name.substr(0, digits), number.size(), number);
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return split(a) < split(b); });
  return names;
}

std::string HardwareIds(uint32_t vendor, uint32_t product, uint32_t release, uint32_t interface) {
  char ids[128];
  int first = std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X&REV_%04X&MI_%02X", vendor & 0xFFFF,
                            product & 0xFFFF, release & 0xFFFF, interface & 0xFF);
  int second = std::snprintf(ids + first + 1, sizeof ids - first - 1, "USB\\VID_%04X&PID_%04X&MI_%02X",
                             vendor & 0xFFFF, product & 0xFFFF, interface & 0xFF);
  return std::string(ids, static_cast<size_t>(first + 1 + second + 1)) + '\0';
}

// What a USB device folder says of the device.
struct UsbAttributes {
  bool usb = false;  // the folder is a USB device
  uint32_t vendor = 0, product = 0, release = 0, bus = 0, address = 0;
  std::string manufacturer, product_name, serial, place;
};

// One look at the device tree: each link followed once, each USB device's
// attributes read once.
class DeviceTree {
 public:
  DeviceTree() : root_(SysfsFolder()) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }

  std::vector<UsbSerialPort> SerialPorts() {
    std::vector<UsbSerialPort> ports;
    for (const Member& m : Members("tty")) {
      // A port hangs on its USB interface (ttyACM) or on a port of it
      // (ttyUSB): its device or that device's parent.
      std::string interface = m.device;
      std::string number = ReadAttribute(interface, "bInterfaceNumber");
      if (number.empty()) {
        interface = Parent(m.device);
        number = ReadAttribute(interface, "bInterfaceNumber");
      }
      if (number.empty()) continue;
      const UsbAttributes& usb = Usb(Parent(interface));
      if (!usb.usb) continue;
      UsbSerialPort port;
      port.port = m.name;
      port.hardware_ids = HardwareIds(usb.vendor, usb.product, usb.release, ParseNumber(number, 16));
      port.manufacturer = usb.manufacturer;
      port.friendly_name = usb.product_name.empty() ? m.name : usb.product_name + " (" + m.name + ")";
      port.serial = usb.serial.empty() ? usb.place : usb.serial;
      port.bus = usb.bus;
      port.address = usb.address;
      ports.push_back(std::move(port));
    }
    return ports;
  }

  std::vector<UsbHidInterface> HidInterfaces() {
    std::vector<UsbHidInterface> found;
    for (const Member& m : Members("hidraw")) {
      // A hidraw node's device is the HID device; on USB its parent is the
      // USB interface.
      const std::string interface = Parent(m.device);
      const std::string number = ReadAttribute(interface, "bInterfaceNumber");
      if (number.empty()) continue;
      const UsbAttributes& usb = Usb(Parent(interface));
      if (!usb.usb) continue;
      std::string descriptor = ReadBytes(m.device + "/report_descriptor", kMaxReportDescriptor);
      HidDescriptorCaps caps;
      if (descriptor.empty() ||
          !ParseReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(), &caps)) {
        continue;
      }
      UsbHidInterface base;
      base.node = m.name;
      base.vendor = static_cast<uint16_t>(usb.vendor);
      base.product = static_cast<uint16_t>(usb.product);
      base.release = static_cast<uint16_t>(usb.release);
      base.interface_number = static_cast<uint16_t>(ParseNumber(number, 16));
      base.serial = usb.serial;
      base.manufacturer = usb.manufacturer;
      base.product_name = usb.product_name;
      base.numbered_reports = caps.numbered_reports;
      for (const HidCollectionCaps& c : caps.collections) {
        UsbHidInterface entry = base;
        entry.usage_page = c.usage_page;
        entry.usage = c.usage;
        entry.input_report_length = c.input_report_length;
        entry.output_report_length = c.output_report_length;
        entry.feature_report_length = c.feature_report_length;
        found.push_back(std::move(entry));
      }
    }
    return found;
  }

 private:
  // A member of a device class with a device behind it: its name and the
  // device's folder.
  struct Member {
    std::string name, device;
  };

  std::vector<Member> Members(const char* class_name) {
    std::vector<Member> members;
    const std::string folder = root_ + "/class/" + class_name;
    for (const std::string& name : ClassEntries(folder)) {
      // Class entries are links to the member's folder (or, on old kernels,
      // the folder itself). Virtual members have no device behind them.
      std::string dir = FollowLink(root_, folder, name.c_str());
      if (dir.empty()) dir = folder + "/" + name;
      if (dir.find("/devices/virtual/") != std::string::npos) continue;
      std::string device = FollowLink(root_, dir, "device");
      if (!device.empty()) members.push_back({name, std::move(device)});
    }
    return members;
  }

  const UsbAttributes& Usb(const std::string& dir) {
    for (const auto& [known, attributes] : usb_) {
      if (known == dir) return attributes;
    }
    UsbAttributes a;
    // The folder's path is looked up once; its attributes by name in it.
    const int folder = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string vendor = folder >= 0 ? ReadAttributeAt(folder, "idVendor") : "";
    if (!vendor.empty()) {
      a.usb = true;
      a.vendor = ParseNumber(vendor, 16);
      a.product = ParseNumber(ReadAttributeAt(folder, "idProduct"), 16);
      a.release = ParseNumber(ReadAttributeAt(folder, "bcdDevice"), 16);
      a.bus = ParseNumber(ReadAttributeAt(folder, "busnum"), 10);
      a.address = ParseNumber(ReadAttributeAt(folder, "devnum"), 10);
      a.manufacturer = ReadAttributeAt(folder, "manufacturer");
      a.product_name = ReadAttributeAt(folder, "product");
      a.serial = ReadAttributeAt(folder, "serial");
      a.place = BaseName(dir);
    }
    if (folder >= 0) close(folder);
    usb_.emplace_back(dir, std::move(a));
    return usb_.back().second;
  }

  std::string root_;
  // A deque keeps the references handed out valid while it grows.
  std::deque<std::pair<std::string, UsbAttributes>> usb_;
};

}  // namespace

std::vector<UsbSerialPort> ListUsbSerialPorts() { return DeviceTree().SerialPorts(); }

std::vector<UsbHidInterface> ListUsbHidInterfaces() { return DeviceTree().HidInterfaces(); }

UsbDevices ListUsbDevices() {
  DeviceTree tree;
  UsbDevices devices;
  devices.serial_ports = tree.SerialPorts();
  devices.hid_interfaces = tree.HidInterfaces();
  return devices;
}

std::string DeviceListNote() { return {}; }

}  // namespace plat
