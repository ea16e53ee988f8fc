// Process-wide settings and signals: what the program sets up before anything
// else, and how the foreground process learns that it is asked to end.
#pragma once

namespace plat {

// Ignores SIGPIPE (a peer that closes a socket or pipe must not end the
// process) and keeps numbers in the "C" locale whatever the environment says.
void ApplyProcessSettings();

// Blocks SIGINT and SIGTERM in the calling thread, so that threads started
// afterwards inherit the mask and only WaitForTerminationSignal sees them.
void BlockTerminationSignals();

// Waits until SIGINT or SIGTERM arrives; returns the signal number.
int WaitForTerminationSignal();

}  // namespace plat
