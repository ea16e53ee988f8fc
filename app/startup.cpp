#include "app/startup.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/exec_string.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/task.h"
#include "Exec/time_base.h"

#include "app/app_log.h"
#include "app/application.h"
#include "app/battery_gauge.h"
#include "app/dialogs.h"
#include "app/motion_step.h"
#include "app/system_tray.h"
#include "app/update_check.h"
#include "devices/consoles.h"
#include "devices/device_use.h"
#include "devices/game_devices.h"
#include "motion/motion_recorder.h"
#include "platform/current_dir.h"
#include "platform/display.h"
#include "platform/file_replace.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/refusal.h"
#include "platform/thread.h"
#include "platform/usb_devices.h"
#include "web/sim_params.h"
#include "web/web_server.h"

namespace {

constexpr const char* kInstanceName = "Quorvane";
constexpr const char* kAnotherInstance = "Another instance of Quorvane is running";
constexpr char kLogFolder[] = "logs\\";
constexpr const char* kMotionLog = "Logs\\Motion_Log.txt";

// The base directory and the log directory are built in buffers of this
// size, terminator included.
constexpr uint32_t kDirBuffer = 256;

// How long shutdown waits for the task to finish its pass.
constexpr uint32_t kTaskStopWaitMs = 10000;

std::atomic<bool> g_stop_refresh{false};

// Host mode: every allocation is the C heap's.
EngineMemory g_engine_memory{0x40000000, 256, kMemoryThreadSafe, 1};

// The web API reads and sets the gains of the application's motion record
// through this, and saves the record with the application's saver.
class ApplicationGains final : public MotionGainStore {
 public:
  float Gain(WebGain gain) override { return GetApplication().motion_config.Gain(ToMotionGain(gain)); }
  void SetGain(WebGain gain, float value) override {
    GetApplication().motion_config.SetGain(ToMotionGain(gain), value);
  }
  void Save() override { GetApplication().SaveMotionConfig(); }

 private:
  static MotionGain ToMotionGain(WebGain gain) {
    switch (gain) {
      case WebGain::AccX: return MotionGain::AccX;
      case WebGain::AccY: return MotionGain::AccY;
      case WebGain::AccZ: return MotionGain::AccZ;
      case WebGain::Pitch: return MotionGain::Pitch;
      case WebGain::Roll: return MotionGain::Roll;
      case WebGain::Yaw: return MotionGain::Yaw;
    }
    return MotionGain::AccX;
  }
};
ApplicationGains g_application_gains;

// The task of the control-refresh loop, named for the framework's task list.
Task g_control_refresh_task;

// Starts "ControlRefreshTask" at the highest thread priority; its first
// motion step falls one period from now.
void StartControlRefreshTask() {
  g_control_refresh_task.name = "ControlRefreshTask";
  g_stop_refresh.store(false);
  CApplication& app = GetApplication();
  app.motion_deadlines.Start(app.motion_period.load());
  AddTask(&g_control_refresh_task, ControlRefreshTask, kThreadPriorityHighest);
}

// Asks the task to end after its current pass and waits for its thread.
void StopControlRefreshTask() {
  g_stop_refresh.store(true);
  if (g_control_refresh_task.thread != nullptr) plat::WaitThread(g_control_refresh_task.thread, kTaskStopWaitMs);
}

// A message box's line in the framework log.
void LogBoxLine(const char* line) { Log(0, "%s", line); }
// A refusal is on the error stream already.
void LogRefusalLine(const char* line) { LogWithoutEcho(line); }

// Switches on the command line are read and compared, and change nothing:
// "noxinput" and one other name are known, neither has an effect.
void ReadCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || (arg[0] != '/' && arg[0] != '-')) continue;
    if (CompareNoCase(arg + 1, "noxinput") == 0) continue;
  }
}

// The base directory: the current directory with a backslash appended when
// it ends in neither "\\" nor "/". False when it does not fit its buffer, or
// when its log folder is too long for the log to write "Log.txt" there.
bool ReadBaseDirectory(char (&root)[kDirBuffer]) {
  if (!plat::GetCurrentDir(root, kDirBuffer)) return false;
  size_t n = std::strlen(root);
  if (n == 0 || (root[n - 1] != '\\' && root[n - 1] != '/')) {
    if (n + 1 >= kDirBuffer) return false;
    root[n++] = '\\';
    root[n] = '\0';
  }
  return n + (sizeof kLogFolder - 1) <= kLongestLogDirectory;
}

// The longest current directory that ReadBaseDirectory accepts, without the
// separator it appends.
constexpr size_t kLongestCurrentDirectory = kLongestLogDirectory - (sizeof kLogFolder - 1) - 1;

}  // namespace

void DeleteMotionLogWhenAsked(const CApplication& app) {
  if ((app.flags.load() & kFlagDeleteMotionLog) == 0) return;
  char root[kDirBuffer];
  if (!ReadBaseDirectory(root)) return;
  char path[kDirBuffer + 32];
  std::snprintf(path, sizeof path, "%s%s", root, kMotionLog);
  plat::DeleteFileAt(path);
}

bool InitEngine(uint32_t language_index, void* instance) {
  ExecInit init;
  std::memset(&init, 0, sizeof init);
  init.mainMemorySize = g_engine_memory.main_size;
  init.debugMemorySize = g_engine_memory.debug_size;
  init.logLevel = 0;
  init.memoryFlags = g_engine_memory.flags;
  init.language = static_cast<uint16_t>(language_index);
  init.logMode = 2;  // recreate "Log.txt"
  init.hostMemory = g_engine_memory.host_memory;
  init.option = 0;
  init.instance = instance;

  // No allocation break.
  GetExecBase().breakNumber = 0xFFFFFFFFu;
  GetExecBase().breakAddress = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));

  char root[kDirBuffer];
  if (!ReadBaseDirectory(root)) return false;
  std::memcpy(init.rootDirectory, root, sizeof root);
  // ReadBaseDirectory made sure that the log folder fits behind the root.
  std::snprintf(init.logDirectory, sizeof init.logDirectory, "%s%s", root, kLogFolder);
  init.application[0] = '\0';
  return InitExec(&init);
}

