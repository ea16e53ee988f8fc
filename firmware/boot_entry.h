// Putting a board into its bootloader, and what the two firmware paths
// ("/boot.php" and "/upload.php") share: the board definition the page sends,
// the rule for request texts that reach a device or a command, and the one
// lock that keeps two firmware requests from running at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Exec/lists.h"
#include "devices/port_enumeration.h"

struct cJSON;

// A lock whose waits can be bounded: a plain mutex and condition guard a
// flag, so that every waiter is seen by the thread checkers as well.
class BoundedLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> hold(guard_);
    free_.wait(hold, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> hold(guard_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    std::unique_lock<std::mutex> hold(guard_);
    if (!free_.wait_for(hold, wait, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> hold(guard_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex guard_;
  std::condition_variable free_;
  bool held_ = false;
};

// Held by a firmware request from start to end: two requests at once would
// each take the other board's new port for their own. A request waits for it
// at most kFirmwareLockWaitMillis.
BoundedLock& FirmwareRequestLock();
constexpr uint32_t kFirmwareLockWaitMillis = 10000;

// The text of a string member, NULL when the member is missing or is not a
// string.
const char* JsonTextMember(const cJSON* object, const char* name);

// True for a request text that may reach a device name or a command line:
// not empty, only ASCII letters, digits, "-", "_" and ".", and a letter or
// digit first (so never "." or "..").
bool IsSafeRequestText(const char* text);

// The board definition of a request ("def"). Pointers into the request's
// tree, valid while it lives.
struct BoardDefinition {
  const cJSON* def = nullptr;
  const cJSON* upload = nullptr;
  const cJSON* build = nullptr;
  const char* mcu = nullptr;
  // The text of "upload"."tool", or of its "default" when "tool" is an
  // object; NULL when neither is a string.
  const char* tool = nullptr;
  bool use1200bpsTouch = false;    // "use_1200bps_touch" is the text "true"
  bool waitForUploadPort = false;  // "wait_for_upload_port" is the text "true"
};

// Looks the definition up in the request. False when "def", "upload", the
// tool or "mcu" is missing (a member of another type counts as missing).
bool ReadBoardDefinition(const cJSON* request, BoardDefinition* board);

enum class TouchResult {
  kNotOpened,  // the port could not be opened (or its name was refused)
  kNoNewPort,  // opened and closed, but no new port came within 2 s
  kNewPort,    // the record of the new port is in the output
};

// The 1200-baud touch: opens the port at 1,200 baud and closes it at once,
// which drops DTR at that speed and asks the board to restart into its
// bootloader; then looks for a port that `before` does not hold, up to four
// times 500 ms apart. The game controllers are refreshed in every case.
TouchResult BootloaderTouch(const char* port, DataList* before, PortRecord* new_port);

// The 8-byte HID reboot report: report id 0xFF for the interface of usage
// 0x3A, 0x01 for that of usage 4, then 0xEE and "reboot".
void BuildHidRebootReport(uint16_t usage, uint8_t report[8]);

// Sends the reboot report to the board's HID interface (usage page 1, usage
// 0x3A, else usage 4, of any vendor, with this serial number) and waits up to
// four times 500 ms for a new serial port. True when the report went and a
// new port came; its record is then copied to `new_port` (may be NULL).
bool HidRebootBySerial(const char* serial, PortRecord* new_port);

