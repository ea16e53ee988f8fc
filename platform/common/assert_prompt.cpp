#include "platform/assert_prompt.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

#include <cstdio>

#include "platform/debug_output.h"
#include "platform/display.h"
#include "platform/common/assert_prompts.h"

namespace plat {
namespace {

// No window can be shown: the text goes to stderr and the answer is Cancel,
// so a failure check never waits for a user who is not there. The text is
// put together on the stack: a failure may be that no memory is left.
class HeadlessPrompt final : public AssertPrompt {
 public:
  bool Ask(const char* title, const char* text) override {
    // The title, the box text (at most 1,023 characters) and two line feeds.
    char all[1152];
    int n = std::snprintf(all, sizeof all, "%s\n%s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    if (n < 0) return false;
    size_t length = static_cast<size_t>(n);
    if (length >= sizeof all) {
      length = sizeof all - 1;
      all[length - 1] = '\n';
    }
    GetDebugOutput().Write(all, length);
    return false;
  }
};

Replaceable<AssertPrompt> g_installed;

}  // namespace

AssertPrompt& HeadlessAssertPrompt() { return StaticObject<HeadlessPrompt>(); }

AssertPrompt& GetAssertPrompt() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(HaveDisplay() ? DesktopAssertPrompt() : HeadlessAssertPrompt());
}

void SetAssertPromptForTest(AssertPrompt* prompt) { g_installed.Set(prompt); }

}  // namespace plat
