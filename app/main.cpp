// Program entry: the process-wide settings come first, then the program.
#include "app/startup.h"
#include "motion/udp_session.h"
#include "platform/process_settings.h"

int main(int argc, char** argv) {
  plat::ApplyProcessSettings();
  // The UDP session is one of the static objects built before start-up and
  // kept for the life of the process; naming it here keeps it in the program.
  (void)CUDPSession::Instance();
  return program::WinMain(nullptr, argc, argv);
}
