#include "platform/usb_devices.h"

namespace plat {

// The USB devices are not enumerated in this build: both lists are empty.
std::vector<UsbSerialPort> ListUsbSerialPorts() { return {}; }

std::vector<UsbHidInterface> ListUsbHidInterfaces() { return {}; }

UsbDevices ListUsbDevices() { return {}; }

}  // namespace plat
