#include "platform/tray_icon.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/display.h"
#include "platform/linux/program_folder.h"
#include "platform/linux/tray_icon_gtk.h"
#include "platform/message_loop.h"
#include "platform/replaceable.h"

// GtkStatusIcon is the one GTK 3 means of an XEmbed notification-area icon
// with a tooltip and a left-click signal; it is deprecated but kept in 3.24.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct plat::TrayImage {
  GdkPixbuf* pixbuf;
};

struct plat::TrayWindow {
  plat::TrayWindowProc proc;
};

namespace plat {
namespace {

// One icon on show: its status icon, where its events go, and its serial
// number, which no other icon of the process ever gets.
struct ShownIcon {
  GtkStatusIcon* status = nullptr;
  TrayWindow* window = nullptr;
  uint32_t id = 0;
  uint32_t callback_message = 0;
  uint64_t serial = 0;
  bool embedded = false;  // it has been shown in a notification area
};

using IconKey = std::pair<TrayWindow*, uint32_t>;

gboolean OnButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer data);
void OnEmbeddedChanged(GObject*, GParamSpec*, gpointer data);

void OnPopupMenu(GtkStatusIcon*, guint, guint, gpointer data) {
  const ShownIcon* icon = static_cast<const ShownIcon*>(data);
  icon->window->proc(icon->window, icon->callback_message, icon->id, kTrayRightButtonUp);
}

// What one menu's items call when picked; freed with the menu.
struct MenuChoice {
  std::function<void(uint32_t)> chosen;
};

void OnMenuItem(GtkMenuItem* item, gpointer data) {
  const MenuChoice* choice = static_cast<const MenuChoice*>(data);
  const uint32_t command = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "qv-command"));
  if (choice->chosen) choice->chosen(command);
}

