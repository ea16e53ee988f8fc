#include "platform/message_box.h"

#include <gtk/gtk.h>

#include "platform/common/message_boxes.h"
#include "platform/linux/modal_dialog.h"

namespace plat {

namespace {

constexpr uint32_t kButtonMask = 0x000F;
constexpr uint32_t kIconMask = 0x00F0;

}  // namespace

int ShowDesktopBox(const char* text, const char* caption, uint32_t type) {
  GtkMessageType kind = GTK_MESSAGE_OTHER;
  const char* icon = nullptr;
  switch (type & kIconMask) {
    case kBoxIconError: kind = GTK_MESSAGE_ERROR, icon = "dialog-error"; break;
    case kBoxIconQuestion: kind = GTK_MESSAGE_QUESTION, icon = "dialog-question"; break;
    case kBoxIconWarning: kind = GTK_MESSAGE_WARNING, icon = "dialog-warning"; break;
    case kBoxIconInformation: kind = GTK_MESSAGE_INFO, icon = "dialog-information"; break;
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
  if (icon != nullptr) SetBoxImage(GTK_MESSAGE_DIALOG(dialog), icon);
  // A quit of the program answers as closing the box does.
  const int response = RunModalDialog(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK: return kAnswerOk;
    case GTK_RESPONSE_YES: return kAnswerYes;
    case GTK_RESPONSE_NO: return kAnswerNo;
    default: return HeadlessBoxAnswer(type);  // closed without a button
  }
}

}  // namespace plat
