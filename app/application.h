// The one application object: the single-instance lock, the windows, the
// user's language, the settings of "config.ini", the timers of the motion step
// and of the battery gauge, the links of the motion simulator and the motion
// configuration record.
//
// Sharing: the GUI thread loads and saves the settings and runs the dialogs,
// which change FLAGS and the battery fields; "ControlRefreshTask" reads FLAGS,
// the motion period, SIM_IP, the ports and the battery fields and writes both
// timers and the previous battery level; web server threads read the
// sampling rate, read and write the gains and save the record. Every field
// that one thread may change while another reads it is atomic (each is
// whole on its own: no two of them need to be read together),
// BATTERY_CHECK_DEVICE has a lock of its own and the record locks itself.
// The remaining plain fields are set while only the GUI thread runs
// (settings load) or are the GUI thread's alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "Exec/time_base.h"
#include "app/motion_config.h"
#include "app/refresh_deadlines.h"
#include "devices/serial_port.h"
#include "motion/udp_link.h"
#include "platform/instance_lock.h"

namespace plat {
class Dialog;
}

// FLAGS bits. Other bits are loaded and saved unchanged.
constexpr uint32_t kFlagCheckUpdates = 0x01;    // check for updates at start-up
constexpr uint32_t kFlagSendMotion = 0x08;      // send the motion packets
constexpr uint32_t kFlagStartWebServer = 0x10;  // start the web server at start-up
constexpr uint32_t kFlagDeleteMotionLog = 0x20; // delete "Logs\\Motion_Log.txt" at start

// The registry key and value that hold the user's language.
constexpr const char* kLanguageKey = "Software\\Pelmora\\Quorvane";
constexpr uint32_t kDefaultLanguageId = 1033;

// The language index of a Windows language id: 0 English (1033), 1 French
// (1036), 2 German (1031), 3 Russian (1049), 4 Polish (1045), any other 0.
uint32_t LanguageIndexOfLcid(uint32_t lcid);

class CApplication {
 public:
  CApplication();
  ~CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  // Reads the value "Language" of the user's key (creating the key, and the
  // value 1033 when it is missing) and sets the language id and index.
  void LoadLanguageSetting();

  // Reads the [Config] section of "config.ini" and then the motion record
  // file; a missing or unreadable "config.ini" changes nothing.
  void LoadConfig();
  // Rewrites the [Config] section of "config.ini" from the object, keeping
  // the rest of the file (a new file when there is none).
  void SaveConfig();

  // SIM_MOTION_CFG_FILE, cut to 127 characters at a character boundary.
  void SetMotionConfigFile(const char* name);

  // Writes the 125 bytes of the motion record to the file SIM_MOTION_CFG_FILE
  // names, replacing it whole; nothing is written or reported on failure.
  void SaveMotionConfig();

  // BATTERY_CHECK_DEVICE: copied in and out under its lock, as UTF-8 (bytes
  // of a name that are no UTF-8 are read as Latin-1, as the game-device list
  // reads controllers' names). The field holds the longest controller names
  // whole; a longer one is cut at a character boundary, and a device is then
  // found by its name cut the same way.
  static constexpr size_t kBatteryDeviceField = 1024;
  void SetBatteryCheckDevice(const char* name);
  void GetBatteryCheckDevice(char (&out)[kBatteryDeviceField]) const;

  plat::InstanceLock single_instance;  // the single-instance lock, held from start-up to the end
  plat::Dialog* main_window = nullptr;      // the main dialog; GUI thread
  plat::Dialog* settings_window = nullptr;  // the settings child dialog; GUI thread
  std::string language_value_name;  // "Language" once LoadLanguageSetting ran
  uint32_t language_id = 0;
  uint32_t default_language_id = 0;
  uint32_t language_index = 0;  // 0 English, 1 French, 2 German, 3 Russian, 4 Polish
  void* instance = nullptr;     // the program's instance handle

  std::atomic<uint32_t> flags{0x11};  // FLAGS
  std::atomic<int32_t> previous_battery_level{0};
  std::atomic<int32_t> battery_check_mode{0};  // BATTERY_CHECK_MODE: 0 none, 1 game device
 private:
  mutable std::mutex battery_device_lock_;
  char battery_check_device_[kBatteryDeviceField];  // BATTERY_CHECK_DEVICE
 public:
  std::atomic<uint32_t> battery_check_device_axis{0};  // BATTERY_CHECK_DEVICE_AXIS

  // The motion step's next deadline, on the monotonic clock.
  RefreshDeadlines motion_deadlines{};  // kept by the control-refresh task only
  // Microseconds of the framework's clock: the last step, now, and the time
  // between them.
  Stopwatch battery_timer{};  // written by the battery step only

  CSerialPort serial_port;  // never opened; purged and closed at destruction
  CUdpLink motion_link;     // its socket carries the motion packets
  CUdpLink debug_link;      // its socket carries the motion debug command
  CUdpLink third_link;      // built and destroyed, otherwise unused

  std::atomic<uint32_t> sim_sampling_rate{50};         // SIM_SAMPLING_RATE, Hz
  std::atomic<uint32_t> motion_period{20000};         // 1,000,000 / SIM_SAMPLING_RATE, microseconds
  std::atomic<uint32_t> sim_ip{0xFFFFFFFFu};          // SIM_IP, host byte order
  std::atomic<uint16_t> sim_udp_control_port{9760};  // SIM_UDP_CONTROL_PORT
  std::atomic<uint16_t> sim_udp_debug_port{9763};    // SIM_UDP_DEBUG_PORT
  uint16_t vban_udp_listen_port = 5665;        // VBAN_UDP_LISTEN_PORT, loaded and saved only
  uint16_t sim_debug_type = 0;                 // SIM_DEBUG_TYPE: 0 none, 1 position, 2 speed
  MotionConfig motion_config;
  char sim_motion_cfg_file[128] = {};  // SIM_MOTION_CFG_FILE
  uint8_t sim_serial_port = 0;         // SIM_SERIAL_PORT, loaded and saved only
  uint8_t update_check_started = 0;
  uint8_t quit_for_update = 0;
};

// The application object, built on first use (before main, by the static
// initialiser of application.cpp) and destroyed at process exit.
CApplication& GetApplication();
