// A small kernel device tree in a temporary folder, laid out as the kernel
// lays out USB devices, their interfaces, serial ports and hidraw nodes, and
// made the tree the enumeration reads (QUORVANE_SYSFS_ROOT) for its life.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace enumtest {

struct UsbDevice {
  std::string name;  // its place on the bus: "1-1"
  uint16_t vendor;
  uint16_t product;
  uint16_t release = 0x0100;
  std::string serial;  // "" writes no serial attribute
  std::string manufacturer = "Maker";
  std::string product_name = "Board";
  uint32_t bus = 1;
  uint32_t address = 2;
};

// Report descriptor of one application collection: usage page and usage,
// then `input` and `output` bytes of 8-bit fields, under `report_id` when
// it is not 0.
inline std::vector<uint8_t> Collection(uint16_t page, uint16_t usage, uint8_t input, uint8_t output,
                                       uint8_t report_id = 0) {
  std::vector<uint8_t> d = {0x06, static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8),
                            0x0A, static_cast<uint8_t>(usage), static_cast<uint8_t>(usage >> 8),
                            0xA1, 0x01};
  if (report_id != 0) d.insert(d.end(), {0x85, report_id});
  d.insert(d.end(), {0x75, 0x08});
  if (input != 0) d.insert(d.end(), {0x95, input, 0x81, 0x02});
  if (output != 0) d.insert(d.end(), {0x95, output, 0x91, 0x02});
  d.push_back(0xC0);
  return d;
}

class SysfsTree {
 public:
  SysfsTree() {
    root_ = std::filesystem::canonical(dir_.path()).string();
    setenv("QUORVANE_SYSFS_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/class/tty");
    std::filesystem::create_directories(root_ + "/class/hidraw");
  }
  ~SysfsTree() { unsetenv("QUORVANE_SYSFS_ROOT"); }

  // A CDC ACM port (tty below the interface) or, with `usb_serial`, a
  // USB-serial adapter's port (tty below a port folder of the interface).
  void AddSerialPort(const UsbDevice& usb, uint8_t interface, const std::string& tty, bool usb_serial = false) {
    std::string iface = Interface(usb, interface);
    std::string parent = iface;
    if (usb_serial) {
      parent = iface + "/" + tty;
      std::filesystem::create_directories(parent);
    }
    std::string dir = parent + "/tty/" + tty;
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory_symlink(parent, dir + "/device");
    std::filesystem::create_directory_symlink(dir, root_ + "/class/tty/" + tty);
  }

  // A port with no USB device behind it (a built-in port).
  void AddPlainPort(const std::string& tty) {
    std::string parent = root_ + "/devices/platform/serial8250";
    std::string dir = parent + "/tty/" + tty;
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory_symlink(parent, dir + "/device");
    std::filesystem::create_directory_symlink(dir, root_ + "/class/tty/" + tty);
  }

  void AddHidraw(const UsbDevice& usb, uint8_t interface, const std::string& node,
                 const std::vector<uint8_t>& descriptor) {
    char hid_name[32];
    std::snprintf(hid_name, sizeof hid_name, "0003:%04X:%04X.%04X", usb.vendor, usb.product, ++hid_count_);
    std::string hid = Interface(usb, interface) + "/" + hid_name;
    std::string dir = hid + "/hidraw/" + node;
    std::filesystem::create_directories(dir);
    WriteFile(hid + "/report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    std::filesystem::create_directory_symlink(hid, dir + "/device");
    std::filesystem::create_directory_symlink(dir, root_ + "/class/hidraw/" + node);
  }

 private:
  std::string Device(const UsbDevice& usb) {
    std::string dir = root_ + "/devices/pci0000:00/usb1/" + usb.name;
    if (!std::filesystem::exists(dir + "/idVendor")) {
      std::filesystem::create_directories(dir);
      WriteFile(dir + "/idVendor", Hex(usb.vendor) + "\n");
      WriteFile(dir + "/idProduct", Hex(usb.product) + "\n");
      WriteFile(dir + "/bcdDevice", Hex(usb.release) + "\n");
      WriteFile(dir + "/busnum", std::to_string(usb.bus) + "\n");
      WriteFile(dir + "/devnum", std::to_string(usb.address) + "\n");
      WriteFile(dir + "/manufacturer", usb.manufacturer + "\n");
      WriteFile(dir + "/product", usb.product_name + "\n");
      if (!usb.serial.empty()) WriteFile(dir + "/serial", usb.serial + "\n");
    }
    return dir;
  }

  std::string Interface(const UsbDevice& usb, uint8_t interface) {
    std::string dir = Device(usb) + "/" + usb.name + ":1." + std::to_string(interface);
    std::filesystem::create_directories(dir);
    WriteFile(dir + "/bInterfaceNumber", Hex(interface).substr(2) + "\n");
    return dir;
  }

  static std::string Hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  testsupport::TempDir dir_;
  std::string root_;
  int hid_count_ = 0;
};

}  // namespace enumtest
