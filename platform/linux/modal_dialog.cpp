/*
 * Runs GTK dialogs so that a quit of the program answers them, and sets the frame the window
 * manager draws. RunModalDialog registers an OpenBox on its own stack with WatchQuit while
 * gtk_dialog_run blocks; a delivered quit calls AnswerForQuit, whose response ends that run, and
 * UnwatchQuit must follow before the box leaves scope.
 */
#include "platform/linux/modal_dialog.h"

#include "platform/linux/quit_watch.h"
#include "platform/message_loop.h"

namespace plat {
namespace {

struct OpenBox {
  GtkDialog* dialog;
  int quit_response;
};

void AnswerForQuit(void* data) {
  const OpenBox* box = static_cast<const OpenBox*>(data);
  gtk_dialog_response(box->dialog, box->quit_response);
}

}  // namespace

void SetFrameButtons(GtkWindow* window, bool minimize) {
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* frame = gtk_widget_get_window(GTK_WIDGET(window));
  // No frame hints can be set when realizing gave no GdkWindow.
  if (frame == nullptr) return;
  gdk_window_set_functions(frame, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE |
                                                             (minimize ? GDK_FUNC_MINIMIZE : 0)));
  gdk_window_set_decorations(frame, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE |
                                                                 GDK_DECOR_MENU |
                                                                 (minimize ? GDK_DECOR_MINIMIZE : 0)));
}

void SetBoxImage(GtkMessageDialog* box, const char* name) {
  GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
  // Deprecated in favour of laying out a dialog of one's own, and still the
  // box's own place for its image.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(box, image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
}

int RunModalDialog(GtkDialog* dialog, int quit_response) {
  // Registered watches are called once, when the quit is delivered; returning here keeps a box
  // from waiting after that.
  if (QuitRequested()) return quit_response;
  SetFrameButtons(GTK_WINDOW(dialog), false);
  OpenBox box{dialog, quit_response};
  WatchQuit(AnswerForQuit, &box);
  const int response = gtk_dialog_run(dialog);
  UnwatchQuit(&box);
  return response;
}

}  // namespace plat
