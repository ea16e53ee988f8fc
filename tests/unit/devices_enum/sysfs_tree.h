// A small kernel device tree in a temporary folder, laid out as the kernel
// lays it out, and made the tree the enumeration reads (QUORVANE_SYSFS_ROOT)
// for its life:
// - USB devices under devices/pci0000:00/0000:00:14.0/usb1/, their
//   interfaces beside their attributes (each attribute file with its line
//   end);
// - class entries (class/tty/X, class/hidraw/X) and `device` links as
//   relative links, written the way sysfs writes them (up to the lowest
//   common folder of the link's folder and the target's parent, then down);
// - a CDC ACM port below its interface, a USB-serial port below a port
//   folder of its interface, hidraw nodes below their HID device;
// - virtual terminals without a `device` link, a built-in port below a
//   platform device, and a Bluetooth adapter on USB with a connection that
//   carries a HID device (bus 0005) and an rfcomm port.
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

  const std::string& root() const { return root_; }

  // A CDC ACM port (tty below the interface) or, with `usb_serial`, a
  // USB-serial adapter's port (tty below a port folder of the interface).
  void AddSerialPort(const UsbDevice& usb, uint8_t interface, const std::string& tty, bool usb_serial = false) {
    std::string parent = Interface(usb, interface);
    if (usb_serial) {
      parent += "/" + tty;
      std::filesystem::create_directories(parent);
    }
    AddClassMember("tty", parent, parent + "/tty/" + tty);
  }

  // A port with no USB device behind it (a built-in port).
  void AddPlainPort(const std::string& tty) {
    std::string parent = root_ + "/devices/platform/serial8250";
    AddClassMember("tty", parent, parent + "/tty/" + tty);
  }

  // A virtual terminal: no device behind it, so no `device` link.
  void AddVirtualTty(const std::string& tty) { AddClassMember("tty", "", root_ + "/devices/virtual/tty/" + tty); }

  void AddHidraw(const UsbDevice& usb, uint8_t interface, const std::string& node,
                 const std::vector<uint8_t>& descriptor) {
    AddHidDevice(Interface(usb, interface), 0x0003, usb.vendor, usb.product, node, descriptor);
  }

  // A Bluetooth adapter on USB (`dongle`), connected to one device: the
  // connection carries a HID device of `vendor`:`product` on bus 0005 with
  // its hidraw node, and an rfcomm port.
  void AddBluetoothConnection(const UsbDevice& dongle, uint16_t vendor, uint16_t product, const std::string& hidraw,
                              const std::vector<uint8_t>& descriptor, const std::string& rfcomm) {
    std::string hci = Interface(dongle, 0) + "/bluetooth/hci0";
    std::string connection = hci + "/hci0:256";
    std::filesystem::create_directories(connection);
    WriteFile(hci + "/address", "00:1a:7d:da:71:13\n");
    WriteFile(hci + "/type", "Primary\n");
    WriteFile(connection + "/uevent", "DEVTYPE=link\n");
    AddHidDevice(connection, 0x0005, vendor, product, hidraw, descriptor);
    // A class device whose parent has a class of its own gets no glue folder.
    AddClassMember("tty", connection, connection + "/" + rfcomm);
  }

  // The device folder a hidraw node belongs to (its HID device).
  std::string HidDeviceOf(const std::string& node) const {
    return std::filesystem::canonical(root_ + "/class/hidraw/" + node + "/device").string();
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

 private:
  void AddHidDevice(const std::string& parent, uint16_t bus, uint16_t vendor, uint16_t product,
                    const std::string& node, const std::vector<uint8_t>& descriptor) {
    char hid_name[32];
    std::snprintf(hid_name, sizeof hid_name, "%04X:%04X:%04X.%04X", bus, vendor, product, ++hid_count_);
    std::string hid = parent + "/" + hid_name;
    std::filesystem::create_directories(hid);
    WriteFile(hid + "/report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    char uevent[96];
    std::snprintf(uevent, sizeof uevent, "DRIVER=hid-generic\nHID_ID=%04X:%08X:%08X\n", bus, vendor, product);
    WriteFile(hid + "/uevent", uevent);
    Link(hid + "/subsystem", root_ + "/bus/hid");
    AddClassMember("hidraw", hid, hid + "/hidraw/" + node);
  }

  // A class member folder with its attributes, its `device` link (when it
  // has a device) and its entry in class/<name>.
  void AddClassMember(const std::string& class_name, const std::string& device, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string name = std::filesystem::path(dir).filename().string();
    WriteFile(dir + "/dev", std::to_string(class_name == "tty" ? 166 : 241) + ":" + std::to_string(minor_++) + "\n");
    WriteFile(dir + "/uevent", "DEVNAME=" + name + "\n");
    if (!device.empty()) Link(dir + "/device", device);
    Link(dir + "/subsystem", root_ + "/class/" + class_name);
    Link(root_ + "/class/" + class_name + "/" + name, dir);
  }

  // A relative link as sysfs makes it: up from the link's folder to the
  // lowest folder that also holds the target's parent, then down.
  static void Link(const std::string& link, const std::string& target) {
    std::filesystem::path from = std::filesystem::path(link).parent_path();
    std::filesystem::path to_parent = std::filesystem::path(target).parent_path();
    std::vector<std::string> a, b;
    for (const auto& part : from) a.push_back(part.string());
    for (const auto& part : to_parent) b.push_back(part.string());
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) common++;
    std::string relative;
    for (size_t i = common; i < a.size(); i++) relative += "../";
    for (size_t i = common; i < b.size(); i++) relative += b[i] + "/";
    relative += std::filesystem::path(target).filename().string();
    std::filesystem::create_directories(from);
    std::filesystem::create_symlink(relative, link);
  }

  std::string Device(const UsbDevice& usb) {
    std::string dir = root_ + "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(usb.bus) + "/" + usb.name;
    if (!std::filesystem::exists(dir + "/idVendor")) {
      std::filesystem::create_directories(dir);
      WriteFile(dir + "/idVendor", Hex(usb.vendor) + "\n");
      WriteFile(dir + "/idProduct", Hex(usb.product) + "\n");
      WriteFile(dir + "/bcdDevice", Hex(usb.release) + "\n");
      WriteFile(dir + "/busnum", std::to_string(usb.bus) + "\n");
      WriteFile(dir + "/devnum", std::to_string(usb.address) + "\n");
      WriteFile(dir + "/manufacturer", usb.manufacturer + "\n");
      WriteFile(dir + "/product", usb.product_name + "\n");
      WriteFile(dir + "/bDeviceClass", "00\n");
      WriteFile(dir + "/uevent", "DEVTYPE=usb_device\n");
      if (!usb.serial.empty()) WriteFile(dir + "/serial", usb.serial + "\n");
    }
    return dir;
  }

  std::string Interface(const UsbDevice& usb, uint8_t interface) {
    std::string dir = Device(usb) + "/" + usb.name + ":1." + std::to_string(interface);
    std::filesystem::create_directories(dir);
    WriteFile(dir + "/bInterfaceNumber", Hex(interface).substr(2) + "\n");
    WriteFile(dir + "/uevent", "DEVTYPE=usb_interface\n");
    return dir;
  }

  static std::string Hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
  }

  testsupport::TempDir dir_;
  std::string root_;
  int hid_count_ = 0;
  int minor_ = 0;
};

