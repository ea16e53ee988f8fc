#include "platform/file_replace.h"

#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {

namespace {

bool WriteAll(int fd, const uint8_t* data, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const char* path, const void* data, uint32_t size) {
  if (path == nullptr || *path == '\0' || (data == nullptr && size != 0)) return false;
  const std::string target = NativePath(path);
  if (target.empty() || target.back() == '/') return false;
  // One temporary name per process: the callers serialise their writes of a
  // file, and a stale temporary file left by a crash is simply overwritten.
  const std::string temp = target + ".tmp" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool DeleteFileAt(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return unlink(NativePath(path).c_str()) == 0;
}

}  // namespace plat
