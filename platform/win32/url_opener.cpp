#include "platform/common/url_openers.h"

#include "platform/c_heap.h"

namespace plat {
namespace {

// The browser is not started by this build: every address is refused.
class NoBrowser final : public UrlOpener {
 public:
  bool Open(const char*) override { return false; }
};

}  // namespace

UrlOpener& SystemUrlOpener() { return StaticObject<NoBrowser>(); }

}  // namespace plat
