// The message loop of the GUI thread. Work is posted to it from any thread;
// it ends when asked to quit, with the code given. On Linux SIGINT and
// SIGTERM ask it to quit with code 1, as closing the main window does, and
// stay caught until the process ends: no signal of the two cuts the shutdown
// short. On Windows the same do Ctrl+C and Ctrl+Break in the console the
// program was started from, closing that console, and the end of the user's
// session.
#pragma once

#include <functional>

namespace plat {

// Catches SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break and the end of
// the console the program was started from) for the rest of the process:
// from now on each asks the loop to quit with code 1, also before the loop
// is set up. The program calls it first thing, so that no signal of the two
// ends it before it has caught them; InitMessageLoop calls it too. A second
// call does nothing.
void CatchQuitSignals();

// Sets the loop up on the calling thread, which becomes the GUI thread, and
// routes SIGINT and SIGTERM (on Windows: the console's and the session's
// end events) to it for the rest of the process (CatchQuitSignals). A
// signal that arrives before the loop runs answers a box that is open
// (start-up then knows from QuitRequested that it is to end) and ends the
// loop as soon as it starts.
void InitMessageLoop();

// Runs the loop until a quit is asked for; returns the code of the first quit
// request, which the run uses up. Returns at once when the request came
// before the run.
int RunMessageLoop();

// Asks the loop to end with `code` (any thread, also before the loop runs).
// Further requests before the run ends do not change the code.
void QuitMessageLoop(int code);

// Queues `work` to run on the GUI thread (any thread).
void PostToMessageLoop(std::function<void()> work);

// Whether a quit has been asked for that the loop has not yet ended with.
// A box answered meanwhile must not start anything (any thread).
bool QuitRequested();

// Whether the caller is the GUI thread (the thread that called
// InitMessageLoop).
bool OnMessageLoopThread();

// Marks the loop as ended for good, once its run has returned. When a signal
// ended it, nobody is to be waited for: boxes opened from now on answer at
// once. SIGINT and SIGTERM stay caught: each one from now on answers a box
// that is open (as a quit does), makes boxes opened later answer at once,
// and is reported to the late-signal log; the process goes on with its
// shutdown.
void EndMessageLoop();

// Where the line about a signal after the loop ended goes (called on a thread
// of the message loop's own); null, the default, sends it to the error
// stream. Returns only once no call of the previous log is under way.
void SetLateSignalLog(void (*log)(const char* line));

}  // namespace plat
