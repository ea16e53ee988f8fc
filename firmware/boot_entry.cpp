/*
 * Puts a board into its bootloader by one of two routes, and holds the request helpers the
 * firmware paths share. The 1200-baud touch opens and closes a checked port name; the HID route
 * writes a reboot report to the board's HID interface, found by its serial number. Both then poll,
 * through WaitForNewPort, for a serial port missing from a list taken beforehand; the touch gets
 * that list from its caller.
 */
#include "firmware/boot_entry.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "Exec/task.h"
#include "devices/game_devices.h"
#include "devices/hid_access.h"
#include "devices/serial_port.h"
#include "platform/serial_device.h"

namespace {

constexpr uint32_t kNewPortLooks = 4;
constexpr uint32_t kNewPortPauseMs = 500;

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsTrueText(const cJSON* object, const char* name) {
  const char* text = JsonTextMember(object, name);
  return text != nullptr && std::strcmp(text, "true") == 0;
}

// Up to four looks, 500 ms apart, for a port of the present ones that
// `before` does not hold; its record goes to `new_port` (may be NULL).
bool WaitForNewPort(DataList* before, PortRecord* new_port) {
  bool found = false;
  for (uint32_t look = 0; look < kNewPortLooks && !found; ++look) {
    // The pause comes before each look, so the first look is 500 ms in and the last about 2 s in.
    Delay(kNewPortPauseMs);
    DataList after;
    EnumSerialPorts(nullptr, 0, nullptr, &after);
    const PortRecord* record = FindNewPortRecord(before, &after);
    if (record != nullptr) {
      // The record is copied out before `after` is cleared at the end of the look.
      if (new_port != nullptr) *new_port = *record;
      found = true;
    }
    after.Clear();
  }
  return found;
}

}  // namespace

BoundedLock& FirmwareRequestLock() {
  static BoundedLock lock;
  return lock;
}

const char* JsonTextMember(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

bool IsSafeRequestText(const char* text) {
  // An empty text fails here, since its first character is the terminating zero.
  if (text == nullptr || !IsAsciiLetterOrDigit(text[0])) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!IsAsciiLetterOrDigit(*p) && *p != '-' && *p != '_' && *p != '.') return false;
  }
  return true;
}

bool ReadBoardDefinition(const cJSON* request, BoardDefinition* board) {
  *board = BoardDefinition{};
  const cJSON* def = cJSON_GetObjectItemCaseSensitive(request, "def");
  if (!cJSON_IsObject(def)) return false;
  board->def = def;
  const cJSON* upload = cJSON_GetObjectItemCaseSensitive(def, "upload");
  const cJSON* build = cJSON_GetObjectItemCaseSensitive(def, "build");
  board->upload = cJSON_IsObject(upload) ? upload : nullptr;
  board->build = cJSON_IsObject(build) ? build : nullptr;
  if (board->upload == nullptr) return false;
  board->mcu = JsonTextMember(board->build, "mcu");
  const cJSON* tool = cJSON_GetObjectItemCaseSensitive(board->upload, "tool");
  if (tool == nullptr || board->mcu == nullptr) return false;
  // A string tool gives its own text; otherwise its "default" member is looked up.
  board->tool = cJSON_IsString(tool) ? tool->valuestring : JsonTextMember(tool, "default");
  board->use1200bpsTouch = IsTrueText(board->upload, "use_1200bps_touch");
  board->waitForUploadPort = IsTrueText(board->upload, "wait_for_upload_port");
  return true;
}

TouchResult BootloaderTouch(const char* port, DataList* before, PortRecord* new_port) {
  // Stays the answer when the name is refused or the open fails.
  TouchResult result = TouchResult::kNotOpened;
  // The name reaches the device folder: only a plain port name is opened.
  if (IsSafeRequestText(port) && plat::IsSerialPortName(port)) {
    CSerialPort serial;
    if (serial.Open(port, 1200)) {
      serial.Close();
      result = WaitForNewPort(before, new_port) ? TouchResult::kNewPort : TouchResult::kNoNewPort;
    }
  }
  // Reached on every path, also when nothing was opened.
  RefreshGameDevices();
  return result;
}

void BuildHidRebootReport(uint16_t usage, uint8_t report[8]) {
  // Any usage other than 0x3A takes report id 0x01.
  report[0] = usage == 0x3A ? 0xFF : 0x01;
  report[1] = 0xEE;
  // The six bytes, without a terminating zero, fill bytes 2 to 7 exactly.
  std::memcpy(report + 2, "reboot", 6);
}

bool HidRebootBySerial(const char* serial, PortRecord* new_port) {
  if (serial == nullptr) return false;
  // The usage that opened the device is kept, so that the report id matches that interface.
  uint16_t usage = 0x3A;
  HidHandle* device = HidOpenMatching(0, 0, 1, usage, serial);
  if (device == nullptr) {
    usage = 4;
    device = HidOpenMatching(0, 0, 1, usage, serial);
  }
  if (device == nullptr) return false;

  DataList before;
  // Taken before the report goes, so that a port which appears while the board restarts counts as
  // new.
  EnumSerialPorts(nullptr, 0, nullptr, &before);
  uint8_t report[8];
  BuildHidRebootReport(usage, report);
  bool found = false;
  // A write that sends nothing skips the wait, and the answer is false; the device is closed
  // either way.
  if (HidWriteReport(device, report, sizeof report) > 0) found = WaitForNewPort(&before, new_port);
  HidClose(device);
  before.Clear();
  return found;
}
