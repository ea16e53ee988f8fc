#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace plat {

struct InstanceLock::Impl {
  int fd = -1;
};

InstanceLock::InstanceLock() : impl_(std::make_unique<Impl>()) {}

InstanceLock::~InstanceLock() { Release(); }

namespace {

std::string LockPath(const char* name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/" + name + ".lock";
  return "/tmp/" + std::string(name) + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

InstanceLockStatus InstanceLock::Acquire(const char* name) {
  if (impl_->fd >= 0) return InstanceLockStatus::acquired;
  const std::string path = LockPath(name);
  // O_NOFOLLOW and the owner check keep another user from planting a link or
  // a file of theirs at the shared /tmp name. O_CLOEXEC keeps a child program
  // that outlives us from holding the lock.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLockStatus::failed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
    close(fd);
    return InstanceLockStatus::failed;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held_elsewhere = errno == EWOULDBLOCK;
    close(fd);
    return held_elsewhere ? InstanceLockStatus::already_running : InstanceLockStatus::failed;
  }
  impl_->fd = fd;
  return InstanceLockStatus::acquired;
}

void InstanceLock::Release() {
  if (impl_->fd < 0) return;
  // The file stays: removing it would let a process that opened the old file
  // and one that creates a new one both hold "the" lock.
  close(impl_->fd);
  impl_->fd = -1;
}

bool InstanceLock::IsHeld() const { return impl_->fd >= 0; }

}  // namespace plat
