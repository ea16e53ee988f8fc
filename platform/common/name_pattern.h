// Matching folder entries against the wildcard patterns of FindEntries
// (platform/file_system.h), the same on every system.
#pragma once

namespace plat {

// "*" any run of characters, "?" one character, ASCII letters without regard
// to case.
bool MatchPattern(const char* pattern, const char* name);

}  // namespace plat
