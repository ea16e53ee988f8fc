#include "web/boot_handler.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Exec/json_text.h"
#include "Exec/memory.h"
#include "devices/command_output.h"
#include "devices/process_runner.h"
#include "firmware/boot_entry.h"
#include "firmware/teensy_loader.h"
#include "firmware/uploader_command.h"
#include "web/device_handlers.h"
#include "web/http_reply.h"
#include "web/request_body.h"

namespace {

constexpr char kBootloaderError[] = "Could not put the board in bootloader mode";
// A request that waited its time for another one (an upload that takes long).
constexpr char kBusyError[] = "An upload is running";
constexpr char kBusyLine[] = "An upload is running: the request was not carried out\n";

// Bootloader entry of the serial tools; the reply's port members on success.
int EnterBootloader(mg_connection* conn, const cJSON* request, const BoardDefinition& board,
                    const char** error) {
  if (!board.use1200bpsTouch) return -1;
  PortRecord record{};
  const char* port = JsonTextMember(request, "port");
  if (port != nullptr) {
    DataList before;
    EnumSerialPorts(nullptr, 0, nullptr, &before);
    const TouchResult touch = BootloaderTouch(port, &before, &record);
    before.Clear();
    if (touch == TouchResult::kNewPort) {
      WritePortRecordJson(conn, record, true);
      return 1;
    }
    // A port that opened but brought no new one ends here; only a port that
    // could not be opened falls back to the HID report.
    if (touch == TouchResult::kNoNewPort) return -1;
  }
  if (HidRebootBySerial(JsonTextMember(request, "serial_number"), &record)) {
    WritePortRecordJson(conn, record, true);
    return 1;
  }
  *error = kBootloaderError;
  return -1;
}

int SoftRebootTeensy(const cJSON* request) {
  const char* serial = JsonTextMember(request, "serial_number");
  if (serial != nullptr && SoftReboot(serial)) {
    OutputPrintf("Soft reboot performed\n");
    return 1;
  }
  OutputPrintf("Could not reboot teensy\n");
  return -1;
}

// A request text between quotes of the reply, escaped for JSON.
void WriteEscaped(mg_connection* conn, const char* format, const char* text) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  const uint32_t capacity = length * 6 + 1;
  char* escaped = static_cast<char*>(AllocMem(kMemoryMain, capacity));
  if (escaped == nullptr) return;
  JsonEscape(escaped, capacity, text, length, nullptr);
  mg_printf(conn, format, escaped);
  FreeMem(escaped);
}

// A boot request that can do something: a known definition whose tool puts
// the board into its bootloader.
bool BootReady(const cJSON* request, const char**) {
  BoardDefinition board;
  if (!ReadBoardDefinition(request, &board)) return false;
  if (IsSerialUploadTool(board.tool)) return board.use1200bpsTouch;
  return board.tool != nullptr && std::strcmp(board.tool, "teensyloader") == 0;
}

int BootRequest(mg_connection* conn, const cJSON* request, const char** error) {
  BoardDefinition board;
  if (!ReadBoardDefinition(request, &board)) return -1;
  if (IsSerialUploadTool(board.tool)) return EnterBootloader(conn, request, board, error);
  if (board.tool != nullptr && std::strcmp(board.tool, "teensyloader") == 0) return SoftRebootTeensy(request);
  return -1;
}

// The firmware requests in progress, and whether the paths are closed for
// shutdown.
struct FirmwareGate {
  std::atomic<bool> closed{false};
  std::atomic<uint32_t> waiting{0};  // requests waiting for the firmware lock
  std::mutex lock;
  std::condition_variable idle;
  uint32_t active = 0;
};

FirmwareGate& Gate() {
  static FirmwareGate gate;
  return gate;
}

// Counts one request from its first reply byte to its last.
class ActiveRequest {
 public:
  ActiveRequest() {
    std::lock_guard<std::mutex> hold(Gate().lock);
    ++Gate().active;
  }
  ~ActiveRequest() {
    std::lock_guard<std::mutex> hold(Gate().lock);
    if (--Gate().active == 0) Gate().idle.notify_all();
  }
  ActiveRequest(const ActiveRequest&) = delete;
  ActiveRequest& operator=(const ActiveRequest&) = delete;
};

