#include "platform/standard_output.h"

#include <unistd.h>

#include <cerrno>

#include "platform/common/error_stream.h"

namespace plat {
namespace {

// Writes all of the bytes to the descriptor, waiting while it takes no more;
// gives up on an error.
void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void WriteStandardOutput(const char* bytes, std::size_t length) { WriteAll(STDOUT_FILENO, bytes, length); }

void WriteErrorStream(const char* bytes, std::size_t length) { WriteAll(STDERR_FILENO, bytes, length); }

}  // namespace plat
