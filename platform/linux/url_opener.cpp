#include "platform/url_opener.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/c_heap.h"
#include "platform/common/url_openers.h"
#include "platform/process.h"

namespace plat {

namespace {

// The desktop's opener, "xdg-open", given the address as its one argument
// (no shell). A thread of its own drains the child's output and waits for it,
// so the caller never waits for the browser.
class DesktopUrlOpener final : public UrlOpener {
 public:
  bool Open(const char* url) override {
    struct Run {
      ProcessPipe output;
      ChildProcess child;
    };
    auto run = std::make_shared<Run>();
    if (!run->output.Create()) return false;
    if (!run->child.Start({"xdg-open", url}, run->output)) return false;
    run->output.CloseWriteEnd();
    try {
      std::thread([run] {
        uint8_t sink[512];
        while (run->output.Read(sink, sizeof sink) > 0) {
        }
        run->child.Wait();
      }).detach();
    } catch (const std::exception&) {
      // No thread: the child is waited for when the last reference goes,
      // here, which may take as long as the opener runs.
    }
    return true;
  }
};

}  // namespace

UrlOpener& SystemUrlOpener() { return StaticObject<DesktopUrlOpener>(); }

}  // namespace plat
