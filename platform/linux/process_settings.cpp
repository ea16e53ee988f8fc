#include "platform/process_settings.h"

#include <clocale>
#include <csignal>
#include <pthread.h>

namespace plat {

void ApplyProcessSettings() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_NUMERIC, "C");
}

static sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void BlockTerminationSignals() {
  sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForTerminationSignal() {
  sigset_t set = TerminationSet();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace plat
