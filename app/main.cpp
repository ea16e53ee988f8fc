// Program entry: the process-wide settings come first, then the program.
#include "app/startup.h"
#include "platform/process_settings.h"

int main(int argc, char** argv) {
  plat::ApplyProcessSettings();
  return WinMain(nullptr, argc, argv);
}
