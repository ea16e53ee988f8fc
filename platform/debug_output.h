// The debugger output: where the framework log sends every message it passes,
// whether or not a log file is written.
#pragma once

#include <cstddef>

namespace plat {

class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  // Writes one finished message (banner, text and line feed already joined) in
  // one piece, so that messages of different threads never interleave.
  virtual void Write(const char* text, std::size_t length) = 0;
};

// The process's debugger output: stderr, through the queue of
// WriteStandardError (a message never waits for stderr), and on Windows the
// attached debugger's output as well.
DebugOutput& GetDebugOutput();
// Replaces it (NULL restores the real one).
void SetDebugOutputForTest(DebugOutput* output);

}  // namespace plat
