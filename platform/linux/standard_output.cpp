#include "platform/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/output_queue.h"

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

void WriteStandardErrorNow(const char* bytes, std::size_t length) { WriteAll(2, bytes, length); }

// Lines written just before the program ends still go out, unless stderr
// takes nothing: the end waits a little for them, never longer.
constexpr std::chrono::milliseconds kFlushAtExit{250};

OutputQueue* ErrorQueue() {
  static OutputQueue* queue = [] {
    OutputQueue* q = OutputQueue::Make(kStandardErrorQueueBytes, WriteStandardErrorNow);
    std::atexit([] { FlushStandardError(kFlushAtExit); });
    return q;
  }();
  return queue;
}

}  // namespace

void WriteStandardOutput(const char* bytes, std::size_t length) { WriteAll(1, bytes, length); }

void WriteStandardError(const char* bytes, std::size_t length) {
  if (OutputQueue* queue = ErrorQueue()) queue->Put(bytes, length);
}

void FlushStandardError(std::chrono::milliseconds limit) {
  if (OutputQueue* queue = ErrorQueue()) queue->Flush(limit);
}

}  // namespace plat
