#include "platform/standard_output.h"

#include <unistd.h>

#include <cerrno>

namespace plat {

void WriteStandardOutput(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(1, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace plat