// Takes the firmware lock: at once when it is free; otherwise by waiting
// for it (at most `wait`) when fewer than kFirmwareWaiters requests wait
// already. The others are answered busy at once: each waiter holds one of
// the server's workers, which every other request needs too.
bool TakeFirmwareLock(std::unique_lock<BoundedLock>& firmware, std::chrono::milliseconds wait) {
  if (firmware.try_lock()) return true;
  std::atomic<uint32_t>& waiting = Gate().waiting;
  if (waiting.fetch_add(1) >= kFirmwareWaiters) {
    waiting.fetch_sub(1);
    return false;
  }
  const bool taken = firmware.try_lock_for(wait);
  waiting.fetch_sub(1);
  return taken;
}

}  // namespace

bool AnswerFirmwareRequest(mg_connection* conn, uint32_t cap, const FirmwarePath& path) {
  ActiveRequest active;
  int result = -1;
  const char* error = nullptr;
  mg_printf(conn, "%s", kJsonReplyHeader);
  mg_printf(conn, "{");

  // Two firmware requests at once would each take the other board's new
  // port, and an upload would flash the other request's file. A large body
  // waits for the lock before it is read, so that bodies queued behind a
  // long upload take no memory. The wait is bounded: an upload may run for
  // minutes, and a request behind it is answered as failed instead.
  std::unique_lock<BoundedLock> firmware(FirmwareRequestLock(), std::defer_lock);
  const auto wait = std::chrono::milliseconds(kFirmwareLockWaitMillis);
  bool busy = false;
  const mg_request_info* info = mg_get_request_info(conn);
  if (info != nullptr && info->content_length > static_cast<long long>(kSmallBodyCap) &&
      info->content_length <= static_cast<long long>(cap) && !Gate().closed.load()) {
    // The client is not the one that is slow while the request waits.
    SuspendBodyDeadline(conn);
    busy = !TakeFirmwareLock(firmware, wait);
  }

  RequestBody body;
  if (!busy && !Gate().closed.load() && ReadRequestBody(conn, cap, &body)) {
    // A body that is not JSON is a request without members.
    cJSON* request = cJSON_ParseWithLengthOpts(body.data, body.size, nullptr, 0);
    if (path.ready(request, &error)) {
      busy = !firmware.owns_lock() && !TakeFirmwareLock(firmware, wait);
      // A shutdown that began while this request waited leaves it undone.
      if (!busy && !Gate().closed.load()) result = path.run(conn, request, &error);
    }
    if (firmware.owns_lock()) firmware.unlock();
    const char* bar = JsonTextMember(request, "bar");
    const char* reopen = JsonTextMember(request, "reopen_serial");
    if (result != -1 && bar != nullptr && reopen != nullptr) {
      WriteEscaped(conn, "\"bar\":\"%s\",", bar);
      WriteEscaped(conn, "\"reopen_serial\":\"%s\",", reopen);
    }
    cJSON_Delete(request);
    FreeMem(body.data);
  }
  if (firmware.owns_lock()) firmware.unlock();
  if (busy) {
    error = kBusyError;
    OutputPrintf("%s", kBusyLine);
  }

  mg_printf(conn, "\"result\":%d", result);
  if (error != nullptr) mg_printf(conn, ",\"errors\":\"%s\"", error);
  mg_printf(conn, "}");
  return true;
}

void CloseFirmwareRequests() {
  FirmwareGate& gate = Gate();
  gate.closed.store(true);
  CloseTeensyUploads();
  EndRunningProcesses();
  std::unique_lock<std::mutex> hold(gate.lock);
  gate.idle.wait(hold, [&gate] { return gate.active == 0; });
}

void OpenFirmwareRequests() {
  AllowNewProcesses();
  OpenTeensyUploads();
  Gate().closed.store(false);
}

bool CBootHandler::handlePost(CivetServer*, mg_connection* conn) {
  return AnswerFirmwareRequest(conn, kSmallBodyCap, FirmwarePath{BootReady, BootRequest});
}
