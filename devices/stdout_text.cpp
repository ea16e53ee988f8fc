#include "devices/stdout_text.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/standard_output.h"

namespace {

std::atomic<void (*)(const char*, size_t)> g_test_output{nullptr};

struct WordQueue {
  std::mutex lock;
  std::condition_variable waiting;
  std::string words;

  void Write() {
    std::string out;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      waiting.wait(hold, [this] { return !words.empty(); });
      out.swap(words);
      hold.unlock();
      if (auto* test = g_test_output.load()) test(out.data(), out.size());
      else plat::WriteStandardOutput(out.data(), out.size());
      out.clear();
      hold.lock();
    }
  }
};

// The writer may wait on the output for as long as the process lives, so the
// queue is never destroyed and the writer never joined.
WordQueue& Queue() {
  static WordQueue* queue = [] {
    auto* q = new WordQueue;
    q->words.reserve(kStdoutTextQueueBytes);
    std::thread([q] { q->Write(); }).detach();
    return q;
  }();
  return *queue;
}

}  // namespace

void PrintStdoutText(const char* text) {
  WordQueue& queue = Queue();
  const size_t length = std::strlen(text);
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    // A text is queued whole or not at all.
    if (queue.words.size() + length > kStdoutTextQueueBytes) return;
    queue.words.append(text, length);
  }
  queue.waiting.notify_one();
}

void SetStdoutTextOutputForTest(void (*output)(const char* bytes, size_t length)) {
  g_test_output.store(output);
}
