#include "web/upload_handler.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Exec/exec_string.h"
#include "Exec/memory.h"
#include "devices/command_output.h"
#include "devices/port_enumeration.h"
#include "devices/process_runner.h"
#include "firmware/boot_entry.h"
#include "firmware/calibration_reset.h"
#include "firmware/teensy_loader.h"
#include "firmware/uploader_command.h"
#include "platform/file_system.h"
#include "web/boot_handler.h"

namespace {

constexpr char kNoHexFile[] = "No hex file was found";
constexpr char kHexNotWritten[] = "Could not write hex file, check temp folder permissions";
constexpr char kBootloaderError[] = "Could not put the board in bootloader mode";

// Decodes the "hex" text into "temp\\temp.hex". Every write and the close are
// checked, so a full disk never leaves a cut firmware file that parses. False
// with the error text (NULL for no memory) when the file was not written
// whole; a text that decodes to nothing leaves the file empty and is refused
// too, since flashing it would erase the board.
bool WriteFirmwareFile(const char* hex, const char** error) {
  std::FILE* file = plat::OpenFile(kFirmwareFilePath, "wb");
  if (file == nullptr) {
    *error = kHexNotWritten;
    return false;
  }
  const uint32_t length = static_cast<uint32_t>(std::strlen(hex));
  uint8_t* decoded = static_cast<uint8_t*>(AllocMem(kMemoryMain, length + 1));
  int32_t count = 0;
  bool written = false;
  if (decoded != nullptr) {
    count = Base64Decode(hex, decoded, length);
    written = count <= 0 || std::fwrite(decoded, 1, static_cast<size_t>(count), file) ==
                                static_cast<size_t>(count);
    FreeMem(decoded);
  }
  written = std::fclose(file) == 0 && written;
  if (decoded == nullptr) return false;
  if (!written) {
    *error = kHexNotWritten;
    return false;
  }
  if (count <= 0) {
    *error = kNoHexFile;
    return false;
  }
  return true;
}

// "verbose": true and non-zero numbers capture, false, 0 and every other
// value do not; a request without it captures.
bool CaptureOutput(const cJSON* request) {
  const cJSON* verbose = cJSON_GetObjectItemCaseSensitive(request, "verbose");
  if (verbose == nullptr) return true;
  if (cJSON_IsBool(verbose)) return cJSON_IsTrue(verbose);
  if (cJSON_IsNumber(verbose)) return verbose->valueint != 0;
  return false;
}

// Bootloader entry before an external uploader, from the port `port` (known
// when `known`): the port to upload to; false with the error text when the
// board could not be reached.
bool EnterBootloader(const cJSON* request, std::string* port, bool* known, const char** error) {
  PortRecord record{};
  if (*known) {
    DataList before;
    EnumSerialPorts(nullptr, 0, nullptr, &before);
    const TouchResult touch = BootloaderTouch(port->c_str(), &before, &record);
    before.Clear();
    if (touch == TouchResult::kNewPort) {
      *port = record.port;
      return true;
    }
    if (touch == TouchResult::kNoNewPort) return true;
    *known = false;
  }
  if (HidRebootBySerial(JsonTextMember(request, "serial_number"), &record)) {
    *port = record.port;
    *known = true;
    return true;
  }
  *error = kBootloaderError;
  return false;
}

int RunUploader(const cJSON* request, const BoardDefinition& board, const char** error) {
  // A "port" that is there but empty stays known, and the command line
  // refuses it.
  const char* port_text = JsonTextMember(request, "port");
  bool known = port_text != nullptr;
  std::string port = known ? port_text : "";
  if (board.waitForUploadPort && board.use1200bpsTouch && !EnterBootloader(request, &port, &known, error))
    return -1;
  UploaderCommand command;
  if (!BuildUploaderCommand(board, known ? port.c_str() : nullptr, &command)) return -1;
  // As a program that cannot be started, with the line saying where it was
  // looked for.
  if (!command.found) {
    OutputPrintf("%s", UploaderNotFoundLine(command).c_str());
    return -5;
  }
  return RunProcess(command.argv, CaptureOutput(request));
}

// An upload without a firmware file does nothing but answer.
bool UploadReady(const cJSON* request, const char** error) {
  if (JsonTextMember(request, "hex") != nullptr) return true;
  *error = kNoHexFile;
  return false;
}

int Upload(mg_connection*, const cJSON* request, const char** error) {
  const char* hex = JsonTextMember(request, "hex");
  if (hex == nullptr) {
    *error = kNoHexFile;
    return -1;
  }
  if (!WriteFirmwareFile(hex, error)) return -1;
  BoardDefinition board;
  if (!ReadBoardDefinition(request, &board)) return -1;
  const char* pid_vid = JsonTextMember(request, "pid_vid");
  if (pid_vid != nullptr) ResetDirectInputCalibration(pid_vid);
  if (board.tool != nullptr && std::strcmp(board.tool, "teensyloader") == 0)
    return TeensyUpload(board.mcu, JsonTextMember(request, "serial_number"));
  if (IsSerialUploadTool(board.tool)) return RunUploader(request, board, error);
  return -1;
}

}  // namespace

bool CUploadHandler::handlePost(CivetServer*, mg_connection* conn) {
  return AnswerFirmwareRequest(conn, kUploadBodyCap, FirmwarePath{UploadReady, Upload});
}
