#include "tests/unit/platform_gtk/display_fixture.h"

#include <glib.h>

void OnDisplay::Poll(const std::function<bool()>& done) {
  auto* check = new std::function<bool()>(done);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 10,
      [](gpointer data) -> gboolean {
        if (!(*static_cast<std::function<bool()>*>(data))()) return G_SOURCE_CONTINUE;
        plat::QuitMessageLoop(0);
        return G_SOURCE_REMOVE;
      },
      check, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}
