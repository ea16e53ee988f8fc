#include "devices/port_enumeration.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Exec/exec_string.h"
#include "Exec/log.h"
#include "devices/command_output.h"
#include "devices/stdout_text.h"
#include "platform/serial_device.h"
#include "platform/usb_devices.h"

namespace {

// A hardware-id list longer than this is not read at all.
constexpr size_t kHardwareIdBuffer = 128;
// Serial numbers are taken up to this length before they are cut to fit.
constexpr size_t kMaxSerial = 127;

constexpr uint16_t kTeensyVendor = 0x16C0;
constexpr uint16_t kTeensyBootloader = 0x0478;
constexpr uint16_t kSerialEmulationPage = 0xFFC9;
constexpr uint16_t kBootloaderPage = 0xFF9C;

constexpr const char* kSerialVendorPrefixes[] = {
    "USB\\Vid_2341", "USB\\Vid_2886", "USB\\Vid_239A", "USB\\Vid_1915", "USB\\Vid_10C4",
    "USB\\Vid_16C0", "USB\\Vid_1A86", "USB\\Vid_1B4F", "USB\\Vid_04D8", "USB\\Vid_0EB7",
};

constexpr uint16_t kHidVendors[] = {0x2341, 0x2886, 0x239A, 0x1915, 0x1B4F, 0x04D8};

constexpr uint8_t kRebootFeatureReport[5] = {0x00, 0xA9, 0x45, 0xC2, 0x6B};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; text++, prefix++) {
    if (*text == '\0' || LowerAscii(*text) != LowerAscii(*prefix)) return false;
  }
  return true;
}

// Copies a text into a field of `size` bytes, cut to fit without splitting
// a UTF-8 sequence, always terminated.
void CopyField(char* field, size_t size, const std::string& text) {
  CopyTextField(field, size, text.data(), text.size());
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  CopyField(field, N, text);
}

std::string Dashed(std::string serial) {
  for (char& c : serial) {
    if (c == '&') c = '-';
  }
  return serial;
}

// The filter names this serial number, also in the form the port list shows
// it ("&" as "-"). Neither may be empty.
bool SerialMatches(const char* filter, const std::string& serial) {
  if (filter == nullptr || *filter == '\0' || serial.empty()) return false;
  return CompareNoCase(filter, serial.c_str()) == 0 || CompareNoCase(filter, Dashed(serial).c_str()) == 0;
}

// One hexadecimal field of a hardware id at `position`; 0 when the id is
// shorter or the field does not parse.
uint16_t HardwareIdField(const char* id, size_t position, const char* format) {
  unsigned value = 0;
  if (std::strlen(id) <= position || std::sscanf(id + position, format, &value) != 1) return 0;
  return static_cast<uint16_t>(value);
}

// A list of zero-terminated strings closed by an empty one, within its size.
bool IsMultiString(const std::string& list) {
  return list.size() >= 2 && list[list.size() - 1] == '\0' && list[list.size() - 2] == '\0';
}

PortRecord* RecordOf(Node* node) { return static_cast<PortRecord*>(static_cast<DataNode*>(node)->data); }

// A new record, every text empty and every number 0, appended to the list in
// a node that owns it and is named by its port text.
PortRecord* AppendRecord(DataList* list, const char* port) {
  DataNode* node = list->AddTailNew();
  if (node == nullptr) return nullptr;
  PortRecord* record = new PortRecord();
  CopyField(record->port, port);
  node->data = record;
  node->name = record->port;
  node->priority = static_cast<int16_t>(node->priority | kDataNodeOwner);
  return record;
}

}  // namespace

bool IsHiddenInterface(uint16_t pid, uint16_t mi) { return pid == 0x0013 && mi == 4; }

bool MatchHardwareIdPrefix(const char* multi_string, const char* prefix) {
  for (const char* id = multi_string; *id != '\0'; id += std::strlen(id) + 1) {
    if (StartsWithNoCase(id, prefix)) return true;
  }
  return false;
}

int32_t FindTextInRange(const char* needle, const char* text, int32_t start, int32_t end) {
  if (start >= end) return -1;
  size_t length = std::strlen(needle);
  // Positions before the text or behind its end hold no needle.
  int32_t text_length = 0;
  while (text_length < end && text[text_length] != '\0') text_length++;
  for (int32_t at = start < 0 ? 0 : start; at < end && at <= text_length; at++) {
    if (std::strncmp(text + at, needle, length) == 0) return at + static_cast<int32_t>(length);
  }
  return -1;
}

