// Running a GTK dialog modally so that a quit of the program answers it.
#pragma once

#include <gtk/gtk.h>

namespace plat {

// Runs `dialog` (gtk_dialog_run) on the GUI thread and returns its response.
// A quit asked for while it runs ends it with `quit_response`; when a quit
// was asked for already, it is not shown and `quit_response` comes back at
// once.
int RunModalDialog(GtkDialog* dialog, int quit_response);

}  // namespace plat
