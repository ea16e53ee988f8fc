// The desktop services of the Windows build on a desktop (under Wine on a
// private X server, see tests/desktop/wine_display.py): dialogs made from
// the program's resource templates, the notification-area icons as handed
// to a recorder in place of the shell, message boxes and the assertion box,
// each as a user or a quit of the program ends it.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs.h"
#include "platform/assert_prompt.h"
#include "platform/dialog.h"
#include "platform/display.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/tray_icon.h"
#include "platform/win32/desktop.h"
#include "platform/win32/message_hooks.h"

namespace {

// Handles the GUI thread's messages until `done` holds, or for at most
// `limit_ms`.
bool PumpUntil(const std::function<bool()>& done, int limit_ms = 20000) {
  for (int i = 0; i < limit_ms / 5 && !done(); i++) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      if (!plat::PreTranslateDesktopMessage(&message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return done();
}

// Lets what the system does on its own settle.
void Settle() { PumpUntil([] { return false; }, 200); }

// A top-level window of this process with that title, once it is shown.
HWND FindShown(const wchar_t* title) {
  HWND found = FindWindowW(L"#32770", title);
  return found != nullptr && IsWindowVisible(found) ? found : nullptr;
}

// Until the box titled `title` appears (any thread's), then `act` on it.
void WhenShown(const wchar_t* title, std::function<void(HWND)> act) {
  std::thread([title, act] {
    for (int i = 0; i < 2000; i++) {
      if (HWND box = FindShown(title)) {
        act(box);
        return;
      }
      Sleep(10);
    }
  }).detach();
}

// Clicks a button of a box as the user does.
void Click(HWND box, int id) { PostMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0); }

class Recorder : public plat::DialogHandler {
 public:
  void OnCommand(plat::Dialog&, uint32_t id) override { commands.push_back(id); }
  bool OnKey(plat::Dialog& dialog, uint32_t key) override {
    keys.push_back(key);
    if (key == plat::kKeyEscape && end_on_escape) dialog.EndModal(27);
    return take_keys;
  }
  void OnClose(plat::Dialog& dialog) override {
    closes++;
    dialog.EndModal(-2);
  }
  void OnMinimized(plat::Dialog&, bool minimized) override { minimizes.push_back(minimized); }

  std::vector<uint32_t> commands, keys;
  std::vector<bool> minimizes;
  int closes = 0;
  bool take_keys = true;
  bool end_on_escape = false;
};

class Win32Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::InitMessageLoop();
    ASSERT_TRUE(plat::OpenDisplay()) << "these tests need a desktop";
  }
  // A quit asked for by a test is used up by the loop's next run.
  static void UseUpQuit() {
    if (plat::QuitRequested()) plat::RunMessageLoop();
  }
  void TearDown() override {
    UseUpQuit();
    // A modal loop ended by a quit passed the quit on; nothing is left to
    // end with it.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
};

TEST_F(Win32Desktop, DialogsComeFromTheTemplatesAndReportOnlyTheUsersActions) {
  Recorder main_handler, settings_handler;
  plat::Dialog* main = plat::GetDialogService().MakeDialog(MainDialogTemplate(), nullptr, &main_handler);
  ASSERT_NE(main, nullptr);
  HWND main_window = FindWindowW(L"#32770", L"Quorvane - Pelmora");
  ASSERT_NE(main_window, nullptr);
  EXPECT_FALSE(IsWindowVisible(main_window));  // made hidden, though the template is visible
  EXPECT_EQ(main->Caption(), "Quorvane - Pelmora");
  plat::Dialog* settings = plat::GetDialogService().MakeDialog(SettingsTemplate(1), main, &settings_handler);
  ASSERT_NE(settings, nullptr);
  HWND check = nullptr;
  EnumChildWindows(
      main_window,
      [](HWND child, LPARAM out) {
        if (GetDlgCtrlID(child) == static_cast<int>(kIdAutoCheck)) *reinterpret_cast<HWND*>(out) = child;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&check));
  ASSERT_NE(check, nullptr);
  HWND settings_window = GetParent(check);
  // The child stands at the top left, and the main window holds it whole.
  RECT child, client;
  GetWindowRect(settings_window, &child);
  GetClientRect(main_window, &client);
  POINT origin{0, 0};
  ClientToScreen(main_window, &origin);
  EXPECT_EQ(child.left, origin.x);
  EXPECT_EQ(child.top, origin.y);
  EXPECT_GE(client.right, child.right - child.left);
  EXPECT_GE(client.bottom, child.bottom - child.top);
  // French texts, as the template gives them.
  wchar_t text[64] = {};
  GetDlgItemTextW(settings_window, kIdCheckNow, text, 64);
  EXPECT_STREQ(text, L"V\u00e9rifier maintenant");

  // What the program does to the controls comes back as no command.
  settings->SetItemText(kIdVersion, "0.35");
  GetDlgItemTextW(settings_window, kIdVersion, text, 64);
  EXPECT_STREQ(text, L"0.35");
  settings->SetChecked(kIdAutoCheck, true);
  EXPECT_TRUE(settings->IsChecked(kIdAutoCheck));
  settings->ResetCombo(kIdMethod);
  settings->AddComboItem(kIdMethod, "None");
  settings->AddComboItem(kIdMethod, "P\xC3\xA9riph");
  settings->SelectComboItem(kIdMethod, 1);
  EXPECT_EQ(settings->ComboSelection(kIdMethod), 1);
  EXPECT_EQ(settings->ComboItemText(kIdMethod, 1), "P\xC3\xA9riph");
  EXPECT_EQ(settings->ComboItemText(kIdMethod, 2), "");
  settings->SelectComboItem(kIdMethod, 7);  // no such entry: none
  EXPECT_EQ(settings->ComboSelection(kIdMethod), -1);
  settings->EnableItem(kIdDevice, false);
  EXPECT_FALSE(settings->IsItemEnabled(kIdDevice));
  main->Show(true);
  Settle();
  EXPECT_TRUE(IsWindowVisible(main_window));
  EXPECT_TRUE(settings_handler.commands.empty());
  EXPECT_TRUE(main_handler.minimizes.empty());

  // The user's: a tick, a choice from a list, typing into it.
  SendMessageW(check, BM_CLICK, 0, 0);
  HWND method = GetDlgItem(settings_window, kIdMethod);
  SendMessageW(method, CB_SETCURSEL, 0, 0);
  SendMessageW(settings_window, WM_COMMAND, MAKEWPARAM(kIdMethod, CBN_SELCHANGE), reinterpret_cast<LPARAM>(method));
  ASSERT_TRUE(PumpUntil([&] { return settings_handler.commands.size() >= 2; }));
  EXPECT_FALSE(settings->IsChecked(kIdAutoCheck));
  EXPECT_EQ(settings_handler.commands, (std::vector<uint32_t>{kIdAutoCheck, kIdMethod}));
  EXPECT_EQ(settings->ComboSelection(kIdMethod), 0);
  SetDlgItemTextW(settings_window, kIdMethod, L"typed");  // a text of the user's own over the entry
  EXPECT_EQ(settings->ComboSelection(kIdMethod), -1);
  // Focus and drop-down notifications are no action.
  SendMessageW(settings_window, WM_COMMAND, MAKEWPARAM(kIdMethod, CBN_DROPDOWN), reinterpret_cast<LPARAM>(method));
  SendMessageW(settings_window, WM_COMMAND, MAKEWPARAM(kIdMethod, CBN_SETFOCUS), reinterpret_cast<LPARAM>(method));
  EXPECT_EQ(settings_handler.commands.size(), 2u);

  // Keys of the child's controls go to the top-level window's handler; a
  // key it takes goes no further.
  SetFocus(check);
  PostMessageW(check, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(check, WM_KEYDOWN, 'A', 0);
  ASSERT_TRUE(PumpUntil([&] { return main_handler.keys.size() >= 2; }));
  EXPECT_EQ(main_handler.keys, (std::vector<uint32_t>{plat::kKeyEscape, 'A'}));
  EXPECT_TRUE(settings_handler.keys.empty());

  // Closing asks the handler; the window stays.
  SendMessageW(main_window, WM_CLOSE, 0, 0);
  EXPECT_EQ(main_handler.closes, 1);
  EXPECT_TRUE(IsWindow(main_window));

  // Minimize and restore by the user are told; the program's own showing
  // and hiding is not.
  SendMessageW(main_window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(PumpUntil([&] { return !main_handler.minimizes.empty(); }));
  SendMessageW(main_window, WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(PumpUntil([&] { return main_handler.minimizes.size() >= 2; }));
  EXPECT_EQ(main_handler.minimizes, (std::vector<bool>{true, false}));
  SendMessageW(main_window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(PumpUntil([&] { return main_handler.minimizes.size() >= 3; }));
  main->Show(false);
  main->Show(true);
  Settle();
  EXPECT_FALSE(IsIconic(main_window));
  EXPECT_EQ(main_handler.minimizes.size(), 3u);
  main->SetCaption("Quorvane - Pelmora (version 0.35)");
  EXPECT_EQ(main->Caption(), "Quorvane - Pelmora (version 0.35)");
  EXPECT_EQ(settings->Caption(), "");
  main->Show(false);
}

TEST_F(Win32Desktop, AModalBoxEndsByItsHandlerOrByAQuit) {
  Recorder about;
  WhenShown(L"About", [](HWND box) { Click(box, IDOK); });
  // The OK button is a command; the handler ends the box.
  struct EndOnOk : Recorder {
    void OnCommand(plat::Dialog& d, uint32_t id) override {
      Recorder::OnCommand(d, id);
      if (id == 1) d.EndModal(1);
    }
  } ok;
  EXPECT_EQ(plat::GetDialogService().RunModal(AboutBoxTemplate(), nullptr, &ok), 1);
  EXPECT_EQ(ok.commands, (std::vector<uint32_t>{1}));
  EXPECT_EQ(FindShown(L"About"), nullptr);

  // Escape, taken by the box's handler.
  about.end_on_escape = true;
  WhenShown(L"About", [](HWND box) { PostMessageW(GetDlgItem(box, IDOK), WM_KEYDOWN, VK_ESCAPE, 0); });
  EXPECT_EQ(plat::GetDialogService().RunModal(AboutBoxTemplate(), nullptr, &about), 27);

  // A quit of the program while it is open, and before it opens.
  WhenShown(L"About", [](HWND) { plat::QuitMessageLoop(5); });
  EXPECT_EQ(plat::GetDialogService().RunModal(AboutBoxTemplate(), nullptr, &about), plat::kModalEndedByQuit);
  EXPECT_EQ(plat::GetDialogService().RunModal(AboutBoxTemplate(), nullptr, &about), plat::kModalEndedByQuit);
  EXPECT_EQ(plat::RunMessageLoop(), 5);
}

TEST_F(Win32Desktop, MessageBoxesAreAnsweredByTheUserOrAsNobodyCouldOnAQuit) {
  WhenShown(L"Question", [](HWND box) { Click(box, IDYES); });
  EXPECT_EQ(plat::ShowMessageBox("Update?", "Question", plat::kBoxYesNo | plat::kBoxIconQuestion), plat::kAnswerYes);
  WhenShown(L"Question", [](HWND) { plat::QuitMessageLoop(1); });
  EXPECT_EQ(plat::ShowMessageBox("Update?", "Question", plat::kBoxYesNo), plat::kAnswerNo);
  EXPECT_EQ(plat::RunMessageLoop(), 1);

  // The assertion box of another thread shows there, and a quit answers it
  // too.
  std::atomic<int> answer{-1};
  WhenShown(L"Mirrane assert !", [](HWND box) { Click(box, IDRETRY); });
  std::thread([&] { answer = plat::GetAssertPrompt().Ask("Mirrane assert !", "Cond : FALSE") ? 1 : 0; }).join();
  EXPECT_EQ(answer.load(), 1);
  WhenShown(L"Mirrane assert !", [](HWND) { plat::QuitMessageLoop(1); });
  std::thread([&] { answer = plat::GetAssertPrompt().Ask("Mirrane assert !", "Cond : FALSE") ? 1 : 0; }).join();
  EXPECT_EQ(answer.load(), 0);
}

// What the icons hand to the shell, recorded in its place.
struct Notified {
  DWORD operation;
  NOTIFYICONDATAW data;
};
std::vector<Notified> g_notified;
BOOL g_notify_answer = TRUE;
BOOL WINAPI Record(DWORD operation, PNOTIFYICONDATAW data) {
  g_notified.push_back({operation, *data});
  return g_notify_answer;
}

std::vector<std::pair<uint32_t, intptr_t>> g_events;
intptr_t TrayProc(plat::TrayWindow*, uint32_t message, uintptr_t id, intptr_t event) {
  g_events.emplace_back(message, event);
  return static_cast<intptr_t>(id);
}

TEST_F(Win32Desktop, TrayIconsGoToTheShellAndComeBackWhenTheTaskbarRestarts) {
  plat::SetShellNotifyForTest(Record);
  plat::TrayIconService& tray = plat::GetTrayIconService();
  const uint32_t message = tray.RegisterMessage("Server tray notification");
  EXPECT_GE(message, 0xC000u);
  EXPECT_EQ(tray.RegisterMessage("Server tray notification"), message);
  plat::TrayImage* icon = tray.LoadIconImage(3);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(tray.LoadIconImage(999), nullptr);
  EXPECT_TRUE(tray.HostPresent());  // Wine's notification area

  plat::TrayWindow* window = tray.MakeMessageWindow("WC_INTERFACE_TRAY", TrayProc);
  ASSERT_NE(window, nullptr);
  HWND hidden = FindWindowW(L"WC_INTERFACE_TRAY", nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(IsWindowVisible(hidden));
  plat::TrayIconData data{};
  data.window = window;
  data.id = 131;
  data.flags = plat::kTrayMessage | plat::kTrayIcon | plat::kTrayTip;
  data.callback_message = message;
  data.icon = icon;
  std::strcpy(data.tip, "Quorvane");
  ASSERT_TRUE(tray.Notify(plat::TrayOperation::add, data));
  ASSERT_EQ(g_notified.size(), 1u);
  EXPECT_EQ(g_notified[0].operation, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(g_notified[0].data.hWnd, hidden);
  EXPECT_EQ(g_notified[0].data.uID, 131u);
  EXPECT_EQ(g_notified[0].data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(g_notified[0].data.uCallbackMessage, message);
  EXPECT_STREQ(g_notified[0].data.szTip, L"Quorvane");
  EXPECT_FALSE(tray.Notify(plat::TrayOperation::add, data));  // there already

  // The balloon; then a tooltip from another thread, made on the GUI thread.
  plat::TrayIconData balloon = data;
  balloon.flags = plat::kTrayInfo;
  std::strcpy(balloon.info, "Battery Level is Low");
  std::strcpy(balloon.info_title, "P\xC3\xA4" "d");
  balloon.info_flags = plat::kTrayInfoWarning;
  balloon.info_timeout_ms = 10000;
  ASSERT_TRUE(tray.Notify(plat::TrayOperation::modify, balloon));
  EXPECT_EQ(g_notified.back().data.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_STREQ(g_notified.back().data.szInfo, L"Battery Level is Low");
  EXPECT_STREQ(g_notified.back().data.szInfoTitle, L"P\u00e4d");
  EXPECT_EQ(g_notified.back().data.dwInfoFlags, static_cast<DWORD>(NIIF_WARNING));
  EXPECT_EQ(g_notified.back().data.uTimeout, 10000u);
  plat::TrayIconData tip = data;
  tip.flags = plat::kTrayTip;
  std::strcpy(tip.tip, "100 % (Pad)");
  const size_t before = g_notified.size();
  std::thread([&] { EXPECT_TRUE(plat::GetTrayIconService().Notify(plat::TrayOperation::modify, tip)); }).join();
  EXPECT_EQ(g_notified.size(), before);  // not on this thread
  ASSERT_TRUE(PumpUntil([&] { return g_notified.size() > before; }));
  EXPECT_STREQ(g_notified.back().data.szTip, L"100 % (Pad)");

  // The taskbar started again: the icon is added anew as it stands now,
  // without the balloon.
  SendMessageW(hidden, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(g_notified.back().operation, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(g_notified.back().data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_STREQ(g_notified.back().data.szTip, L"100 % (Pad)");
  EXPECT_STREQ(g_notified.back().data.szInfo, L"");

  // The icon's mouse events reach the window's procedure.
  SendMessageW(hidden, message, 131, WM_LBUTTONUP);
  EXPECT_EQ(g_events, (std::vector<std::pair<uint32_t, intptr_t>>{{message, WM_LBUTTONUP}}));

  // Removed: gone for later changes, also for one posted before the icon
  // went and arriving after another took its place.
  std::thread([&] { plat::GetTrayIconService().Notify(plat::TrayOperation::modify, tip); }).join();
  ASSERT_TRUE(tray.Notify(plat::TrayOperation::remove, data));
  EXPECT_EQ(g_notified.back().operation, static_cast<DWORD>(NIM_DELETE));
  EXPECT_FALSE(tray.Notify(plat::TrayOperation::remove, data));
  ASSERT_TRUE(tray.Notify(plat::TrayOperation::add, data));
  const size_t now = g_notified.size();
  Settle();
  EXPECT_EQ(g_notified.size(), now);

  // A shell that refuses the icon: nothing is kept of it.
  ASSERT_TRUE(tray.Notify(plat::TrayOperation::remove, data));
  g_notify_answer = FALSE;
  EXPECT_FALSE(tray.Notify(plat::TrayOperation::add, data));
  g_notify_answer = TRUE;
  EXPECT_FALSE(tray.Notify(plat::TrayOperation::modify, data));
  tray.DestroyMessageWindow(window);
  EXPECT_EQ(FindWindowW(L"WC_INTERFACE_TRAY", nullptr), nullptr);
  plat::SetShellNotifyForTest(nullptr);
}

}  // namespace
