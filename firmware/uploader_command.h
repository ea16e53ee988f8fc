// The command lines of the external uploaders (avrdude, Bossac, bossac18 and
// adafruit-nrfutil), built as argument vectors from the board definition and
// the port, for a program started without a shell.
#pragma once

#include <string>
#include <vector>

#include "firmware/boot_entry.h"

// The uploaders' folder and the firmware file they are given, as path texts.
inline constexpr char kToolsFolder[] = "tools\\";
inline constexpr char kFirmwareFilePath[] = "temp\\temp.hex";

// The longest command line, counted as the arguments joined by single blanks.
constexpr size_t kMaxUploaderCommand = 1023;

// True for the tools run as external uploaders over a serial port.
bool IsSerialUploadTool(const char* tool);

// An uploader's command: its argument vector, whose first entry is the
// program found, and the program's name as the tool table gives it.
struct UploaderCommand {
  std::vector<std::string> argv;
  std::string name;
  bool found = false;  // false: no such program, argv[0] is the bare name
};

// The argument vector of the board's tool for the port `port` (a port name,
// NULL when none is known). The program is looked for in the tools folder,
// then in PATH, by its name as written and then in lower case ("Bossac",
// then "bossac"). avrdude is given "-C" with the tools folder's
// "avrdude.conf" only when that file is there, else it reads its own
// configuration. False, with nothing built, for a tool not in the table, a
// text that fails the request text rule ("mcu", "protocol", "speed",
// "offset", the port), a "protocol", "speed" or "offset" that is there but no
// text, a port that names no serial device, a tool other than avrdude without
// a port, and a command longer than kMaxUploaderCommand.
bool BuildUploaderCommand(const BoardDefinition& board, const char* port, UploaderCommand* command);

// The line for the command output when the uploader of `command` was not
// found: its name and where it was looked for.
std::string UploaderNotFoundLine(const UploaderCommand& command);
