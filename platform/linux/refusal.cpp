#include "platform/refusal.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/common/error_stream.h"

namespace plat {

void WriteErrorStream(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void WriteRefusal(const char* line) {
  std::string text = line != nullptr ? line : "";
  text += '\n';
  WriteErrorStream(text.data(), text.size());
}

// A terminal shows the error stream: nothing else is needed.
void SetRefusalLog(void (*)(const char*)) {}

}  // namespace plat
