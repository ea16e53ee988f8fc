#include "platform/dialog.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/c_heap.h"
#include "platform/display.h"
#include "platform/message_loop.h"
#include "platform/replaceable.h"
#include "platform/win32/desktop.h"
#include "platform/win32/message_hooks.h"
#include "platform/win32/text.h"

namespace plat {
namespace {

constexpr UINT kProgramIcon = 3;
// The longest text read back from a control.
constexpr int kMaxText = 1024;
// The largest dialog template taken from the resources.
constexpr DWORD kMaxTemplate = 64 * 1024;

// A template of the program's resources, copied so that it can be changed
// before a window is made from it; DWORD-aligned, as the system wants it.
class TemplateCopy {
 public:
  bool Load(uint32_t id) {
    HINSTANCE module = ProgramModule();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    // A dialog template is a few kilobytes.
    if (bytes == nullptr || size < sizeof(DLGTEMPLATE) || size > kMaxTemplate) return false;
    words_.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    std::memcpy(words_.data(), bytes, size);
    return true;
  }
  // The style word: behind the version, signature, help id and extended
  // style of an extended template, else the first word.
  DWORD* Style() {
    auto* words16 = reinterpret_cast<WORD*>(words_.data());
    const bool extended = words16[1] == 0xFFFF;
    return extended ? &words_[3] : &words_[0];
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  std::vector<DWORD> words_;
};

class Win32Dialog;

// The dialogs made, for the message hook: the top-level ones take the keys
// of their controls and children, each takes its keyboard navigation.
// GUI thread only.
std::vector<Win32Dialog*, CHeapAllocator<Win32Dialog*>>& Made() {
  return StaticObject<std::vector<Win32Dialog*, CHeapAllocator<Win32Dialog*>>>();
}

HICON ProgramIcon(int metric_x, int metric_y) {
  return static_cast<HICON>(LoadImageW(ProgramModule(), MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                       GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_DEFAULTCOLOR));
}

class Win32Dialog final : public Dialog {
 public:
  Win32Dialog(DialogHandler* handler, Win32Dialog* parent, bool modal)
      : handler_(handler), parent_(parent), modal_(modal) {}

  // Makes the window from `copy`; false when the system refuses.
  bool Make(const TemplateCopy& copy, HWND owner) {
    window_ = CreateDialogIndirectParamW(ProgramModule(), copy.Get(), owner, &Win32Dialog::Procedure,
                                         reinterpret_cast<LPARAM>(this));
    return window_ != nullptr;
  }

  HWND window() const { return window_; }
  Win32Dialog* parent() const { return parent_; }
  DialogHandler* handler() const { return handler_; }
  bool ended() const { return ended_; }
  int result() const { return result_; }

  void SetItemText(uint32_t id, const char* text) override {
    Quiet quiet(this);
    SetDlgItemTextW(window_, static_cast<int>(id), Widen(text).c_str());
  }

  void SetChecked(uint32_t id, bool checked) override {
    Quiet quiet(this);
    CheckDlgButton(window_, static_cast<int>(id), checked ? BST_CHECKED : BST_UNCHECKED);
  }

  bool IsChecked(uint32_t id) override { return IsDlgButtonChecked(window_, static_cast<int>(id)) == BST_CHECKED; }

  void ResetCombo(uint32_t id) override {
    Quiet quiet(this);
    Send(id, CB_RESETCONTENT, 0, 0);
    SetDlgItemTextW(window_, static_cast<int>(id), L"");
  }

  void AddComboItem(uint32_t id, const char* text) override {
    Quiet quiet(this);
    Send(id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
  }

  void SelectComboItem(uint32_t id, int index) override {
    Quiet quiet(this);
    const LRESULT count = Send(id, CB_GETCOUNT, 0, 0);
    // Selecting an entry shows its text; selecting none shows none.
    const bool valid = index >= 0 && index < count;
    Send(id, CB_SETCURSEL, valid ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1), 0);
    if (!valid) SetDlgItemTextW(window_, static_cast<int>(id), L"");
  }

  int ComboSelection(uint32_t id) override {
    const LRESULT selected = Send(id, CB_GETCURSEL, 0, 0);
    if (selected < 0) return -1;
    // A text the user typed over the selected entry is no choice of it.
    return ItemText(id, static_cast<int>(selected)) == ControlText(id) ? static_cast<int>(selected) : -1;
  }

  std::string ComboItemText(uint32_t id, int index) override { return Narrow(ItemText(id, index)); }

  void EnableItem(uint32_t id, bool enabled) override {
    EnableWindow(GetDlgItem(window_, static_cast<int>(id)), enabled ? TRUE : FALSE);
  }

