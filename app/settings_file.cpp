#include "app/settings_file.h"

#include <cinttypes>
#include <cstdio>

#include "Exec/files.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "Exec/script_writer.h"
#include "app/application.h"
#include "platform/file_system.h"

const ScriptKeyword kConfigKeywords[13] = {
    {"FLAGS", KeywordValue(1, kKeyFlags)},
    {"BATTERY_CHECK_MODE", KeywordValue(1, kKeyBatteryCheckMode)},
    {"BATTERY_CHECK_DEVICE", KeywordValue(1, kKeyBatteryCheckDevice)},
    {"BATTERY_CHECK_DEVICE_AXIS", KeywordValue(1, kKeyBatteryCheckDeviceAxis)},
    {"SIM_SERIAL_PORT", KeywordValue(1, kKeySimSerialPort)},
    {"SIM_IP", KeywordValue(1, kKeySimIp)},
    {"SIM_UDP_CONTROL_PORT", KeywordValue(1, kKeySimUdpControlPort)},
    {"SIM_UDP_DEBUG_PORT", KeywordValue(1, kKeySimUdpDebugPort)},
    {"SIM_MOTION_CFG_FILE", KeywordValue(1, kKeySimMotionCfgFile)},
    {"SIM_SAMPLING_RATE", KeywordValue(1, kKeySimSamplingRate)},
    {"VBAN_UDP_LISTEN_PORT", KeywordValue(1, kKeyVbanUdpListenPort)},
    {"SIM_DEBUG_TYPE", KeywordValue(1, kKeySimDebugType)},
    {nullptr, 0},
};

namespace {

// The object being loaded, for a key that ends the text without a value (the
// caller word travels with the values, and there are none).
CApplication* g_loading = nullptr;

CApplication* CallerOf(const ValueCursor* cursor) {
  const Node* first = cursor != nullptr ? cursor->current : nullptr;
  if (first != nullptr && first->successor != nullptr) {
    return reinterpret_cast<CApplication*>(static_cast<const ScriptValue*>(first)->user[0]);
  }
  return g_loading;
}

// FLAGS is written unsigned, so that every value reads back (a signed text
// of a value of 2^31 or more would not); the other numbers are written
// signed, and read back as the same 32 bits.
void AddKeyUnsigned(Script* script, uint32_t id, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%" PRIu32, value);
  AddValueRaw(AddKeyById(&script->keys, id), text);
}

// Logs why a file that is there could not be used; false when there is no
// file of that name at all (which needs no word).
bool SayWhyUnusable(const char* what, const char* name, const char* consequence) {
  const plat::PathKind kind = plat::KindOfPath(name);
  if (kind == plat::PathKind::missing) return false;
  Log(0, "%s %s %s: %s", what, name, kind == plat::PathKind::file ? "cannot be read" : "is not a regular file",
      consequence);
  return true;
}

// A quote or apostrophe in [Config] (a comment such as "; don't", a name such
// as Bob's pad) opens a string that takes in the lines behind it: the keys
// there are not read, and the next save gives them their current values. A
// quote that opens on the line where such a string closes takes in more:
// each run of them is named with the last line it hides.
void SayWhereQuotesHidKeys(const Script* script) {
  const uint32_t noted = script->quoteRunCount < kNotedQuoteRuns ? script->quoteRunCount : kNotedQuoteRuns;
  for (uint32_t i = 0; i < noted; ++i) {
    const ScriptQuoteRun& run = script->quoteRuns[i];
    const uint32_t line = ScriptLineOf(script, run.open);
    const uint32_t last = ScriptLineOf(script, run.end - 1);
    if (!run.chained && !run.closed) {
      Log(0, "Settings file %s: the quoted text opened on line %u of [Config] is never closed: "
          "the keys behind it are not read and keep their values", kConfigFile, line);
    } else if (!run.chained) {
      Log(0, "Settings file %s: the quoted text opened on line %u of [Config] runs on to line %u: "
          "the keys up to there are not read and keep their values", kConfigFile, line, last);
    } else if (!run.closed) {
      Log(0, "Settings file %s: the quoted text opened on line %u of [Config] runs on to line %u, and quoted text "
          "behind it is never closed: the keys from line %u on are not read and keep their values", kConfigFile,
          line, ScriptLineOf(script, run.firstEnd - 1), line);
    } else {
      Log(0, "Settings file %s: the quoted text opened on line %u of [Config] runs on to line %u, and quoted text "
          "behind it runs on to line %u: the keys up to there are not read and keep their values", kConfigFile,
          line, ScriptLineOf(script, run.firstEnd - 1), last);
    }
  }
  if (script->quoteRunCount > noted) {
    Log(0, "Settings file %s: %u more quoted texts below line %u of [Config] run past their lines: "
        "the keys they take in are not read and keep their values", kConfigFile, script->quoteRunCount - noted,
        ScriptLineOf(script, script->quoteRuns[noted - 1].end - 1));
  }
}

// A NUL or Ctrl-Z byte outside quotes ends the text for the reader: what
// stands behind it is neither read nor changed by a save.
void SayWhereTheTextEnds(const Script* script) {
  const char* stop = script->textStop;
  if (stop == nullptr || stop + 1 >= script->end) return;
  Log(0, "Settings file %s: a %s byte on line %u ends the text; the lines after it are kept as they are",
      kConfigFile, *stop == '\0' ? "NUL" : "Ctrl-Z", ScriptLineOf(script, stop));
}

}  // namespace

