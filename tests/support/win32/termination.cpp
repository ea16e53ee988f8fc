#include "tests/support/termination.h"

#include <windows.h>

namespace testsupport {

// To every process of the console, which a test program has to itself; the
// system runs the handlers on a thread of its own. Wine's consoles without
// a window refuse to send these (it turns SIGINT into Ctrl+C instead).
bool RequestTermination(int kind) {
  return GenerateConsoleCtrlEvent(kind == 0 ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0) != FALSE;
}

}  // namespace testsupport
