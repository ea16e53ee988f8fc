// Process-wide settings: what the program sets up before anything else.
#pragma once

namespace plat {

// Ignores SIGPIPE (a peer that closes a socket or pipe must not end the
// process) and keeps numbers in the "C" locale whatever the environment says.
// SIGINT and SIGTERM are the message loop's (message_loop.h).
void ApplyProcessSettings();

}  // namespace plat
