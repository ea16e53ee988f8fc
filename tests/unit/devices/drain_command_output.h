// Empties the command-output ring; returns what it held.
#pragma once

#include <string>

#include "devices/command_output.h"

inline std::string DrainCommandOutput() {
  std::string all;
  uint8_t chunk[kCommandOutputChunk];
  while (uint32_t n = ReadCommandOutput(chunk)) all.append(reinterpret_cast<char*>(chunk), n);
  return all;
}
