/*
 * Queues frame words for a writer thread that runs apart from the connections. WriteWords sends
 * each batch to the test hook when one is set, else to standard output.
 */
#include "web/frame_words.h"

#include <atomic>
#include <cstring>

#include "platform/output_queue.h"
#include "platform/standard_output.h"

namespace {

std::atomic<void (*)(const char*, size_t)> g_test_output{nullptr};

void WriteWords(const char* bytes, size_t length) {
  if (auto* test = g_test_output.load()) test(bytes, length);
  else plat::WriteStandardOutput(bytes, length);
}

}  // namespace

void PrintFrameWord(const char* word) {
  // Made on the first call only; when Make fails, every word is dropped.
  static plat::OutputQueue* queue = plat::OutputQueue::Make(kFrameWordQueueBytes, WriteWords);
  if (queue != nullptr) queue->Put(word, std::strlen(word));
}

void SetFrameWordOutputForTest(void (*output)(const char* bytes, size_t length)) {
  g_test_output.store(output);
}