namespace {

uint32_t SerialPortPass(const std::vector<plat::UsbSerialPort>& present, char* port_name, uint32_t capacity,
                        const char* filter, DataList* list) {
  for (const plat::UsbSerialPort& device : present) {
    const std::string& ids = device.hardware_ids;
    if (ids.size() > kHardwareIdBuffer || !IsMultiString(ids)) continue;
    bool accepted = false;
    for (const char* prefix : kSerialVendorPrefixes) {
      if (MatchHardwareIdPrefix(ids.c_str(), prefix)) {
        accepted = true;
        break;
      }
    }
    if (!accepted) continue;

    uint32_t found = 0;
    if (port_name != nullptr && capacity > 0) {
      port_name[0] = '\0';
      if (plat::IsSerialPortName(device.port.c_str()) && device.port.size() < capacity) {
        std::memcpy(port_name, device.port.c_str(), device.port.size() + 1);
        found = 1;
      }
    }
    std::string serial = device.serial.substr(0, kMaxSerial);
    // The first hardware id has its fields at fixed places:
    // USB\VID_2341&PID_0043&REV_0001&MI_00
    const char* first = ids.c_str();
    uint16_t vid = HardwareIdField(first, 0, "USB\\VID_%04x");
    uint16_t pid = HardwareIdField(first, 13, "PID_%04x");
    uint16_t rev = HardwareIdField(first, 22, "REV_%04x");
    uint16_t mi = HardwareIdField(first, 31, "MI_%02x");

    if (filter != nullptr && SerialMatches(filter, serial)) return found;

    if (list != nullptr && !(vid == 0x239A && IsHiddenInterface(pid, mi))) {
      PortRecord* record = AppendRecord(list, device.port.c_str());
      if (record == nullptr) continue;
      // The texts arrive as UTF-8 already.
      CopyField(record->manufacturer, device.manufacturer);
      record->vid = vid;
      record->pid = pid;
      record->bcdDevice = rev;
      record->mi = mi;
      CopyField(record->serial, Dashed(serial));
      CopyField(record->friendlyName, device.friendly_name);
      record->usbBus = device.bus;
      record->usbAddress = device.address;
    }
  }
  return 0;
}

}  // namespace

uint32_t EnumSerialPorts(char* port_name, uint32_t capacity, const char* filter, DataList* list) {
  return SerialPortPass(plat::ListUsbSerialPorts(), port_name, capacity, filter, list);
}

DataNode* FindNewPort(DataList* before, DataList* after) {
  for (Node* a = FirstNode(&after->list); a->successor != nullptr; a = a->successor) {
    const PortRecord* fresh = RecordOf(a);
    if (fresh == nullptr) continue;
    bool seen = false;
    for (Node* b = FirstNode(&before->list); !seen && b->successor != nullptr; b = b->successor) {
      const PortRecord* old = RecordOf(b);
      seen = old != nullptr && std::strcmp(old->port, fresh->port) == 0 && old->usbBus == fresh->usbBus &&
             old->usbAddress == fresh->usbAddress;
    }
    if (!seen) return static_cast<DataNode*>(a);
  }
  return nullptr;
}

PortRecord* FindNewPortRecord(DataList* before, DataList* after) {
  DataNode* node = FindNewPort(before, after);
  return node != nullptr ? static_cast<PortRecord*>(node->data) : nullptr;
}

DataNode* FindPortRecordBySerial(DataList* list, const char* serial) {
  if (serial == nullptr || *serial == '\0') return nullptr;
  char wanted[sizeof PortRecord::serial];
  CopyField(wanted, serial);
  for (Node* n = FirstNode(&list->list); n->successor != nullptr; n = n->successor) {
    const PortRecord* record = RecordOf(n);
    if (record != nullptr && std::strcmp(record->serial, wanted) == 0) return static_cast<DataNode*>(n);
  }
  return nullptr;
}

