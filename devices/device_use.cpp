#include "devices/device_use.h"

void DeviceUse::Begin() {
  std::lock_guard<std::mutex> hold(lock_);
  users_++;
}

bool DeviceUse::End() {
  std::lock_guard<std::mutex> hold(lock_);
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
