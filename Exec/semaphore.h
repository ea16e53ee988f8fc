// Named semaphores: recursive locks for the framework and the application.
//
// A Semaphore is a record of the framework's semaphore list backed by a mutex
// whose name is the instance prefix followed by the semaphore's name, so all
// records of one name (within one instance prefix) share one lock. The name is
// the caller's string, not a copy: it must live as long as the semaphore.
//
// ObtainSemaphore never returns without the lock. When the lock is not had
// within a second, the wait is reported once ("ObtainSemaphore: Timeout %s" at
// log level 1 and a beep) and goes on. Callers therefore never hold a
// semaphore while waiting for another thread.
#pragma once

#include <atomic>

#include "Exec/lists.h"

namespace plat {
struct MutexObject;
}

struct Semaphore : Node {
  // Always set once InitSemaphore has run; a record that was never
  // initialised gets an unnamed lock of its own on first use. It stays set
  // after DeleteSemaphore, so a late caller still locks the same object.
  std::atomic<plat::MutexObject*> mutex;
};

// Type 7, the name (or NULL), appended to the semaphore list, and the mutex.
// When the named mutex cannot be had, this asserts "Could not create
// semaphore" and an unnamed one stands in.
void InitSemaphore(Semaphore* semaphore, const char* name);
// Waits for the lock (recursively, when the caller has it already).
void ObtainSemaphore(Semaphore* semaphore);
// Releases one level of the caller's ownership; a release by a thread that
// does not own it is ignored.
void ReleaseSemaphore(Semaphore* semaphore);
// Closes the handle (asserting "Release semaphore failed" on a refusal), sets
// type 0xFFFF and unlinks the record when it is a member of the semaphore
// list; a record that is not (made before the framework started) leaves the
// list unchanged.
void DeleteSemaphore(Semaphore* semaphore);
