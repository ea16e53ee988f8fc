// The environment overrides of the program. Only the platform layer reads the
// environment; everything else asks here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The address:port the web server listens on: QUORVANE_LISTEN, else
// "127.0.0.1:8081".
std::string WebListenAddress();

// Extra page origins allowed besides the server's own: QUORVANE_ORIGINS,
// comma-separated, blanks around each entry ignored.
std::vector<std::string> ExtraAllowedOrigins();

// The update server, "host" or "host:port": QUORVANE_UPDATE_HOST when it is
// set and not empty, else `built_in` (the build's setting).
std::string UpdateHost(const char* built_in);

// A hook for tests, not a setting for users: QUORVANE_TEST_UPLOADER_DEADLINES
// as "<silence ms>,<run ms>" replaces how long an external program may print
// nothing and how long it may run, so that tests need not wait minutes.
// False, with nothing changed, unless it holds two numbers above 0.
bool UploaderDeadlinesForTest(uint32_t* silence_ms, uint32_t* run_ms);

}  // namespace plat
