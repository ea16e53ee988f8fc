#include "firmware/uploader_command.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "platform/file_system.h"
#include "platform/serial_device.h"

namespace {

// The uploader's program: tools\<name> when that folder holds it, else the
// bare name for a search of PATH.
std::string ProgramPath(const char* name) {
  const std::string path = std::string(kToolsFolder) + name;
  return plat::IsProgramFile(path.c_str()) ? plat::NativePath(path.c_str()) : std::string(name);
}

// An optional text of "upload": true with `text` NULL when the member is
// absent, true with the text when it passes the rule, false otherwise.
bool OptionalUploadText(const cJSON* upload, const char* name, const char** text) {
  *text = nullptr;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(upload, name);
  if (item == nullptr) return true;
  if (!cJSON_IsString(item) || !IsSafeRequestText(item->valuestring)) return false;
  *text = item->valuestring;
  return true;
}

}  // namespace

bool IsSerialUploadTool(const char* tool) {
  static const char* const kTools[] = {"avrdude", "bossac", "bossac18", "nrfutil"};
  for (const char* name : kTools)
    if (tool != nullptr && std::strcmp(tool, name) == 0) return true;
  return false;
}

bool BuildUploaderCommand(const BoardDefinition& board, const char* port, std::vector<std::string>* argv) {
  argv->clear();
  if (!IsSerialUploadTool(board.tool)) return false;
  std::string device;
  if (port != nullptr) {
    if (!IsSafeRequestText(port)) return false;
    device = plat::SerialDevicePath(port);
    if (device.empty()) return false;
  }
  const std::string firmware = plat::NativePath(kFirmwareFilePath);
  const std::string tool = board.tool;
  std::vector<std::string> args;
  if (tool == "avrdude") {
    const char* protocol;
    const char* speed;
    if (!IsSafeRequestText(board.mcu) || !OptionalUploadText(board.upload, "protocol", &protocol) ||
        !OptionalUploadText(board.upload, "speed", &speed))
      return false;
    args = {ProgramPath("avrdude"),
            "-C" + plat::NativePath((std::string(kToolsFolder) + "avrdude.conf").c_str()), "-V",
            std::string("-p") + board.mcu};
    if (protocol != nullptr) args.push_back(std::string("-c") + protocol);
    if (!device.empty()) args.push_back("-P" + device);
    if (speed != nullptr) args.push_back(std::string("-b") + speed);
    args.push_back("-D");
    args.push_back("-Uflash:w:" + firmware + ":i");
  } else {
    // Without a port these tools would pick whichever board they find first.
    if (device.empty()) return false;
    if (tool == "bossac") {
      args = {ProgramPath("Bossac"), "--port=" + device, "-U", "true", "-e", "-w", firmware, "-R"};
    } else if (tool == "bossac18") {
      const char* offset;
      if (!OptionalUploadText(board.upload, "offset", &offset)) return false;
      args = {ProgramPath("bossac18"), "--port=" + device, "-U"};
      if (offset != nullptr) {
        args.push_back(std::string("--offset=") + offset);
      } else {
        args.push_back("-e");
      }
      args.insert(args.end(), {"-w", firmware, "-R"});
    } else {
      args = {ProgramPath("adafruit-nrfutil"), "dfu", "serial", "-pkg", firmware, "-p", device, "-b", "115200",
              "--singlebank"};
    }
  }
  size_t length = 0;
  for (const std::string& arg : args) length += arg.size() + 1;
  if (length - 1 > kMaxUploaderCommand) return false;
  *argv = std::move(args);
  return true;
}