// The devices of a user's machine, each as the kernel shows it:
// - an Uno-style board on CDC ACM (ttyACM0);
// - an FTDI adapter (ttyUSB0, a vendor the port list does not take);
// - a CH340 adapter without a serial number (ttyUSB1);
// - a Teensy with a RawHID and a serial-emulation interface (hidraw0, hidraw1);
// - a Bluetooth gamepad (bus 0005, hidraw2) and an rfcomm port (rfcomm0),
//   both behind a Bluetooth adapter on USB whose vendor both lists take;
// - a virtual terminal (tty0) and a built-in port (ttyS0).
inline const UsbDevice kUno{.name = "1-1", .vendor = 0x2341, .product = 0x0043, .release = 0x0001,
                            .serial = "75833353035351E05141", .manufacturer = "Arduino (www.arduino.cc)",
                            .product_name = "Uno", .address = 3};
inline const UsbDevice kFtdi{.name = "1-2", .vendor = 0x0403, .product = 0x6001, .release = 0x0600,
                             .serial = "A50285BI", .manufacturer = "FTDI", .product_name = "FT232R USB UART",
                             .address = 4};
inline const UsbDevice kCh340{.name = "1-3", .vendor = 0x1A86, .product = 0x7523, .release = 0x0264, .serial = "",
                              .manufacturer = "QinHeng", .product_name = "USB Serial", .address = 5};
