// The notification-area icon: the tray controller, which knows whether the
// program is minimized and keeps the icon present exactly then, and
// CSystemTray, one icon with its hidden window, tooltip, balloon and pop-up
// menu. The icon doubles as the battery gauge (six icons: normal and five
// battery levels).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/tray_icon.h"

// The icon's number, which is also that of its menu resource.
constexpr uint32_t kTrayIconId = 131;

// Commands of the icon's menu, handled by the main window.
constexpr uint32_t kCommandRestore = 32771;
constexpr uint32_t kCommandExit = 32772;
constexpr uint32_t kCommandAbout = 32779;
constexpr uint32_t kCommandAssistance = 32780;
constexpr uint32_t kCommandOstrel = 32781;

// Application message numbers start here.
constexpr uint32_t kFirstAppMessage = 0x8000;

// The icons in the controller's order: normal, then battery levels 1 to 5.
constexpr uint32_t kTrayIconResources[] = {3, 154, 160, 156, 158, 159};
constexpr uint32_t kTrayIconCount = 6;

// The longest tooltip, terminator included; set by CSystemTray::Create.
extern uint32_t m_nMaxTooltipLength;

// The window that takes the icon's commands: the main window.
class TrayTargetWindow {
 public:
  virtual ~TrayTargetWindow() = default;
  // Brings the window to the front.
  virtual void SetForeground() = 0;
  // Handles a menu command as it would from its own menu.
  virtual void Command(uint32_t command) = 0;
  // Shows the window normally, or hides it.
  virtual void Show(bool visible) = 0;
};

// The menu resource `id` (only kTrayIconId exists): its items, null when
// there is no such menu.
const plat::TrayMenuItem* LoadTrayMenu(uint32_t id, size_t* count);

class CSystemTray {
 public:
  CSystemTray();
  virtual ~CSystemTray();
  CSystemTray(const CSystemTray&) = delete;
  CSystemTray& operator=(const CSystemTray&) = delete;

  // Makes the hidden window and adds the icon; the result of the add.
  bool Create(void* instance, TrayTargetWindow* target, uint32_t callback_message, const char* tooltip,
              plat::TrayImage* icon);
  // The procedure of the hidden window; the icon is the tray controller's.
  static intptr_t WindowProc(plat::TrayWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  // 1 when handled, 0 when there is no window to send to or no menu.
  int OnTrayNotification(intptr_t lparam);
  // Cut to 127 bytes at a character boundary. False when not enabled, true
  // when hidden, else the result of the change.
  bool SetTooltipText(const char* text);
  // The low-battery balloon titled `title` (cut to 63 bytes at a character
  // boundary). False when balloons are not allowed, else the change's result.
  bool ShowBalloon(const char* title);
  // True when there is nothing to remove, else whether the icon is removed.
  bool RemoveIcon();
  // Shows `icon` in place of the current one (when enabled; the
  // notification area is told only while the icon is shown).
  void ModifyIcon(plat::TrayImage* icon);

  // The state, for the controller and for tests.
  const plat::TrayIconData& icon_data() const { return icon_data_; }
  plat::TrayWindow* hidden_window() const { return hidden_window_; }
  bool enabled() const { return enabled_; }
  bool hidden() const { return hidden_; }
  bool removed() const { return removed_; }
  bool add_failed() const { return add_failed_; }
  void set_balloons_allowed(bool allowed) { balloons_allowed_ = allowed; }

 private:
  void* instance_ = nullptr;
  plat::TrayWindow* hidden_window_ = nullptr;
  plat::TrayIconData icon_data_{};
  bool enabled_ = false;
  bool hidden_ = true;
  bool removed_ = true;
  bool add_failed_ = false;
  bool balloons_allowed_ = true;
  TrayTargetWindow* target_window_ = nullptr;
  uint32_t default_menu_item_ = 0;
  bool default_by_position_ = true;
  uint32_t saved_flags_ = 0;
};

// Keeps the icon matching the minimized state. The GUI thread makes, changes
// and deletes the icon; the battery step changes it from its own thread
// through WithTrayIcon, under the controller's lock, so it never meets a
// deleted icon.
class CTrayController {
 public:
  CTrayController();
  ~CTrayController();
  CTrayController(const CTrayController&) = delete;
  CTrayController& operator=(const CTrayController&) = delete;

  // Loads the icons on first use; adds the icon when minimized, shows the
  // icon of the current index on it, and deletes it when not minimized.
  // While the icon is there, the notification area going away restores the
  // main window.
  void UpdateTrayIcon();
  // Hides the main window when minimized, else shows it. With no tray host
  // a minimized window is left as it is, so the program can still be reached.
  void ShowMainWindow();
  // Runs `use` on the icon under the lock when there is one; false when not.
  bool WithTrayIcon(const std::function<void(CSystemTray&)>& use);
  // Shows the icon of the current index on the icon, when there is one.
  void ShowIconOfIndex();

  // The icon, present only while minimized. GUI thread.
  CSystemTray* tray_icon() const { return tray_icon_.get(); }

  int minimized = 0;
  void* instance = nullptr;
  TrayTargetWindow* main_window = nullptr;
  plat::TrayImage* icons[kTrayIconCount] = {};
  uint32_t icon_count = 0;
  std::atomic<uint32_t> icon_index{0};  // set by the battery step
  uint32_t callback_message = 0;

 private:
  void ShowIconOfIndexLocked();

  std::mutex lock_;  // guards tray_icon_ against the battery step
  std::unique_ptr<CSystemTray> tray_icon_;
};

// The one controller, made on first use (before the program starts, by the
// static initialiser of system_tray.cpp) and kept for the process.
CTrayController& GetTrayController();

// The framework's assertion box with this area's rule and file name; true
// when the user chose Retry. Nothing is logged after it.
bool SystemTrayAssertBox(const char* file, int line, const char* condition, const char* message);
