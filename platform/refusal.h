// Refusals: what the program says when it will not do what it was started to
// do (start in the current folder, listen on the address it was given).
#pragma once

namespace plat {

// Writes one refusal, a line without its line feed, to the error stream in
// one piece. A Windows program has no console to show it: there the line also
// goes to the program's log once it has one (SetRefusalLog), and before that
// to the debugger output. On Linux it goes to the error stream only.
void WriteRefusal(const char* line);

// From now on refusals also go to `log` where the system has no console for
// them (null: no more); on Linux nothing changes.
void SetRefusalLog(void (*log)(const char* line));

}  // namespace plat
