// Process-wide settings: what the program sets up before anything else.
#pragma once

namespace plat {

// Ignores SIGPIPE (a peer that closes a socket or pipe must not end the
// process; Windows has none) and keeps numbers in the "C" locale whatever the
// environment says. On Windows the system shows no box of its own for a drive
// without its medium: the call that needed it fails instead.
// SIGINT and SIGTERM are the message loop's (message_loop.h), caught before this.
void ApplyProcessSettings();

}  // namespace plat
