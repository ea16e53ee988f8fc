/*
 * Copies the working directory into a caller's buffer, and refuses as a base directory any path
 * containing a backslash.
 */
#include "platform/current_dir.h"

#include <unistd.h>

#include <cstring>

namespace plat {

bool GetCurrentDir(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  if (getcwd(buffer, size) == nullptr) {
    // getcwd fails when the path does not fit in `size`; the buffer is then left empty rather than
    // partly filled.
    buffer[0] = '\0';
    return false;
  }
  return true;
}

bool UsableAsBaseDir(const char* dir) { return dir != nullptr && std::strchr(dir, '\\') == nullptr; }

}  // namespace plat
