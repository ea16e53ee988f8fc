// The settings file "config.ini": the keyword table of its [Config] section
// and the key callback that stores one key in the application object.
// CApplication::LoadConfig and CApplication::SaveConfig (declared with the
// object) read and rewrite the section through the framework's script reader
// and section writer. Both run on the GUI thread: the reader and writer share
// the framework's format buffer.
#pragma once

#include <cstdint>

#include "Exec/script_reader.h"

// The file, opened as a script in the base directory, and its section.
constexpr const char* kConfigFile = "config.ini";
constexpr const char* kConfigSection = "Config";

// Key ids of the table, one value each.
enum ConfigKeyId : uint32_t {
  kKeyFlags = 0,
  kKeyBatteryCheckMode = 1,
  kKeyBatteryCheckDevice = 2,
  kKeyBatteryCheckDeviceAxis = 3,
  kKeySimSerialPort = 4,
  kKeySimIp = 5,
  kKeySimUdpControlPort = 6,
  kKeySimUdpDebugPort = 7,
  kKeySimMotionCfgFile = 8,
  kKeySimSamplingRate = 9,
  kKeyVbanUdpListenPort = 10,
  kKeySimDebugType = 11,
};

// The twelve keys, ended by a row with a NULL name.
extern const ScriptKeyword kConfigKeywords[13];

// Default sampling rate, and the range a stored rate must lie in; a value
// outside it reads as the default (a rate of 0 has no period).
constexpr uint32_t kDefaultSamplingRate = 50;
constexpr uint32_t kMaxSamplingRate = 1000;
uint32_t SamplingRateOf(int32_t value);

// Stores one key's value in the CApplication found in the values' first
// caller word. Ids (low 16 bits) above 11 are ignored. Returns 1 when a
// value was stored.
int ConfigKeyCallback(uint32_t id, ValueCursor* cursor);
