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
#include <tuple>

#include "platform/hid_report_descriptor.h"
#include "platform/linux/device_folders.h"

namespace plat {

namespace {

// USB strings are at most 126 characters; UTF-8 makes that at most 378 bytes.
constexpr size_t kMaxAttribute = 512;
// The kernel refuses report descriptors longer than this.
constexpr size_t kMaxReportDescriptor = 4096;
// From a port's device up to its USB interface: the interface itself
// (ttyACM), a USB-serial port below it (ttyUSB), and a little room.
constexpr int kMaxLevelsUp = 4;

std::string ReadBytes(const std::string& path, size_t limit) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(limit);
  size_t got = 0;
  while (got < limit) {
    ssize_t n = read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return out;
}

// An attribute's text without its line end; "" when there is none.
std::string ReadAttribute(const std::string& dir, const char* name) {
  std::string text = ReadBytes(dir + "/" + name, kMaxAttribute);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

bool HasAttribute(const std::string& dir, const char* name) {
  return access((dir + "/" + name).c_str(), F_OK) == 0;
}

// A number attribute; `base` 16 for ids ("2341"), 10 for bus numbers.
uint32_t ReadNumber(const std::string& dir, const char* name, int base) {
  std::string text = ReadAttribute(dir, name);
  if (text.empty()) return 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, base);
  if (end == text.c_str() || value > UINT32_MAX) return 0;
  return static_cast<uint32_t>(value);
}

std::string Resolve(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Finds the USB interface at or above `device` and the USB device that holds
// it, without leaving the device tree. False when there is none.
bool FindUsbParents(const std::string& root, std::string device, std::string* interface,
                    std::string* usb_device) {
  for (int level = 0; level <= kMaxLevelsUp; level++) {
    if (device.size() <= root.size() || device.compare(0, root.size(), root) != 0) return false;
    if (HasAttribute(device, "bInterfaceNumber")) {
      std::string parent = Parent(device);
      if (!HasAttribute(parent, "idVendor")) return false;
      *interface = device;
      *usb_device = parent;
      return true;
    }
    device = Parent(device);
  }
  return false;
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

// A member of a device class that belongs to a USB interface: its name, its
// device folder, the interface's and the USB device's folders.
struct UsbClassMember {
  std::string name, device, interface, usb;
};

std::vector<UsbClassMember> UsbClassMembers(const char* class_name) {
  std::vector<UsbClassMember> members;
  const std::string root = Resolve(SysfsFolder());
  if (root.empty()) return members;
  const std::string folder = root + "/class/" + class_name;
  for (const std::string& name : ClassEntries(folder)) {
    UsbClassMember m{name, Resolve(folder + "/" + name + "/device"), "", ""};
    if (!m.device.empty() && FindUsbParents(root, m.device, &m.interface, &m.usb)) members.push_back(std::move(m));
  }
  return members;
}

}  // namespace

std::vector<UsbSerialPort> ListUsbSerialPorts() {
  std::vector<UsbSerialPort> ports;
  for (const UsbClassMember& member : UsbClassMembers("tty")) {
    const std::string& name = member.name;
    const std::string& interface = member.interface;
    const std::string& usb = member.usb;
    UsbSerialPort port;
    port.port = name;
    port.hardware_ids = HardwareIds(ReadNumber(usb, "idVendor", 16), ReadNumber(usb, "idProduct", 16),
                                    ReadNumber(usb, "bcdDevice", 16), ReadNumber(interface, "bInterfaceNumber", 16));
    port.manufacturer = ReadAttribute(usb, "manufacturer");
    std::string product = ReadAttribute(usb, "product");
    port.friendly_name = product.empty() ? name : product + " (" + name + ")";
    port.serial = ReadAttribute(usb, "serial");
    if (port.serial.empty()) port.serial = BaseName(usb);
    port.bus = ReadNumber(usb, "busnum", 10);
    port.address = ReadNumber(usb, "devnum", 10);
    ports.push_back(std::move(port));
  }
  return ports;
}

std::vector<UsbHidInterface> ListUsbHidInterfaces() {
  std::vector<UsbHidInterface> found;
  // A hidraw node's device is the HID device, just below its USB interface.
  for (const UsbClassMember& member : UsbClassMembers("hidraw")) {
    const std::string& node = member.name;
    const std::string& interface = member.interface;
    const std::string& usb = member.usb;
    std::string descriptor = ReadBytes(member.device + "/report_descriptor", kMaxReportDescriptor);
    HidDescriptorCaps caps;
    if (descriptor.empty() ||
        !ParseReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(), &caps)) {
      continue;
    }
    UsbHidInterface base;
    base.node = node;
    base.vendor = static_cast<uint16_t>(ReadNumber(usb, "idVendor", 16));
    base.product = static_cast<uint16_t>(ReadNumber(usb, "idProduct", 16));
    base.release = static_cast<uint16_t>(ReadNumber(usb, "bcdDevice", 16));
    base.interface_number = static_cast<uint16_t>(ReadNumber(interface, "bInterfaceNumber", 16));
    base.serial = ReadAttribute(usb, "serial");
    base.manufacturer = ReadAttribute(usb, "manufacturer");
    base.product_name = ReadAttribute(usb, "product");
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

}  // namespace plat