  bool IsItemEnabled(uint32_t id) override {
    HWND item = GetDlgItem(window_, static_cast<int>(id));
    return item != nullptr && IsWindowEnabled(item);
  }

  std::string Caption() override {
    if (parent_ != nullptr) return {};
    wchar_t text[kMaxText] = {};
    const int n = GetWindowTextW(window_, text, kMaxText);
    return Narrow(text, n > 0 ? static_cast<size_t>(n) : 0);
  }

  void SetCaption(const char* caption) override {
    if (parent_ == nullptr) SetWindowTextW(window_, Widen(caption).c_str());
  }

  void Show(bool visible) override {
    if (parent_ != nullptr) {
      ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
      return;
    }
    // The program's own showing and hiding is no minimize or restore of
    // the user's.
    Quiet quiet(this);
    if (visible) {
      // Shown to be used: not minimized, in front, with the keyboard.
      ShowWindow(window_, SW_SHOWNORMAL);
      SetForegroundWindow(window_);
      minimized_ = false;
    } else {
      ShowWindow(window_, SW_HIDE);
    }
  }

  void Present() override {
    // A hidden window stays hidden: only showing it makes it appear.
    if (parent_ == nullptr && IsWindowVisible(window_)) SetForegroundWindow(window_);
  }

  void EndModal(int result) override {
    if (!modal_) return;
    ended_ = true;
    result_ = result;
  }

 private:
  // Holds the window's reports back while the program changes it: the
  // system reports some changes of controls as it reports the user's.
  class Quiet {
   public:
    explicit Quiet(Win32Dialog* dialog) : dialog_(dialog) { dialog_->quiet_++; }
    ~Quiet() { dialog_->quiet_--; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    Win32Dialog* dialog_;
  };

  LRESULT Send(uint32_t id, UINT message, WPARAM wparam, LPARAM lparam) {
    return SendDlgItemMessageW(window_, static_cast<int>(id), message, wparam, lparam);
  }

  std::wstring ItemText(uint32_t id, int index) {
    if (index < 0) return {};
    const LRESULT length = Send(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0 || length > kMaxText) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = Send(id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    if (got < 0) return {};
    text.resize(static_cast<size_t>(got));
    return text;
  }

  std::wstring ControlText(uint32_t id) {
    wchar_t text[kMaxText] = {};
    const UINT n = GetDlgItemTextW(window_, static_cast<int>(id), text, kMaxText);
    return std::wstring(text, n);
  }

  // What the user did with a control, told by the control's notification:
  // a click or a tick, a choice from a list or typing into it. Focus and
  // drop-down notifications and commands without a control (the keys the
  // dialog manager turns into OK and Cancel) are no action on a control.
  static bool IsUserAction(HWND control, WORD code) {
    if (control == nullptr) return false;
    wchar_t kind[16] = {};
    GetClassNameW(control, kind, 16);
    if (lstrcmpiW(kind, L"ComboBox") == 0) return code == CBN_SELCHANGE || code == CBN_EDITCHANGE;
    if (lstrcmpiW(kind, L"Button") == 0) return code == BN_CLICKED;
    return false;
  }

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, DWLP_USER, lparam);
      return TRUE;
    }
    auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr || self->handler_ == nullptr) return FALSE;
    switch (message) {
      case WM_COMMAND:
        if (self->quiet_ == 0 && IsUserAction(reinterpret_cast<HWND>(lparam), HIWORD(wparam))) {
          self->handler_->OnCommand(*self, LOWORD(wparam));
        }
        return TRUE;
      case WM_CLOSE:
        // The window stays; the handler decides what closing does.
        if (self->parent_ == nullptr) self->handler_->OnClose(*self);
        return TRUE;
      case WM_SIZE:
        if (self->parent_ == nullptr && self->quiet_ == 0) self->Sized(wparam);
        return FALSE;
      default:
        return FALSE;
    }
  }

  // Only a change between minimized and not is reported.
  void Sized(WPARAM kind) {
    const bool minimized = kind == SIZE_MINIMIZED;
    if (kind != SIZE_MINIMIZED && kind != SIZE_RESTORED && kind != SIZE_MAXIMIZED) return;
    if (minimized == minimized_) return;
    minimized_ = minimized;
    handler_->OnMinimized(*this, minimized);
  }

