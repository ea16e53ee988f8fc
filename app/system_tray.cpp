#include "app/system_tray.h"

#include <cstdio>
#include <cstring>

#include "Exec/json_text.h"
#include "Exec/log.h"
#include "platform/debugger.h"

uint32_t m_nMaxTooltipLength = 128;

namespace {

constexpr const char* kTrayFile = "SystemTray";
constexpr const char* kTrayCheckMessage = "Error";
constexpr int kTrayRuleLength = 59;

// The class name of the hidden window (string 110 of the string table).
constexpr const char* kTrayWindowClass = "WC_INTERFACE_TRAY";
constexpr const char* kTrayMessageName = "Server tray notification";
constexpr const char* kProductName = "Quorvane";
constexpr const char* kLowBatteryText = "Battery Level is Low";
constexpr uint32_t kBalloonTimeoutMs = 10000;

constexpr plat::TrayMenuItem kTrayMenu[] = {
    {kCommandAssistance, "Assistance"}, {kCommandOstrel, "Ostrel"}, {kCommandRestore, "Restore"},
    {kCommandAbout, "About"},           {kCommandExit, "Exit"},
};

// A check of this class: the box when `ok` is false, and a stop in an
// attached debugger when the user chose Retry.
void TrayCheck(bool ok, int line, const char* condition) {
  if (ok) return;
  if (SystemTrayAssertBox(kTrayFile, line, condition, kTrayCheckMessage)) {
    plat::Debugger& debugger = plat::GetDebugger();
    if (debugger.IsAttached()) debugger.Break();
  }
}

// Copies `text` into a field as whole UTF-8 characters (other bytes read as
// Latin-1), cut to fit: the notification area takes UTF-8 only.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  if (text == nullptr) text = "";
  MendUtf8(field, N, text, static_cast<uint32_t>(std::strlen(text)));
}

}  // namespace

bool SystemTrayAssertBox(const char* file, int line, const char* condition, const char* message) {
  return AssertBoxWithRule(file, line, condition, message, kTrayRuleLength);
}

const plat::TrayMenuItem* LoadTrayMenu(uint32_t id, size_t* count) {
  if (id != kTrayIconId) return nullptr;
  if (count != nullptr) *count = sizeof kTrayMenu / sizeof kTrayMenu[0];
  return kTrayMenu;
}

CSystemTray::CSystemTray() = default;

CSystemTray::~CSystemTray() {
  RemoveIcon();
  if (hidden_window_ != nullptr) plat::GetTrayIconService().DestroyMessageWindow(hidden_window_);
}

bool CSystemTray::Create(void* instance, TrayTargetWindow* target, uint32_t callback_message, const char* tooltip,
                         plat::TrayImage* icon) {
  enabled_ = true;
  m_nMaxTooltipLength = 128;
  TrayCheck(callback_message >= kFirstAppMessage, 244, "uCallbackMessage >= WM_APP");
  TrayCheck(tooltip == nullptr || std::strlen(tooltip) <= m_nMaxTooltipLength, 248,
            "_tcslen(szToolTip) <= m_nMaxTooltipLength");

  instance_ = instance;
  target_window_ = target;
  plat::TrayIconService& service = plat::GetTrayIconService();
  hidden_window_ = service.MakeMessageWindow(kTrayWindowClass, &CSystemTray::WindowProc);

  icon_data_.window = hidden_window_;
  icon_data_.id = kTrayIconId;
  icon_data_.flags = plat::kTrayMessage | plat::kTrayIcon | plat::kTrayTip;
  icon_data_.callback_message = callback_message;
  icon_data_.icon = icon;
  CopyField(icon_data_.tip, tooltip);
  hidden_ = false;
  removed_ = false;
  saved_flags_ = icon_data_.flags;

  const bool added = service.Notify(plat::TrayOperation::add, icon_data_);
  if (!added) {
    hidden_ = true;
    removed_ = true;
    add_failed_ = true;
  }
  return added;
}

intptr_t CSystemTray::WindowProc(plat::TrayWindow*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  CSystemTray* tray = GetTrayController().tray_icon();
  // Any other message gets the default handling, which does nothing here.
  if (tray == nullptr || message != tray->icon_data_.callback_message) return 0;
  if (wparam != tray->icon_data_.id) return 0;
  return tray->OnTrayNotification(lparam);
}

int CSystemTray::OnTrayNotification(intptr_t lparam) {
  // Commands sent to the hidden window end in its default handling, so only
  // a target window gets them.
  TrayTargetWindow* target = target_window_;
  if (target == nullptr && hidden_window_ == nullptr) return 0;

  switch (lparam & 0xFFFF) {
    case plat::kTrayRightButtonUp: {
      size_t count = 0;
      const plat::TrayMenuItem* menu = LoadTrayMenu(kTrayIconId, &count);
      if (menu == nullptr) return 0;
      if (target != nullptr) target->SetForeground();
      plat::GetTrayIconService().ShowMenu(menu, count, default_menu_item_, default_by_position_,
                                          [target](uint32_t command) {
                                            if (target != nullptr) target->Command(command);
                                          });
      return 1;
    }
    case plat::kTrayLeftButtonUp:
      // "Restore" deletes this object: nothing of it is used afterwards.
      if (target != nullptr) {
        target->SetForeground();
        target->Command(kCommandRestore);
      }
      return 1;
    default:
      return 1;
  }
}

