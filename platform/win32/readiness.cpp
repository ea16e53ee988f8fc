#include "platform/readiness.h"

#include <windows.h>

namespace plat {

// A manual-reset event: it stays set until the waiting thread clears it.
WakeEvent::WakeEvent()
    : handle_(reinterpret_cast<WaitHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
  if (handle_ == 0) handle_ = kNoWaitHandle;
}

WakeEvent::~WakeEvent() {
  if (handle_ != kNoWaitHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void WakeEvent::Set() {
  if (handle_ != kNoWaitHandle) SetEvent(reinterpret_cast<HANDLE>(handle_));
}

void WakeEvent::Clear() {
  if (handle_ != kNoWaitHandle) ResetEvent(reinterpret_cast<HANDLE>(handle_));
}

bool WaitForReadable(const WaitHandle* handles, size_t count, uint32_t timeout_ms) {
  // The system waits on at most 64 objects at once; the waiters here hold a
  // few (a wake event and the open devices).
  HANDLE objects[MAXIMUM_WAIT_OBJECTS];
  DWORD n = 0;
  for (size_t i = 0; i < count && n < MAXIMUM_WAIT_OBJECTS; i++) {
    if (handles[i] != kNoWaitHandle) objects[n++] = reinterpret_cast<HANDLE>(handles[i]);
  }
  if (n == 0) {
    Sleep(timeout_ms);
    return false;
  }
  const DWORD r = WaitForMultipleObjects(n, objects, FALSE, timeout_ms);
  if (r < WAIT_OBJECT_0 + n || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + n)) return true;
  // A wait that cannot be made still takes its time, so that its caller does
  // not spin.
  if (r == WAIT_FAILED) Sleep(timeout_ms);
  return false;
}

}  // namespace plat
