#include "platform/url_opener.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace plat {

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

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

DesktopUrlOpener g_desktop_opener;
UrlOpener* g_opener = nullptr;

}  // namespace

bool IsOpenableUrl(const char* url) {
  if (url == nullptr) return false;
  size_t scheme = 0;
  if (StartsWithNoCase(url, "http://")) scheme = 7;
  else if (StartsWithNoCase(url, "https://")) scheme = 8;
  else return false;
  const size_t length = std::strlen(url);
  if (length <= scheme || length > kMaxUrlLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

UrlOpener& GetUrlOpener() { return g_opener != nullptr ? *g_opener : g_desktop_opener; }

void SetUrlOpenerForTest(UrlOpener* opener) { g_opener = opener; }

bool OpenUrl(const char* url) { return IsOpenableUrl(url) && GetUrlOpener().Open(url); }

}  // namespace plat
