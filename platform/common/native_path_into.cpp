/*
 * Copies NativePath's result into the caller's buffer with its terminator. It returns false,
 * leaving the buffer empty, when the result is empty or does not fit.
 */
#include "platform/file_system.h"
#include "platform/log_file.h"

#include <cstring>
#include <string>

namespace plat {

bool NativePathInto(const char* path, char* buffer, std::size_t size) {
  if (size == 0) return false;
  buffer[0] = '\0';
  const std::string native = NativePath(path);
  if (native.empty() || native.size() >= size) return false;
  std::memcpy(buffer, native.c_str(), native.size() + 1);
  return true;
}

}  // namespace plat
