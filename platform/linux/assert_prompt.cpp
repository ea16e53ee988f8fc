#include "platform/assert_prompt.h"
#include "platform/replaceable.h"

#include <string>

#include "platform/debug_output.h"
#include "platform/display.h"
#include "platform/linux/assert_dialog.h"

namespace plat {
namespace {

// No window can be shown: the text goes to stderr and the answer is Cancel,
// so a failure check never waits for a user who is not there.
class HeadlessPrompt final : public AssertPrompt {
 public:
  bool Ask(const char* title, const char* text) override {
    std::string all;
    all += title != nullptr ? title : "";
    all += "\n";
    all += text != nullptr ? text : "";
    all += "\n";
    GetDebugOutput().Write(all.data(), all.size());
    return false;
  }
};

Replaceable<AssertPrompt> g_installed;

}  // namespace

AssertPrompt& GetAssertPrompt() {
  // Never destroyed: threads may still use it while the process exits.
  static HeadlessPrompt& headless = *new HeadlessPrompt;
  return g_installed.Get(HaveDisplay() ? DesktopAssertPrompt(headless) : headless);
}

void SetAssertPromptForTest(AssertPrompt* prompt) { g_installed.Set(prompt); }

}  // namespace plat
