// The USB devices present: serial ports that belong to a USB device and the
// HID interfaces of USB devices, as the system describes them. Read on each
// call; nothing is kept between calls, so calls may come from any thread at
// the same time. Nothing is opened but the system's own description: no
// device node is touched.
//
// On Linux the facts come from the kernel's device tree under /sys, or under
// the folder named by QUORVANE_SYSFS_ROOT (tests build a tree of their own
// there). Every text is UTF-8, read with a bound and without its line end.
// Only devices on the USB bus count: a port or HID device of another bus
// (Bluetooth, built-in) is left out even when an adapter on USB carries it.
//
// On Windows the facts come from the setup API (the "Ports" class and the HID
// interfaces), the configuration manager's device tree and the HID class
// driver, which opens an interface for queries only (no access right needed,
// nothing read from it). Texts are the system's: the friendly name and
// manufacturer of a port are its driver's ("USB Serial Device (COM5)").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct UsbSerialPort {
  std::string port;  // the port name a serial device opens by ("ttyACM0", "COM5")
  // The device's hardware ids, each zero-terminated, an empty one at the end.
  // The first is "USB\VID_vvvv&PID_pppp&REV_rrrr&MI_ii" (upper-case hex), so
  // that its fields stand at characters 0, 13, 22 and 31. On Windows they are
  // the system's, which leave "&MI_ii" out for a device that is not composite
  // and name a vendor's own bus driver's ports otherwise ("FTDIBUS\...").
  std::string hardware_ids;
  std::string manufacturer;   // the USB manufacturer string
  std::string friendly_name;  // "<product> (<port>)", or the port alone
  // The USB serial number; without one, the device's place on the bus
  // ("1-1.4"; on Windows the name the system gives such a device, for
  // instance "5&2c3a1b&0&2"), which tells boards without a serial number
  // apart.
  std::string serial;
  // Bus and device number of the USB device. The device number is new each
  // time the device appears, so a board that restarts is told apart from
  // itself even when its port gets the same name again. Windows gives a
  // restarted board's port its name again only for the same device, so
  // there both are 0 and the name alone tells ports apart.
  uint32_t bus = 0;
  uint32_t address = 0;
};

// The serial ports that belong to a USB device, by port name. Ports without
// a USB device (built-in ports, pseudo-terminals, consoles) are left out.
std::vector<UsbSerialPort> ListUsbSerialPorts();

// One top-level collection of a HID interface: each is reported as an
// interface of its own, with what the collection's reports need.
struct UsbHidInterface {
  // The device node that serves it ("hidraw2"; on Windows the interface's
  // path, "\\?\hid#vid_16c0&pid_0483&mi_00#...").
  std::string node;
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t release = 0;  // bcdDevice
  uint16_t interface_number = 0;
  std::string serial;        // USB serial number, "" without one
  std::string manufacturer;  // USB manufacturer string
  std::string product_name;  // USB product string
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  // Report lengths in bytes, the report id byte included; 0 when the
  // collection has no report of that kind.
  uint16_t input_report_length = 0;
  uint16_t output_report_length = 0;
  uint16_t feature_report_length = 0;
  // Whether the interface numbers its reports (a report id byte on the wire).
  bool numbered_reports = false;
};

// The top-level collections of the HID interfaces of USB devices, by node
// and in descriptor order. Interfaces whose report descriptor cannot be read
// or understood are left out.
std::vector<UsbHidInterface> ListUsbHidInterfaces();

// Both lists from one look at the device tree, each USB device's
// attributes read once for all its ports and interfaces.
struct UsbDevices {
  std::vector<UsbSerialPort> serial_ports;
  std::vector<UsbHidInterface> hid_interfaces;
};
UsbDevices ListUsbDevices();

// Why the lists stay empty on this system whatever is plugged in, as one
// line for the log (under Wine, which shows its programs no USB device or
// game controller); "" where devices are listed as they are.
std::string DeviceListNote();

}  // namespace plat
