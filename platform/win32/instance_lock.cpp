#include "platform/instance_lock.h"

#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace plat {

// A mutex of the system in the session's own namespace: the system closes it
// when its holder ends, however it ends. The handle is not inherited.
struct InstanceLock::Impl {
  HANDLE mutex = nullptr;
};

InstanceLock::InstanceLock() : impl_(std::make_unique<Impl>()) {}

InstanceLock::~InstanceLock() { Release(); }

InstanceLockStatus InstanceLock::Acquire(const char* name) {
  if (impl_->mutex != nullptr) return InstanceLockStatus::acquired;
  if (name == nullptr || *name == '\0') return InstanceLockStatus::failed;
  const std::wstring path = L"Local\\" + Widen(name);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, path.c_str());
  if (mutex == nullptr) {
    // A name taken by another kind of object, or one this user may not open.
    return GetLastError() == ERROR_ACCESS_DENIED ? InstanceLockStatus::already_running
                                                 : InstanceLockStatus::failed;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return InstanceLockStatus::already_running;
  }
  impl_->mutex = mutex;
  return InstanceLockStatus::acquired;
}

void InstanceLock::Release() {
  if (impl_->mutex == nullptr) return;
  CloseHandle(impl_->mutex);
  impl_->mutex = nullptr;
}

bool InstanceLock::IsHeld() const { return impl_->mutex != nullptr; }

}  // namespace plat
