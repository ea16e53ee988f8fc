// Framework start-up and shutdown.
#pragma once

#include <cstdint>

// The start parameters, filled by the caller and read by InitExec only.
struct ExecInit {
  uint32_t mainMemorySize;   // pool mode only: bytes of the main pool
  uint32_t debugMemorySize;  // pool mode only: bytes of the debug pool (0: none)
  int32_t logLevel;
  uint32_t memoryFlags;  // bit 3 is ignored
  uint16_t language;     // id of the language to select
  uint16_t unused;
  uint16_t logMode;   // 0 no file, 1 append, 2 recreate "Log.txt"
  uint16_t hostMemory;  // 1: host mode (only the low byte counts)
  uint8_t option;       // kept, no effect
  char logDirectory[512];   // ends in a backslash; at most 255 characters are used
  char rootDirectory[512];  // ends in a backslash
  char application[512];
  void* instance;  // the program's module handle (unused on Linux)
};

// Starts the framework; false when the memory system cannot be started.
// Called once, on the main thread, before any other framework use that needs
// more than the log and the memory entry points.
bool InitExec(const ExecInit* init);
// Stops the framework. Other threads may still run: the log, the memory entry
// points, FormatText and the framework buffers stay usable until the process
// ends.
void RemoveExec();

// The instance prefix: the CRC-32 of the root directory as "%x" (no leading
// zeros) into a 16-byte buffer.
char* MakeInstancePrefix(const char* rootDirectory, char* prefix);

// The identifier of the application whose name equals `name` without regard
// to case; 0 when none.
uint32_t AppIdByName(const char* name);
// System directory + "Resources\\Scripts\\system.ini".
const char* SystemIniPath();
