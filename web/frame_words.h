// The words written to standard output for the WebSocket frame kinds that are
// neither text nor close. Nothing reads them, so they must never hold up a
// connection: the connection's thread only queues its word, and one thread of
// its own writes the queue out. While the output takes nothing (a pipe nobody
// reads), the queue fills and later words are dropped.
#pragma once

#include <cstddef>

// The most bytes of words waiting to be written.
constexpr size_t kFrameWordQueueBytes = 4096;

// Queues the word (without a line end, as it is printed). Never waits for
// the output, and holds no lock while anything is written.
void PrintFrameWord(const char* word);

// For tests: where the words go instead of the standard output (null
// restores it). The writer calls it outside every lock.
void SetFrameWordOutputForTest(void (*output)(const char* bytes, size_t length));
