// The notification area: icons with a tooltip and a balloon, the hidden
// message window each icon reports its mouse events to, and the pop-up menu
// shown from an icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat {

// An icon image of the program's resources. Opaque; kept for the process.
struct TrayImage;
// A hidden message window. Opaque.
struct TrayWindow;

// The procedure of a hidden window. An icon reports a mouse event as
// (icon's callback message, icon id, event), on the GUI thread; the result
// goes back to the reporter, which ignores it. A left click is reported
// after the icon's own event handling, so the procedure may remove the icon.
using TrayWindowProc = intptr_t (*)(TrayWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The mouse events an icon reports (the low word of lparam).
constexpr intptr_t kTrayLeftButtonUp = 0x0202;
constexpr intptr_t kTrayRightButtonUp = 0x0205;

// Which parts of TrayIconData an operation uses.
constexpr uint32_t kTrayMessage = 0x01;  // window and callback message
constexpr uint32_t kTrayIcon = 0x02;     // icon
constexpr uint32_t kTrayTip = 0x04;      // tooltip
constexpr uint32_t kTrayInfo = 0x10;     // balloon: text, title, time-out, kind
// Balloon kinds.
constexpr uint32_t kTrayInfoWarning = 0x02;

// One icon as the program describes it to the notification area. Texts are
// UTF-8 and NUL-terminated within their fields.
struct TrayIconData {
  TrayWindow* window;         // receives the icon's events
  uint32_t id;                // the icon's number within its window
  uint32_t flags;             // kTray* of the parts to use
  uint32_t callback_message;  // the message the events come as
  TrayImage* icon;
  char tip[128];
  char info[256];  // balloon text; an empty text shows no balloon
  uint32_t info_timeout_ms;
  char info_title[64];
  uint32_t info_flags;
};

enum class TrayOperation { add, modify, remove };

struct TrayMenuItem {
  uint32_t command;
  const char* text;
};

class TrayIconService {
 public:
  virtual ~TrayIconService() = default;

  // A message number for `name`, the same for the same name, never below
  // 0xC000.
  virtual uint32_t RegisterMessage(const char* name) = 0;
  // The icon resource `id`; null when there is none.
  virtual TrayImage* LoadIconImage(uint32_t id) = 0;
  // A hidden window of class `class_name` whose procedure is `proc`; null on
  // failure. GUI thread.
  virtual TrayWindow* MakeMessageWindow(const char* class_name, TrayWindowProc proc) = 0;
  // GUI thread. The icons of the window must be removed first.
  virtual void DestroyMessageWindow(TrayWindow* window) = 0;
  // Adds, changes or removes the icon (data.window, data.id): true when
  // done. Adding an icon that exists, or changing or removing one that does
  // not, fails. Changing may be asked from any thread: off the GUI thread
  // it is handed to that thread, answers true, and does nothing there once
  // that icon is gone, even when a newer icon has the same window and id.
  virtual bool Notify(TrayOperation operation, const TrayIconData& data) = 0;
  // Shows a pop-up menu of `items` at the mouse pointer, with one item drawn
  // as default (`default_item` is a position when `by_position`, else a
  // command). When the user picks an item, `chosen` later gets its command
  // on the GUI thread; a menu closed without a choice calls nothing. GUI
  // thread.
  virtual void ShowMenu(const TrayMenuItem* items, size_t count, uint32_t default_item, bool by_position,
                        std::function<void(uint32_t command)> chosen) = 0;
  // Whether the desktop has a notification area that shows icons. Without
  // one an icon cannot be seen, and the program stays in a window instead.
  virtual bool HostPresent() = 0;
  // `gone` is called on the GUI thread when the notification area that
  // showed one of the icons goes away (its host ended or crashed), so that a
  // program hidden behind the icon can show itself instead. Replaces the
  // previous `gone`. A desktop that cannot tell calls nothing.
  virtual void WatchHostGone(std::function<void()> gone) { (void)gone; }
};

// On Linux: GtkStatusIcon (X11 notification areas) and libnotify balloons,
// icons from "icons/<id>.png" beside the program; without a display nothing
// can be made and every operation fails. On Windows: Shell_NotifyIcon, the
// icons of the program's resources, hidden top-level windows (which hear
// that the taskbar started again, and then add their icons anew); the
// notification area is there while the taskbar is.
TrayIconService& GetTrayIconService();
// Replaces it (NULL restores the real one).
void SetTrayIconServiceForTest(TrayIconService* service);

}  // namespace plat
