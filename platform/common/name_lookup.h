// Looking a host name up within a time-out, the same on every system: the
// system's resolver has no time-out that the caller could set.
#pragma once

#include <cstdint>

namespace plat {

// A dotted IPv4 address at once; a host name (its first IPv4 address) on a
// thread of its own, waited for at most `timeout_ms`. The address is in host
// order. False when the name does not resolve in time.
bool ResolveWithin(const char* host, uint32_t timeout_ms, uint32_t* address);

}  // namespace plat
