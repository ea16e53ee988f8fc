// The program's start-up, message loop and shutdown on the GUI thread, the
// framework start, and the loop of the "ControlRefreshTask" thread.
#pragma once

#include <cstdint>

namespace program {
// Runs the program: returns the exit code (the quit request's code, or 0 when
// start-up stops early). `instance` is the program's instance handle (null on
// Linux), argc/argv its command line. It stands in a namespace: Windows
// compilers give a global function of this name C linkage, and the system's
// headers declare one with other parameters.
int WinMain(void* instance, int argc, char** argv);
}  // namespace program

// Starts the framework with the program's start parameters, the base
// directory as root and its "logs\\" folder for the log; InitExec's result.
bool InitEngine(uint32_t language_index, void* instance);

// The framework's memory start parameters. The program runs in host mode;
// a test build of it may start in pool mode instead (set before WinMain).
struct EngineMemory {
  uint32_t main_size;
  uint32_t debug_size;
  uint32_t flags;
  uint16_t host_memory;
};
void SetEngineMemoryForTest(const EngineMemory& memory);

// The task's entry: the motion step when its deadline has come, the battery
// step, then a sleep until the next deadline, until StopControlRefreshTask
// asks it to end.
uint32_t ControlRefreshTask(void* unused);

class CApplication;

// FLAGS 0x20: deletes "Logs\Motion_Log.txt" in the base directory. Done when
// the main window opens, and at the same point without one.
void DeleteMotionLogWhenAsked(const CApplication& app);

// The exit code of a current directory too long for the base-directory
// buffers.
constexpr int kExitDirectoryTooLong = 2;
// The exit code of a current directory whose path holds a backslash: path
// texts separate their names with it, so every path built on the base
// directory would lead into another folder.
constexpr int kExitBackslashInDirectory = 2;
