// Whether a debugger watches the process, and how to stop in it.
#pragma once

namespace plat {

class Debugger {
 public:
  virtual ~Debugger() = default;
  virtual bool IsAttached() = 0;
  // Stops in the attached debugger. Only called when IsAttached() said so:
  // without a debugger the signal used would end the process.
  virtual void Break() = 0;
};

// On Linux: TracerPid of /proc/self/status, and SIGTRAP; on Windows the
// system's own debugger calls.
Debugger& GetDebugger();
void SetDebuggerForTest(Debugger* debugger);

}  // namespace plat
