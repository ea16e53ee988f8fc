/*
 * Ignores SIGPIPE process-wide and keeps numeric formatting in the C locale.
 */
#include "platform/process_settings.h"

#include <clocale>
#include <csignal>

namespace plat {

void ApplyProcessSettings() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace plat
