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

// Writes that wait on a device (a board that takes nothing) are cut short
// when the program closes, so that its stop does not wait for them. A write
// runs inside a CuttableWrite naming how to cancel its device's writes;
// CloseDeviceWrites cancels those under way, and from then on every write
// that begins is cancelled at once. The device must stay open while its
// CuttableWrite lives (a write holds its console or device in use).
class CuttableWrite {
 public:
  using Cancel = void (*)(void* device);
  CuttableWrite(Cancel cancel, void* device);
  ~CuttableWrite();
  CuttableWrite(const CuttableWrite&) = delete;
  CuttableWrite& operator=(const CuttableWrite&) = delete;

 private:
  friend void CloseDeviceWrites();
  Cancel cancel_;
  void* device_;
  CuttableWrite* next_ = nullptr;  // the other writes under way; guards: the registry's lock
};

// The program is closing: cancels every write under way and every later one.
void CloseDeviceWrites();
// Lets writes wait on their devices again (for tests that go on after a stop).
void OpenDeviceWrites();