namespace {

bool BoardHidPass(const std::vector<plat::UsbHidInterface>& present, const char* filter, DataList* list,
                  BoardHidInterface* out) {
  for (const plat::UsbHidInterface& hid : present) {
    std::string serial = hid.serial.substr(0, kMaxSerial);
    const bool teensy = hid.vendor == kTeensyVendor;
    if (teensy && hid.product == kTeensyBootloader) {
      // The bootloader gives its serial number in hexadecimal; the running
      // board gives ten times the same number in decimal.
      char decimal[16];
      std::snprintf(decimal, sizeof decimal, "%u0", ParseHex(serial.c_str()));
      serial = decimal;
    }
    if (!teensy) {
      bool maker = hid.manufacturer == "Tovrinax";
      for (uint16_t vendor : kHidVendors) maker = maker || hid.vendor == vendor;
      if (!maker || hid.output_report_length == 0 || hid.usage_page != 1 || (hid.usage != 4 && hid.usage != 0x3A)) {
        continue;
      }
    }

    if (list != nullptr) {
      // Everything the record holds comes from the system's description:
      // the node is not opened, so a board is listed even where this user
      // may not use it yet (the log says so).
      if (plat::GetHidBackend().Access(hid) == plat::HidAccess::kDenied) ReportHidAccessDenied(hid);
      // Looked up by the serial number as it is stored, so that a bootloader
      // is found again by its rewritten number.
      DataNode* node = FindPortRecordBySerial(list, serial.c_str());
      PortRecord* record = node != nullptr ? static_cast<PortRecord*>(node->data)
                                           : AppendRecord(list, hid.usage_page == kSerialEmulationPage ? "SEREMU" : "");
      if (record != nullptr) {
        record->vid = hid.vendor;
        record->pid = hid.product;
        record->bcdDevice = hid.release;
        CopyField(record->manufacturer, hid.manufacturer);
        CopyField(record->serial, serial);
        CopyField(record->friendlyName, hid.product_name);
      }
    }

    bool other_teensy_interface =
        teensy && hid.usage_page != kSerialEmulationPage && hid.usage_page != kBootloaderPage;
    if (filter != nullptr && !other_teensy_interface && SerialMatches(filter, serial)) {
      // An interface that cannot be opened is passed over.
      std::unique_ptr<plat::HidDevice> device = OpenHidInterface(hid);
      if (!device) continue;
      if (out != nullptr) {
        out->device = std::move(device);
        out->vid = hid.vendor;
        out->pid = hid.product;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

bool EnumBoardHid(const char* filter, DataList* list, BoardHidInterface* out) {
  return BoardHidPass(plat::ListUsbHidInterfaces(), filter, list, out);
}

void ListPortsAndBoards(DataList* list) {
  const plat::UsbDevices present = plat::ListUsbDevices();
  SerialPortPass(present.serial_ports, nullptr, 0, nullptr, list);
  BoardHidPass(present.hid_interfaces, nullptr, list, nullptr);
}

void ReportHidAccessDenied(const plat::UsbHidInterface& hid) {
  static std::mutex& lock = *new std::mutex;
  static std::set<std::string>& told = *new std::set<std::string>;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!told.insert(hid.node).second) return;
  }
  Log(0, "No access to HID node %s (%04x:%04x %s): this user needs read-write access to it, "
         "for instance through a udev rule (see the README)",
      hid.node.c_str(), hid.vendor, hid.product, hid.product_name.c_str());
}

std::unique_ptr<plat::HidDevice> OpenHidInterface(const plat::UsbHidInterface& hid) {
  plat::HidBackend& backend = plat::GetHidBackend();
  std::unique_ptr<plat::HidDevice> device = backend.Open(hid);
  if (!device && backend.Access(hid) == plat::HidAccess::kDenied) ReportHidAccessDenied(hid);
  return device;
}

int32_t OverlappedWrite(plat::HidDevice* device, const uint8_t* data, uint32_t count) {
  if (device == nullptr) return -1;
  return device->Write(data, count, kHidWriteMillis) == static_cast<int32_t>(count) ? 0 : -1;
}

int32_t OverlappedRead(plat::HidDevice* device, uint8_t* buffer, uint32_t count) {
  if (device == nullptr) return -1;
  return device->Read(buffer, count, 200);
}

int32_t RequestSerialSoftReboot(CSerialPort* port) {
  if (port == nullptr || !port->IsOpen()) return -1;
  return port->SetBaudRate(134) ? 0 : -1;
}

int TeensySoftRebootHid(const BoardHidInterface* board) {
  if (board == nullptr) return 0;
  if (board->vid == kTeensyVendor && board->pid == kTeensyBootloader) return 1;
  if (board->device && board->device->SendFeatureReport(kRebootFeatureReport, sizeof kRebootFeatureReport)) return 1;
  PrintStdoutText("error sending reboot command\n");
  return 0;
}

bool SoftReboot(const char* serial) {
  char port_name[kPortNameCapacity];
  if (EnumSerialPorts(port_name, sizeof port_name, serial, nullptr) != 0) {
    CSerialPort port;
    // Opened exclusively, so a port that a console holds is not taken. A
    // rate of 0 matches none: the port keeps its speed until the request.
    if (!port.Open(port_name, 0)) {
      OutputPrintf("Could not open Serial Port for soft reboot\n");
      return false;
    }
    RequestSerialSoftReboot(&port);
    port.Close();
    return true;
  }
  BoardHidInterface board;
  if (EnumBoardHid(serial, nullptr, &board)) {
    if (TeensySoftRebootHid(&board) == 0) {
      OutputPrintf("Could not open teensy HID for soft reboot\n");
      return false;
    }
    return true;
  }
  OutputPrintf("No teensy found for soft reboot\n");
  return false;
}
