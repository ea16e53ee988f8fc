// Running an external program (an uploader) and collecting what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs the program argv[0] with the arguments `argv` (no shell: every
// argument reaches the program as it stands) and waits until it has ended.
// With `capture` its standard output and standard error, in the order it
// wrote them, go to the command-output ring as UTF-8; without, they are
// discarded. Returns the program's exit status (0 to 255; 128 plus the
// signal when a signal ended it), or:
//   -1  the output pipe could not be made, or the program's end could not be
//       learnt
//   -3  the second pipe could not be made
//   -5  the program could not be started
int32_t RunProcess(const std::vector<std::string>& argv, bool capture);
