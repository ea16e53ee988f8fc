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
