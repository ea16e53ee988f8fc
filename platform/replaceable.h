// A platform service that tests may replace: the real implementation unless a
// test has installed a double, read lock-free from any thread.
#pragma once

#include <atomic>

namespace plat {

template <class Service>
class Replaceable {
 public:
  // The installed double, else `real`.
  Service& Get(Service& real) const {
    Service* s = installed_.load(std::memory_order_acquire);
    return s != nullptr ? *s : real;
  }
  // Installs a double; nullptr restores the real implementation.
  void Set(Service* service) { installed_.store(service, std::memory_order_release); }

 private:
  std::atomic<Service*> installed_{nullptr};
};

}  // namespace plat
