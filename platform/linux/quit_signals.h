// SIGINT and SIGTERM before the message loop's watcher runs.
#pragma once

namespace plat {

// Makes the pipe that the message loop's signal handler writes into and
// installs that handler for SIGINT and SIGTERM, without starting the thread
// that reads the pipe (CatchQuitSignals starts it): a signal meanwhile waits
// in the pipe. Only system calls, so that it may run before any constructor
// of the program. False when the pipe cannot be made. Not for several
// threads at once; a second call does nothing.
bool InstallQuitSignalHandler();

}  // namespace plat
