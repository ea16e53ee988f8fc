/*
 * Counts each device's users under its own mutex, so that whichever comes last, the thread giving
 * the device up or the last use to end, learns it must close it. It also keeps one process-wide
 * chain of writes under way, so that closing the program cancels each one.
 */
#include "devices/device_use.h"

void DeviceUse::Begin() {
  std::lock_guard<std::mutex> hold(lock_);
  users_++;
}

bool DeviceUse::End() {
  std::lock_guard<std::mutex> hold(lock_);
  // Only the last End notifies, waking WaitUnused; the close falls to this caller only when GiveUp
  // came first.
  if (--users_ != 0) return false;
  unused_.notify_all();
  return given_up_;
}

bool DeviceUse::GiveUp() {
  std::lock_guard<std::mutex> hold(lock_);
  given_up_ = true;
  return users_ == 0;
}

void DeviceUse::WaitUnused() {
  std::unique_lock<std::mutex> hold(lock_);
  unused_.wait(hold, [this] { return users_ == 0; });
}

namespace {

struct WriteCuts {
  std::mutex lock;
  bool closed = false;                 // guards: lock
  CuttableWrite* under_way = nullptr;  // guards: lock
};

WriteCuts& Cuts() {
  // Never destroyed: writes may still end while the process exits.
  static WriteCuts* cuts = new WriteCuts;
  return *cuts;
}

}  // namespace

CuttableWrite::CuttableWrite(Cancel cancel, void* device) : cancel_(cancel), device_(device) {
  WriteCuts& cuts = Cuts();
  std::lock_guard<std::mutex> hold(cuts.lock);
  // Once closing, a new write is cancelled before it starts, yet still linked, so the destructor
  // unlinks it as usual.
  if (cuts.closed) cancel_(device_);
  next_ = cuts.under_way;
  cuts.under_way = this;
}

CuttableWrite::~CuttableWrite() {
  WriteCuts& cuts = Cuts();
  std::lock_guard<std::mutex> hold(cuts.lock);
  for (CuttableWrite** at = &cuts.under_way; *at != nullptr; at = &(*at)->next_) {
    if (*at == this) {
      *at = next_;
      break;
    }
  }
}

void CloseDeviceWrites() {
  WriteCuts& cuts = Cuts();
  std::lock_guard<std::mutex> hold(cuts.lock);
  cuts.closed = true;
  // The registry lock is held throughout, so no write can unlink itself and end while its cancel
  // runs.
  for (CuttableWrite* w = cuts.under_way; w != nullptr; w = w->next_) w->cancel_(w->device_);
}

void OpenDeviceWrites() {
  WriteCuts& cuts = Cuts();
  std::lock_guard<std::mutex> hold(cuts.lock);
  cuts.closed = false;
}
