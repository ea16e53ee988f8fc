#include "platform/hid_device.h"

#include "platform/c_heap.h"
#include "platform/replaceable.h"

namespace plat {
namespace {

// HID interfaces are not available in this build: none is ever listed, and
// one named anyway is missing.
class NoHid final : public HidBackend {
 public:
  std::unique_ptr<HidDevice> Open(const UsbHidInterface&) override { return nullptr; }
  HidAccess Access(const UsbHidInterface&) override { return HidAccess::kMissing; }
};

Replaceable<HidBackend> g_installed;

}  // namespace

HidBackend& GetHidBackend() { return g_installed.Get(StaticObject<NoHid>()); }

void SetHidBackendForTest(HidBackend* backend) { g_installed.Set(backend); }

}  // namespace plat
