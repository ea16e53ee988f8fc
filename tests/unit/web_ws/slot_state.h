// Reading a connection slot's state from a test, as the server changes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "web/ws_slots.h"

namespace slottest {

inline uint32_t StateOf(int index) {
  ConnectionSlot* slot = GetConnectionSlot(index);
  std::lock_guard<std::mutex> hold(slot->lock);
  return slot->state;
}

// Waits with a generous bound for the slot to reach `state`.
inline bool WaitState(int index, uint32_t state) {
  using Clock = std::chrono::steady_clock;
  for (auto deadline = Clock::now() + std::chrono::seconds(5); Clock::now() < deadline;) {
    if (StateOf(index) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace slottest
