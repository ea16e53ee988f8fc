#include "platform/usb_devices.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/win32/device_calls.h"
#include "platform/win32/text.h"

namespace plat {

namespace {

// Instance ids are at most 200 characters (MAX_DEVICE_ID_LEN).
constexpr ULONG kDeviceIdRoom = 201;
// Properties and registry values read here are a few hundred bytes at most;
// longer ones are cut.
constexpr DWORD kPropertyRoom = 2048;
// A USB string holds at most 126 characters; the HID class driver wants the
// room in bytes.
constexpr ULONG kHidStringRoom = 256;
// The longest interface path taken (a path is some 100 characters).
constexpr DWORD kMaxDetail = 4096;
// A serial port hangs at most this far below its USB device (an interface
// of a composite device, a vendor's bus driver).
constexpr int kMaxUsbDepth = 4;
// The device's container id (SPDRP_BASE_CONTAINERID, which these headers
// lack).
constexpr DWORD kContainerIdProperty = 0x24;

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  const size_t n = std::wcslen(prefix);
  return text.size() >= n && _wcsnicmp(text.c_str(), prefix, n) == 0;
}

// The instance id of a device node ("USB\VID_2341&PID_0043\7563"), "" when
// the node cannot be read.
std::wstring InstanceId(DEVINST node) {
  wchar_t id[kDeviceIdRoom] = {};
  if (Devices().CM_Get_Device_IDW(node, id, kDeviceIdRoom - 1, 0) != CR_SUCCESS) return {};
  id[kDeviceIdRoom - 1] = L'\0';
  return id;
}

// The device part of an instance id: between the first and the second
// backslash ("VID_2341&PID_8036&MI_00").
std::wstring DevicePart(const std::wstring& id) {
  const size_t first = id.find(L'\\');
  if (first == std::wstring::npos) return {};
  const size_t second = id.find(L'\\', first + 1);
  return id.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
}

// What follows the second backslash of an instance id: the device's serial
// number, or the name the system made up for a device without one.
std::wstring InstancePart(const std::wstring& id) {
  const size_t first = id.find(L'\\');
  if (first == std::wstring::npos) return {};
  const size_t second = id.find(L'\\', first + 1);
  return second == std::wstring::npos ? std::wstring() : id.substr(second + 1);
}

// The number behind "&MI_" in the device part; 0 without one.
uint16_t InterfaceNumber(const std::wstring& id) {
  const std::wstring part = DevicePart(id);
  for (size_t at = 0; at + 6 <= part.size(); at++) {
    if (_wcsnicmp(part.c_str() + at, L"&MI_", 4) != 0) continue;
    unsigned value = 0;
    if (swscanf(part.c_str() + at + 4, L"%2x", &value) == 1) return static_cast<uint16_t>(value);
  }
  return 0;
}

bool IsUsbInterfaceOrDevice(const std::wstring& id) { return StartsWithNoCase(id, L"USB\\"); }
bool IsUsbDevice(const std::wstring& id) {
  if (!IsUsbInterfaceOrDevice(id)) return false;
  const std::wstring part = DevicePart(id);
  for (size_t at = 0; at + 4 <= part.size(); at++) {
    if (_wcsnicmp(part.c_str() + at, L"&MI_", 4) == 0) return false;
  }
  return true;
}

// Where a node stands on the USB: the instance ids of the USB device it
// belongs to and of the node just below the USB (the USB interface of a
// composite device, else the device itself). Both "" when the node does not
// hang on a USB device.
struct UsbPlace {
  std::wstring device;
  std::wstring interface;
};

UsbPlace FindUsbPlace(DEVINST node) {
  UsbPlace place;
  std::wstring id = InstanceId(node);
  for (int depth = 0; depth <= kMaxUsbDepth && !id.empty(); depth++) {
    if (IsUsbInterfaceOrDevice(id) && place.interface.empty()) place.interface = id;
    if (IsUsbDevice(id)) {
      place.device = id;
      return place;
    }
    DEVINST parent = 0;
    if (Devices().CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
    node = parent;
    id = InstanceId(node);
  }
  return {};
}

// A text property of the device; "" when it has none.
std::wstring TextProperty(HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property, DWORD* type_out = nullptr) {
  std::vector<BYTE> bytes(kPropertyRoom + sizeof(wchar_t) * 2, 0);
  DWORD type = 0;
  DWORD size = 0;
  if (!Devices().SetupDiGetDeviceRegistryPropertyW(set, info, property, &type, bytes.data(), kPropertyRoom, &size)) {
    return {};
  }
  if (type_out != nullptr) *type_out = type;
  if (size > kPropertyRoom) size = kPropertyRoom;
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
}

// A text up to its first NUL.
std::string TextOf(const std::wstring& text) {
  const size_t end = text.find(L'\0');
  return Narrow(end == std::wstring::npos ? text : text.substr(0, end));
}

// The device's hardware ids as the header gives them: each zero-terminated,
// an empty one at the end.
std::string HardwareIds(HDEVINFO set, SP_DEVINFO_DATA* info) {
  DWORD type = 0;
  const std::wstring list = TextProperty(set, info, SPDRP_HARDWAREID, &type);
  std::string out;
  if (type == REG_MULTI_SZ) {
    for (size_t at = 0; at < list.size() && list[at] != L'\0';) {
      size_t end = list.find(L'\0', at);
      if (end == std::wstring::npos) end = list.size();
      out += Narrow(list.substr(at, end - at));
      out += '\0';
      at = end + 1;
    }
  }
  out += '\0';
  return out;
}

// A text value of an opened device key; "" when there is none.
std::wstring KeyText(HKEY key, const wchar_t* name) {
  wchar_t value[kPropertyRoom / sizeof(wchar_t) + 1] = {};
  DWORD type = 0;
  DWORD size = kPropertyRoom;
  if (Devices().RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  value[size / sizeof(wchar_t) < kPropertyRoom / sizeof(wchar_t) ? size / sizeof(wchar_t)
                                                                   : kPropertyRoom / sizeof(wchar_t)] = L'\0';
  return value;
}

// The piece between the second and the third "#" of a symbolic name
// ("\??\USB#VID_2341&PID_0043#7563#{...}"); "" with fewer than two.
std::wstring SymbolicSerial(const std::wstring& name) {
  const size_t first = name.find(L'#');
  if (first == std::wstring::npos) return {};
  const size_t second = name.find(L'#', first + 1);
  if (second == std::wstring::npos) return {};
  const size_t third = name.find(L'#', second + 1);
  return name.substr(second + 1, third == std::wstring::npos ? std::wstring::npos : third - second - 1);
}

// The leading group of the device's container id ("{6f8c9a2e-...}" gives
// "6f8c9a2e"), each character taken as its low byte.
std::string ContainerSerial(HDEVINFO set, SP_DEVINFO_DATA* info) {
  const std::wstring id = TextProperty(set, info, kContainerIdProperty);
  const std::wstring text = id.substr(0, id.find(L'\0'));
  std::string out;
  for (size_t at = 1; at < text.size() && text[at] != L'-'; at++) out += static_cast<char>(text[at] & 0xFF);
  return out;
}

// One port of the "Ports" class, when it belongs to a USB device.
bool ReadSerialPort(HDEVINFO set, SP_DEVINFO_DATA* info, UsbSerialPort* port) {
  const UsbPlace place = FindUsbPlace(info->DevInst);
  if (place.device.empty()) return false;
  HKEY key = Devices().SetupDiOpenDevRegKey(set, info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE || key == nullptr) return false;
  port->port = Narrow(KeyText(key, L"PortName"));
  port->hardware_ids = HardwareIds(set, info);
  port->manufacturer = TextOf(TextProperty(set, info, SPDRP_MFG));
  port->friendly_name = TextOf(TextProperty(set, info, SPDRP_FRIENDLYNAME));
  // The USB device's own serial number, for a port of a composite device
  // too (the instance id of the port's interface names the interface, not
  // the device); then what the device's key and container say.
  port->serial = Narrow(InstancePart(place.device));
  if (port->serial.empty()) port->serial = Narrow(SymbolicSerial(KeyText(key, L"SymbolicName")));
  if (port->serial.empty()) port->serial = ContainerSerial(set, info);
  Devices().RegCloseKey(key);
  return true;
}

std::vector<UsbSerialPort> SerialPorts() {
  std::vector<UsbSerialPort> ports;
  GUID ports_class;
  DWORD count = 0;
  if (!Devices().SetupDiClassGuidsFromNameW(L"Ports", &ports_class, 1, &count) || count == 0) return ports;
  HDEVINFO set = Devices().SetupDiGetClassDevsW(&ports_class, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  for (DWORD index = 0;; index++) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!Devices().SetupDiEnumDeviceInfo(set, index, &info)) break;
    UsbSerialPort port;
    if (ReadSerialPort(set, &info, &port)) ports.push_back(std::move(port));
  }
  Devices().SetupDiDestroyDeviceInfoList(set);
  return ports;
}

// A HID string of the open interface; "" when it has none.
std::string HidString(BOOLEAN(WINAPI* get)(HANDLE, PVOID, ULONG), HANDLE device) {
  wchar_t text[kHidStringRoom + 1] = {};
  if (!get(device, text, kHidStringRoom * sizeof(wchar_t))) return {};
  text[kHidStringRoom] = L'\0';
  return Narrow(text, std::wcslen(text));
}

// Whether any report of the collection carries a report id.
bool NumbersReports(PHIDP_PREPARSED_DATA data, const HIDP_CAPS& caps) {
  const struct {
    HIDP_REPORT_TYPE type;
    USHORT buttons, values;
  } kinds[] = {{HidP_Input, caps.NumberInputButtonCaps, caps.NumberInputValueCaps},
               {HidP_Output, caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps},
               {HidP_Feature, caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps}};
  for (const auto& kind : kinds) {
    if (kind.buttons > 0) {
      std::vector<HIDP_BUTTON_CAPS> buttons(kind.buttons);
      USHORT n = kind.buttons;
      if (Devices().HidP_GetButtonCaps(kind.type, buttons.data(), &n, data) == HIDP_STATUS_SUCCESS) {
        for (USHORT i = 0; i < n && i < kind.buttons; i++) {
          if (buttons[i].ReportID != 0) return true;
        }
      }
    }
    if (kind.values > 0) {
      std::vector<HIDP_VALUE_CAPS> values(kind.values);
      USHORT n = kind.values;
      if (Devices().HidP_GetValueCaps(kind.type, values.data(), &n, data) == HIDP_STATUS_SUCCESS) {
        for (USHORT i = 0; i < n && i < kind.values; i++) {
          if (values[i].ReportID != 0) return true;
        }
      }
    }
  }
  return false;
}

// What the HID class driver says of one interface, opened for queries only
// (which reads nothing from it and needs no access right).
bool DescribeHidInterface(const std::wstring& path, UsbHidInterface* hid) {
  const DeviceCalls& calls = Devices();
  HANDLE device = calls.CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  bool described = false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  PHIDP_PREPARSED_DATA data = nullptr;
  HIDP_CAPS caps{};
  if (calls.HidD_GetAttributes(device, &attributes) && calls.HidD_GetPreparsedData(device, &data)) {
    if (calls.HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) {
      hid->vendor = attributes.VendorID;
      hid->product = attributes.ProductID;
      hid->release = attributes.VersionNumber;
      hid->serial = HidString(calls.HidD_GetSerialNumberString, device);
      hid->manufacturer = HidString(calls.HidD_GetManufacturerString, device);
      hid->product_name = HidString(calls.HidD_GetProductString, device);
      hid->usage_page = caps.UsagePage;
      hid->usage = caps.Usage;
      // The lengths count the report id byte, also where it is always 0.
      hid->input_report_length = caps.InputReportByteLength;
      hid->output_report_length = caps.OutputReportByteLength;
      hid->feature_report_length = caps.FeatureReportByteLength;
      hid->numbered_reports = NumbersReports(data, caps);
      described = true;
    }
  }
  if (data != nullptr) calls.HidD_FreePreparsedData(data);
  calls.CloseHandle(device);
  return described;
}

std::vector<UsbHidInterface> HidInterfaces() {
  std::vector<UsbHidInterface> found;
  const DeviceCalls& calls = Devices();
  GUID hid_class;
  calls.HidD_GetHidGuid(&hid_class);
  HDEVINFO set = calls.SetupDiGetClassDevsW(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD index = 0;; index++) {
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    if (!calls.SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &entry)) break;
    DWORD size = 0;
    calls.SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || size > kMaxDetail) continue;
    // Room for the path's terminator even when the size given left none.
    std::vector<BYTE> bytes(size + sizeof(wchar_t), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(bytes.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!calls.SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, size, nullptr, &info)) continue;
    const std::wstring path = detail->DevicePath;
    // HID devices of other buses (Bluetooth, built-in) are left out.
    const UsbPlace place = FindUsbPlace(info.DevInst);
    if (place.device.empty()) continue;
    UsbHidInterface hid;
    hid.node = Narrow(path);
    hid.interface_number = InterfaceNumber(place.interface);
    if (DescribeHidInterface(path, &hid)) found.push_back(std::move(hid));
  }
  calls.SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace

std::vector<UsbSerialPort> ListUsbSerialPorts() { return SerialPorts(); }

std::vector<UsbHidInterface> ListUsbHidInterfaces() { return HidInterfaces(); }

UsbDevices ListUsbDevices() {
  UsbDevices devices;
  devices.serial_ports = SerialPorts();
  devices.hid_interfaces = HidInterfaces();
  return devices;
}

std::string DeviceListNote() {
  // Wine gives its programs none of the machine's USB devices or game
  // controllers; its ntdll says which Wine it is.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using VersionFunction = const char*(CDECL*)();
  auto version = ntdll != nullptr ? reinterpret_cast<VersionFunction>(
                                        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                                  : nullptr;
  if (version == nullptr) return {};
  return std::string("Running under Wine ") + version() +
         ", which shows Windows programs no USB serial ports, HID boards or game controllers: "
         "their lists stay empty";
}

}  // namespace plat
