// Setting and removing environment variables in a test, the same way on
// every system (the platform layer reads them with getenv).
#pragma once

namespace testsupport {

// Sets `name` to `value`, replacing what it held.
void SetEnv(const char* name, const char* value);
// Removes `name` from the environment.
void UnsetEnv(const char* name);

}  // namespace testsupport
