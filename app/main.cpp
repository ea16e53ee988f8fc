// Program entry: the signals that end the program are caught first, then
// come the process-wide settings, then the program.
#include "app/startup.h"
#include "motion/udp_session.h"
#include "platform/message_loop.h"
#include "platform/process_settings.h"

int main(int argc, char** argv) {
  // SIGINT and SIGTERM (Ctrl+C and the console's end on Windows) end the
  // program in order from when its own code first runs (on Linux before any
  // constructor, once the libraries are loaded): caught here, they make
  // start-up stop and the program end with 1, as they do later.
  plat::CatchQuitSignals();
  plat::ApplyProcessSettings();
  // The UDP session is one of the static objects built before start-up and
  // kept for the life of the process; naming it here keeps it in the program.
  (void)CUDPSession::Instance();
  return program::WinMain(nullptr, argc, argv);
}
