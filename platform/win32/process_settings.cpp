#include "platform/process_settings.h"

#include <windows.h>

#include <clocale>

namespace plat {

// There is no SIGPIPE to ignore: a closed peer makes a write fail. The system
// shows no box of its own for a drive without its medium or a missing file
// of the program; the caller sees the failure instead.
void ApplyProcessSettings() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace plat