gboolean DestroyMenu(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

void OnMenuDeactivate(GtkMenuShell* menu, gpointer) {
  // An item's "activate" comes after the menu closes: destroy it later.
  g_idle_add(DestroyMenu, menu);
}

class GtkTray final : public TrayIconService {
 public:
  uint32_t RegisterMessage(const char* name) override {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = messages_.find(name != nullptr ? name : "");
    if (found != messages_.end()) return found->second;
    const uint32_t id = 0xC000u + static_cast<uint32_t>(messages_.size());
    messages_.emplace(name != nullptr ? name : "", id);
    return id;
  }

  TrayImage* LoadIconImage(uint32_t id) override {
    if (!HaveDisplay()) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(IconFilePath(id).c_str(), nullptr);
    if (pixbuf == nullptr) return nullptr;
    return new TrayImage{pixbuf};  // kept for the process, as loaded icons are
  }

  TrayWindow* MakeMessageWindow(const char*, TrayWindowProc proc) override {
    if (!HaveDisplay() || proc == nullptr) return nullptr;
    return new TrayWindow{proc};
  }

  void DestroyMessageWindow(TrayWindow* window) override { delete window; }

  bool Notify(TrayOperation operation, const TrayIconData& data) override {
    if (!HaveDisplay()) return false;
    if (OnMessageLoopThread()) return Apply(operation, data, 0);
    // GTK is only touched on the GUI thread; the copy goes there, naming the
    // icon as it is now by its serial number: by the time the change is made
    // the icon may be gone and another one may stand under its window and id.
    uint64_t serial = 0;
    {
      std::lock_guard<std::mutex> hold(icons_lock_);
      auto found = icons_.find(IconKey{data.window, data.id});
      if (found == icons_.end()) return true;  // nothing left to change
      serial = found->second->serial;
    }
    PostToMessageLoop([this, operation, data, serial] { Apply(operation, data, serial); });
    return true;
  }

  // A left click, handled once the status icon's event is over: the
  // handler may remove the icon, and with it that very status icon.
  void PostLeftClick(const ShownIcon& icon) {
    const IconKey key{icon.window, icon.id};
    const uint64_t serial = icon.serial;
    PostToMessageLoop([this, key, serial] {
      auto found = icons_.find(key);
      if (found == icons_.end() || found->second->serial != serial) return;
      const ShownIcon& now = *found->second;
      now.window->proc(now.window, now.callback_message, now.id, kTrayLeftButtonUp);
    });
  }

  // An icon that was shown is no longer: unless another notification area
  // took it at once, the one that showed it went away.
  void PostHostGone() {
    PostToMessageLoop([this] {
      if (host_gone_ && !HostPresent()) host_gone_();
    });
  }

  void WatchHostGone(std::function<void()> gone) override { host_gone_ = std::move(gone); }

  void ShowMenu(const TrayMenuItem* items, size_t count, uint32_t default_item, bool by_position,
                std::function<void(uint32_t)> chosen) override {
    if (!HaveDisplay() || items == nullptr || count == 0) return;
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    auto* choice = new MenuChoice{std::move(chosen)};
    g_object_set_data_full(G_OBJECT(menu), "qv-choice", choice,
                           [](gpointer p) { delete static_cast<MenuChoice*>(p); });
    for (size_t i = 0; i < count; ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(items[i].text);
      g_object_set_data(G_OBJECT(item), "qv-command", GUINT_TO_POINTER(items[i].command));
      const bool is_default = by_position ? i == default_item : items[i].command == default_item;
      if (is_default) {
        // The default item is drawn in bold; the label text is ours and
        // escaped all the same.
        char* escaped = g_markup_escape_text(items[i].text, -1);
        char* markup = g_strdup_printf("<b>%s</b>", escaped);
        gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))), markup);
        g_free(markup);
        g_free(escaped);
      }
      g_signal_connect(item, "activate", G_CALLBACK(OnMenuItem), choice);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    g_signal_connect(menu, "deactivate", G_CALLBACK(OnMenuDeactivate), nullptr);
    gtk_widget_show_all(menu);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }

  std::string TooltipOf(TrayWindow* window, uint32_t id) {
    auto found = icons_.find(IconKey{window, id});
    if (found == icons_.end()) return "(none)";
    gchar* tip = gtk_status_icon_get_tooltip_text(found->second->status);
    std::string text = tip != nullptr ? tip : "";
    g_free(tip);
    return text;
  }

  bool HostPresent() override {
    if (!HaveDisplay()) return false;
    GdkDisplay* display = gdk_display_get_default();
    // Only X11 desktops (Wayland ones through their X server) embed these
    // icons; a tray host owns the screen's system-tray selection.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    char name[32];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name, False)) != None;
  }

 private:
  // GUI thread only, as everything below. A change posted for the icon of
  // serial number `serial` (0: the icon there now) does nothing to another.
  bool Apply(TrayOperation operation, const TrayIconData& data, uint64_t serial) {
    const IconKey key{data.window, data.id};
    auto found = icons_.find(key);
    if (serial != 0 && (found == icons_.end() || found->second->serial != serial)) return false;
    switch (operation) {
      case TrayOperation::add: {
        if (found != icons_.end() || data.window == nullptr) return false;
        auto icon = std::make_unique<ShownIcon>();
        icon->window = data.window;
        icon->id = data.id;
        icon->callback_message = (data.flags & kTrayMessage) ? data.callback_message : 0;
        icon->serial = ++last_serial_;
        icon->status = gtk_status_icon_new();
        if ((data.flags & kTrayMessage) != 0) {
          g_signal_connect(icon->status, "button-release-event", G_CALLBACK(OnButtonRelease), icon.get());
          g_signal_connect(icon->status, "popup-menu", G_CALLBACK(OnPopupMenu), icon.get());
        }
        g_signal_connect(icon->status, "notify::embedded", G_CALLBACK(OnEmbeddedChanged), icon.get());
        Change(*icon, data);
        gtk_status_icon_set_visible(icon->status, TRUE);
        std::lock_guard<std::mutex> hold(icons_lock_);
        icons_.emplace(key, std::move(icon));
        return true;
      }
      case TrayOperation::modify:
        if (found == icons_.end()) return false;
        return Change(*found->second, data);
      case TrayOperation::remove:
        if (found == icons_.end()) return false;
        gtk_status_icon_set_visible(found->second->status, FALSE);
        g_signal_handlers_disconnect_by_data(found->second->status, found->second.get());
        g_object_unref(found->second->status);
        std::lock_guard<std::mutex> hold(icons_lock_);
        icons_.erase(found);
        return true;
    }
    return false;
  }

  bool Change(ShownIcon& icon, const TrayIconData& data) {
    if ((data.flags & kTrayIcon) != 0 && data.icon != nullptr) {
      gtk_status_icon_set_from_pixbuf(icon.status, data.icon->pixbuf);
    }
    // Plain text, never markup: a tooltip may hold a device's name. The
    // title is what screen readers say for the icon: the same text.
    if ((data.flags & kTrayTip) != 0) {
      gtk_status_icon_set_tooltip_text(icon.status, data.tip);
      gtk_status_icon_set_title(icon.status, data.tip);
    }
    if ((data.flags & kTrayInfo) != 0 && data.info[0] != '\0') return ShowBalloon(data);
    return true;
  }

  bool ShowBalloon(const TrayIconData& data) {
    if (!notify_is_initted() && !notify_init("Quorvane")) return false;
    const char* kind = (data.info_flags & kTrayInfoWarning) != 0 ? "dialog-warning" : "dialog-information";
    NotifyNotification* note = notify_notification_new(data.info_title, data.info, kind);
    notify_notification_set_timeout(note, static_cast<gint>(data.info_timeout_ms));
    // Without a notification daemon this fails; the icon goes on as before.
    const bool shown = notify_notification_show(note, nullptr) == TRUE;
    g_object_unref(note);
    return shown;
  }

  std::mutex lock_;  // guards messages_, which any thread may ask for
  std::map<std::string, uint32_t> messages_;
  // Changed on the GUI thread under icons_lock_; other threads only look up
  // serial numbers, under the lock.
  std::mutex icons_lock_;
  std::map<IconKey, std::unique_ptr<ShownIcon>> icons_;
  uint64_t last_serial_ = 0;
  std::function<void()> host_gone_;  // GUI thread
};

Replaceable<TrayIconService> g_installed;

GtkTray& RealTray() {
  // Never destroyed: posted changes may still reach it while the process ends.
  static GtkTray& real = *new GtkTray;
  return real;
}

// The left button's release is the click: by then the press and its pointer
// grab are over, so the icon may go.
gboolean OnButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  RealTray().PostLeftClick(*static_cast<const ShownIcon*>(data));
  return TRUE;
}

void OnEmbeddedChanged(GObject*, GParamSpec*, gpointer data) {
  auto* icon = static_cast<ShownIcon*>(data);
  if (gtk_status_icon_is_embedded(icon->status)) {
    icon->embedded = true;
  } else if (icon->embedded) {
    icon->embedded = false;
    RealTray().PostHostGone();
  }
}

}  // namespace

TrayIconService& GetTrayIconService() { return g_installed.Get(RealTray()); }

std::string TrayTooltipForTest(TrayWindow* window, uint32_t id) { return RealTray().TooltipOf(window, id); }

void SetTrayIconServiceForTest(TrayIconService* service) { g_installed.Set(service); }

}  // namespace plat

G_GNUC_END_IGNORE_DEPRECATIONS
