/*
 * Hands each text to one queue, made on first use, whose writer sends it to the test hook when one
 * is set and to standard output otherwise.
 */
#include "devices/stdout_text.h"

#include <atomic>
#include <cstring>

#include "platform/output_queue.h"
#include "platform/standard_output.h"

namespace {

std::atomic<void (*)(const char*, size_t)> g_test_output{nullptr};

void WriteText(const char* bytes, size_t length) {
  if (auto* test = g_test_output.load()) test(bytes, length);
  else plat::WriteStandardOutput(bytes, length);
}

}  // namespace

void PrintStdoutText(const char* text) {
  // Made once, on the first call; if it could not be made, every text is dropped.
  static plat::OutputQueue* queue = plat::OutputQueue::Make(kStdoutTextQueueBytes, WriteText);
  if (queue != nullptr) queue->Put(text, std::strlen(text));
}

void SetStdoutTextOutputForTest(void (*output)(const char* bytes, size_t length)) {
  g_test_output.store(output);
}
