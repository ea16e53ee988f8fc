#include "web/boot_handler.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>

#include "Exec/json_text.h"
#include "Exec/memory.h"
#include "devices/command_output.h"
#include "firmware/boot_entry.h"
#include "firmware/uploader_command.h"
#include "web/device_handlers.h"
#include "web/http_reply.h"
#include "web/request_body.h"

namespace {

constexpr char kBootloaderError[] = "Could not put the board in bootloader mode";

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

int BootRequest(mg_connection* conn, const cJSON* request, const char** error) {
  BoardDefinition board;
  if (!ReadBoardDefinition(request, &board)) return -1;
  if (IsSerialUploadTool(board.tool)) return EnterBootloader(conn, request, board, error);
  if (board.tool != nullptr && std::strcmp(board.tool, "teensyloader") == 0) return SoftRebootTeensy(request);
  return -1;
}

}  // namespace

bool AnswerFirmwareRequest(mg_connection* conn, uint32_t cap, FirmwareRequest run) {
  int result = -1;
  const char* error = nullptr;
  mg_printf(conn, "%s", kJsonReplyHeader);
  mg_printf(conn, "{");

  RequestBody body;
  if (ReadRequestBody(conn, cap, &body)) {
    // A body that is not JSON is a request without members.
    cJSON* request = cJSON_ParseWithLengthOpts(body.data, body.size, nullptr, 0);
    {
      // Two firmware requests at once would each take the other board's new
      // port, and an upload would flash the other request's file.
      std::lock_guard<std::mutex> hold(FirmwareRequestLock());
      result = run(conn, request, &error);
    }
    const char* bar = JsonTextMember(request, "bar");
    const char* reopen = JsonTextMember(request, "reopen_serial");
    if (result != -1 && bar != nullptr && reopen != nullptr) {
      WriteEscaped(conn, "\"bar\":\"%s\",", bar);
      WriteEscaped(conn, "\"reopen_serial\":\"%s\",", reopen);
    }
    cJSON_Delete(request);
    FreeMem(body.data);
  }

  mg_printf(conn, "\"result\":%d", result);
  if (error != nullptr) mg_printf(conn, ",\"errors\":\"%s\"", error);
  mg_printf(conn, "}");
  return true;
}

bool CBootHandler::handlePost(CivetServer*, mg_connection* conn) {
  return AnswerFirmwareRequest(conn, kSmallBodyCap, BootRequest);
}
