/*
 * Helpers for the GTK tests, run on the GUI thread's message loop. Poll and Later hang GLib
 * timeouts on the loop's main context: Poll ends a RunUntil by quitting the loop, and Later runs
 * one action once. FindWidget walks a widget tree depth first, and FindControl and FindWindow use
 * it, or the top-level list, to reach what a dialog or box has shown. FrameButtons reads the frame
 * decorations a window asked of the window manager.
 */
#include "tests/unit/platform_gtk/display_fixture.h"

#include <glib.h>

#include <string>

// The Check belongs to the timeout source, and the destroy notify deletes it once the source is
// removed. The source quits the loop with 0 whether or not `done` held, so RunUntil checks `done`
// once more afterwards.
void OnDisplay::Poll(const std::function<bool()>& done) {
  struct Check {
    std::function<bool()> done;
    int ticks_left;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 10,
      [](gpointer data) -> gboolean {
        auto* check = static_cast<Check*>(data);
        // ticks_left only counts down while `done` fails. Starting from 6000, the 6000th failing
        // check takes it to 0, so the loop quits after at most 6000 × 10 ms, about a minute.
        if (!check->done() && --check->ticks_left > 0) return G_SOURCE_CONTINUE;
        plat::QuitMessageLoop(0);
        return G_SOURCE_REMOVE;
      },
      new Check{done, 6000}, [](gpointer data) { delete static_cast<Check*>(data); });
}

void Later(unsigned ms, std::function<void()> act) {
  // The action is put on the heap so that it outlives this call. Returning G_SOURCE_REMOVE runs it
  // once, and the destroy notify then frees it.
  auto* work = new std::function<void()>(std::move(act));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GtkWidget* FindWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  // The root is tested before its children, so the search is pre-order. The loop below stops at
  // the first match.
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) found = FindWidget(GTK_WIDGET(c->data), match);
  // The list is newly made, but the widgets in it are only borrowed, so only the list is freed.
  g_list_free(children);
  return found;
}

GtkWidget* FindControl(uint32_t id) {
  // A control is known by the object data "qv-control", which holds its number packed into a
  // pointer.
  auto numbered = [id](GtkWidget* w) { return g_object_get_data(G_OBJECT(w), "qv-control") == GUINT_TO_POINTER(id); };
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) found = FindWidget(GTK_WIDGET(w->data), numbered);
  g_list_free(windows);
  return found;
}

GtkWindow* FindWindow(const char* title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    // Hidden windows with the same title are skipped, so a box that has been answered and hidden
    // is not found again.
    if (t != nullptr && std::string(t) == title && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WINDOW(w->data);
  }
  g_list_free(windows);
  return found;
}

std::string FrameButtons(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  GdkWMDecoration decor = GDK_DECOR_ALL;
  // No decorations set, or the ALL bit, means the full frame. Otherwise the bits are read one by
  // one: MINIMIZE alone gives "minimize", both give "minimize maximize", and neither gives "".
  if (w == nullptr || !gdk_window_get_decorations(w, &decor) || (decor & GDK_DECOR_ALL) != 0) {
    return "minimize maximize";  // nothing asked: the window manager's full frame
  }
  std::string buttons;
  if ((decor & GDK_DECOR_MINIMIZE) != 0) buttons += "minimize";
  if ((decor & GDK_DECOR_MAXIMIZE) != 0) buttons += buttons.empty() ? "maximize" : " maximize";
  return buttons;
}
