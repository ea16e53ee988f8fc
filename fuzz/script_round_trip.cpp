// "config.ini" through the script reader and the section writer, whatever
// the file held before: settings saved into it read back as they were saved,
// and loading, saving and loading again changes neither the settings nor
// the file.
#include <fstream>
#include <iterator>
#include <string>

#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "app/application.h"
#include "app/settings_file.h"
#include "fuzz/fuzz_support.h"

using fuzzsupport::Check;

namespace {

struct Settings {
  uint32_t flags, battery_axis, sampling_rate, period, ip;
  int32_t battery_mode;
  uint16_t control_port, debug_port, vban_port, debug_type;
  uint8_t serial_port;
  std::string device, record_file;
  bool operator==(const Settings&) const = default;
};

Settings Of(const CApplication& app) {
  char device[128];
  app.GetBatteryCheckDevice(device);
  return {app.flags.load(),          app.battery_check_device_axis.load(),
          app.sim_sampling_rate,     app.motion_period.load(),
          app.sim_ip,                app.battery_check_mode.load(),
          app.sim_udp_control_port,  app.sim_udp_debug_port,
          app.vban_udp_listen_port,  app.sim_debug_type,
          app.sim_serial_port,       device,
          app.sim_motion_cfg_file};
}

std::string ConfigText() {
  std::ifstream in(fuzzsupport::WorkFolder() + "/config.ini", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Settings made of the input's bytes, each within what a load can give.
void Choose(CApplication& app, const uint8_t* data, size_t size) {
  auto byte = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0u; };
  auto word = [&](size_t i) { return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24; };
  app.flags = word(0);
  app.battery_check_mode = static_cast<int32_t>(byte(4) & 1);
  app.battery_check_device_axis = word(8);
  app.sim_ip = word(12);
  app.sim_sampling_rate = SamplingRateOf(static_cast<int32_t>(word(16)));
  app.motion_period = 1000000u / app.sim_sampling_rate;
  app.sim_udp_control_port = static_cast<uint16_t>(word(20));
  app.sim_udp_debug_port = static_cast<uint16_t>(word(20) >> 16);
  app.vban_udp_listen_port = static_cast<uint16_t>(word(24));
  app.sim_debug_type = static_cast<uint16_t>(word(24) >> 16);
  app.sim_serial_port = static_cast<uint8_t>(byte(28));
  // Two texts of the following bytes, up to the first NUL each.
  std::string texts(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 29),
                    size > 29 ? std::min<size_t>(size - 29, 200) : 0);
  const std::string device = texts.c_str();
  const size_t second = device.size() + 1;
  const std::string record = second < texts.size() ? texts.c_str() + second : "";
  app.SetBatteryCheckDevice(device.c_str());
  app.SetMotionConfigFile(record.c_str());
}

}  // namespace

// Input: the bytes the settings are chosen from (up to the first "\n\n\n"),
// then the file as it was before.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    InitResourceSystem((fuzzsupport::WorkFolder() + "/").c_str());
    InitScripts();
    return true;
  }();
  (void)started;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find("\n\n\n");
  if (split == std::string::npos) split = std::min<size_t>(size, 64);
  const std::string file = input.substr(std::min(size, split + 3));

  // What is saved into any file reads back.
  fuzzsupport::WriteWorkFile("config.ini", reinterpret_cast<const uint8_t*>(file.data()), file.size());
  CApplication chosen;
  Choose(chosen, data, split);
  chosen.SaveConfig();
  CApplication reread;
  reread.LoadConfig();
  Check(Of(reread) == Of(chosen), "saved settings read back differently");

  // Loading whatever the file held, saving and loading again settle at once.
  fuzzsupport::WriteWorkFile("config.ini", reinterpret_cast<const uint8_t*>(file.data()), file.size());
  CApplication first;
  first.LoadConfig();
  first.SaveConfig();
  const std::string saved = ConfigText();
  CApplication second;
  second.LoadConfig();
  Check(Of(second) == Of(first), "settings changed by a save and load");
  second.SaveConfig();
  Check(ConfigText() == saved, "a second save changed the file");
  return 0;
}
