// The process's standard output and standard error, written without the C
// library's streams (and so without their locks, which a write that waits
// would hold).
#pragma once

#include <chrono>
#include <cstddef>

namespace plat {

// Writes the bytes to the standard output, waiting while it takes no more.
// Gives up on an error (a closed output); nothing is reported.
void WriteStandardOutput(const char* bytes, std::size_t length);

// Queues the bytes for the standard error, whole or not at all, and never
// waits for it: while stderr takes nothing (a pipe nobody reads, a terminal
// paused with Ctrl-S) what does not fit the queue (kStandardErrorQueueBytes)
// is dropped. Pieces of several threads never mix.
void WriteStandardError(const char* bytes, std::size_t length);
constexpr std::size_t kStandardErrorQueueBytes = 64 * 1024;

// Waits until what was queued for the standard error is written, but at
// most `limit`: for the end of the program.
void FlushStandardError(std::chrono::milliseconds limit);

}  // namespace plat
