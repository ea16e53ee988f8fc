/*
 * Raises SIGINT for kind 0 and SIGTERM for any other kind.
 */
#include "tests/support/termination.h"

#include <csignal>

namespace testsupport {

bool RequestTermination(int kind) { return raise(kind == 0 ? SIGINT : SIGTERM) == 0; }

}  // namespace testsupport
