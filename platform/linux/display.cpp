#include "platform/display.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace plat {

namespace {
bool g_have_display = false;
}

bool OpenDisplay() {
  // GTK would otherwise switch every locale category to the user's, and
  // numbers must keep reading and printing with a decimal point.
  gtk_disable_setlocale();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool named = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  if (!named) return g_have_display = false;
  // The notification-area icon needs X11; Wayland sessions reach it through
  // their X server, so X11 is tried first.
  gdk_set_allowed_backends("x11,*");
  g_have_display = gtk_init_check(nullptr, nullptr) == TRUE;
  return g_have_display;
}

bool HaveDisplay() { return g_have_display; }

}  // namespace plat
