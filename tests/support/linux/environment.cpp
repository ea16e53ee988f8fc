/*
 * Wraps POSIX setenv and unsetenv; the 1 makes setenv replace values.
 */
#include "tests/support/environment.h"

#include <cstdlib>

namespace testsupport {

void SetEnv(const char* name, const char* value) { setenv(name, value, 1); }

void UnsetEnv(const char* name) { unsetenv(name); }

}  // namespace testsupport
