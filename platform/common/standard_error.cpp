// The standard error behind a bounded queue (platform/output_queue.h): a
// line is queued whole or dropped, and only the queue's own thread waits for
// the stream.
#include <cstdlib>

#include "platform/common/error_stream.h"
#include "platform/output_queue.h"
#include "platform/standard_output.h"

namespace plat {
namespace {

// Lines written just before the program ends still go out, unless stderr
// takes nothing: the end waits a little for them, never longer.
constexpr std::chrono::milliseconds kFlushAtExit{250};

OutputQueue* ErrorQueue() {
  static OutputQueue* queue = [] {
    OutputQueue* q = OutputQueue::Make(kStandardErrorQueueBytes, WriteErrorStream);
    std::atexit([] { FlushStandardError(kFlushAtExit); });
    return q;
  }();
  return queue;
}

}  // namespace

void WriteStandardError(const char* bytes, std::size_t length) {
  if (OutputQueue* queue = ErrorQueue()) queue->Put(bytes, length);
}

void FlushStandardError(std::chrono::milliseconds limit) {
  if (OutputQueue* queue = ErrorQueue()) queue->Flush(limit);
}

}  // namespace plat
