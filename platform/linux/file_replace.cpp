#include "platform/file_replace.h"

#include "platform/file_system.h"
#include "platform/linux/replace_native_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {

bool ReplaceNativeFile(const std::string& path, const void* data, size_t size, mode_t mode) {
  if (path.empty() || path.back() == '/' || (data == nullptr && size != 0)) return false;
  // One temporary name per process: callers serialise their writes of one
  // file, and a temporary file left by a crash is simply overwritten.
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool ReplaceFileContents(const char* path, const void* data, uint32_t size) {
  if (path == nullptr || *path == '\0') return false;
  return ReplaceNativeFile(NativePath(path), data, size, 0644);
}

bool DeleteFileAt(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return unlink(NativePath(path).c_str()) == 0;
}

}  // namespace plat
