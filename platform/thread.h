// Threads: started with an entry function, a handle that can be closed while
// the thread goes on, best-effort priorities, and the processor count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// The thread function form: called once with the argument given at start.
using ThreadEntry = uint32_t (*)(void* argument);

// A thread handle. Opaque. Closing it does not stop the thread.
struct ThreadObject;

// Every thread gets at least this much stack, whatever its starter asks for:
// the stack sizes the program names are commit sizes on the system it was
// first written for, which reserves about a megabyte per thread anyway.
constexpr size_t kMinThreadStack = 1024 * 1024;

// Starts a thread that runs entry(argument) at once. Returns null when no
// thread can be started (*error then holds the system error code).
ThreadObject* StartThread(ThreadEntry entry, void* argument, size_t stack_bytes, int* error);

// A handle of the calling thread, for describing an existing thread.
ThreadObject* CurrentThreadHandle();

// Sets the thread's priority in the usual steps around 0 (normal): 1 above
// normal, 2 highest, -1 below normal, -2 lowest, 15 and -15 the extremes.
// Best effort: returns false when the system refuses (for instance when the
// user may not raise priorities); the thread then keeps its priority.
bool SetThreadPriority(ThreadObject* thread, int priority);

// Waits at most timeout_ms milliseconds for the thread to end. Returns true
// when it has ended.
bool WaitThread(ThreadObject* thread, uint32_t timeout_ms);

// Gives the handle back; false for a null handle. The thread goes on.
bool CloseThread(ThreadObject* thread);

// Suspends the calling thread for at least ms milliseconds.
void SleepMillis(uint32_t ms);

// The number of processors online (at least 1).
uint32_t ProcessorCount();

// For tests: while set, StartThread fails as if the system had no resources.
void FailThreadStartsForTest(bool fail);

// For tests: the stack size the most recently started thread got.
size_t LastThreadStackForTest();

}  // namespace plat
