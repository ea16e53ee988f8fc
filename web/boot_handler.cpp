#include "web/boot_handler.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>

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

}  // namespace

bool CBootHandler::handlePost(CivetServer*, mg_connection* conn) {
  int result = -1;
  const char* error = nullptr;
  mg_printf(conn, "%s", kJsonReplyHeader);
  mg_printf(conn, "{");

  RequestBody body;
  if (ReadRequestBody(conn, kSmallBodyCap, &body)) {
    // A body that is not JSON is a request without members.
    cJSON* request = cJSON_ParseWithLengthOpts(body.data, body.size, nullptr, 0);
    BoardDefinition board;
    if (ReadBoardDefinition(request, &board)) {
      std::lock_guard<std::mutex> hold(FirmwareRequestLock());
      if (IsSerialUploadTool(board.tool))
        result = EnterBootloader(conn, request, board, &error);
      else if (board.tool != nullptr && std::strcmp(board.tool, "teensyloader") == 0)
        result = SoftRebootTeensy(request);
    }
    const char* bar = JsonTextMember(request, "bar");
    const char* reopen = JsonTextMember(request, "reopen_serial");
    if (result != -1 && bar != nullptr && reopen != nullptr) {
      WriteEchoMembers(conn, bar, reopen);
    }
    cJSON_Delete(request);
    FreeMem(body.data);
  }

  mg_printf(conn, "\"result\":%d", result);
  if (error != nullptr) mg_printf(conn, ",\"errors\":\"%s\"", error);
  mg_printf(conn, "}");
  return true;
}
