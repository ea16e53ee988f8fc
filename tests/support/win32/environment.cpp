#include "tests/support/environment.h"

#include <cstdlib>
#include <string>

namespace testsupport {

// The C library's copy, which getenv reads, and the process's own, which
// child programs inherit, change together.
void SetEnv(const char* name, const char* value) { _putenv((std::string(name) + "=" + value).c_str()); }

// An empty value removes the variable.
void UnsetEnv(const char* name) { _putenv((std::string(name) + "=").c_str()); }

}  // namespace testsupport
