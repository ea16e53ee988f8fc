// Program entry: process settings, then the TEMPORARY start-up until the
// application shell's start-up is wired in.
#include "platform/process_settings.h"
#include "web/web_server.h"

int main() {
  plat::ApplyProcessSettings();
  plat::BlockTerminationSignals();
  StartWebServer();
  plat::WaitForTerminationSignal();
  StopWebServer();
  return 0;
}
