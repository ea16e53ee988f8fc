// Waiting until one of several devices has something to read, or another
// thread asks the waiter to look again.
//
// A wait handle stands for what a device reads from; devices that can be
// waited on hand theirs out. A wake event is a handle that other threads set
// to end a wait early; it stays set until the waiting thread clears it, so
// no request to look again is lost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using WaitHandle = intptr_t;
// A device that cannot be waited on: its user looks at it after every wait.
constexpr WaitHandle kNoWaitHandle = -1;

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Any thread: ends the current or the next wait on the handle.
  void Set();
  // The waiting thread, before it looks at what it waits for.
  void Clear();
  WaitHandle Handle() const { return handle_; }

 private:
  WaitHandle handle_ = kNoWaitHandle;
};

// Waits until one of the `count` handles can be read from, has hung up or
// has failed, or until `timeout_ms` has passed. kNoWaitHandle entries are
// left out. True when a handle is ready, false on time-out.
bool WaitForReadable(const WaitHandle* handles, size_t count, uint32_t timeout_ms);

}  // namespace plat
