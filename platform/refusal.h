// Refusals: what the program says when it will not do what it was started to
// do (start in the current folder, listen on the address it was given).
#pragma once

namespace plat {

// Writes one refusal, a line without its line feed, to the error stream in
// one piece. On Linux that is all. A Windows program started from Explorer
// has no error stream: where nothing reads it (no console, file or pipe),
// the line is shown in the system's error box with the program's title on a
// desktop; without a desktop it goes to the file kRefusalFileName beside the
// program until the program has its log (SetRefusalLog). The log gets it
// too, and before it exists the debugger output.
// The box has a thread of its own: this returns at once, and nothing the
// program does waits for the box to be answered (a quit of the program
// closes it). Call it without holding a lock that anything else needs.
void WriteRefusal(const char* line);

// Returns once every refusal box shown so far has been answered: a program
// that ends because of a refusal calls it before it ends, so that the box
// is seen. Returns at once where no box is open (always on Linux).
void WaitForRefusalBoxes();

// From now on refusals also go to `log` where the system has no console for
// them (null: no more); on Linux nothing changes. The line has been written
// to the error stream already: `log` must not write it there again.
void SetRefusalLog(void (*log)(const char* line));

// Writes a line that has no log to go to yet (a box shown without a desktop
// before the program has its log) to the error stream; on Windows, where
// nothing reads that stream, to the file kRefusalFileName beside the program
// as well.
void WriteUnloggedLine(const char* line);

// The Windows program's file of refusals nobody could see otherwise; each
// line begins with the local time.
constexpr const char* kRefusalFileName = "quorvane-refusals.log";

}  // namespace plat
