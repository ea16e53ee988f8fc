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

int RunModalDialog(GtkDialog* dialog, int quit_response) {
  if (QuitRequested()) return quit_response;
  OpenBox box{dialog, quit_response};
  WatchQuit(AnswerForQuit, &box);
  const int response = gtk_dialog_run(dialog);
  UnwatchQuit(&box);
  return response;
}

}  // namespace plat
