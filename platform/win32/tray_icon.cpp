#include "platform/tray_icon.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/c_heap.h"
#include "platform/display.h"
#include "platform/message_loop.h"
#include "platform/replaceable.h"
#include "platform/win32/desktop.h"
#include "platform/win32/text.h"

struct plat::TrayImage {
  HICON icon;
};

struct plat::TrayWindow {
  HWND window;
  plat::TrayWindowProc proc;
};

namespace plat {
namespace {

std::atomic<ShellNotify> g_notify{nullptr};

BOOL SystemNotify(DWORD operation, NOTIFYICONDATAW* data) {
  ShellNotify notify = g_notify.load();
  return (notify != nullptr ? notify : Shell_NotifyIconW)(operation, data);
}

// The message with which the menu's owner window hands the chosen command
// on, once the menu is closed.
constexpr UINT kMenuChosen = WM_APP + 1;
constexpr wchar_t kMenuOwnerClass[] = L"QuorvaneTrayMenuOwner";

template <size_t N>
void WidenField(wchar_t (&field)[N], const char* text, size_t size) {
  // A UTF-8 field of N bytes never holds more than N UTF-16 units.
  if (!WidenInto(text, strnlen(text, size), field, N)) field[0] = L'\0';
}

NOTIFYICONDATAW ToSystem(const TrayIconData& data) {
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = data.window != nullptr ? data.window->window : nullptr;
  n.uID = data.id;
  // The parts are named by the system's own flag values.
  n.uFlags = data.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO);
  n.uCallbackMessage = data.callback_message;
  n.hIcon = data.icon != nullptr ? data.icon->icon : nullptr;
  WidenField(n.szTip, data.tip, sizeof data.tip);
  WidenField(n.szInfo, data.info, sizeof data.info);
  WidenField(n.szInfoTitle, data.info_title, sizeof data.info_title);
  n.uTimeout = data.info_timeout_ms;
  n.dwInfoFlags = data.info_flags;
  return n;
}

using IconKey = std::pair<TrayWindow*, uint32_t>;

// An icon in the notification area: what it shows, and its serial number,
// which no other icon of the process ever gets.
struct ShownIcon {
  TrayIconData data;
  uint64_t serial;
};

class Win32Tray final : public TrayIconService {
 public:
  Win32Tray() : taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

  uint32_t RegisterMessage(const char* name) override { return RegisterWindowMessageW(Widen(name).c_str()); }

  TrayImage* LoadIconImage(uint32_t id) override {
    if (!HaveDisplay()) return nullptr;
    auto icon = static_cast<HICON>(LoadImageW(ProgramModule(), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                              LR_DEFAULTCOLOR));
    if (icon == nullptr) return nullptr;
    return NewOnCHeap<TrayImage>(TrayImage{icon});  // kept for the process, as loaded icons are
  }

  TrayWindow* MakeMessageWindow(const char* class_name, TrayWindowProc proc) override {
    if (!HaveDisplay() || proc == nullptr) return nullptr;
    // A hidden top-level window: only those hear that the taskbar started
    // again (message-only windows get no broadcasts).
    const std::wstring name = Widen(class_name != nullptr && *class_name != '\0' ? class_name : "QuorvaneTray");
    if (!MakeWindowClass(name.c_str(), &Win32Tray::WindowProcedure)) return nullptr;
    auto* window = NewOnCHeap<TrayWindow>(TrayWindow{nullptr, proc});
    if (window == nullptr) return nullptr;
    window->window = CreateWindowExW(0, name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, ProgramModule(),
                                     window);
    if (window->window == nullptr) {
      DeleteOnCHeap(window);
      return nullptr;
    }
    return window;
  }

  void DestroyMessageWindow(TrayWindow* window) override {
    if (window == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto at = icons_.begin(); at != icons_.end();) {
        at = at->first.first == window ? icons_.erase(at) : std::next(at);
      }
    }
    DestroyWindow(window->window);
    DeleteOnCHeap(window);
  }

