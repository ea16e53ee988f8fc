// Serial ports and USB boards: listing them for the page, finding the port a
// board's bootloader opens, finding a board by its USB serial number and
// asking it to restart into its bootloader.
//
// Every call reads the present devices afresh and writes only into the
// caller's list, buffer or BoardHidInterface, so calls may come from several
// threads at once; the one shared thing is the record of the HID nodes the
// log has named already.
#pragma once

#include <cstdint>
#include <memory>

#include "Exec/lists.h"
#include "devices/serial_port.h"
#include "platform/hid_device.h"

// One enumerated serial port or board interface. Texts are zero-terminated
// UTF-8, cut to fit their field.
struct PortRecord {
  char port[16];  // "ttyACM0"; "SEREMU" or "" for a record made from a HID interface
  char manufacturer[64];
  uint16_t vid;
  uint16_t pid;
  uint16_t bcdDevice;  // device release
  uint16_t mi;         // USB interface number, 0 when the device is not composite
  char serial[64];     // USB serial number
  char friendlyName[64];
  // The USB device of a serial port: bus and device number (0 for a record
  // made from a HID interface). A board that restarts gets a new device
  // number even when its port name comes back the same.
  uint32_t usbBus;
  uint32_t usbAddress;
};

// A HID interface found by its serial number. Destroying `device` closes it.
struct BoardHidInterface {
  std::unique_ptr<plat::HidDevice> device;
  uint32_t vid = 0;
  uint32_t pid = 0;
};

// The room a port name needs in EnumSerialPorts' filter mode.
constexpr uint32_t kPortNameCapacity = 16;

// Serial ports of USB devices of the accepted vendors.
// - List mode (a list): appends one record per accepted port (owning node
//   named by the record's port text), leaving out interface 4 of product
//   0x0013 of vendor 0x239A; returns 0.
// - Filter mode (a filter): stops at the first accepted port whose serial
//   number equals the filter without regard to case (neither empty; the
//   filter may give "&" as "-", as the list shows it) and returns 1 when the
//   caller passed a buffer and the port's name is a serial-port name that
//   fits it; the buffer then holds that name. Otherwise 0; the buffer is
//   written for each accepted port examined, so after 0 it means nothing.
uint32_t EnumSerialPorts(char* port_name, uint32_t capacity, const char* filter, DataList* list);

// True when a string of the list (strings one after another, each
// zero-terminated, an empty one at the end) begins with `prefix`, ASCII case
// ignored.
bool MatchHardwareIdPrefix(const char* multi_string, const char* prefix);

// The position just behind the first `needle` that begins at a position from
// `start` to `end` - 1 of `text`, -1 when there is none or start >= end.
int32_t FindTextInRange(const char* needle, const char* text, int32_t start, int32_t end);

// The first node of `after` whose port is not in `before`: no record there
// with the same port text, or the only ones with that text belong to another
// USB device (another bus or device number). NULL when there is none.
DataNode* FindNewPort(DataList* before, DataList* after);
PortRecord* FindNewPortRecord(DataList* before, DataList* after);

// HID interfaces of USB boards: the Teensy (vendor 0x16C0), boards whose
// manufacturer text is "Tovrinax" and six vendors (keyboard or joystick
// collections with an output report).
// - List mode (a list): adds a record per accepted interface, or completes
//   the record of the same (non-empty) serial number already listed, which
//   keeps its port and interface number and takes the interface's names;
//   returns false. Nothing is opened: an interface this user may not open
//   is listed as well, and the log tells once which node needs access.
// - Filter mode (a filter): true at the first accepted interface whose
//   serial number equals the filter without regard to case and that opens;
//   the interface stays open in `out` (closed when `out` is NULL). A Teensy matches only
//   through its serial-emulation (usage page 0xFFC9) or bootloader (0xFF9C)
//   interface. False when none matches.
bool EnumBoardHid(const char* filter, DataList* list, BoardHidInterface* out);

// What the page's port list shows: EnumSerialPorts and then EnumBoardHid in
// list mode, from one look at the devices.
void ListPortsAndBoards(DataList* list);

// Opens a HID interface; NULL when it cannot be opened. When this user may
// not open it, the log says so (once for each node).
std::unique_ptr<plat::HidDevice> OpenHidInterface(const plat::UsbHidInterface& hid);
// Tells the log, once for each node, that this user may not open it.
void ReportHidAccessDenied(const plat::UsbHidInterface& hid);

// The longest a HID write may take before it is given up.
constexpr uint32_t kHidWriteMillis = 1000;

// The first node whose record's serial number is `serial` exactly; NULL for
// an empty serial number, which never stands for one board.
DataNode* FindPortRecordBySerial(DataList* list, const char* serial);

// Sends `count` bytes (report id first) as one report: 0 when all went
// within kHidWriteMillis, -1 otherwise.
int32_t OverlappedWrite(plat::HidDevice* device, const uint8_t* data, uint32_t count);
// Reads one report of up to `count` bytes: the bytes read, 0 when nothing
// came within 200 ms, -1 for no device or a failure.
int32_t OverlappedRead(plat::HidDevice* device, uint8_t* buffer, uint32_t count);

// Asks the board with this USB serial number to restart into its bootloader,
// through its serial port or else its HID interface; true when the request
// was delivered. Reports failures to the command-output ring.
bool SoftReboot(const char* serial);
// Sets the open port to 134 baud, which asks the board to restart into its
// bootloader: 0 done, -1 for a port that is not open or refuses the rate.
int32_t RequestSerialSoftReboot(CSerialPort* port);
// 1 when the interface is the Teensy bootloader already or took the reboot
// feature report, 0 otherwise.
int TeensySoftRebootHid(const BoardHidInterface* board);

// True for interface 4 of product 0x0013, which the port list leaves out.
bool IsHiddenInterface(uint16_t pid, uint16_t mi);
