#include "platform/log_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace plat {

bool AppendLine(const char* native_path, const char* text, std::size_t length) {
  if (native_path == nullptr || *native_path == '\0') return false;
  // As every file the program writes: a regular file only, and opened
  // without waiting, in case the name stands for a FIFO or a device.
  int fd = ::open(native_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char line_feed = '\n';
  iovec pieces[2] = {{const_cast<char*>(text), length}, {&line_feed, 1}};
  int count = 2;
  iovec* next = pieces;
  // One write in practice; a short one (a full disk, a signal) continues
  // with what is left.
  while (count > 0) {
    ssize_t n = ::writev(fd, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace plat
