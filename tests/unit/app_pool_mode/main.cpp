// The program with its memory in pool mode and every check of the pools on:
// thread safety, block tracking, fill patterns, release checks and guards.
// The black-box test of pool mode runs it as it runs the program.
#include "Exec/memory.h"
#include "app/startup.h"
#include "motion/udp_session.h"
#include "platform/process_settings.h"

int main(int argc, char** argv) {
  plat::ApplyProcessSettings();
  (void)CUDPSession::Instance();
  SetEngineMemoryForTest(EngineMemory{64u << 20, 4u << 20,
                                      kMemoryThreadSafe | kMemoryTracking | kMemoryFill | kMemoryReleaseChecks |
                                          kMemoryGuards,
                                      0});
  return program::WinMain(nullptr, argc, argv);
}
