/*
 * Sends each box to the service that a test installed, or to the system's. The system's service
 * shows a desktop dialog when there is a display. Without one, it writes the caption and text as a
 * single line, either to the installed headless log or to the unlogged queue, and returns the
 * answer a box nobody can see would give.
 */
#include "platform/message_box.h"

#include <atomic>
#include <string>

#include "platform/common/message_boxes.h"
#include "platform/display.h"
#include "platform/refusal.h"

namespace plat {

namespace {

// The low four bits of a box type pick its buttons, and only they decide the headless answer.
constexpr uint32_t kButtonMask = 0x000F;

// Atomic, because SetHeadlessBoxLog may swap it while other threads are showing boxes.
std::atomic<void (*)(const char*)> g_headless_log{nullptr};

int ShowHeadless(const char* text, const char* caption, uint32_t type) {
  std::string line;
  // Caption "Save" and text "Done?" give "Save: Done?"; a null or empty caption leaves the text
  // alone.
  if (caption != nullptr && *caption != '\0') line = std::string(caption) + ": ";
  line += text != nullptr ? text : "";
  if (auto* log = g_headless_log.load()) {
    log(line.c_str());
  } else {
    // Queued whole, so that lines of several threads do not mix, and never
    // waited for.
    WriteUnloggedLine(line.c_str());
  }
  return HeadlessBoxAnswer(type);
}

class SystemMessageBox final : public MessageBoxService {
 public:
  int Show(const char* text, const char* caption, uint32_t type) override {
    if (!HaveDisplay()) return ShowHeadless(text, caption, type);
    return ShowDesktopBox(text, caption, type);
  }
};

SystemMessageBox g_system_box;
// Null selects the system box, so SetMessageBoxForTest(nullptr) restores it.
MessageBoxService* g_box = nullptr;

}  // namespace

int HeadlessBoxAnswer(uint32_t type) {
  switch (type & kButtonMask) {
    case kBoxOkCancel: return kAnswerCancel;
    case kBoxYesNo: return kAnswerNo;
    default: return kAnswerOk;
  }
}

MessageBoxService& GetMessageBox() { return g_box != nullptr ? *g_box : g_system_box; }

void SetMessageBoxForTest(MessageBoxService* service) { g_box = service; }

void SetHeadlessBoxLog(void (*log)(const char* line)) { g_headless_log.store(log); }

int ShowMessageBox(const char* text, const char* caption, uint32_t type) {
  return GetMessageBox().Show(text, caption, type);
}

}  // namespace plat