bool CSystemTray::SetTooltipText(const char* text) {
  // A longer text (a device's name) is cut at a character boundary in place
  // of the check, which could stop the battery step's thread in a box.
  if (!enabled_) return false;
  icon_data_.flags = plat::kTrayTip;
  CopyField(icon_data_.tip, text);
  if (hidden_) return true;
  return plat::GetTrayIconService().Notify(plat::TrayOperation::modify, icon_data_);
}

bool CSystemTray::ShowBalloon(const char* title) {
  if (!balloons_allowed_) return false;
  // A title longer than 63 bytes (a device's name) is cut at a character
  // boundary in place of the check.
  icon_data_.flags = plat::kTrayInfo;
  CopyField(icon_data_.info, kLowBatteryText);
  CopyField(icon_data_.info_title, title);
  icon_data_.info_flags = plat::kTrayInfoWarning;
  icon_data_.info_timeout_ms = kBalloonTimeoutMs;
  const bool shown = plat::GetTrayIconService().Notify(plat::TrayOperation::modify, icon_data_);
  // Later changes must not show the balloon again.
  icon_data_.info[0] = '\0';
  return shown;
}

bool CSystemTray::RemoveIcon() {
  add_failed_ = false;
  if (!enabled_ || removed_) return true;
  icon_data_.flags = 0;
  if (plat::GetTrayIconService().Notify(plat::TrayOperation::remove, icon_data_)) {
    hidden_ = true;
    removed_ = true;
  }
  return removed_;
}

void CSystemTray::ModifyIcon(plat::TrayImage* icon) {
  if (!enabled_) return;
  icon_data_.flags = plat::kTrayIcon;
  icon_data_.icon = icon;
  if (!hidden_) plat::GetTrayIconService().Notify(plat::TrayOperation::modify, icon_data_);
}

CTrayController::CTrayController()
    : callback_message(plat::GetTrayIconService().RegisterMessage(kTrayMessageName)) {}

// The program's controller is never destroyed, so its icons and a present
// icon last until the process ends; another one deletes its icon.
CTrayController::~CTrayController() = default;

void CTrayController::UpdateTrayIcon() {
  std::lock_guard<std::mutex> hold(lock_);
  plat::TrayIconService& service = plat::GetTrayIconService();
  if (icons[0] == nullptr) {
    icon_count = kTrayIconCount;
    for (uint32_t i = 0; i < kTrayIconCount; ++i) icons[i] = service.LoadIconImage(kTrayIconResources[i]);
  }
  char tooltip[256];
  std::snprintf(tooltip, sizeof tooltip, "%s", kProductName);

  if (minimized != 0 && tray_icon_ == nullptr) {
    // Should the notification area go while the program is hidden in it,
    // nothing would be left to reach it by: the window comes back instead.
    service.WatchHostGone([this] {
      if (minimized != 0 && main_window != nullptr) main_window->Command(kCommandRestore);
    });
    tray_icon_ = std::make_unique<CSystemTray>();
    const uint32_t index = icon_index.load();
    tray_icon_->Create(instance, main_window, callback_message, tooltip,
                       icons[index < kTrayIconCount ? index : 0]);
  } else if (minimized != 0) {
    ShowIconOfIndexLocked();
  } else {
    // The destructor removes the icon and destroys the hidden window.
    tray_icon_.reset();
  }
}

void CTrayController::ShowMainWindow() {
  if (main_window == nullptr) return;
  if (minimized == 0) {
    main_window->Show(true);
  } else if (plat::GetTrayIconService().HostPresent()) {
    main_window->Show(false);
  }
  // Minimized with no notification area to come back from, a hidden program
  // could not be reached again: the window stays as it is, shown or
  // minimized to the task bar.
}

bool CTrayController::WithTrayIcon(const std::function<void(CSystemTray&)>& use) {
  std::lock_guard<std::mutex> hold(lock_);
  if (tray_icon_ == nullptr) return false;
  use(*tray_icon_);
  return true;
}

void CTrayController::ShowIconOfIndex() {
  std::lock_guard<std::mutex> hold(lock_);
  ShowIconOfIndexLocked();
}

void CTrayController::ShowIconOfIndexLocked() {
  if (tray_icon_ == nullptr) return;
  const uint32_t index = icon_index.load();
  tray_icon_->ModifyIcon(icons[index < kTrayIconCount ? index : 0]);
}

CTrayController& GetTrayController() {
  // Never destroyed: the battery step may reach it while the process ends.
  static CTrayController& controller = *new CTrayController;
  return controller;
}

namespace {
// Builds the controller during static initialisation, as the rest of the
// program expects it to exist before main runs.
struct InitTrayControllerGlobal {
  InitTrayControllerGlobal() { GetTrayController(); }
} g_init_tray_controller;
}  // namespace
