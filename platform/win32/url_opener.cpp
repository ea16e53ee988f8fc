#include "platform/common/url_openers.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/c_heap.h"
#include "platform/win32/text.h"

namespace plat {
namespace {

// The user's browser, through the shell's "open" of the address; the shell
// starts it and returns without waiting for it.
class ShellUrlOpener final : public UrlOpener {
 public:
  bool Open(const char* url) override {
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
};

}  // namespace

UrlOpener& SystemUrlOpener() { return StaticObject<ShellUrlOpener>(); }

}  // namespace plat
