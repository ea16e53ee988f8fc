// Running a GTK dialog modally so that a quit of the program answers it, and
// the window manager's frame of the program's windows.
#pragma once

#include <gtk/gtk.h>

namespace plat {

// Runs `dialog` (gtk_dialog_run) on the GUI thread and returns its response.
// A quit asked for while it runs ends it with `quit_response`; when a quit
// was asked for already, it is not shown and `quit_response` comes back at
// once.
// A box gets a frame with a title, the window menu and a close button, and
// no minimize or maximize button.
int RunModalDialog(GtkDialog* dialog, int quit_response);

// Asks the window manager for a frame with a title, the window menu, a close
// button and, with `minimize`, a minimize button: none of the program's
// windows can be maximized. Realizes the window.
void SetFrameButtons(GtkWindow* window, bool minimize);

// Shows the theme's icon `name` beside the text of a message box: GTK 3's
// boxes show none of their own.
void SetBoxImage(GtkMessageDialog* box, const char* name);

}  // namespace plat
