#include "platform/common/assert_prompts.h"

#include <windows.h>

#include <cstring>

#include "platform/c_heap.h"
#include "platform/win32/desktop.h"
#include "platform/win32/text.h"

namespace plat {
namespace {

// The box on the asking thread, as any thread may show one: the error icon,
// Retry and Cancel, modal for that thread's windows. The texts are widened
// on the stack: a failure may be that no memory is left. A quit of the
// program answers Cancel.
class Win32AssertPrompt final : public AssertPrompt {
 public:
  bool Ask(const char* title, const char* text) override {
    wchar_t wide_title[128];
    wchar_t wide_text[1280];
    const char* t = title != nullptr ? title : "";
    const char* x = text != nullptr ? text : "";
    // A text that does not fit is cut (the box text is at most 1,023
    // characters anyway).
    if (!WidenInto(t, std::strlen(t), wide_title, sizeof wide_title / sizeof wide_title[0])) wide_title[0] = L'\0';
    if (!WidenInto(x, std::strlen(x), wide_text, sizeof wide_text / sizeof wide_text[0])) {
      if (!WidenInto(x, 1023, wide_text, sizeof wide_text / sizeof wide_text[0])) wide_text[0] = L'\0';
    }
    return ShowSystemBox(wide_text, wide_title, MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
  }
};

}  // namespace

AssertPrompt& DesktopAssertPrompt() { return StaticObject<Win32AssertPrompt>(); }

}  // namespace plat
