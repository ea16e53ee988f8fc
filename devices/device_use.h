// Keeps a console or an opened HID device alive while threads use it outside
// the lock of its list. A write that waits on its device must not hold the
// list's lock (every other client's requests need it), yet the object must
// not be closed or destroyed while the write still runs.
//
// A use begins under the list's lock, on an object found in the list. Who
// takes the object out of the list either waits until nobody uses it
// (WaitUnused, holding no lock) or gives it up (GiveUp, under the list's
// lock), and then the last use to end closes and destroys it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class DeviceUse {
 public:
  // A thread begins to use the object. The caller holds the list's lock and
  // found the object listed.
  void Begin();
  // That thread is done with it. True when the object was given up
  // meanwhile and this was its last use: the caller closes and destroys it.
  [[nodiscard]] bool End();
  // The object is no longer listed (the caller holds the list's lock). True
  // when nobody uses it: the caller closes and destroys it now; false when
  // the last End will tell its thread to.
  [[nodiscard]] bool GiveUp();
  // Waits until nobody uses the object; the object must no longer be
  // listed, so no use can begin meanwhile.
  void WaitUnused();

 private:
  std::mutex lock_;
  std::condition_variable unused_;
  uint32_t users_ = 0;     // guards: lock_
  bool given_up_ = false;  // guards: lock_
};
