// A raw HTTP client for tests: sends bytes as given and returns every byte the
// server wrote until it closed the connection.
#pragma once

#include <string>

namespace testsupport {

// Sends `request` to 127.0.0.1:port and reads until the server closes.
// With `half_close` the client ends its sending side after the request, so a
// server that waits for more bytes sees the end at once. The reply ends
// where the server is silent for `silence_ms`. Returns "" when no connection
// could be made.
std::string RawRequest(int port, const std::string& request, bool half_close = false, int silence_ms = 15000);

// A GET with only the Host header.
std::string RawGet(int port, const std::string& path);

// The body of a reply (after the first blank line), or "" without one.
std::string BodyOf(const std::string& reply);

}  // namespace testsupport