uint32_t SamplingRateOf(int32_t value) {
  return value >= 1 && value <= static_cast<int32_t>(kMaxSamplingRate) ? static_cast<uint32_t>(value)
                                                                         : kDefaultSamplingRate;
}

int ConfigKeyCallback(uint32_t id, ValueCursor* cursor) {
  id &= 0xFFFF;
  CApplication* app = CallerOf(cursor);
  if (id > kKeySimDebugType || app == nullptr) return 0;
  switch (id) {
    case kKeyFlags:
      app->flags.store(static_cast<uint32_t>(NextIntParam(cursor)));
      break;
    case kKeyBatteryCheckMode:
      app->battery_check_mode.store(NextIntParam(cursor) >= 1 ? 1 : 0);
      break;
    case kKeyBatteryCheckDevice:
      app->SetBatteryCheckDevice(NextStringParam(cursor));
      break;
    case kKeyBatteryCheckDeviceAxis:
      app->battery_check_device_axis.store(static_cast<uint32_t>(NextIntParam(cursor)));
      break;
    case kKeySimSerialPort:
      app->sim_serial_port = static_cast<uint8_t>(NextIntParam(cursor));
      break;
    case kKeySimIp:
      app->sim_ip = NextIpParam(cursor);
      break;
    case kKeySimUdpControlPort:
      app->sim_udp_control_port = static_cast<uint16_t>(NextIntParam(cursor));
      break;
    case kKeySimUdpDebugPort:
      app->sim_udp_debug_port = static_cast<uint16_t>(NextIntParam(cursor));
      break;
    case kKeySimMotionCfgFile:
      app->SetMotionConfigFile(NextStringParam(cursor));
      break;
    case kKeySimSamplingRate:
      app->sim_sampling_rate = SamplingRateOf(NextIntParam(cursor));
      app->motion_period.store(1000000u / app->sim_sampling_rate);
      break;
    case kKeyVbanUdpListenPort:
      app->vban_udp_listen_port = static_cast<uint16_t>(NextIntParam(cursor));
      break;
    case kKeySimDebugType:
      app->sim_debug_type = static_cast<uint16_t>(NextIntParam(cursor));
      break;
  }
  return 1;
}

void CApplication::LoadConfig() {
  // Probe, then load; a file that is missing or cannot be read leaves every
  // setting and the motion record as they are.
  Script* script = OpenScript(kConfigFile, nullptr, 0);
  if (script == nullptr) {
    SayWhyUnusable("Settings file", kConfigFile, "the settings keep their values and are not saved");
    return;
  }
  script->user[0] = reinterpret_cast<uintptr_t>(this);
  g_loading = this;
  ParseSection(script, kConfigSection, kConfigKeywords, ConfigKeyCallback);
  g_loading = nullptr;
  SayWhereQuotesHidKeys(script);
  SayWhereTheTextEnds(script);
  RemoveResource(script);

  // The record file replaces as many leading bytes as it holds, at most the
  // whole record.
  if (sim_motion_cfg_file[0] == '\0') return;
  uint32_t size = 0;
  void* bytes = LoadFile(sim_motion_cfg_file, &size);
  if (bytes == nullptr) {
    SayWhyUnusable("Motion configuration file", sim_motion_cfg_file, "the record keeps its values");
    return;
  }
  motion_config.LoadBytes(bytes, size);
  FreeMem(bytes);
}

void CApplication::SaveConfig() {
  SetConfigKeywords(kConfigKeywords);
  // An existing file is opened and its section replaced; only when there is
  // none is a new one made (a file that is there but cannot be read is never
  // made anew, so it keeps its bytes).
  Script* script = OpenScript(kConfigFile, nullptr, 0);
  if (script == nullptr) {
    if (SayWhyUnusable("Settings file", kConfigFile, "the settings are not saved")) return;
    script = static_cast<Script*>(NewConfigResource(ScriptsList()));
  }
  if (script == nullptr) return;
  BeginConfigSection(script);
  script->user[0] = reinterpret_cast<uintptr_t>(this);

  char device[sizeof battery_check_device_];
  GetBatteryCheckDevice(device);
  AddKeyUnsigned(script, kKeyFlags, flags.load());
  AddKeyLong(script, kKeyBatteryCheckMode, battery_check_mode.load());
  AddKeyString(script, kKeyBatteryCheckDevice, device);
  AddKeyLong(script, kKeyBatteryCheckDeviceAxis, static_cast<int32_t>(battery_check_device_axis.load()));
  AddKeyU8(script, sim_serial_port);
  AddKeyIp(script, sim_ip);
  AddKeyLong(script, kKeySimSamplingRate, static_cast<int32_t>(sim_sampling_rate.load()));
  AddKeyU16(script, kKeySimUdpControlPort, sim_udp_control_port);
  AddKeyU16(script, kKeySimUdpDebugPort, sim_udp_debug_port);
  AddKeyString(script, kKeySimMotionCfgFile, sim_motion_cfg_file);
  AddKeyU16(script, kKeySimDebugType, sim_debug_type);
  AddKeyU16(script, kKeyVbanUdpListenPort, vban_udp_listen_port);

  if (!WriteSection(script)) Log(0, "Settings file %s could not be written: the settings are not saved", kConfigFile);
  RemoveResource(script);
}
