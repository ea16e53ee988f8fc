#include "platform/assert_prompt.h"

#include <atomic>
#include <string>

#include "platform/debug_output.h"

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

std::atomic<AssertPrompt*> g_override{nullptr};

}  // namespace

AssertPrompt& GetAssertPrompt() {
  static HeadlessPrompt real;
  AssertPrompt* p = g_override.load(std::memory_order_acquire);
  return p != nullptr ? *p : real;
}

void SetAssertPromptForTest(AssertPrompt* prompt) { g_override.store(prompt, std::memory_order_release); }

}  // namespace plat
