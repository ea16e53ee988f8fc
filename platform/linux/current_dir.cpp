#include "platform/current_dir.h"

#include <unistd.h>

namespace plat {

bool GetCurrentDir(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  if (getcwd(buffer, size) == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace plat
