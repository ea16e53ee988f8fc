/*
 * Shows a message box and returns the button that answered it. Show checks HaveDisplay: with no
 * display, caption and text become one line for the log set by SetHeadlessBoxLog, or for standard
 * error, and the answer comes from the button bits alone; with a display, a GTK message dialog is
 * built from the icon and button bits and run through RunModalDialog. GetMessageBox returns the
 * service set for tests while one is set, else the system one.
 */
#include "platform/message_box.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/display.h"
#include "platform/linux/modal_dialog.h"
#include "platform/standard_output.h"

namespace plat {

namespace {

// Masking with these keeps the button choice and the icon choice apart, so icon bits set in the
// same type never change the button switch, and the reverse.
constexpr uint32_t kButtonMask = 0x000F;
constexpr uint32_t kIconMask = 0x00F0;

// Used where nobody can answer, and when the dialog closes without a button: Cancel for OK/Cancel,
// No for Yes/No, Ok for anything else.
int HeadlessAnswer(uint32_t type) {
  switch (type & kButtonMask) {
    case kBoxOkCancel: return kAnswerCancel;
    case kBoxYesNo: return kAnswerNo;
    default: return kAnswerOk;
  }
}

// Atomic so that SetHeadlessBoxLog may swap it while another thread shows a box; each box loads it
// once.
std::atomic<void (*)(const char*)> g_headless_log{nullptr};

// The line is "caption: text", or only the text when the caption is null or empty; a null text
// counts as empty. Only standard error gets a line feed added.
int ShowHeadless(const char* text, const char* caption, uint32_t type) {
  std::string line;
  if (caption != nullptr && *caption != '\0') line = std::string(caption) + ": ";
  line += text != nullptr ? text : "";
  if (auto* log = g_headless_log.load()) {
    log(line.c_str());
  } else {
    line += "\n";
    WriteStandardError(line.data(), line.size());
  }
  return HeadlessAnswer(type);
}

int ShowDialog(const char* text, const char* caption, uint32_t type) {
  GtkMessageType kind = GTK_MESSAGE_OTHER;
  switch (type & kIconMask) {
    case kBoxIconError: kind = GTK_MESSAGE_ERROR; break;
    case kBoxIconQuestion: kind = GTK_MESSAGE_QUESTION; break;
    case kBoxIconWarning: kind = GTK_MESSAGE_WARNING; break;
    case kBoxIconInformation: kind = GTK_MESSAGE_INFO; break;
    default: break;
  }
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  if ((type & kButtonMask) == kBoxOkCancel) buttons = GTK_BUTTONS_OK_CANCEL;
  if ((type & kButtonMask) == kBoxYesNo) buttons = GTK_BUTTONS_YES_NO;
  // The text is given as an argument of "%s", never as the format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, kind, buttons, "%s",
                                             text != nullptr ? text : "");
  gtk_window_set_title(GTK_WINDOW(dialog), caption != nullptr ? caption : "");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // A quit of the program answers as closing the box does.
  const int response = RunModalDialog(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK: return kAnswerOk;
    case GTK_RESPONSE_YES: return kAnswerYes;
    case GTK_RESPONSE_NO: return kAnswerNo;
    // This also covers GTK_RESPONSE_DELETE_EVENT, which RunModalDialog returns when a quit ends
    // the box.
    default: return HeadlessAnswer(type);  // closed without a button
  }
}

class SystemMessageBox final : public MessageBoxService {
 public:
  int Show(const char* text, const char* caption, uint32_t type) override {
    if (!HaveDisplay()) return ShowHeadless(text, caption, type);
    return ShowDialog(text, caption, type);
  }
};

SystemMessageBox g_system_box;
// While null, GetMessageBox returns g_system_box.
MessageBoxService* g_box = nullptr;

}  // namespace

MessageBoxService& GetMessageBox() { return g_box != nullptr ? *g_box : g_system_box; }

void SetMessageBoxForTest(MessageBoxService* service) { g_box = service; }

void SetHeadlessBoxLog(void (*log)(const char* line)) { g_headless_log.store(log); }

int ShowMessageBox(const char* text, const char* caption, uint32_t type) {
  return GetMessageBox().Show(text, caption, type);
}

}  // namespace plat