  bool Notify(TrayOperation operation, const TrayIconData& data) override {
    if (!HaveDisplay()) return false;
    if (OnMessageLoopThread()) return Apply(operation, data, 0);
    // The icon's window belongs to the GUI thread: the change goes there,
    // naming the icon as it is now by its serial number, since by the time
    // it is made the icon may be gone and another may stand in its place.
    uint64_t serial = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = icons_.find(IconKey{data.window, data.id});
      if (found == icons_.end()) return true;  // nothing left to change
      serial = found->second.serial;
    }
    PostToMessageLoop([this, operation, data, serial] { Apply(operation, data, serial); });
    return true;
  }

  void ShowMenu(const TrayMenuItem* items, size_t count, uint32_t default_item, bool by_position,
                std::function<void(uint32_t)> chosen) override {
    if (!HaveDisplay() || items == nullptr || count == 0) return;
    HWND owner = MenuOwner();
    HMENU menu = CreatePopupMenu();
    if (owner == nullptr || menu == nullptr) {
      if (menu != nullptr) DestroyMenu(menu);
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      AppendMenuW(menu, MF_STRING, items[i].command, Widen(items[i].text).c_str());
    }
    SetMenuDefaultItem(menu, default_item, by_position ? TRUE : FALSE);
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while a window of
    // the program is in front.
    SetForegroundWindow(owner);
    const UINT command = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, owner, nullptr));
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (command == 0) return;
    chosen_ = std::move(chosen);
    PostMessageW(owner, kMenuChosen, command, 0);
  }

  bool HostPresent() override { return HaveDisplay() && FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

 private:
  static bool MakeWindowClass(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ProgramModule();
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = name;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  HWND MenuOwner() {
    if (menu_owner_ == nullptr && MakeWindowClass(kMenuOwnerClass, &Win32Tray::MenuOwnerProcedure)) {
      menu_owner_ = CreateWindowExW(0, kMenuOwnerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, ProgramModule(),
                                    nullptr);
    }
    return menu_owner_;
  }

  // GUI thread. A change posted for the icon of serial number `serial` (0:
  // whichever icon is there now) does nothing to another.
  bool Apply(TrayOperation operation, const TrayIconData& data, uint64_t serial) {
    const IconKey key{data.window, data.id};
    std::unique_lock<std::mutex> hold(lock_);
    auto found = icons_.find(key);
    if (serial != 0 && (found == icons_.end() || found->second.serial != serial)) return false;
    hold.unlock();
    NOTIFYICONDATAW system = ToSystem(data);
    switch (operation) {
      case TrayOperation::add: {
        if (found != icons_.end() || data.window == nullptr) return false;
        if (!SystemNotify(NIM_ADD, &system)) return false;
        ShownIcon shown{data, 0};
        shown.data.info[0] = '\0';
        hold.lock();
        shown.serial = ++last_serial_;
        icons_.emplace(key, shown);
        return true;
      }
      case TrayOperation::modify: {
        if (found == icons_.end()) return false;
        TrayIconData& kept = found->second.data;
        if ((data.flags & kTrayMessage) != 0) kept.callback_message = data.callback_message;
        if ((data.flags & kTrayIcon) != 0) kept.icon = data.icon;
        if ((data.flags & kTrayTip) != 0) std::memcpy(kept.tip, data.tip, sizeof kept.tip);
        return SystemNotify(NIM_MODIFY, &system) != FALSE;
      }
      case TrayOperation::remove: {
        if (found == icons_.end()) return false;
        const bool removed = SystemNotify(NIM_DELETE, &system) != FALSE;
        // Gone either way: a taskbar that failed the removal has lost the
        // icon, and a new one does not get it back.
        hold.lock();
        icons_.erase(key);
        return removed;
      }
    }
    return false;
  }

  // The taskbar started again (explorer restarted): it knows no icon now,
  // so each of this window's is added anew as it stands.
  void AddAgain(TrayWindow* window) {
    std::vector<TrayIconData> again;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const auto& [key, shown] : icons_) {
        if (key.first == window) again.push_back(shown.data);
      }
    }
    for (TrayIconData& data : again) {
      data.flags = kTrayMessage | kTrayIcon | kTrayTip;
      NOTIFYICONDATAW system = ToSystem(data);
      SystemNotify(NIM_ADD, &system);
    }
  }

  static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK MenuOwnerProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  const UINT taskbar_created_;
  std::mutex lock_;  // guards icons_ and last_serial_, whose serials other threads look up
  std::map<IconKey, ShownIcon> icons_;
  uint64_t last_serial_ = 0;
  HWND menu_owner_ = nullptr;                  // GUI thread
  std::function<void(uint32_t)> chosen_;       // GUI thread: what the closed menu's choice goes to
};

Win32Tray& RealTray() { return StaticObject<Win32Tray>(); }

LRESULT CALLBACK Win32Tray::WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* window = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  Win32Tray& tray = RealTray();
  if (message == tray.taskbar_created_) {
    tray.AddAgain(window);
    return 0;
  }
  // The icons' callback messages are the program's own (WM_APP and up);
  // the procedure may remove the icon and destroy this window, so nothing
  // of it is used afterwards.
  if (message >= WM_APP) return window->proc(window, message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK Win32Tray::MenuOwnerProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMenuChosen) {
    std::function<void(uint32_t)> chosen = std::move(RealTray().chosen_);
    RealTray().chosen_ = nullptr;
    if (chosen) chosen(static_cast<uint32_t>(wparam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

Replaceable<TrayIconService> g_installed;

}  // namespace

void SetShellNotifyForTest(ShellNotify notify) { g_notify.store(notify); }

TrayIconService& GetTrayIconService() { return g_installed.Get(RealTray()); }

void SetTrayIconServiceForTest(TrayIconService* service) { g_installed.Set(service); }

}  // namespace plat