  DialogHandler* const handler_;
  Win32Dialog* const parent_;
  const bool modal_;
  HWND window_ = nullptr;
  int quiet_ = 0;
  bool minimized_ = false;
  bool ended_ = false;
  int result_ = 0;
};

// The top-level dialog of ours that holds `window`, or null.
Win32Dialog* TopLevelOf(HWND window) {
  HWND root = GetAncestor(window, GA_ROOT);
  for (Win32Dialog* d : Made()) {
    if (d->parent() == nullptr && d->window() == root) return d;
  }
  return nullptr;
}

void SetProgramIcon(HWND window) {
  if (HICON big = ProgramIcon(SM_CXICON, SM_CYICON)) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (HICON small = ProgramIcon(SM_CXSMICON, SM_CYSMICON)) {
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
}

// Places the child at the parent's top left and sizes the parent so that
// its client area holds the child, with the frame the system draws today.
void HoldChild(HWND parent, HWND child) {
  SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT inner;
  GetWindowRect(child, &inner);
  RECT outer{0, 0, inner.right - inner.left, inner.bottom - inner.top};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(parent, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(parent, GWL_EXSTYLE)));
  SetWindowPos(parent, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The loop gives every message to the dialogs first.
bool FilterForDialogs(MSG* message, void*) { return PreTranslateDesktopMessage(message); }

void HookIntoTheLoop() {
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  AddMessageFilter(FilterForDialogs, &hooked);
}

class Win32Dialogs final : public DialogService {
 public:
  Dialog* MakeDialog(const DialogTemplate& dialog, Dialog* parent, DialogHandler* handler) override {
    if (!HaveDisplay()) return nullptr;
    HookIntoTheLoop();
    TemplateCopy copy;
    if (!copy.Load(dialog.id)) return nullptr;
    auto* above = static_cast<Win32Dialog*>(parent);
    // A top-level dialog is made hidden: the program shows it when it is
    // ready. A child shows with its parent.
    if (above == nullptr) *copy.Style() &= ~static_cast<DWORD>(WS_VISIBLE);
    auto* made = NewOnCHeap<Win32Dialog>(handler, above, false);
    if (made == nullptr) return nullptr;
    if (!made->Make(copy, above != nullptr ? above->window() : nullptr)) {
      DeleteOnCHeap(made);
      return nullptr;
    }
    if (above != nullptr) {
      HoldChild(above->window(), made->window());
    } else {
      SetProgramIcon(made->window());
    }
    Made().push_back(made);
    return made;
  }

  int RunModal(const DialogTemplate& box, Dialog* owner, DialogHandler* handler) override {
    if (!HaveDisplay() || QuitRequested()) return kModalEndedByQuit;
    TemplateCopy copy;
    if (!copy.Load(box.id)) return kModalEndedByQuit;
    *copy.Style() |= WS_VISIBLE;
    // Over a hidden window (the program in the notification area) the box
    // stands on its own, centred on the screen.
    HWND over = owner != nullptr ? static_cast<Win32Dialog*>(owner)->window() : nullptr;
    if (over != nullptr && !IsWindowVisible(over)) over = nullptr;
    Win32Dialog made(handler, nullptr, true);
    if (over != nullptr) EnableWindow(over, FALSE);
    if (!made.Make(copy, over)) {
      if (over != nullptr) EnableWindow(over, TRUE);
      return kModalEndedByQuit;
    }
    HookIntoTheLoop();
    Made().push_back(&made);
    SetForegroundWindow(made.window());
    // The box's messages are handled as the loop handles them (the dialogs'
    // filter first); a quit ends the pump, and the loops around it then end
    // too.
    int result = kModalEndedByQuit;
    while (!QuitRequested()) {
      if (made.ended()) {
        result = made.result();
        break;
      }
      if (!PumpMessage()) break;
    }
    Forget(&made);
    if (over != nullptr) EnableWindow(over, TRUE);
    DestroyWindow(made.window());
    if (over != nullptr) SetForegroundWindow(over);
    return result;
  }

 private:
  static void Forget(Win32Dialog* dialog) {
    auto& made = Made();
    for (auto at = made.begin(); at != made.end(); ++at) {
      if (*at == dialog) {
        made.erase(at);
        return;
      }
    }
  }
};

Replaceable<DialogService> g_installed;

}  // namespace

bool PreTranslateDesktopMessage(MSG* message) {
  if (message->message == WM_KEYDOWN) {
    if (Win32Dialog* top = TopLevelOf(message->hwnd)) {
      const uint32_t key = message->wParam == VK_ESCAPE ? kKeyEscape : static_cast<uint32_t>(message->wParam);
      if (top->handler() != nullptr && top->handler()->OnKey(*top, key)) return true;
    }
  }
  // The innermost dialog that holds the message's window moves the focus
  // between its controls.
  auto& made = Made();
  for (auto at = made.rbegin(); at != made.rend(); ++at) {
    HWND window = (*at)->window();
    if (message->hwnd == window || IsChild(window, message->hwnd)) return IsDialogMessageW(window, message) != FALSE;
  }
  return false;
}

DialogService& GetDialogService() { return g_installed.Get(StaticObject<Win32Dialogs>()); }

void SetDialogServiceForTest(DialogService* service) { g_installed.Set(service); }

}  // namespace plat
