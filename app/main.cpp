// Program entry: process settings, the web server, and an orderly end on
// SIGINT or SIGTERM.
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
