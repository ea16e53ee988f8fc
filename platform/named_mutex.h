// Named mutexes: recursive locks that threads of this process share by name.
//
// A name is looked up in one process-wide registry, so every caller that opens
// the same name gets the same lock; a null or empty name gives a lock of its
// own. Locks are never destroyed: a handle stays usable until the process
// ends, even after CloseMutex, because threads may still be waiting on it while
// its owner shuts down.
//
// The lock is recursive (the owner may take it again and releases it as often
// as it took it). Only the owning thread can release it. When the owner thread
// ends while holding it, the next thread that takes it is told so and owns it.
#pragma once

#include <cstdint>

namespace plat {

// An open lock. Opaque; shared by every handle of the same name.
struct MutexObject;

enum class LockResult {
  acquired,   // the caller owns the lock (once more, when it already did)
  abandoned,  // acquired; its previous owner thread ended without releasing it
  timeout,    // not acquired within the time-out
  failed,     // not acquired; *error holds the system error code
};

// Opens the lock of this name, creating it when it does not exist yet. Returns
// null only when a named lock cannot be had (*error then holds the reason);
// an unnamed lock is always had.
MutexObject* OpenNamedMutex(const char* name, int* error);

// Waits at most timeout_ms milliseconds (0: only a look) for the lock,
// measured on the monotonic clock.
LockResult LockMutex(MutexObject* mutex, uint32_t timeout_ms, int* error);

// Releases one level of the caller's ownership. Returns false, and changes
// nothing, when the calling thread does not own the lock.
bool UnlockMutex(MutexObject* mutex);

// Gives the handle back. Returns false for a null handle. The lock itself
// stays alive (see above).
bool CloseMutex(MutexObject* mutex);

// For tests: the next `count` opens of a named lock fail (unnamed opens are
// not affected).
void FailNamedMutexOpensForTest(int count);

// The name the lock was opened with ("" for an unnamed lock).
const char* MutexName(const MutexObject* mutex);

}  // namespace plat
