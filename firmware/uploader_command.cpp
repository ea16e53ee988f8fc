/*
 * Turns a board definition and a port name into the argument vector of one of four external
 * uploaders, and finds the program to run. Every text taken from the request must pass
 * IsSafeRequestText before it enters an argument, and the platform layer turns the port into a
 * device path. The vector starts with an empty first entry, which FindProgram fills last; the
 * joined length is then checked against kMaxUploaderCommand. UploaderNotFoundLine rebuilds the
 * same list of names that FindProgram searched.
 */
#include "firmware/uploader_command.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/serial_device.h"

namespace {

// Only ASCII A to Z change, so "Bossac" becomes "bossac" and every other byte is kept.
std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The uploader's program: tools\<name>, else <name> in PATH; then the same
// for the name in lower case, as packages install them ("bossac"). False
// with the bare name when there is none.
bool FindProgram(const std::string& name, std::string* program) {
  // The lower-case name is added only when it differs, so "avrdude" is searched once. For "Bossac"
  // the order is tools\Bossac, Bossac in PATH, tools\bossac, then bossac in PATH; the first hit
  // wins.
  std::vector<std::string> candidates = {name};
  if (LowerCase(name) != name) candidates.push_back(LowerCase(name));
  for (const std::string& candidate : candidates) {
    const std::string in_tools = std::string(kToolsFolder) + candidate;
    if (plat::IsProgramFile(in_tools.c_str())) {
      *program = plat::NativePath(in_tools.c_str());
      return true;
    }
    *program = plat::FindProgramInPath(candidate);
    if (!program->empty()) return true;
  }
  *program = name;
  return false;
}

// avrdude's "-C" option: the tools folder's configuration when it is there.
bool HasToolsAvrdudeConf(std::string* path) {
  const std::string conf = std::string(kToolsFolder) + "avrdude.conf";
  // Opening the file only tests that it exists and can be read; it is closed at once.
  std::FILE* file = plat::OpenFile(conf.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  *path = plat::NativePath(conf.c_str());
  return true;
}

// An optional text of "upload": true with `text` NULL when the member is
// absent, true with the text when it passes the rule, false otherwise.
bool OptionalUploadText(const cJSON* upload, const char* name, const char** text) {
  *text = nullptr;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(upload, name);
  if (item == nullptr) return true;
  // A member that is present but is not a string, or that fails the rule, fails the whole build
  // instead of being ignored.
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

bool BuildUploaderCommand(const BoardDefinition& board, const char* port, UploaderCommand* command) {
  *command = UploaderCommand{};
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
    command->name = "avrdude";
    // The empty first entry holds the program's place until FindProgram fills it at the end.
    args = {""};
    std::string conf;
    if (HasToolsAvrdudeConf(&conf)) args.push_back("-C" + conf);
    // Example: mcu "atmega32u4", protocol "avr109", speed "57600", no port and no tools
    // configuration give program, -V, -patmega32u4, -cavr109, -b57600, -D, -Uflash:w:<firmware>:i.
    args.insert(args.end(), {"-V", std::string("-p") + board.mcu});
    if (protocol != nullptr) args.push_back(std::string("-c") + protocol);
    if (!device.empty()) args.push_back("-P" + device);
    if (speed != nullptr) args.push_back(std::string("-b") + speed);
    args.push_back("-D");
    args.push_back("-Uflash:w:" + firmware + ":i");
  } else {
    // Without a port these tools would pick whichever board they find first.
    if (device.empty()) return false;
    if (tool == "bossac") {
      command->name = "Bossac";
      args = {"", "--port=" + device, "-U", "true", "-e", "-w", firmware, "-R"};
    } else if (tool == "bossac18") {
      const char* offset;
      if (!OptionalUploadText(board.upload, "offset", &offset)) return false;
      command->name = "bossac18";
      args = {"", "--port=" + device, "-U"};
      if (offset != nullptr) {
        args.push_back(std::string("--offset=") + offset);
      } else {
        // Without an offset the flash is erased with -e; with an offset, erasing is left out.
        args.push_back("-e");
      }
      args.insert(args.end(), {"-w", firmware, "-R"});
    } else {
      command->name = "adafruit-nrfutil";
      args = {"", "dfu", "serial", "-pkg", firmware, "-p", device, "-b", "115200",
              "--singlebank"};
    }
  }
  command->found = FindProgram(command->name, &args[0]);
  size_t length = 0;
  // Counts each argument plus one separator; subtracting one gives the joined length. Example: "a"
  // and "bc" give 5 - 1 = 4, the length of "a bc". The program path found counts too.
  for (const std::string& arg : args) length += arg.size() + 1;
  if (length - 1 > kMaxUploaderCommand) {
    *command = UploaderCommand{};
    return false;
  }
  command->argv = std::move(args);
  return true;
}

std::string UploaderNotFoundLine(const UploaderCommand& command) {
  const std::string lower = LowerCase(command.name);
  std::string names = command.name;
  // For "Bossac" the line names "Bossac or bossac"; for "avrdude" it names only "avrdude",
  // matching the candidates FindProgram tried.
  if (lower != command.name) names += " or " + lower;
  return "Could not start " + command.name + ": no " + names + " in " + plat::NativePath(kToolsFolder) +
         " or in PATH\n";
}
