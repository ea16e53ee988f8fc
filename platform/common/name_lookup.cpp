#include "platform/common/name_lookup.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/udp_socket.h"

namespace plat {

namespace {

// What a name look-up shares with the thread that does it. The thread keeps
// its own reference, so a caller that gives up waiting leaves nothing behind
// that the thread could still touch.
struct Lookup {
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;
  bool found = false;
  uint32_t address = 0;
};

// Four decimal numbers of at most 255, without leading zeros, between dots:
// the form that needs no resolver.
bool IsDottedAddress(const char* text) {
  int parts = 0;
  const char* p = text;
  for (;;) {
    const char* start = p;
    unsigned value = 0;
    while (*p >= '0' && *p <= '9' && p - start < 3) value = value * 10 + static_cast<unsigned>(*p++ - '0');
    const long digits = p - start;
    if (digits == 0 || value > 255 || (digits > 1 && *start == '0')) return false;
    if (++parts == 4) return *p == '\0';
    if (*p++ != '.') return false;
  }
}

}  // namespace

bool ResolveWithin(const char* host, uint32_t timeout_ms, uint32_t* address) {
  if (host == nullptr || *host == '\0') return false;
  if (IsDottedAddress(host)) return ResolveIPv4(host, address);
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, name = std::string(host)] {
      uint32_t a = 0;
      const bool found = ResolveIPv4(name.c_str(), &a);
      std::lock_guard<std::mutex> hold(lookup->lock);
      lookup->found = found;
      lookup->address = a;
      lookup->done = true;
      lookup->done_signal.notify_all();
    }).detach();
  } catch (const std::exception&) {
    return false;
  }
  std::unique_lock<std::mutex> hold(lookup->lock);
  if (!lookup->done_signal.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return lookup->done; }))
    return false;
  *address = lookup->address;
  return lookup->found;
}

}  // namespace plat
