// The single-instance lock: a named lock held by at most one process of the
// user at a time, released when the holder ends, even when it is killed.
#pragma once

#include <memory>

namespace plat {

enum class InstanceLockStatus {
  acquired,         // this process holds the lock now
  already_running,  // another process holds it
  failed,           // the lock could not be made
};

class InstanceLock {
 public:
  InstanceLock();
  ~InstanceLock();  // releases the lock when held
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock called `name` without waiting. On Linux it is a file lock
  // on $XDG_RUNTIME_DIR/<name>.lock, or /tmp/<name>-<uid>.lock when
  // XDG_RUNTIME_DIR is unset; on Windows the mutex Local\\<name> of the
  // user's session. Programs started by this one do not inherit it.
  InstanceLockStatus Acquire(const char* name);

  // Gives the lock up; does nothing when it is not held.
  void Release();

  bool IsHeld() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
