// A bounded queue in front of an output that may take nothing for as long as
// it likes (a pipe nobody reads, a terminal paused with Ctrl-S). Writers only
// queue, each piece whole or not at all, and never wait for the output; one
// thread of the queue's own writes the queue out, holding no lock while it
// does. While the output takes nothing the queue fills, and later pieces are
// dropped.
//
// A queue lives for the whole process, on the C heap (platform/c_heap.h):
// its thread may wait on the output until the process ends, and the log
// (whose stderr copy goes through one) must not leave blocks in the
// framework's pools.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/c_heap.h"
#include "platform/thread.h"

namespace plat {

class OutputQueue {
 public:
  // Where the queue goes: called by the queue's thread with the bytes, in
  // order; it may wait on the output as long as it likes.
  using Sink = void (*)(const char* bytes, std::size_t length);

  // A queue of at most `capacity` bytes, never destroyed; null when the C
  // heap refuses.
  static OutputQueue* Make(std::size_t capacity, Sink sink) { return NewOnCHeap<OutputQueue>(capacity, sink); }

  OutputQueue(std::size_t capacity, Sink sink) : capacity_(capacity), sink_(sink) { queued_.reserve(capacity); }

  // Queues the bytes whole, or drops them when they do not fit; true when
  // queued. Never waits for the output.
  bool Put(const char* bytes, std::size_t length) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!StartedLocked() || queued_.size() + length > capacity_) return false;
      queued_.append(bytes, length);
    }
    changed_.notify_all();
    return true;
  }

  // Waits until everything queued has been written, but at most `limit`,
  // and not at all once the output has taken nothing for a while.
  void Flush(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> hold(lock_);
    while (!queued_.empty() || writing_) {
      const uint64_t before = written_;
      const auto now = std::chrono::steady_clock::now();
      if (now >= give_up) return;
      changed_.wait_until(hold, std::min(give_up, now + kNoProgress));
      if (written_ == before && writing_) return;
    }
  }

 private:
  static constexpr std::chrono::milliseconds kNoProgress{50};

  // The writer starts with the first piece (and again with a later one,
  // should the system have refused a thread then).
  bool StartedLocked() {
    if (started_) return true;
    int error = 0;
    ThreadObject* thread = StartThread(&OutputQueue::Run, this, 0, &error);
    if (thread == nullptr) return false;
    CloseThread(thread);
    started_ = true;
    return true;
  }

  static uint32_t Run(void* self) {
    static_cast<OutputQueue*>(self)->WriteForever();
    return 0;
  }

  void WriteForever() {
    CHeapString out;
    out.reserve(capacity_);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return !queued_.empty(); });
      out.swap(queued_);
      writing_ = true;
      hold.unlock();
      sink_(out.data(), out.size());
      out.clear();
      hold.lock();
      writing_ = false;
      ++written_;
      changed_.notify_all();
    }
  }

  const std::size_t capacity_;
  const Sink sink_;
  std::mutex lock_;
  std::condition_variable changed_;
  CHeapString queued_;
  bool started_ = false;
  bool writing_ = false;
  uint64_t written_ = 0;  // pieces of the queue the output has taken
};

}  // namespace plat
