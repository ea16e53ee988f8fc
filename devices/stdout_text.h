// The few texts the program writes to standard output: the words for the
// WebSocket frame kinds that are neither text nor close, and the soft
// reboot's "error sending reboot command". Nothing reads them, so they must
// never hold up their writer: its thread only queues the text, and one thread
// of its own writes the queue out at once. While the output takes nothing (a
// pipe nobody reads), the queue fills and later texts are dropped.
#pragma once

#include <cstddef>

// The most bytes of texts waiting to be written.
constexpr size_t kStdoutTextQueueBytes = 4096;

// Queues the text, whole or not at all, to be written as it stands (a frame
// word without a line end). Never waits for the output, and holds no lock
// while anything is written.
void PrintStdoutText(const char* text);

// For tests: where the texts go instead of the standard output (null
// restores it). The writer calls it outside every lock.
void SetStdoutTextOutputForTest(void (*output)(const char* bytes, size_t length));