void SetEngineMemoryForTest(const EngineMemory& memory) { g_engine_memory = memory; }

uint32_t ControlRefreshTask(void*) {
  CApplication& app = GetApplication();
  while (!g_stop_refresh.load()) {
    // The period is read at every deadline, so a new sampling rate takes
    // effect from the next one.
    if (app.motion_deadlines.StepDue(app.motion_period.load())) MotionStep();
    BatteryStep();
    app.motion_deadlines.SleepUntilNext();
  }
  return 0;
}

int program::WinMain(void* instance, int argc, char** argv) {
  // A base directory that does not fit ends the program before it does
  // anything else.
  char root[kDirBuffer];
  if (!ReadBaseDirectory(root)) {
    char refusal[200];
    std::snprintf(refusal, sizeof refusal,
                  "Quorvane cannot start here: the current directory must be readable and at most %u "
                  "characters long. Start it from a shorter path.",
                  static_cast<unsigned>(kLongestCurrentDirectory));
    plat::WriteRefusal(refusal);
    plat::WaitForRefusalBoxes();
    return kExitDirectoryTooLong;
  }
  // The current directory as the system gives it fits the buffer here.
  char current[kDirBuffer];
  if (plat::GetCurrentDir(current, kDirBuffer) && !plat::UsableAsBaseDir(current)) {
    plat::WriteRefusal(
        "Quorvane cannot start here: the path of the current directory holds a backslash (\\), "
        "which separates folder names in the program's paths. Start it from another folder.");
    plat::WaitForRefusalBoxes();
    return kExitBackslashInDirectory;
  }
  plat::InitMessageLoop();
  CApplication& app = GetApplication();
  // The recorder samples at SIM_SAMPLING_RATE as the settings give it.
  SetRecorderSamplingRateSource([] { return GetApplication().sim_sampling_rate.load(); });
  // The web API's gains are those of the application's motion record.
  SetMotionGainStore(&g_application_gains);

  ReadCommandLine(argc, argv);
  const bool desktop = plat::OpenDisplay();

  if (app.single_instance.Acquire(kInstanceName) != plat::InstanceLockStatus::acquired) {
    plat::ShowMessageBox(kAnotherInstance, GetExecBase().applicationTitle, plat::kBoxIconError);
    return 0;
  }

  app.instance = instance;
  app.LoadLanguageSetting();

  if (InitEngine(app.language_index, instance)) {
    // Where the system shows the program no devices at all, the log says so.
    const std::string device_note = plat::DeviceListNote();
    if (!device_note.empty()) Log(0, "%s", device_note.c_str());
    // A system without a game-input service leaves the list empty.
    InitGameDevices(nullptr);
    if (!StartOperationHandler()) AppLogLine("Operation handler thread Init FAILED");
    app.LoadConfig();
    // The framework log exists now: a box shown without a display goes there,
    // and so does a signal that comes while the program ends.
    plat::SetHeadlessBoxLog(LogBoxLine);
    plat::SetRefusalLog(LogRefusalLine);
    plat::SetLateSignalLog(LogBoxLine);
  }

  // A quit asked for during start-up (a box answered by a signal) ends it
  // where it stands: nothing further is opened or started, and the loop
  // below returns at once with the quit's code.
  auto starting = [] { return !plat::QuitRequested(); };
  CTrayController& tray = GetTrayController();
  tray.instance = instance;
  if (desktop && starting()) {
    plat::Dialog* main = CreateMainDialog(app);
    if (main == nullptr) return 0;
    // Saves the settings once, puts the version into the title and shows
    // the main dialog; then the program hides into the notification area
    // (where there is one).
    CreateSettingsDialog(app, main);
    if (starting()) {
      tray.main_window = &MainDialog();
      tray.minimized = 1;
      tray.UpdateTrayIcon();
      tray.ShowMainWindow();
    }
  } else if (!desktop && starting()) {
    // Headless: no windows, but what opening them does to files still
    // happens here: the main window deletes the motion log, the settings
    // window saves the settings.
    DeleteMotionLogWhenAsked(app);
    app.SaveConfig();
  }

  if (starting() && (app.flags.load() & kFlagStartWebServer)) StartWebServer();
  if (starting() && (app.flags.load() & kFlagCheckUpdates) && app.update_check_started == 0) {
    app.update_check_started = 1;
    CheckForUpdate(app, app.settings_window, 1);
  }

  if (starting()) {
    // The battery timer starts before the task, so that its first step
    // measures from now and not from 0.
    StopwatchStart(&app.battery_timer);
    StartControlRefreshTask();
  }

  const int exit_code = plat::RunMessageLoop();
  plat::EndMessageLoop();

  // What runs is stopped before what it uses is released.
  CloseDeviceWrites();
  StopWebServer();
  // No request can start or stop a recording any more: one still running
  // is saved before anything could take its samples.
  MotionRecorder().SaveAtExit();
  StopControlRefreshTask();
  StopOperationHandler();
  app.SaveConfig();
  plat::SetHeadlessBoxLog(nullptr);
  plat::SetLateSignalLog(nullptr);
  RemoveExec();
  app.single_instance.Release();
  return exit_code;
}