inline const UsbDevice kTeensyRawHid{.name = "1-4", .vendor = 0x16C0, .product = 0x0486, .release = 0x0280,
                                     .serial = "4567890", .manufacturer = "Teensyduino",
                                     .product_name = "Teensy RawHID", .address = 6};
inline const UsbDevice kBluetoothDongle{.name = "1-12", .vendor = 0x1915, .product = 0x521F, .serial = "DONGLE1",
                                        .manufacturer = "Nordic", .product_name = "BT Dongle", .address = 9};

inline void AddUsersMachine(SysfsTree& tree) {
  tree.AddVirtualTty("tty0");
  tree.AddPlainPort("ttyS0");
  tree.AddSerialPort(kUno, 0, "ttyACM0");
  tree.AddSerialPort(kFtdi, 0, "ttyUSB0", /*usb_serial=*/true);
  tree.AddSerialPort(kCh340, 0, "ttyUSB1", /*usb_serial=*/true);
  tree.AddHidraw(kTeensyRawHid, 0, "hidraw0", Collection(0xFFAB, 0x0200, 64, 64));
  tree.AddHidraw(kTeensyRawHid, 1, "hidraw1", Collection(0xFFC9, 0x0004, 64, 32));
  // A joystick collection with an output report: the port list would take
  // it with the adapter's vendor.
  tree.AddBluetoothConnection(kBluetoothDongle, 0x054C, 0x05C4, "hidraw2", Collection(0x01, 0x04, 8, 8), "rfcomm0");
}

// The reply body of "/get-serial-ports.php" for that machine.
inline const char kUsersMachinePortList[] =
    "{\"result\":0,\"serial_ports\":["
    "{\"comName\":\"ttyACM0\",\"vendorId\":\"0x2341\",\"productId\":\"0x0043\",\"mi\":\"00\","
    "\"bcdDevice\":\"0x0001\",\"serialNumber\":\"75833353035351E05141\","
    "\"key\":\"75833353035351E05141_ttyACM0\",\"friendlyName\":\"Uno (ttyACM0)\"},"
    "{\"comName\":\"ttyUSB1\",\"vendorId\":\"0x1a86\",\"productId\":\"0x7523\",\"mi\":\"00\","
    "\"bcdDevice\":\"0x0264\",\"serialNumber\":\"1-3\",\"key\":\"1-3_ttyUSB1\","
    "\"friendlyName\":\"USB Serial (ttyUSB1)\"},"
    "{\"comName\":\"\",\"vendorId\":\"0x16c0\",\"productId\":\"0x0486\",\"mi\":\"00\","
    "\"bcdDevice\":\"0x0280\",\"serialNumber\":\"4567890\",\"key\":\"4567890_\","
    "\"friendlyName\":\"Teensy RawHID\"}]}";

}  // namespace enumtest
