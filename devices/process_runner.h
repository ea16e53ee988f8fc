// Running an external program (an uploader) and collecting what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How long a program may print nothing, and how long it may run, before
// RunProcess ends it; and how long it is given to end once asked.
constexpr uint32_t kProgramSilenceMs = 120 * 1000;
constexpr uint32_t kProgramRunMs = 15 * 60 * 1000;
constexpr uint32_t kProgramEndGraceMs = 2000;

// Runs the program argv[0] with the arguments `argv` (no shell: every
// argument reaches the program as it stands) and waits until it has ended.
// With `capture` its standard output and standard error, in the order it
// wrote them, go to the command-output ring as UTF-8; without, they are
// discarded.
//
// A program that prints nothing for kProgramSilenceMs, runs longer than
// kProgramRunMs, or is still running when EndRunningProcesses is called is
// ended with every program it started (its process group): asked to end,
// then, kProgramEndGraceMs later, killed. Its output so far stays in the
// ring, followed by a line that says why it was ended (written also without
// `capture`), and the result is its exit status as for any other end.
//
// Returns the program's exit status (0 to 255; 128 plus the signal when a
// signal ended it), or:
//   -1  the output pipe could not be made, or the program's end could not be
//       learnt
//   -3  the second pipe could not be made
//   -5  the program could not be started (a line naming it goes to the ring),
//       or the program is shutting down (see EndRunningProcesses)
int32_t RunProcess(const std::vector<std::string>& argv, bool capture);

// Shutdown: ends every program that RunProcess is running, as described
// above, and waits until those calls have returned. Until
// AllowNewProcesses, RunProcess starts nothing and answers -5 with a line
// saying so.
void EndRunningProcesses();

// Lets RunProcess start programs again after EndRunningProcesses.
void AllowNewProcesses();
